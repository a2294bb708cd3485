#!/usr/bin/env python3
"""Headless Chromium on the backup page: an administrator restores a restore point, the page
shows that event collection is held, and the confirmation lifts the hold and its button goes.

Usage: restore_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402

VIEW = "system/backup"
LOADED = "Number(document.getElementById('view-system-backup').dataset.loaded || 0)"
MSG = "document.getElementById('bk-msg').textContent"
RESUME_SHOWN = "!document.getElementById('bk-resume').hidden"


def people(db_path):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT COUNT(*) FROM users").fetchone()[0]


def hold(db_path):
    with sqlite3.connect(db_path) as db:
        row = db.execute("SELECT value FROM app_settings WHERE key='restore_collection_hold'").fetchone()
    return row[0] if row else None


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, VIEW)
    browser.wait_for(f"{LOADED} > 0")

    before = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('bk-create').click(); true")
    browser.wait_for(f"{LOADED} > {before} && {MSG}.startsWith('已建立並驗證手動安全備份')")
    with sqlite3.connect(db_path) as db:
        point = db.execute("SELECT id FROM migration_backups ORDER BY id DESC LIMIT 1").fetchone()[0]
        db.execute("INSERT INTO users(user_no,name) VALUES(41,'還原後應消失')")
    check("a person was added after the point", people(db_path) == 1, people(db_path))

    before = browser.evaluate(LOADED)
    browser.evaluate("window.confirm = () => true;"
                     f" document.querySelector('#bk-rows .bk-restore[data-id=\"{point}\"]').click(); true")
    restored = browser.wait_for(f"{LOADED} > {before} && {MSG}.startsWith('已') && {MSG}")
    check("the restore reports the point", restored.startswith("已還原「手動建立的安全備份」。"), restored)
    check("the data are the point's", people(db_path) == 0, people(db_path))
    check("collection is held", hold(db_path) == "1", hold(db_path))
    shown = browser.wait_for(RESUME_SHOWN)
    check("the confirmation button is offered", bool(shown))

    before = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('bk-resume').click(); true")
    browser.wait_for(f"{LOADED} > {before} && !({RESUME_SHOWN})")
    check("the page says collection resumed", browser.evaluate(MSG) == "已確認還原資料；事件收取已恢復。",
          browser.evaluate(MSG))
    check("the hold is lifted", hold(db_path) is None, hold(db_path))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-restore-flow-", flow))
