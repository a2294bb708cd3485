#!/usr/bin/env python3
"""Headless Chromium on the attendance views: the month page's grid with a tooltip, the filter of
people with exceptions, a cell opening the day board and the CSV of the page; a two-stage overtime
request approved by its manager in the queue, then by attendance staff in the inbox; the
employee's own month, last day first, with the own requests; the inbox's date header ordering 61
waiting requests across its two pages.

Usage: attendance_views_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import csv
import json
import os
import re
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, wait_for_download  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account, set_value  # noqa: E402
from screens import resize, shoot  # noqa: E402

CLERK = "clerk"
BOSS = "boss"
EMPLOYEE = "emp"
MONTH = "2024-03"
CSV_NAME = f"attendance_matrix_{MONTH}_page1.csv"
CSV_HEADER = ["月份", "用戶位置", "姓名", "出勤天數", "遲到(分)", "早退(分)", "缺卡天數", "請假單位", "核准加班(分)", "待審數"]


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, CLERK, "考勤", "attendance")
        for username in (BOSS, EMPLOYEE):
            db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) SELECT ?,password_hash,'viewer',? "
                       "FROM auth_accounts WHERE username='admin'", (username, f"{username}@example.com"))
        for user_no, name in ((12, "王小明"), (13, "陳大文"), (50, "林主管")):
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (user_no, name))
            db.execute("INSERT INTO person_identity(user_no,created_at) VALUES(?,'2000-01-01 00:00:00')", (user_no,))
        for username, user_no in ((EMPLOYEE, 12), (BOSS, 50)):
            db.execute("INSERT INTO auth_account_people(account_id,user_no) SELECT id,? FROM auth_accounts WHERE username=?",
                       (user_no, username))
        db.execute("INSERT INTO approval_overrides(user_no,account_id) SELECT 12,id FROM auth_accounts WHERE username=?",
                   (BOSS,))
        db.execute("INSERT INTO app_settings(key,value) VALUES('approval_levels','2')")
        for time in ("08:00", "17:30"):
            db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(12,'2024-03-04',?,'card')", (time,))
        # A Monday-to-Friday roster; Monday the 11th's 00:10 punch belongs to Sunday the 10th (the
        # day changes at 03:59), a rest day; the same Monday starts 80 minutes late.
        db.execute("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'日班',540,1080)")
        db.execute("INSERT INTO attendance_rosters(id,name) VALUES(1,'週一至週五')")
        for weekday in range(7):
            db.execute("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,?,?)",
                       (weekday, 1 if 1 <= weekday <= 5 else None))
        db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                   "SELECT id,1,'2024-03-01' FROM person_identity WHERE user_no=12")
        for time in ("00:10", "10:20", "18:30"):
            db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(12,'2024-03-11',?,'card')", (time,))
        # Monday 1 April: one punch, two hours late, and none to leave.
        db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(12,'2024-04-01','11:00','card')")
        db.execute("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,stage,"
                   "requested_by) VALUES(12,'2024-03-18','18:00','20:00','趕工出貨','pending',1,1)")
        # 陳大文 has no approving manager: the request waits for attendance staff.
        db.execute("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,stage,"
                   "requested_by) VALUES(13,'2024-03-19','18:00','19:00','盤點','pending',1,1)")


def month_grid(browser, downloads, check):
    set_value(browser, "mr-month", MONTH)
    # The grid of the month asked for is drawn once its 31 day columns are there.
    people = browser.wait_for("MX.answer && MX.answer.month === '2024-03'"
                              " && [...document.querySelectorAll('#mx-body tr[data-user]')].map((r) => r.dataset.user)", timeout=90)
    check("the grid lists the month's people", sorted(people) == ["12", "13", "50"], people)
    waiting = browser.wait_for("(() => { const w = [...document.querySelectorAll('#mr-pending tr[data-id]')]"
                               ".map((r) => r.cells[1].textContent + '：' + r.cells[5].textContent);"
                               " return w.length === 2 && w.sort(); })()")
    check("the month's waiting requests are worded as the inbox words them",
          waiting == ["王小明 #12：待主管審核（林主管）", "陳大文 #13：待考勤人員審核"], waiting)
    title = browser.evaluate("document.querySelector('#mx-body .mx-day[data-user=\"12\"][data-date=\"2024-03-04\"]').title")
    check("a cell's tooltip names the person, the day and its punches",
          title.startswith("王小明 #12\n2024-03-04（一）\n狀態：") and "打卡：08:00–17:30" in title, title)
    pending = browser.evaluate("!!document.querySelector('#mx-body .mx-day[data-user=\"12\"][data-date=\"2024-03-18\"]"
                               ".mx-pending')")
    check("the day with a pending request carries the dot", pending)
    browser.evaluate("const box = document.getElementById('mx-only'); box.checked = true;"
                     " box.dispatchEvent(new Event('change')); true")
    kept = browser.evaluate("[...document.querySelectorAll('#mx-body tr[data-user]')].map((r) => r.dataset.user)")
    check("the filter keeps only people with exceptions or pending requests", kept == ["12", "13"], kept)

    browser.evaluate("document.getElementById('mx-csv').click(); true")
    path = wait_for_download(downloads, CSV_NAME)
    rows = []
    if os.path.exists(path):
        with open(path, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(f))
    header = rows[0] if rows else []
    check("the CSV header names the totals and every date",
          header[:10] == CSV_HEADER and header[10] == "2024-03-01" and header[-1] == "2024-03-31" and len(header) == 41,
          header)
    row = next((r for r in rows[1:] if r[:2] == [MONTH, "12"]), [])
    check("the CSV holds the person's totals and day statuses", len(row) == 41 and row[2] == "王小明" and row[9] != "0",
          row)

    browser.evaluate("document.querySelector('#mx-body .mx-day[data-user=\"12\"][data-date=\"2024-03-04\"]').click(); true")
    browser.wait_for("document.body.dataset.currentView === 'attendance/day'"
                     " && document.getElementById('day-status').textContent === ''"
                     " && document.querySelectorAll('#day-body tr[data-user]').length === 1")
    opened = browser.evaluate("[document.getElementById('day-date').value, document.getElementById('day-q').value,"
                              " document.querySelector('#day-body tr[data-user]').dataset.user]")
    check("a cell opens the day board at its date and person", opened == ["2024-03-04", "#12", "12"], opened)
    views_agree(browser, check)


def views_agree(browser, check):
    """The punch report, the grid and the day board tell one story about the rest day with a punch."""
    browser.evaluate("go('attendance/month'); true")
    set_value(browser, "mr-month", MONTH)
    cell = "document.querySelector('#mx-body .mx-day[data-user=\"12\"][data-date=\"{}\"]')"
    browser.wait_for(f"MX.answer && MX.answer.month === '2024-03' && !!{cell.format('2024-03-10')}", timeout=90)
    days = browser.wait_for("(() => { const r = document.querySelector('#mr-body tr[data-user=\"12\"]');"
                            " return r && r.cells[2].textContent; })()")
    total = browser.evaluate("document.querySelector('#mx-body tr[data-user=\"12\"] .mx-total').textContent")
    check("the report's days with punches and the grid's days present agree",
          days == "3" and total.startswith("出勤3天"), (days, total))
    marks = browser.evaluate(f"[{cell.format('2024-03-10')}.textContent, {cell.format('2024-03-11')}.textContent]")
    check("the rest day with a punch is not late; the late Monday is", marks == ["✓", "遲"], marks)
    shoot(browser, "attendance-month", check, "mx-body")
    browser.evaluate(f"{cell.format('2024-03-10')}.click(); true")
    browser.wait_for("document.body.dataset.currentView === 'attendance/day'"
                     " && document.getElementById('day-date').value === '2024-03-10'"
                     " && document.getElementById('day-status').textContent === ''"
                     " && document.querySelectorAll('#day-body tr[data-user]').length === 1")
    cells = browser.evaluate("[...document.querySelector('#day-body tr[data-user]').cells].map((c) => c.textContent)")
    check("the day board calls the same day a rest day with punches, not late",
          "休息日有打卡" in cells and cells[6] == "", cells)


def two_stage_approval(base, start_browser, check):
    boss = start_browser()
    open_view_as(boss, base, BOSS, "attendance/team-queue")
    check("a manager's navigation holds the team pages", boss.evaluate("!!document.querySelector('#modules [data-module=\"team\"]')"))
    row = "document.querySelector('#tq-body tr[data-kind=\"overtime\"]')"
    boss.wait_for(f"!!{row}")
    boss.evaluate(f"{row}.querySelector('.ib-decide[data-decision=\"approved\"]').click(); true")
    boss.wait_for(f"document.getElementById('tq-msg').classList.contains('ok') && !{row}")
    check("the manager approves the request at stage 1", True)

    clerk = start_browser()
    open_view_as(clerk, base, CLERK, "attendance/inbox")
    row = "document.querySelector('#ib-body tr[data-kind=\"overtime\"][data-user=\"12\"]')"
    clerk.wait_for(f"!!{row}")
    counts = clerk.evaluate("Object.fromEntries([...document.querySelectorAll('#ib-counts span')]"
                            ".map((s) => [s.firstChild.textContent.trim(), s.querySelector('b').textContent]))")
    waiting = clerk.evaluate("[...document.querySelectorAll('#ib-body tr')].map((r) => r.querySelector('.ib-waiting').textContent)")
    check("each waiting request is counted under the words its row shows",
          counts == {"全部待審": "2", "待主管審核": "0", "待考勤人員審核（未指派主管）": "1", "主管已核准，待最後審核": "1"}
          and sorted(waiting) == ["主管已核准，待考勤人員最後審核", "待考勤人員審核"], (counts, waiting))
    waiting_head = "document.querySelector('#ib-head button[data-sort=\"waiting\"]').click()"
    order = []
    for _ in range(2):
        clerk.evaluate(f"{waiting_head}; true")
        clerk.wait_for("document.getElementById('ib-status').textContent === ''")
        order.append(clerk.evaluate("[...document.querySelectorAll('#ib-body tr')].map((r) => r.querySelector('.ib-waiting').textContent)"))
    check("the inbox's header sorts by whom a request waits for, a second click reverses",
          order[0] == list(reversed(order[1])) and order[0] != order[1], order)
    resize(clerk, 1366, 768)
    reject = clerk.evaluate("(() => { const b = document.querySelector('#ib-body .ib-decide[data-decision=\"rejected\"]');"
                            " const r = b.getBoundingClientRect(); return r.width > 0 && r.right <= document.documentElement.clientWidth; })()")
    check("退回 is whole at 1366 wide", reject)
    shoot(clerk, "inbox", check)
    cells = clerk.evaluate(f"[{row}.querySelector('.ib-waiting').textContent, {row}.querySelector('.ib-stage1').textContent]")
    check("the inbox shows the request waiting for the final decision with its stage-1 approval",
          cells[0] == "主管已核准，待考勤人員最後審核" and cells[1] != "", cells)
    clerk.evaluate(f"{row}.querySelector('.ib-decide[data-decision=\"approved\"]').click(); true")
    clerk.wait_for(f"document.getElementById('ib-msg').classList.contains('ok') && !{row}")
    total = clerk.evaluate("document.querySelector('#ib-counts [data-key=\"pending_total\"] b').textContent")
    check("staff give the final approval and only the unassigned request waits", total == "1", total)


def own_month(base, start_browser, check):
    employee = start_browser()
    open_view_as(employee, base, EMPLOYEE, "attendance/my-month")
    set_value(employee, "sm-month", MONTH)
    dates = employee.wait_for("(() => { const d = [...document.querySelectorAll('#sm-body tr')].map((r) => r.dataset.date);"
                              " return d.length && d[0].startsWith('2024-03') ? d : null; })()")
    check("the own month lists the last day first", len(dates) == 31 and dates[0] == "2024-03-31" and dates[-1] == "2024-03-01",
          dates)
    punches = employee.evaluate("document.querySelector('#sm-body tr[data-date=\"2024-03-04\"]').cells[5].textContent")
    check("the day with punches counts them", punches == "2", punches)
    outcome = employee.wait_for("(() => { const r = document.querySelector('#sr-history tr[data-kind=\"overtime\"]');"
                                " return r && r.cells[4].textContent; })()")
    check("the own requests show the approved overtime", outcome == "已核准", outcome)
    late = employee.evaluate("[...document.querySelector('#sm-body tr[data-date=\"2024-03-11\"]').cells].map((c) => c.textContent)")
    check("a late day reads late, in hours and minutes", late[7] == "遲到 1 小時 20 分", late)
    check("work time reads in hours and minutes", re.fullmatch(r"\d+ 小時( \d+ 分)?", late[6]) is not None, late)
    shoot(employee, "my-month", check)
    set_value(employee, "sm-month", "2024-04")
    day = employee.wait_for("(() => { const r = document.querySelector('#sm-body tr[data-date=\"2024-04-01\"]');"
                            " return r ? [...r.cells].map((c) => c.textContent) : null; })()")
    check("a late day without its out-punch says the punch is missing, not only that it was late",
          day[7] == "缺下班卡、遲到 2 小時", day)
    employee.evaluate("document.querySelector('#sm-body tr[data-date=\"2024-04-02\"]').id = 'sm-shot'; true")
    shoot(employee, "my-month-missing-out", check, "sm-shot")


def inbox_pages(db_path, base, start_browser, check):
    """With 61 waiting requests, the date header orders all of them: page 2 goes on from page 1."""
    with sqlite3.connect(db_path) as db:
        for i in range(60):
            day = f"2024-03-{1 + (i * 7) % 28:02}"
            db.execute("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                       "status,created_by) VALUES(?,?,?,?,'in','忘記打卡','pending',1)",
                       (12 + i % 2, day, day, f"08:{i:02}"))
    clerk = start_browser()
    open_view_as(clerk, base, CLERK, "attendance/inbox")
    rows = ("[...document.querySelectorAll('#ib-body tr[data-id]')]"
            ".map((r) => [r.dataset.kind + r.dataset.id, r.cells[2].textContent])")

    def page(action, text):
        clerk.evaluate(f"document.getElementById('ib-page').textContent = ''; {action}; true")
        clerk.wait_for(f"document.getElementById('ib-page').textContent === {json.dumps(text)}"
                       " && document.getElementById('ib-status').textContent === ''")
        return clerk.evaluate(rows)

    page("document.getElementById('ib-go').click()", "第 1／2 頁，共 61 筆")
    head = "document.querySelector('#ib-head button[data-sort=\"date\"]').click()"
    page(head, "第 1／2 頁，共 61 筆")
    first = page(head, "第 1／2 頁，共 61 筆")
    second = page("document.getElementById('ib-next').click()", "第 2／2 頁，共 61 筆")
    dates = [d for _, d in first + second]
    marked = clerk.evaluate("document.querySelector('#ib-head th[aria-sort=\"descending\"]') !== null")
    check("the inbox's date header orders every waiting request, latest first, page 2 going on from page 1",
          len(first) == 50 and len({k for k, _ in first + second}) == 61 and dates == sorted(dates, reverse=True)
          and marked, (dates[48:52], marked))
    shoot(clerk, "inbox-sorted", check)


def flow(program, db_path, base, start_browser, check):
    downloads = os.path.join(os.path.dirname(db_path), "downloads")
    os.makedirs(downloads)
    create_first_admin(base)
    seed(db_path)

    clerk = start_browser()
    clerk.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    open_view_as(clerk, base, CLERK, "attendance/month")
    month_grid(clerk, downloads, check)
    two_stage_approval(base, start_browser, check)
    own_month(base, start_browser, check)
    inbox_pages(db_path, base, start_browser, check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-attendance-views-", flow))
