#!/usr/bin/env python3
"""Headless Chromium on a fresh site: the first administrator lands in the setup wizard without
an error toast, stores the company name and day change, switches to the community scenario (the
page reloads), starts empty and finishes on the home page; the usage page ties payroll to
attendance and shows the capacity refusal; an access account sees the home counts, status and
feed with card numbers, and an employee the own section.

Usage: home_wizard_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as, sign_in, type_into  # noqa: E402

DOOR = "door"
EMPLOYEE = "staff7"
DEVICE = "127.0.0.1:9@1"
NO_FAIL_TOAST = "!document.getElementById('toast').classList.contains('fail')"


def seed(db_path):
    today = datetime.date.today().isoformat()
    with sqlite3.connect(db_path) as db:
        for name in (DOOR, EMPLOYEE):
            db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) "
                       "SELECT ?,password_hash,'viewer',? FROM auth_accounts WHERE username=?",
                       (name, name + "@example.com", USERNAME))
        db.execute("INSERT INTO auth_groups(name) VALUES('門禁')")
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'access' FROM auth_groups "
                   "WHERE name='門禁'")
        db.execute("INSERT INTO auth_account_groups(account_id,group_id) SELECT a.id,g.id FROM auth_accounts a, "
                   "auth_groups g WHERE a.username=? AND g.name='門禁'", (DOOR,))
        db.execute("INSERT INTO users(user_no,name) VALUES(7,'王小明')")
        db.execute("INSERT INTO person_identity(user_no) VALUES(7)")
        db.execute("INSERT INTO users(user_no,name) VALUES(1500,'高位人員')")
        db.execute("INSERT INTO auth_account_people(account_id,user_no) SELECT id,7 FROM auth_accounts WHERE username=?",
                   (EMPLOYEE,))
        db.execute("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?,?,1,'大門機')",
                   (DEVICE, DEVICE.split("@")[0]))
        db.execute("INSERT INTO access_events(event_time,node,func_code,event_name,user_no,card_display,source_device,"
                   "name_snapshot,device_name_snapshot) VALUES(?,1,11,'允許｜刷卡',7,'00001:00042',?,'王小明','大門機')",
                   (today + " 00:00:01", DEVICE))


def setting(db_path, key):
    with sqlite3.connect(db_path) as db:
        row = db.execute("SELECT value FROM app_settings WHERE key=?", (key,)).fetchone()
    return row[0] if row else None


def shown(view):
    return f"(() => {{ const v = document.querySelector('section[data-view=\"{view}\"]'); return !!v && !v.hidden; }})()"


def click(browser, element_id):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).click(); true")


def reloaded(browser, action):
    """Runs the action and waits until the page has started again."""
    browser.evaluate("window.__beforeReload = true; true")
    action()
    browser.wait_for("!window.__beforeReload && !!document.body.dataset.currentView", timeout=60)


def wizard(browser, db_path, check):
    browser.wait_for(f"{shown('system/wizard')} && !document.getElementById('wiz-step-1').hidden", timeout=20)
    check("a fresh first administrator lands in the wizard without an error toast", browser.evaluate(NO_FAIL_TOAST))

    browser.evaluate("document.getElementById('wiz-company').value = ''; true")
    type_into(browser, "wiz-company", "  歐維科技  ")
    browser.evaluate("document.getElementById('wiz-cutoff').value = '04:30';"
                     " document.getElementById('wiz-scenario').value = 'community'; true")
    reloaded(browser, lambda: click(browser, "wiz-next-1"))
    check("step 1 stores the name and the day change",
          (setting(db_path, "company_name"), setting(db_path, "attendance_day_cutoff")) == ("歐維科技", "04:30"))
    check("the community scenario saves the modules",
          (setting(db_path, "usage_scenario"), setting(db_path, "module_attendance")) == ("community", "off"))
    browser.wait_for(f"{shown('system/wizard')} && !document.getElementById('wiz-step-2').hidden", timeout=20)
    locked = browser.evaluate("(() => { const b = document.getElementById('wiz-import');"
                              " return b.disabled ? b.nextElementSibling.textContent : ''; })()")
    check("the reloaded page comes back at step 2 with the import locked", bool(locked), locked)

    click(browser, "wiz-empty")
    browser.wait_for("!document.getElementById('wiz-step-3').hidden")
    click(browser, "wiz-finish")
    browser.wait_for(f"document.body.dataset.currentView === 'log/list' && {shown('log/list')}")
    state = json.loads(setting(db_path, "setup_wizard_state_v1"))
    check("finishing lands on the home page with the wizard done",
          state["completed"] is True and state["data"].get("import_done") == "none", state)


def modules_page(browser, base, db_path, check):
    browser.navigate(base + "/#system/modules")
    browser.wait_for(f"{shown('system/modules')} && document.getElementById('cap-value').options.length === 4",
                     timeout=20)
    browser.evaluate("document.getElementById('mod-attendance').checked = true; true")
    click(browser, "mod-attendance")
    payroll = browser.evaluate("(() => { const p = document.getElementById('mod-payroll');"
                               " return [p.checked, p.disabled]; })()")
    check("unticking attendance unticks and disables payroll", payroll == [False, True], payroll)

    browser.evaluate("document.getElementById('cap-value').value = '1023'; true")
    click(browser, "cap-save")
    refusal = browser.wait_for("document.getElementById('cap-msg').classList.contains('fail') &&"
                               " document.getElementById('cap-msg').textContent")
    check("1,023 with a person above it shows the refusal", "請先改到 1023 以內" in refusal, refusal)

    browser.evaluate("document.querySelector('input[name=\"mod-scenario\"][value=\"company\"]').click(); true")
    ticks = browser.evaluate("['mod-attendance','mod-payroll','mod-members'].map((id) => document.getElementById(id).checked)")
    check("choosing company switches attendance and payroll on", ticks == [True, True, False], ticks)
    reloaded(browser, lambda: click(browser, "mod-save"))
    check("the usage page saves and reloads",
          (setting(db_path, "usage_scenario"), setting(db_path, "module_attendance")) == ("company", "on"))


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    browser.navigate(base + "/")
    sign_in(browser)
    wizard(browser, db_path, check)
    modules_page(browser, base, db_path, check)

    door = start_browser()
    open_view_as(door, base, DOOR, "log/list")
    door.wait_for("!document.getElementById('home-strip').hidden &&"
                  " document.querySelectorAll('#home-feed .home-card').length > 0", timeout=20)
    counts = door.evaluate("document.getElementById('home-counts').textContent")
    status = door.evaluate("document.getElementById('home-status').textContent")
    card = door.evaluate("document.querySelector('#home-feed .home-card').textContent")
    check("an access account sees the counts, the status and the feed with card numbers",
          "今日通行" in counts and "卡機連線" in status and card == "00001:00042", f"{counts} | {status} | {card}")

    employee = start_browser()
    open_view_as(employee, base, EMPLOYEE, "log/list")
    own = employee.wait_for("!document.getElementById('home-strip').hidden &&"
                            " document.getElementById('home-own').textContent", timeout=20)
    check("an employee sees the own section", "我的今天" in own and employee.evaluate(NO_FAIL_TOAST), own)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-home-", flow))
