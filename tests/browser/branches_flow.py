#!/usr/bin/env python3
"""The branches page of a head office: a new branch shows its one-time pairing code and the
pairing text with the remote host, its row waits for pairing with the code's validity, and
disabling it shows in the list and in the database.

Usage: branches_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import hashlib
import json
import os
import re
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as, type_into  # noqa: E402

VIEW = "access/branches"
LOADED = "Number(document.getElementById('view-access-branches').dataset.loaded || 0)"
HOST = "hq.example.net"


def before_server(work):
    # A registered site with a remote host, and a cloud address where nothing listens.
    os.environ["ORVI_ACCESS_CLOUD_URL"] = "http://127.0.0.1:9"
    with open(os.path.join(work, "cloud.json"), "w", encoding="utf-8") as f:
        json.dump({"site_id": "site-7", "secret": "secret-7", "remote_host": HOST}, f)


def text(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def row_state(browser):
    return browser.evaluate("(() => { const c = document.querySelector('#br-rows tr .br-state');"
                            " return c ? c.firstChild.textContent : ''; })()")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, VIEW)
    browser.wait_for(f"{LOADED} > 0")
    check("an empty register says so", "尚未新增分店" in text(browser, "br-empty"), text(browser, "br-empty"))
    check("the link switch shows off", text(browser, "br-link-state") == "分店連線：關閉", text(browser, "br-link-state"))

    loads = browser.evaluate(LOADED)
    type_into(browser, "br-name", "台中分店")
    browser.evaluate("document.getElementById('br-create').requestSubmit(); true")
    browser.wait_for(f"{LOADED} > {loads} && !document.getElementById('br-code-box').hidden")
    code = text(browser, "br-code")
    check("the pairing code is shown in its display form", re.fullmatch(r"[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}", code), code)
    check("the pairing text carries the remote host", text(browser, "br-pair") == f"{HOST}/{code}", text(browser, "br-pair"))
    check("the create says what to do", text(browser, "br-msg") == "分店已新增，請在 30 分鐘內到分店主機輸入配對碼",
          text(browser, "br-msg"))
    check("the new branch waits for pairing", row_state(browser) == "尚未配對", row_state(browser))
    check("with its code's validity", "配對碼有效至" in browser.evaluate(
        "document.querySelector('#br-rows tr .br-state .muted').textContent"), "")
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT pair_hash FROM branches WHERE name='台中分店'").fetchone()[0]
    check("only the code's hash is stored", stored == hashlib.sha256(code.replace("-", "").encode()).hexdigest(), stored)

    loads = browser.evaluate(LOADED)
    browser.evaluate("window.confirm = () => true;"
                     "document.querySelector('#br-rows button[data-act=\"enable\"]').click(); true")
    browser.wait_for(f"{LOADED} > {loads}")
    check("disabling is confirmed", text(browser, "br-msg") == "已停用，分店主機已斷線", text(browser, "br-msg"))
    check("the row shows it disabled", row_state(browser) == "已停用", row_state(browser))
    with sqlite3.connect(db_path) as db:
        enabled = db.execute("SELECT enabled FROM branches WHERE name='台中分店'").fetchone()[0]
    check("the register keeps it disabled", enabled == 0, str(enabled))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-branches-", flow, before_server))
