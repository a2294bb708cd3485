#!/usr/bin/env python3
"""The employee self-service and approval page: an administrator saves switches and the approval
levels and overdue days; a people-only account sees the approval and attendance controls locked
with their reason and saves only the switches it may change."""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account  # noqa: E402

CLERK = "clerk"
LOADED = "Number(document.getElementById('view-people-self-service').dataset.loaded || 0)"
MSG = "document.getElementById('ss-msg').textContent"
NEEDS_ATTENDANCE = "員工自助與審核需要考勤權限"


def setting(db_path, key):
    with sqlite3.connect(db_path) as db:
        row = db.execute("SELECT value FROM app_settings WHERE key=?", (key,)).fetchone()
    return row[0] if row else None


def save(browser):
    loads = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('ss-msg').textContent = '';"
                     " document.getElementById('ss-save').click(); true")
    browser.wait_for(f"{MSG} !== '' && !document.getElementById('ss-save').disabled")
    message = browser.evaluate(MSG)
    if message and "失敗" not in message and "權限" not in message:
        browser.wait_for(f"{LOADED} > {loads}")
    return message


def lock_note(browser, element_id):
    return browser.evaluate(f"(() => {{ const n = document.querySelector('.lock-note[data-for={json.dumps(element_id)}]');"
                            f" return n && !n.hidden ? n.textContent : ''; }})()")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    with sqlite3.connect(db_path) as db:
        add_account(db, CLERK, "人事", "people")
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "people/self-service")
    browser.wait_for(f"{LOADED} > 0")
    check("the defaults are shown", browser.evaluate("document.getElementById('ss-leave').checked") is True
          and browser.evaluate("document.getElementById('ss-overtime').checked") is False)
    browser.evaluate("document.getElementById('ss-overtime').click();"
                     " document.getElementById('ss-levels').value = '2';"
                     " document.getElementById('ss-overdue').value = '5'; true")
    message = save(browser)
    check("the administrator's save succeeds", message == "設定已儲存；立即生效", message)
    check("the switch is stored", setting(db_path, "self_service_overtime") == "1")
    check("the approval flow is stored", browser.evaluate("document.getElementById('ss-levels').value") == "2"
          and browser.evaluate("document.getElementById('ss-overdue').value") == "5")

    clerk = start_browser()
    open_view_as(clerk, base, CLERK, "people/self-service")
    clerk.wait_for(f"{LOADED} > 0")
    check("the approval levels are locked for a people-only account",
          clerk.evaluate("document.getElementById('ss-levels').disabled") is True
          and lock_note(clerk, "ss-levels") == NEEDS_ATTENDANCE, lock_note(clerk, "ss-levels"))
    check("an attendance switch is locked with its reason",
          clerk.evaluate("document.getElementById('ss-leave').disabled") is True
          and lock_note(clerk, "ss-leave") == NEEDS_ATTENDANCE)
    check("the QR switch stays open", clerk.evaluate("document.getElementById('ss-card_qr').disabled") is False)
    clerk.evaluate("document.getElementById('ss-card_qr').click(); true")
    message = save(clerk)
    check("the people-only save succeeds", message == "設定已儲存；立即生效", message)
    check("the QR switch is stored", setting(db_path, "self_service_card_qr") == "1")
    check("the approval flow is untouched", clerk.evaluate("document.getElementById('ss-overdue').value") == "5")


if __name__ == "__main__":
    sys.exit(run_flow("orvi-self-service-flow-", flow))
