#!/usr/bin/env python3
"""Headless Chromium on the migration page: an administrator points it at an older client folder
holding a people file, previews, applies with the preview's fingerprint, reads both backup
numbers and confirms collection; the same people file picked in the browser previews the same
people as the folder.

Usage: migration_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import base64
import json
import os
import re
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402

VIEW = "system/switch"
LOADED = "Number(document.getElementById('view-system-switch').dataset.loaded || 0)"
MSG = "document.getElementById('mg-msg').textContent"
RECORD = 576


def usr_record(pin=0, card_low=0, card_high=0, name=""):
    b = bytearray(RECORD)
    struct.pack_into("<HH", b, 0, pin, card_low)
    struct.pack_into("<H", b, 12, card_high)
    text = name.encode("utf-16-le")
    b[56:56 + len(text)] = text
    return bytes(b)


def default_usr():
    return bytes(RECORD) + usr_record(card_low=101, name="王小明") + usr_record(pin=4321, card_low=102, name="李大華")


def set_value(browser, element_id, value):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).value = {json.dumps(value)}; true")


def click(browser, element_id):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).click(); true")


def preview(browser):
    click(browser, "mg-preview")
    return browser.wait_for("(() => { const t = document.querySelector('#mg-result .mg-counts li');"
                            " return t ? t.textContent : ''; })()")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    root = os.path.dirname(db_path)
    client, server = os.path.join(root, "701Client"), os.path.join(root, "701Server")
    os.makedirs(client)
    os.makedirs(server)
    usr = default_usr()
    with open(os.path.join(client, "Default.usr"), "wb") as f:
        f.write(usr)

    browser = start_browser()
    open_view_as(browser, base, USERNAME, VIEW)
    browser.wait_for(f"{LOADED} > 0")
    set_value(browser, "mg-client-dir", client)
    set_value(browser, "mg-server-dir", server)
    people = preview(browser)
    check("the folder preview counts the two people", people.startswith("人員：共 2，新增 2"), people)
    browser.wait_for("!document.getElementById('mg-apply').disabled")

    browser.evaluate("window.confirm = () => true; true")
    click(browser, "mg-apply")
    done = browser.wait_for("document.getElementById('mg-collection').hidden === false && " + MSG)
    check("the apply reports the paused collection", "事件收取已暫停" in done, done)
    with sqlite3.connect(db_path) as db:
        ids = [str(r[0]) for r in db.execute(
            "SELECT id FROM migration_backups WHERE kind IN ('import_before','import_after') ORDER BY id")]
        stored = db.execute("SELECT COUNT(*) FROM users WHERE name IN ('王小明','李大華')").fetchone()[0]
    check("both backups were made", len(ids) == 2, ids)
    check("the message names both backups", all(re.search(rf"#{i}\b", done) for i in ids), done)
    check("the people are stored", stored == 2, stored)

    click(browser, "mg-confirm")
    confirmed = browser.wait_for("document.getElementById('mg-collection').hidden === true && " + MSG)
    check("the confirmation resumes collection", bool(confirmed), browser.evaluate(MSG))

    b64 = base64.b64encode(usr).decode()
    browser.evaluate(
        "(() => {"
        f" const bytes = Uint8Array.from(atob({json.dumps(b64)}), (c) => c.charCodeAt(0));"
        " const t = new DataTransfer(); t.items.add(new File([bytes], 'DEFAULT.USR'));"
        " const input = document.getElementById('mg-users-file'); input.files = t.files;"
        " input.dispatchEvent(new Event('change')); return true; })()")
    browser.evaluate("document.querySelector('#mg-result').innerHTML = ''; true")
    picked = preview(browser)
    check("the picked file previews the same people, now present", picked.startswith("人員：共 2，新增 0"), picked)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-migration-", flow))
