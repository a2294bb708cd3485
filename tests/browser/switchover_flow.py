#!/usr/bin/env python3
"""Headless Chromium on the switchover cards of the switch page, against the card-machine
simulator: a devices and system administrator reads the models of the imported card machines,
picks H for the one that stays silent, connects an area the import found no connection for,
catches up from the older server's folder, starts collection, swipes a card on the simulator and
sees the event, and downloads the export back to the older formats.

Usage: switchover_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import base64
import datetime
import io
import json
import os
import sqlite3
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import drain_output, run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account  # noqa: E402

VIEW = "system/switch"
OPERATOR = "switcher"
LOADED = "Number(document.getElementById('sw-switch').dataset.loaded || 0)"
MSG = "document.getElementById('sw-msg').textContent"


def start_simulator(path):
    """Nodes 1 (E) and 3 (H); node 2 is nobody, so its card machine stays silent."""
    proc = subprocess.Popen([path, "--node", "1", "--node", "3:H", "--stdin-events"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for _ in range(20):
        line = proc.stdout.readline()
        if line.startswith("tcp endpoint:"):
            drain_output(proc)
            return proc, line.split(":", 1)[1].strip()
    proc.kill()
    raise RuntimeError("the simulator did not start")


def seed(db_path, endpoint, server_dir):
    today = datetime.date.today().isoformat()
    with sqlite3.connect(db_path) as db:
        add_account(db, OPERATOR, "切換", "devices")
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'system' FROM auth_groups "
                   "WHERE name='切換'")
        for node, name in ((1, "大門"), (2, "後門")):
            db.execute("INSERT INTO configured_devices(device_key,address,node,name,model,retired_at,model_confirmed) "
                       "VALUES(?,?,?,?,'E',datetime('now'),0)", (f"{endpoint}@{node}", endpoint, node, name))
        db.execute("INSERT INTO legacy_unbound_controllers(area,node,name) VALUES(2,3,'倉庫')")
        db.execute("INSERT INTO app_settings(key,value) VALUES('legacy_701_switch_source',?)",
                   (json.dumps({"caught_up_on": "", "imported_on": today, "server_dir": server_dir},
                               separators=(",", ":")),))
        db.execute("INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1'),"
                   "('restore_collection_hold_reason','legacy_install')")
        db.execute("INSERT INTO users(user_no,name,emp_id) VALUES(5,'王小明','E005')")


def click(browser, selector):
    browser.evaluate(f"document.querySelector({json.dumps(selector)}).click(); true")


def row_text(browser, key, cell):
    return browser.evaluate(f"(() => {{ const r = [...document.querySelectorAll('#sw-devices tr')]"
                            f".find((t) => t.dataset.key === {json.dumps(key)});"
                            f" return r ? r.querySelector({json.dumps(cell)}).textContent : ''; }})()")


def step(browser, selector, expected):
    """Clicks, then waits for the page's answer containing the expected text and a fresh status."""
    before = browser.evaluate(LOADED)
    browser.evaluate(f"document.getElementById('sw-msg').textContent = ''; true")
    click(browser, selector)
    return browser.wait_for(f"(() => {{ const m = {MSG}; return m.includes({json.dumps(expected)})"
                            f" && {LOADED} > {before} ? m : ''; }})()", timeout=60)


def flow(program, db_path, base, start_browser, check):
    sim, endpoint = start_simulator(sys.argv[2])
    try:
        create_first_admin(base)
        server_dir = os.path.join(os.path.dirname(db_path), "701Server")
        os.makedirs(server_dir)
        seed(db_path, endpoint, server_dir)
        run(base, db_path, endpoint, sim, start_browser, check)
    finally:
        sim.kill()
        sim.wait()


def run(base, db_path, endpoint, sim, start_browser, check):
    browser = start_browser()
    open_view_as(browser, base, OPERATOR, VIEW)
    browser.wait_for(f"{LOADED} > 0")
    state = browser.evaluate("document.getElementById('sw-state').textContent")
    check("the page shows the import's paused collection", "事件收取暫停中" in state, state)
    check("the migration cards stay hidden without people and access",
          browser.evaluate("document.getElementById('mg-install').hidden") is True)

    e1, silent = f"{endpoint}@1", f"{endpoint}@2"
    done = step(browser, "#sw-detect", "台讀到型號")
    check("detection reads one and finds one silent", done.startswith("1 台讀到型號；1 台沒有回應"), done)
    check("the silent card machine says so", "沒有回應" in row_text(browser, silent, ".sw-probe"),
          row_text(browser, silent, ".sw-probe"))

    browser.evaluate(f"(() => {{ const s = [...document.querySelectorAll('#sw-devices .sw-model')]"
                     f".find((x) => x.dataset.key === {json.dumps(silent)}); s.value = 'H'; return true; }})()")
    done = step(browser, f"#sw-devices tr[data-key='{silent}'] .sw-model-set", "系列（手動確認）")
    check("the hand-picked model is confirmed", done == "已設為 H 系列（手動確認）", done)

    browser.evaluate("document.querySelector('#sw-unbound-rows .sw-port').value = '127.0.0.1:1621'; true")
    done = step(browser, "#sw-unbound-rows .sw-bind", "區域 02")
    check("the area is connected", done.startswith("區域 02：新增 1 台卡機"), done)
    check("the bound card machine is listed", browser.evaluate(
        "[...document.querySelectorAll('#sw-devices tr')].some((t) => t.dataset.key === '127.0.0.1:1621@3')") is True)

    done = step(browser, "#sw-catch-up-run", "已補匯")
    check("the catch-up reports what it stored", "人員、門組、卡機都沒動" in done, done)

    browser.evaluate("window.confirm = () => true; true")
    browser.evaluate(f"(() => {{ for (const t of document.querySelectorAll('#sw-devices .sw-tick'))"
                     f" t.checked = t.dataset.key === {json.dumps(e1)}; return true; }})()")
    done = step(browser, "#sw-activate", "已啟用")
    check("activation enables the ticked card machine and lifts the hold",
          done.startswith("已啟用 1 台卡機") and "收取暫停已解除" in done, done)

    sim.stdin.write("event 1 11 4242 5\n")
    sim.stdin.flush()
    recent = browser.wait_for("(() => { const li = document.querySelector('#sw-recent li[data-id]');"
                              " return li ? li.textContent : ''; })()", timeout=90)
    check("the swipe shows among the newest events", "大門" in recent, recent)

    browser.evaluate("document.getElementById('sw-export-from').value = '2024-01-01';"
                     "document.getElementById('sw-export-to').value = '2024-01-01'; true")
    browser.evaluate("window.__saved = null; window.downloadB64 = (name, b64, mime) => {"
                     " window.__saved = { name, b64, mime }; }; true")
    click(browser, "#sw-export-download")
    saved = browser.wait_for("window.__saved", timeout=60)
    check("the export is saved under its name", saved["name"] == "匯出回701_20240101-20240101.zip", saved["name"])
    names = zipfile.ZipFile(io.BytesIO(base64.b64decode(saved["b64"]))).namelist()
    check("the archive holds the older formats and the swiped day",
          names[:4] == ["701Client/Default.usr", "701Client/Default.grp", "701Client/Default.hol",
                        "701Client/Default.zon"] and "701Server/20240101.msg" in names, names)
    with sqlite3.connect(db_path) as db:
        audit = db.execute("SELECT COUNT(*) FROM auth_audit WHERE action='legacy_701_export'").fetchone()[0]
    check("the download is audited", audit == 1, audit)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-switchover-", flow))
