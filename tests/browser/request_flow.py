#!/usr/bin/env python3
"""Headless Chromium on the request page: an employee files overtime for the own person and sees
the cap warning; attendance staff approve it from the month's list with a note, and a rejection
without a reason shows its refusal; a pending leave of next month on the home page's to-do bar
opens the list on its month with the request marked; with many people and requests the lists go
a page at a time, a person's request opens on its page, and the person field offers those whose
name or number holds what is typed.

Usage: request_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from screens import SIZES, outside_window, resize, shoot  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account, set_value  # noqa: E402

CLERK = "clerk"
EMPLOYEE = "emp"
DAY = "2024-03-18"
WARNING = "已超過單月 46 小時原則上限（須經工會或勞資會議同意始得放寬至 54 小時）"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, CLERK, "考勤", "attendance")
        db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) "
                   "SELECT ?,password_hash,'viewer','emp@example.com' FROM auth_accounts WHERE username='admin'",
                   (EMPLOYEE,))
        for user_no, name in ((12, "王小明"), (13, "陳大文")):
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (user_no, name))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))
        db.execute("INSERT INTO auth_account_people(account_id,user_no) SELECT id,12 FROM auth_accounts "
                   "WHERE username=?", (EMPLOYEE,))
        db.execute("INSERT INTO app_settings(key,value) VALUES('self_service_overtime','1')")
        # 45 hours already in March: five approved days of nine hours.
        for day in range(1, 6):
            db.execute("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,"
                       "requested_by) VALUES(12,?,'09:00','18:00','盤點','approved',1)", (f"2024-03-0{day}",))
        db.execute("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                   "status,created_by) VALUES(13,?,?,'08:00','in','忘記打卡','pending',1)", (DAY, DAY))


def message(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)

    employee = start_browser()
    open_view_as(employee, base, EMPLOYEE, "attendance/requests")
    employee.wait_for("document.getElementById('rq-user').value === '王小明 #12'")
    check("an employee files for the own person only",
          employee.evaluate("document.getElementById('rq-user').readOnly && document.getElementById('rq-lists').hidden"))
    set_value(employee, "rq-ot-date", DAY)
    set_value(employee, "rq-ot-start", "18:00")
    set_value(employee, "rq-ot-end", "20:00")
    set_value(employee, "rq-ot-reason", "趕工出貨")
    employee.evaluate("document.getElementById('rq-ot-send').click(); true")
    employee.wait_for("document.getElementById('rq-msg').textContent.startsWith('加班申請已送出')")
    sent = message(employee, "rq-msg")
    check("the employee sees the cap warning with the month's hours",
          WARNING in sent and "當月累計 47.0 小時" in sent, sent)

    clerk = start_browser()
    open_view_as(clerk, base, CLERK, "attendance/requests")
    set_value(clerk, "rq-month", "2024-03")
    clerk.evaluate("document.getElementById('rq-go').click(); true")
    pending = "document.querySelector('#rq-ot-body .rq-decide[data-decision=\"approved\"]')"
    clerk.wait_for(f"!!{pending}")
    row = clerk.evaluate(f"[...{pending}.closest('tr').cells].map((c) => c.textContent)")
    check("the list shows the request with its cap figures", row[4] == "47.00／47.00" and row[5] == WARNING, row)
    note = f"{pending}.closest('tr').querySelector('.rq-note')"
    clerk.evaluate(f"{note}.value = '同意加班'; true")
    clerk.evaluate(f"{pending}.click(); true")
    clerk.wait_for("document.getElementById('rq-review-msg').textContent === '加班時段已核准；未自動計算加班費'")
    clerk.wait_for("!document.querySelector('#rq-ot-body .rq-decide')")
    decided = clerk.evaluate("[...document.querySelectorAll('#rq-ot-body tr')].map((r) => [...r.cells].map((c) => c.textContent))"
                             ".find((cells) => cells[2] === '18:00–20:00')")
    check("staff approve it from the list with a note", decided and decided[6] == "已核准" and decided[7] == "同意加班",
          decided)

    clerk.evaluate("document.querySelector('#rq-fix-body .rq-decide[data-decision=\"rejected\"]').click(); true")
    clerk.wait_for("document.getElementById('rq-review-msg').textContent === '退回申請請填寫至少 3 個字的原因'")
    check("a rejection without a reason shows the refusal",
          clerk.evaluate("!!document.querySelector('#rq-fix-body .rq-decide')"))

    # Staff pick the person by name, not by number.
    offered = clerk.wait_for("[...document.querySelectorAll('#rq-people option')].map((o) => o.value).join('|')")
    check("staff are offered the people by name", "王小明 #12" in offered and "陳大文 #13" in offered, offered)
    for value in ("陳大文", "陳大文 #13"):
        set_value(clerk, "rq-user", value, "input")
        set_value(clerk, "rq-ot-date", "2024-03-19" if value == "陳大文" else "2024-03-20")
        set_value(clerk, "rq-ot-start", "18:00")
        set_value(clerk, "rq-ot-end", "19:00")
        set_value(clerk, "rq-ot-reason", "盤點加班")
        clerk.evaluate("document.getElementById('rq-msg').textContent = ''; document.getElementById('rq-ot-send').click(); true")
        sent = clerk.wait_for("document.getElementById('rq-msg').textContent")
        check(f"a request filed for {value!r} is stored for that person", sent.startswith("加班申請已送出"), sent)
    with sqlite3.connect(db_path) as db:
        filed = db.execute("SELECT user_no,work_date FROM attendance_overtime_requests WHERE reason='盤點加班' "
                           "ORDER BY work_date").fetchall()
    check("both land on 陳大文", filed == [(13, "2024-03-19"), (13, "2024-03-20")], filed)

    # Leave requests are listed and decided here too.
    set_value(clerk, "rq-user", "王小明", "input")
    set_value(clerk, "rq-leave-start", "2024-03-21")
    set_value(clerk, "rq-leave-reason", "家中有事")
    set_value(clerk, "rq-leave-type", "personal")
    clerk.evaluate("document.getElementById('rq-msg').textContent = ''; document.getElementById('rq-leave-send').click(); true")
    sent = clerk.wait_for("document.getElementById('rq-msg').textContent")
    row = clerk.wait_for("(() => { const r = document.querySelector('#rq-leave-body tr[data-id]');"
                         " return r && [...r.cells].map((c) => c.textContent); })()")
    check("the leave request is listed with its person, day and kind",
          row and row[0] == "王小明 #12" and row[1] == "2024-03-21" and row[2] == "事假" and row[4] == "家中有事", (sent, row))
    # On a phone each table's person, 狀態 and 核准／退回 stand in the window, the rest folded below.
    resize(clerk, 390, 844)
    keys = outside_window(clerk, "#rq-lists td.key")
    buttons = outside_window(clerk, "#rq-lists .rq-decide")
    tables = clerk.evaluate("['rq-leave-body', 'rq-ot-body', 'rq-fix-body'].map((id) =>"
                            " document.getElementById(id).querySelectorAll('tr[data-id] .rq-decide').length)")
    resize(clerk, *SIZES[0])
    check("at 390 px the three tables keep 人員, 狀態 and 核准／退回 in view", keys[0] >= 12 and keys[1] == []
          and buttons[0] == sum(tables) and buttons[1] == [] and all(tables), (keys, buttons, tables))
    shoot(clerk, "requests-pending", check, "rq-lists")
    clerk.evaluate("document.querySelector('#rq-leave-body .rq-note').value = '准假';"
                   " document.querySelector('#rq-leave-body .rq-decide[data-decision=\"approved\"]').click(); true")
    clerk.wait_for("!document.querySelector('#rq-leave-body .rq-decide')")
    with sqlite3.connect(db_path) as db:
        status = db.execute("SELECT status FROM attendance_leave_requests WHERE reason='家中有事'").fetchall()
    check("it is approved from the list", status == [("approved",)], status)
    shoot(clerk, "requests", check)
    todo_steps(clerk, start_browser(), base, db_path, check)
    many_steps(clerk, db_path, check)


def todo_steps(clerk, admin, base, db_path, check):
    """A pending leave of next month reaches the administrator's to-do bar on the home page, whose
    處理 → opens the list on it. (The home page's answer is not for attendance-only accounts.)"""
    day = (datetime.date.today().replace(day=1) + datetime.timedelta(days=32)).replace(day=10).isoformat()
    set_value(clerk, "rq-user", "陳大文 #13", "input")
    set_value(clerk, "rq-leave-start", day)
    set_value(clerk, "rq-leave-end", day)
    set_value(clerk, "rq-leave-reason", "回診")
    clerk.evaluate("document.getElementById('rq-msg').textContent = ''; document.getElementById('rq-leave-send').click(); true")
    clerk.wait_for("document.getElementById('rq-msg').classList.contains('ok')")
    open_view_as(admin, base, "admin", "log/list")
    item = f"[...document.querySelectorAll('#home-todos li.home-todo')].find((li) => li.textContent.includes('回診 · {day}'))"
    admin.wait_for(f"!!{item}")
    home = admin.evaluate("[document.querySelector('#home-todos h3').textContent,"
                          " [...document.querySelectorAll('#home-counts .home-count')].map((c) => c.textContent.trim())]")
    check("待處理 is the to-do bar's count alone; the day's exceptions have their own word",
          home[0].startswith("待處理 ") and not any("待處理" in c for c in home[1]) and any(c.endswith("出勤異常") for c in home[1]),
          home)
    shoot(admin, "home-todos", check)
    admin.evaluate(f"{item}.querySelector('[data-todo-go]').click(); true")
    marked = admin.wait_for("currentView === 'attendance/requests' && (() => {"
                            " const r = document.querySelector('#rq-leave-body tr[aria-current=\"true\"]');"
                            " return r ? [document.getElementById('rq-month').value, [...r.cells].map((c) => c.textContent)] : ''; })()")
    check("處理 → opens the request list on the request's month with the request marked",
          marked[0] == day[:7] and marked[1][0] == "陳大文 #13" and marked[1][1] == day and marked[1][4] == "回診", marked)
    shoot(admin, "request-from-todo", check)
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT user_no,status FROM attendance_leave_requests WHERE reason='回診'").fetchall()
    check("the marked request is the pending one on the server", stored == [(13, "pending")], stored)


def many_steps(clerk, db_path, check):
    """80 more people, 70 of them with overtime waiting in March (the list puts the waiting first,
    the latest day first): two pages of overtime, 179's waiting request of the 1st on the second."""
    family, given = "陳林黃張李王吳劉", "志明淑芬家豪雅婷俊傑"
    with sqlite3.connect(db_path) as db:
        for n in range(100, 180):
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (n, family[n % 8] + given[n % 10] + given[n // 10 % 10]))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (n,))
            if n < 170:
                db.execute("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,"
                           "requested_by) VALUES(?,?,'18:00','19:00','趕工',1)", (n, f"2024-03-{2 + n % 27:02}"))
        db.execute("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by)"
                   " VALUES(179,'2024-03-01','18:00','19:00','月初盤點',1)")
    clerk.evaluate("location.hash = '#attendance/month-check'; true")
    clerk.wait_for("currentView === 'attendance/month-check'")
    clerk.evaluate("location.hash = '#attendance/requests?date=2024-03-01&user_no=179&request_kind=overtime'; true")
    marked = clerk.wait_for("currentView === 'attendance/requests' && (() => {"
                            " const r = document.querySelector('#rq-ot-body tr[aria-current=\"true\"]');"
                            " return r ? [document.getElementById('rq-ot-page').textContent, r.cells[0].textContent,"
                            " document.querySelectorAll('#rq-ot-body tr[data-id]').length] : ''; })()")
    total = clerk.evaluate("RQ.rows.overtime.length")
    check("a person's request opens the list on its page, marked",
          marked and marked[0] == f"第 2／2 頁，共 {total} 筆" and marked[1].endswith("#179") and marked[2] == total - 50
          and clerk.evaluate("RQ.rows.overtime.findIndex((r) => r.user_no === 179)") >= 50,
          (marked, total))
    clerk.evaluate("document.getElementById('rq-ot-prev').click(); true")
    first = clerk.wait_for("document.getElementById('rq-ot-page').textContent.startsWith('第 1／2 頁') &&"
                           " document.querySelectorAll('#rq-ot-body tr[data-id]').length")
    check("the first page holds fifty", first == 50, first)
    shoot(clerk, "requests-pages", check, "rq-lists")

    # Past fifty people the field offers the people whose name or number holds the text, fifty at most.
    for typed in ("", "王", "#17"):
        set_value(clerk, "rq-user", typed, "input")
        offered = clerk.evaluate("[...document.querySelectorAll('#rq-people option')].map((o) => o.value)")
        want = [] if not typed else clerk.evaluate(
            f"RQ.people.map((u) => `${{u.name || ''}} #${{u.user_no}}`.trim()).filter((t) => t.toLowerCase().includes({json.dumps(typed)})).slice(0, 50)")
        check(f"the person field offers for {typed!r}", offered == want and len(want) <= 50 and (not typed or want),
              (typed, len(offered)))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-requests-", flow))
