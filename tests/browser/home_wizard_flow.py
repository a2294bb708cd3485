#!/usr/bin/env python3
"""Headless Chromium on a fresh site: first setup on the sign-in page shows the terms it asks to
accept and refuses without the tick; the first administrator lands in the setup wizard without
an error toast; an empty day on the home page says so once; the wizard refuses a blank company
name, stores the company name and day change, switches to the community scenario (the page
reloads), points to the data import, starts empty and finishes on the home page, and opened
again shows its done state with the next jobs; the usage page ties payroll to attendance and
shows the capacity refusal; an access account sees the home counts, status and feed with card
numbers, and an employee the own section.

Usage: home_wizard_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import PASSWORD, USERNAME, open_view_as, type_into  # noqa: E402
from screens import shoot  # noqa: E402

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


def seed_door_event(db_path):
    today = datetime.date.today().isoformat()
    with sqlite3.connect(db_path) as db:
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


def first_setup(browser, base, check):
    browser.navigate(base + "/")
    browser.wait_for("!document.getElementById('setup-form').hidden")
    click(browser, "terms-open")
    terms = browser.wait_for("document.getElementById('terms-dialog').open && document.getElementById('terms-dialog').innerText")
    check("the terms dialog shows what the product stores and does",
          all(t in terms for t in ("使用條款", "系統存放的資料", "資料會送到哪裡", "備份檔沒有加密")), terms[:200])
    shoot(browser, "terms", check)
    browser.evaluate("document.querySelector('#terms-dialog form button').click(); true")
    browser.wait_for("!document.getElementById('terms-dialog').open")

    type_into(browser, "setup-username", USERNAME)
    # The password's rule is said in words, before anything is sent.
    for typed, said in (("short", "密碼至少要 12 個字元。"),
                        ("密" * 43, "密碼太長：最多 128 個位元組，約 42 個中文字或 128 個英文字母與數字。")):
        browser.evaluate(f"document.getElementById('setup-password').value = {json.dumps(typed)};"
                         " document.getElementById('setup-form').requestSubmit(); true")
        refused = browser.wait_for("document.getElementById('login-msg').textContent")
        check(f"a password of {len(typed)} characters is refused in words", refused == said
              and "bytes" not in refused, refused)
    browser.evaluate("document.getElementById('setup-password').value = ''; true")
    type_into(browser, "setup-password", PASSWORD)
    type_into(browser, "setup-email", "admin@example.com")
    browser.evaluate("document.getElementById('setup-form').requestSubmit(); true")
    refused = browser.wait_for("document.getElementById('login-msg').textContent")
    check("setup without the tick is refused", refused == "請先閱讀並勾選同意使用條款", refused)
    click(browser, "setup-terms")
    browser.evaluate("document.getElementById('setup-form').requestSubmit(); true")


def empty_home(browser, base, check):
    browser.navigate(base + "/#log/list")
    browser.wait_for(f"{shown('log/list')} && !document.getElementById('home-strip').hidden &&"
                     " document.getElementById('log-body').textContent !== ''", timeout=20)
    said = browser.evaluate("(() => { const t = document.getElementById('view-log-list').innerText;"
                            " return [t.split('今天還沒有').length - 1, t.includes('今天還沒有進出紀錄')]; })()")
    feed = browser.evaluate("(() => { const f = document.getElementById('home-feed');"
                            " return f.hidden || f.querySelectorAll('.home-entry').length > 0; })()")
    check("a day without door events says so once, in the access log", said == [1, True] and feed, [said, feed])
    shoot(browser, "home-empty", check, "log-table")


def wizard(browser, db_path, check):
    browser.wait_for(f"{shown('system/wizard')} && !document.getElementById('wiz-step-1').hidden", timeout=20)
    browser.evaluate("document.getElementById('wiz-company').value = '   '; true")
    click(browser, "wiz-next-1")
    error = browser.wait_for("!document.getElementById('wiz-company-error').hidden &&"
                             " document.getElementById('wiz-company-error').textContent")
    check("a blank company name keeps the wizard at step 1 with the reason",
          error == "請填寫公司名稱" and browser.evaluate("!document.getElementById('wiz-step-1').hidden")
          and setting(db_path, "company_name") is None
          and json.loads(setting(db_path, "setup_wizard_state_v1"))["step"] == 1, error)
    pairing = browser.evaluate("(() => { const box = document.getElementById('wiz-branch-box');"
                               " return [box.open, box.querySelector('summary').textContent, box.innerText]; })()")
    check("the branch host pairing is folded away and says what it is for",
          pairing[0] is False and "分店主機" in pairing[1], pairing[1])
    shoot(browser, "wizard-site", check)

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
    step2 = browser.evaluate("(() => { const b = document.getElementById('wiz-import');"
                             " return [b.disabled, b.dataset.go, document.getElementById('wiz-step-2').innerText]; })()")
    check("the reloaded page comes back at step 2 pointing to the data import page",
          step2[:2] == [False, "system/switch"] and "尚未開放" not in step2[2] and "資料移轉" in step2[2], step2)
    shoot(browser, "wizard-import", check)
    click(browser, "wiz-import")
    browser.wait_for(shown("system/switch"))
    browser.navigate(browser.evaluate("location.origin") + "/#system/wizard")
    browser.wait_for(f"{shown('system/wizard')} && !document.getElementById('wiz-step-2').hidden", timeout=20)

    click(browser, "wiz-empty")
    browser.wait_for("!document.getElementById('wiz-step-3').hidden")
    click(browser, "wiz-finish")
    browser.wait_for(f"document.body.dataset.currentView === 'log/list' && {shown('log/list')}")
    state = json.loads(setting(db_path, "setup_wizard_state_v1"))
    check("finishing lands on the home page with the wizard done",
          state["completed"] is True and state["data"].get("import_done") == "none", state)

    browser.evaluate("location.hash = '#system/wizard'; true")
    done = browser.wait_for("!document.getElementById('wiz-done').hidden &&"
                            " [...document.querySelectorAll('#view-system-wizard .wiz-step')].every((s) => s.hidden) &&"
                            " [...document.querySelectorAll('#wiz-done a')].map((a) => a.textContent + ' ' + a.hash)",
                            timeout=20)
    check("opened again the wizard shows it is done and points to the next jobs",
          done == ["新增卡機 #devices/admin", "新增人員 #people/new"], done)
    shoot(browser, "wizard-done", check)
    click(browser, "wiz-next-person")
    browser.wait_for("document.body.dataset.currentView === 'people/new'")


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


def people_to_complete(browser, check):
    """The people whose settings are incomplete are one to-do; its button opens the people list
    showing exactly them."""
    item = "#home-strip li[data-todo-key=\"people_unset\"]"
    browser.evaluate("(() => { const all = document.querySelector('#home-strip [data-todo-all]');"
                     f" if (all && !document.querySelector('{item}')) all.click(); return true; }})()")
    text = browser.wait_for(f"(() => {{ const li = document.querySelector('{item}'); return li && li.textContent; }})()",
                            timeout=20)
    rows = browser.evaluate("document.querySelectorAll('#home-strip li.home-todo').length")
    check("the people to complete are one to-do with their count",
          "人員通行設定待補齊" in text and "2 位" in text, f"{rows} items: {text}")
    shoot(browser, "home-people-to-complete", check, "home-strip")
    browser.evaluate(f"document.querySelector('{item} [data-todo-go]').click(); true")
    listed = browser.wait_for(
        f"{shown('people/list')} && document.getElementById('people-access').value === 'incomplete' &&"
        " (() => { const r = [...document.querySelectorAll('#people-body tr[data-user]')].map((t) => t.dataset.user);"
        " return r.length ? r.join(',') : false; })()", timeout=20)
    choice = browser.evaluate("(() => { const s = document.getElementById('people-access');"
                              " return s.options[s.selectedIndex].textContent; })()")
    check("its link lists exactly those people under the filter it names",
          listed == "7,1500" and choice == "設定待補齊", f"{listed} | {choice}")
    shoot(browser, "people-to-complete", check, "people-body")


def flow(program, db_path, base, start_browser, check):
    browser = start_browser()
    first_setup(browser, base, check)
    browser.wait_for(f"{shown('system/wizard')} && !document.getElementById('wiz-step-1').hidden", timeout=20)
    check("a fresh first administrator lands in the wizard without an error toast", browser.evaluate(NO_FAIL_TOAST))
    seed(db_path)
    empty_home(browser, base, check)
    browser.navigate(base + "/#system/wizard")
    wizard(browser, db_path, check)
    modules_page(browser, base, db_path, check)
    seed_door_event(db_path)

    door = start_browser()
    open_view_as(door, base, DOOR, "log/list")
    door.wait_for("!document.getElementById('home-strip').hidden &&"
                  " document.querySelectorAll('#home-feed .home-card').length > 0", timeout=20)
    counts = door.evaluate("document.getElementById('home-counts').textContent")
    status = door.evaluate("document.getElementById('home-status').textContent")
    card = door.evaluate("document.querySelector('#home-feed .home-card').textContent")
    check("an access account sees the counts, the status and the feed with card numbers",
          "今日通行" in counts and "卡機連線" in status and card == "00001:00042", f"{counts} | {status} | {card}")

    people_to_complete(door, check)

    employee = start_browser()
    open_view_as(employee, base, EMPLOYEE, "log/list")
    own = employee.wait_for("!document.getElementById('home-strip').hidden &&"
                            " document.getElementById('home-own').textContent", timeout=20)
    check("an employee sees the own section", "我的今天" in own and employee.evaluate(NO_FAIL_TOAST), own)


if __name__ == "__main__":
    # The wizard is what a first start meets.
    sys.exit(run_flow("orvi-home-", flow, empty_database=True))
