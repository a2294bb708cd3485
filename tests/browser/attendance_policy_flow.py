#!/usr/bin/env python3
"""Headless Chromium on the attendance rules page and the employee's punch panel: a minimum rest
of 10.5 hours is refused without a reason and keeps the form, then saved as 630 minutes with one;
the webhook test shows the server's answer; with the browser's position set through DevTools an
employee punches inside the fence and is shown the distance outside it.

Usage: attendance_policy_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from screens import shoot  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import set_value  # noqa: E402

EMPLOYEE = "staff7"
CENTRE = (25.033, 121.5654)
REST_REFUSED = "輪班間隔低於 11 小時，需註記法定例外原因（至少 3 個字）"
SAVED = "考勤規則已儲存；排班合規只做提醒、不擋發布，門檻待專業核定。"
BLOCKED = "Webhook URL 不可指向本機、私有或保留 IP 位址"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO users(user_no,name) VALUES(7,'王小明')")
        db.execute("INSERT INTO person_identity(user_no) VALUES(7)")
        db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) "
                   "SELECT ?,password_hash,'viewer',? FROM auth_accounts WHERE username='admin'",
                   (EMPLOYEE, EMPLOYEE + "@example.com"))
        db.execute("INSERT INTO auth_account_people(account_id,user_no) SELECT id,7 FROM auth_accounts WHERE username=?",
                   (EMPLOYEE,))


def text(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def wait_text(browser, element_id, expected):
    browser.wait_for(f"document.getElementById({json.dumps(element_id)}).textContent.includes({json.dumps(expected)})")


def save(browser):
    browser.evaluate("document.getElementById('ap-msg').textContent = ''; document.getElementById('ap-save').click(); true")
    return browser.wait_for("document.getElementById('ap-msg').textContent")


def setting(db_path, key):
    with sqlite3.connect(db_path) as db:
        row = db.execute("SELECT value FROM app_settings WHERE key=?", (key,)).fetchone()
    return row[0] if row else None


def stand_at(browser, lat, lng, accuracy):
    browser.page("Emulation.setGeolocationOverride", {"latitude": lat, "longitude": lng, "accuracy": accuracy})


def punch(browser, button):
    browser.evaluate("document.getElementById('mp-msg').textContent = ''; true")
    browser.evaluate(f"document.getElementById({json.dumps(button)}).click(); true")
    return browser.wait_for("(() => { const t = document.getElementById('mp-msg').textContent;"
                            " return t && !t.endsWith('…') ? t : ''; })()")


# Where the navigation says the page is: the current module, page entry and page tab.
NAV_HERE = ("(() => { const t = (q) => { const e = document.querySelector(q); return e ? e.textContent : ''; };"
            " return { module: t('#modules .module.current'), page: t('#subnav .subpage.current'),"
            " tab: t('#access-section-nav .page-tab[aria-pressed=true]') }; })()")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, "admin", "attendance/policy")
    browser.wait_for("document.getElementById('ap-cutoff').value === '03:59'"
                     " && document.getElementById('ap-status').textContent === ''")
    check("the page shows the stored rules", browser.evaluate("document.getElementById('ap-min-rest').value") == "11")
    where = browser.evaluate(NAV_HERE)
    check("the rules are 考勤設定 → 出勤規則 in the attendance navigation, as payroll's hint names them",
          where == {"module": "考勤", "page": "考勤設定", "tab": "出勤規則"}, where)
    switch = browser.evaluate("document.getElementById('ap-self-approve').parentElement.textContent.trim()")
    check("the single-manager switch carries the names the payroll hints give it and says it unlocks payroll sign-off",
          switch.startswith("單人微型案場模式（單人兼任自審）") and "申請" in switch and "定稿" in switch, switch)
    shoot(browser, "attendance-policy-switch", check, "ap-self-approve")
    shoot(browser, "attendance-policy", check)

    set_value(browser, "ap-min-rest", "10.5")
    set_value(browser, "ap-min-rest-reason", "")
    message = save(browser)
    kept = browser.evaluate("document.getElementById('ap-min-rest').value")
    check("a short rest without a reason is refused and the form is kept",
          message == REST_REFUSED and kept == "10.5", (message, kept))
    check("nothing was stored", setting(db_path, "attendance_warning_min_rest_minutes") in (None, "660"))

    set_value(browser, "ap-min-rest-reason", "夜班輪替法定例外")
    set_value(browser, "ap-lat", str(CENTRE[0]))
    set_value(browser, "ap-lng", str(CENTRE[1]))
    set_value(browser, "ap-radius", "200")
    browser.evaluate("document.getElementById('ap-mobile').checked = true; true")
    message = save(browser)
    check("10.5 hours is saved as 630 minutes with the fence",
          message == SAVED and setting(db_path, "attendance_warning_min_rest_minutes") == "630"
          and setting(db_path, "attendance_mobile_punch_enabled") == "1", message)

    set_value(browser, "ap-webhook", "http://127.0.0.1:9/hook")
    browser.evaluate("document.getElementById('ap-test').click(); true")
    wait_text(browser, "ap-test-msg", BLOCKED)
    check("the test button shows the answer", text(browser, "ap-test-msg") == BLOCKED, text(browser, "ap-test-msg"))
    browser.close()

    phone = start_browser()
    phone.call("Browser.grantPermissions", {"origin": base, "permissions": ["geolocation"]})
    stand_at(phone, CENTRE[0], CENTRE[1], 10)
    open_view_as(phone, base, EMPLOYEE, "attendance/punch")
    phone.wait_for("(() => { const v = document.getElementById('view-attendance-punch'); return v && !v.hidden; })()")
    where = phone.evaluate(NAV_HERE)
    check("the phone punch is in the employee's attendance navigation",
          where["module"] == "我的出勤" and where["page"] == "手機打卡", where)
    inside = punch(phone, "mp-in")
    check("inside the fence the punch is stored", inside.startswith("手機上班打卡成功（") and "距離公司約 0 公尺" in inside,
          inside)
    stand_at(phone, CENTRE[0] + 0.009, CENTRE[1], 10)
    outside = punch(phone, "mp-out")
    check("outside the fence the distance is shown",
          outside.startswith("目前位置距離公司約 1001 公尺") and outside.endswith("超出允許打卡範圍（200 公尺）"), outside)
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT source,direction FROM punches WHERE user_no=7").fetchall()
    check("one web punch row", stored == [("mobile_gps", "in")], stored)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-policy-", flow))
