#!/usr/bin/env python3
"""Headless Chromium on the day board: a past date of 150 rostered staff shows its summary, the
status words, late and early minutes and a row's punches on the second page; a header orders the
whole board, so that page 2 continues page 1; the "late" filter narrows the list; a row's name
opens that person's month; a closed month shows its mark. The month report and the team day of
the same people are day_board_month_flow.py, which runs beside this one.

Usage: day_board_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import hashlib
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from screens import shoot  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account  # noqa: E402

USER = "clerk"
BOSS = "boss"
DAY = "2024-03-14"
BEFORE = "2024-03-13"  # every person punches 1 to 4 times, for the month report
STAFF = 150  # two pages


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "考勤", "attendance")
        db.execute("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'日班',540,1080)")
        for roster in (1, 2, 3):
            db.execute("INSERT INTO attendance_rosters(id,name) VALUES(?,?)", (roster, f"班表{roster}"))
            for weekday in range(7):
                db.execute("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(?,?,1)",
                           (roster, weekday))
        names = {1: "王小明", 2: "陳大文"}
        for user_no in range(1, STAFF + 1):
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (user_no, names.get(user_no, f"員工{user_no:03}")))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))
            db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                       "SELECT id,?,'2024-01-01' FROM person_identity WHERE user_no=?", (1 + user_no % 3, user_no))
        for user_no, time, source in ((1, "09:00", ""), (1, "18:00", ""), (2, "09:12", "大門"), (2, "17:40", "大門")):
            db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(?,?,?,?)", (user_no, DAY, time, source))
        for user_no in range(1, STAFF + 1):
            for k in range(user_no % 4 + 1):
                db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(?,?,?,'')",
                           (user_no, BEFORE, f"08:{k:02}"))
        db.execute("INSERT INTO app_settings(key,value) VALUES('attendance_warning_max_consecutive_days','0')")
        # A manager who approves everybody, for the team day.
        db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) SELECT ?,password_hash,'viewer',? "
                   "FROM auth_accounts WHERE username='admin'", (BOSS, f"{BOSS}@example.com"))
        db.execute("INSERT INTO approval_overrides(user_no,account_id) SELECT u.user_no,a.id FROM users u, "
                   "auth_accounts a WHERE a.username=?", (BOSS,))


def close_month(db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
                   "VALUES('2024-03',1,'closed','{}',?,1)", (hashlib.sha256(b"{}").hexdigest(),))


PAGE = "document.getElementById('day-page').textContent"
ROWS = "[...document.querySelectorAll('#day-body tr[data-user]')]"


def load(browser, action, page_text):
    """Runs the action (script text) and waits until the pager reads `page_text`; returns the rows."""
    browser.evaluate(f"document.getElementById('day-page').textContent = ''; {action}; true")
    browser.wait_for(f"{PAGE} === {json.dumps(page_text)}")
    return browser.evaluate(f"{ROWS}.map((r) => ({{ user: r.dataset.user, cells: [...r.cells].map((c) => c.textContent) }}))")


def summary(browser):
    return browser.evaluate("Object.fromEntries([...document.querySelectorAll('#day-summary span')]"
                            ".map((s) => [s.dataset.key, s.querySelector('b').textContent]))")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, USER, "attendance/day")
    browser.wait_for("document.getElementById('day-status').textContent === ''")
    set_date = (f"document.getElementById('day-date').value = {json.dumps(DAY)};"
                " document.getElementById('day-date').dispatchEvent(new Event('change'))")
    rows = load(browser, set_date, f"第 1／2 頁，共 {STAFF} 人")
    check("the first page holds 100 people", len(rows) == 100, len(rows))
    counts = summary(browser)
    check("the summary counts the day",
          counts.get("expected") == "150" and counts.get("completed") == "2" and counts.get("late") == "1"
          and counts.get("early") == "1" and counts.get("needs_review") == "148", counts)
    check("a day without punches reads 未打卡", all(r["cells"][5] == "未打卡" for r in rows), rows[:2])
    check("the open month has no mark", browser.evaluate("document.getElementById('day-closed').hidden"))

    rows = load(browser, "document.getElementById('day-next').click()", f"第 2／2 頁，共 {STAFF} 人")
    check("the second page holds the other 50", len(rows) == 50, len(rows))
    late = next((r for r in rows if r["user"] == "2"), None)
    check("a late and early row shows its minutes and punches",
          late is not None and late["cells"][5] == "已打卡" and late["cells"][6] == "12 分"
          and late["cells"][7] == "20 分" and late["cells"][8] == "09:12（大門）、17:40（大門）", late)
    done = next((r for r in rows if r["user"] == "1"), None)
    check("a done day shows no minutes", done is not None and done["cells"][6:8] == ["", ""], done)

    # A header orders the whole board: the one late person heads page 1 however far down the
    # board's own order she is; names sort with their numbers as numbers, page 2 going on where
    # page 1 stopped.
    late_head = "document.querySelector('#day-head button[data-sort=\"late_minutes\"]').click()"
    load(browser, late_head, f"第 1／2 頁，共 {STAFF} 人")
    rows = load(browser, late_head, f"第 1／2 頁，共 {STAFF} 人")
    order = browser.evaluate("document.querySelector('#day-head th[aria-sort=\"descending\"]').textContent")
    check("the late header orders the whole board, most late first, from page 1",
          len(rows) == 100 and rows[0]["user"] == "2" and order.startswith("遲到"), (rows[:2], order))
    name_head = "document.querySelector('#day-head button[data-sort=\"name\"]').click()"
    first = load(browser, name_head, f"第 1／2 頁，共 {STAFF} 人")
    second = load(browser, "document.getElementById('day-next').click()", f"第 2／2 頁，共 {STAFF} 人")
    names = [r["cells"][0] for r in first + second]
    numbered = [int(n[2:]) for n in names if n.startswith("員工")]
    check("sorted by name, page 2 continues page 1 and each person shows once",
          len(names) == STAFF and len({r["user"] for r in first + second}) == STAFF
          and numbered == sorted(numbered) and numbered[0] == 3,
          (names[98:102], numbered[:3]))
    shoot(browser, "day-board-sorted", check)

    rows = load(browser, "document.getElementById('day-filter').value = 'late';"
                         " document.getElementById('day-filter').dispatchEvent(new Event('change'))",
                "第 1／1 頁，共 1 人")
    check("the late filter narrows the list", [r["user"] for r in rows] == ["2"], rows)
    shoot(browser, "day-board", check)

    browser.evaluate("document.querySelector('#day-body tr[data-user=\"2\"] a.day-person').click(); true")
    people = browser.wait_for("document.body.dataset.currentView === 'attendance/month'"
                              " && document.getElementById('mr-status').textContent === ''"
                              " && [...document.querySelectorAll('#mr-body tr[data-user]')].map((r) => r.dataset.user)")
    fields = browser.evaluate("[document.getElementById('mr-month').value, document.getElementById('mr-q').value]")
    check("a row's name opens that person's month", people == ["2"] and fields == ["2024-03", "2 陳大文"], (people, fields))
    browser.evaluate("history.back(); true")
    browser.wait_for("document.body.dataset.currentView === 'attendance/day'")

    close_month(db_path)
    load(browser, "document.getElementById('day-go').click()", "第 1／1 頁，共 1 人")
    mark = browser.evaluate("(() => { const m = document.getElementById('day-closed');"
                            " return !m.hidden && getComputedStyle(m).display !== 'none' ? m.textContent : ''; })()")
    check("a closed month shows its mark", mark == "本月已月結", mark)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-day-", flow))
