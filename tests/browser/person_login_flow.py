#!/usr/bin/env python3
"""Headless Chromium from a person's login to the employee's own pages: an administrator makes
the login on the person page and hands out its one-time password, the accounts page names the
person and the kind of account, a reset gives a new password; the employee signs in with it,
chooses a password, sees the own photo beside the own records of the access log without any
request the employee may not make, finds 新增申請 in the navigation, on the home chip and in
我的月出勤, sees only the kinds self-service allows on a form that names the person, files a leave
request, and sees the own photo box of 今日出勤.

Usage: person_login_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import base64
import datetime
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as, type_into  # noqa: E402
from people_pages import answer_questions, api_get, click, screenshot, set_size, set_value, text_of  # noqa: E402
from screens import shoot  # noqa: E402

NEW_PASSWORD = "lin-own-horse-42"
KINDS = "['rq-leave', 'rq-overtime', 'rq-correction'].map((id) => !document.getElementById(id).hidden)"
SUBNAV = "[...document.querySelectorAll('#subnav a')].map((a) => a.textContent)"
# A white picture of one pixel, which the browser draws.
PIXEL_JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////"
    "////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=") + b"\xff\xd9"
# Counts the page's requests by path and the refusals among them.
COUNT = """
window.asked = {}; window.refused = [];
const realFetch = window.fetch;
window.fetch = async (url, options) => {
  const path = String(url).split('?')[0];
  window.asked[path] = (window.asked[path] || 0) + 1;
  const res = await realFetch(url, options);
  if (res.status === 403) window.refused.push(path);
  return res;
};
true
"""


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(12,'林小華',70012,'1:04476')")
        db.execute("INSERT INTO person_identity(user_no) VALUES(12)")
        db.execute("INSERT INTO app_settings(key,value) VALUES('photos_enabled','1'),('self_service_photo_upload','1')")
        db.execute("INSERT INTO person_photos(user_no,photo,thumb) VALUES(12,?,?)", (PIXEL_JPEG, PIXEL_JPEG))
        at = f"{datetime.date.today().isoformat()} 08:00:00"
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name) "
                   "VALUES('127.0.0.1:9@1','127.0.0.1:9',1,'大門機','大門')")
        db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,"
                   "card_display,source_device,name_snapshot,device_name_snapshot,door_name_snapshot,port) "
                   "VALUES(?,?,1,11,'允許｜刷卡',12,70012,'1:04476','127.0.0.1:9@1','林小華','大門機','大門',1)", (at, at))


def admin_steps(browser, check):
    browser.evaluate("go('people/person', {u: '12'}); true")
    state = browser.wait_for("!document.getElementById('person-login').hidden && document.getElementById('pl-state').textContent")
    check("the person page has a login section", state == "還沒有登入帳號；填入登入帳號後儲存，會產生一組一次性密碼。", state)
    set_value(browser, "pl-login", "Lin.Hua")
    click(browser, "pl-save")
    browser.wait_for("!document.getElementById('pl-otp-box').hidden"
                     " && document.getElementById('pl-state').textContent.startsWith('登入帳號')")
    made = [text_of(browser, "pl-msg"), text_of(browser, "pl-otp"), text_of(browser, "pl-state")]
    check("saving the login makes the account and shows its one-time password once",
          made[0] == "已建立登入帳號 lin.hua" and len(made[1]) == 14 and made[2].startswith("登入帳號 lin.hua：啟用中"), made)
    browser.evaluate("document.getElementById('person-login').scrollIntoView(); true")
    screenshot(browser, "person_login_1366")
    status = api_get(browser, "/api/people/login?user_no=12")
    check("the server holds the login, to be changed at first sign-in",
          status.get("username") == "lin.hua" and status.get("must_change_password") is True, status)

    answer_questions(browser)
    click(browser, "pl-reset")
    browser.wait_for(f"document.getElementById('pl-otp').textContent !== {made[1]!r}")
    password = text_of(browser, "pl-otp")
    check("a reset hands out a new one-time password", text_of(browser, "pl-msg") == "已產生新的一次性密碼；本人登入後必須修改"
          and len(password) == 14, text_of(browser, "pl-msg"))

    browser.evaluate("go('system/accounts'); true")
    row = browser.wait_for("(() => { const r = [...document.querySelectorAll('#acc-body tr')].find((t) => t.textContent.includes('lin.hua'));"
                           " return r ? [...r.cells].slice(1, 4).map((c) => c.textContent) : ''; })()")
    check("the accounts page shows whose account it is and its kind, not blanks",
          row == ["lin.hua", "#12 林小華", "員工自助"], row)
    click(browser, "acc-new")
    placeholder = browser.evaluate("document.getElementById('acc-password').placeholder")
    check("a new account's password field asks for a password", placeholder == "設定這個帳號的密碼", placeholder)
    screenshot(browser, "accounts_1366")
    return password


def employee_steps(employee, base, password, check):
    employee.navigate(base + "/")
    employee.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
    type_into(employee, "login-username", "lin.hua")
    type_into(employee, "login-password", password)
    employee.evaluate("document.getElementById('login-form').requestSubmit(); true")
    employee.wait_for("(() => { const d = document.getElementById('password-dialog'); return d && d.open; })()", timeout=20)
    for field, value in (("password-current", password), ("password-new", NEW_PASSWORD), ("password-again", NEW_PASSWORD)):
        type_into(employee, field, value)
    employee.evaluate("document.getElementById('password-form').requestSubmit(); true")
    employee.wait_for("document.getElementById('modules') && document.getElementById('modules').children.length"
                      " && !!document.body.dataset.currentView", timeout=30)
    check("the employee signs in with the login made on the person page", True)

    # The own access log: the avatar is the own photo, read through the employee's own route, and
    # the live refresh asks for no administrator's route.
    employee.evaluate(COUNT)
    # The first view after signing in may have filled the avatar before the counter was in place.
    employee.evaluate("PHOTO.thumbs = {}; go('attendance/my-month'); go('log/list'); true")
    employee.wait_for("(window.asked['/api/access/log'] || 0) >= 2"
                      " && !!document.querySelector('#log-body [data-avatar=\"12\"] img')"
                      " && document.querySelector('#log-body [data-avatar=\"12\"] img').naturalWidth > 0", timeout=30)
    asked = employee.evaluate("[window.asked['/api/people/photos'] || 0, window.asked['/api/self/photo'] || 0, window.refused]")
    check("the employee's own log shows the own photo without asking for everybody's photos",
          asked[0] == 0 and asked[1] <= 1 and asked[2] == [], asked)
    shoot(employee, "employee-log")

    employee.evaluate("go('attendance/my-month'); true")
    nav = employee.wait_for(f"(() => {{ const s = {SUBNAV}; return s.length ? s : ''; }})()")
    check("the employee's navigation offers 新增申請", "新增申請" in nav and "今日出勤" in nav, nav)
    screenshot(employee, "my_month_1366")
    click(employee, "sm-new-request")
    kinds = employee.wait_for(f"currentView === 'attendance/my-request' && (() => {{ const k = {KINDS}; return k[0] ? k : ''; }})()")
    check("我的月出勤's 新增申請 opens the form with only the kinds self-service allows", kinds == [True, False, False], kinds)
    check("the form is for the employee's own person",
          employee.evaluate("[document.getElementById('rq-user').value, document.getElementById('rq-user').readOnly]")
          == ["林小華 #12", True])
    shoot(employee, "employee-request")
    day = (datetime.date.today() + datetime.timedelta(days=7)).isoformat()
    set_value(employee, "rq-leave-type", "personal")
    set_value(employee, "rq-leave-start", day)
    set_value(employee, "rq-leave-end", day)
    set_value(employee, "rq-leave-reason", "家中有事")
    click(employee, "rq-leave-send")
    sent = employee.wait_for("document.getElementById('rq-msg').textContent", timeout=20)
    screenshot(employee, "my_request_1366")
    mine = api_get(employee, "/api/attendance/self/requests")
    leaves = [(r.get("start_date"), r.get("status")) for r in mine.get("leaves", [])]
    check("the leave request filed from 我的月出勤 is stored for the employee", (day, "pending") in leaves, [sent, leaves])

    employee.evaluate("go('attendance/my-month'); go('log/list'); true")
    chip = employee.wait_for("(() => { const b = [...document.querySelectorAll('button.home-quick-go')].find((x) => x.textContent === '請假');"
                             " return b ? b.tagName : ''; })()")
    check("the home 請假 chip is a button", chip == "BUTTON", chip)
    employee.evaluate("[...document.querySelectorAll('button.home-quick-go')].find((x) => x.textContent === '請假').click(); true")
    kinds = employee.wait_for(f"currentView === 'attendance/my-request' && (() => {{ const k = {KINDS}; return k[0] ? k : ''; }})()")
    check("the home 請假 chip opens the form", kinds == [True, False, False], kinds)

    for width, height, tag in ((1366, 768, "1366"), (390, 844, "390")):
        set_size(employee, width, height)
        employee.evaluate("go('log/list'); go('self/attendance'); true")
        # Today's line arrives with its own request: wait for it as well as for the box.
        photo = employee.wait_for("!document.getElementById('self-photo-box').hidden && document.getElementById('sa-today').textContent !== '' && [!!document.querySelector('#self-photo-img img'),"
                                  " !document.getElementById('self-photo-upload').hidden, document.getElementById('sa-today').textContent]")
        check(f"the own day shows the employee's photo with its upload at {width} px",
              photo[0] is True and photo[1] is True and photo[2] != "", photo)
        screenshot(employee, f"self_attendance_{tag}")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    set_size(browser, 1366, 768)
    open_view_as(browser, base, USERNAME, "people/list")
    password = admin_steps(browser, check)
    employee = start_browser()
    set_size(employee, 1366, 768)
    employee_steps(employee, base, password, check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-person-login-", flow))
