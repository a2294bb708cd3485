#!/usr/bin/env python3
"""Headless Chromium on a day's one punch and a day that has not ended, as the administrator and
the employees see them. A finished day's only punch stands once, in 上班, on the day board, in the
grid's tooltip and in the employee's month, and an unscheduled day's one punch on the home page and
今日出勤 the same; the employee's month says which of the waiting requests lie outside the month
its counts are of. Then a shift that began yesterday runs on (long enough to be under way at any
time of day but the last hour, the day changing after its end): the month grid's column of
yesterday marks the one at work … and the one who never came 未, never ✓, as the day board of
yesterday does; the employee's month and 今日出勤 say 進行中 and 逾時未到 in the administrator's
words, not 有打卡 or 待打卡.

Usage: running_day_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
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
from attendance_pages_flow import board  # noqa: E402

NOW = datetime.datetime.now()
TODAY = NOW.date()
YESTERDAY = TODAY - datetime.timedelta(days=1)
MINUTE = NOW.hour * 60 + NOW.minute
# Yesterday's shift ends an hour from now and began five minutes after that time yesterday; once
# its steps are reached the day changes between its end and its start, so that its punches stay on
# yesterday and yesterday is the attendance day running now. In the last hour of the day no shift
# of yesterday can still run.
END = MINUTE + 60
START = END + 5
RUNNING = START <= 23 * 60 + 50
CUTOFF = END + 2
# The last weekday before yesterday: a day shift on it that ended with one punch.
ONE_PUNCH_DAY = next(YESTERDAY - datetime.timedelta(days=d) for d in range(1, 8)
                     if (YESTERDAY - datetime.timedelta(days=d)).weekday() < 5)
# Until then the day changes at 03:59: the attendance day running now, which the home page and
# 今日出勤 show, and an unscheduled punch on it, not after now.
WORK_DAY = YESTERDAY if MINUTE <= 3 * 60 + 59 else TODAY
LOOSE_PUNCH = "23:59" if WORK_DAY == YESTERDAY else f"{max(MINUTE - 10, 240) // 60:02}:{max(MINUTE - 10, 240) % 60:02}"


def hhmm(minute):
    return f"{minute // 60:02}:{minute % 60:02}"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace) VALUES(1,'日班',480,1020,5)")
        if RUNNING:
            db.execute("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace) VALUES(2,'長夜班',?,?,5)",
                       (START, END))
        db.execute("INSERT INTO attendance_rosters(id,name) VALUES(1,'週休二日'),(2,'長夜班表')")
        for weekday in range(7):
            db.execute("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,?,?)",
                       (weekday, 1 if 1 <= weekday <= 5 else None))
            db.execute("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(2,?,?)",
                       (weekday, 2 if RUNNING else 1))
        people = {1: ("王小明", 2), 2: ("陳大文", 2), 3: ("林美玲", 1), 4: ("張志豪", None)}
        for user_no, (name, roster) in people.items():
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (user_no, name))
            db.execute("INSERT INTO person_identity(user_no,created_at) VALUES(?,'2000-01-01 00:00:00')", (user_no,))
            if roster:
                db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                           "SELECT id,?,'2024-01-01' FROM person_identity WHERE user_no=?", (roster, user_no))
            db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) SELECT ?,password_hash,'viewer',"
                       "? FROM auth_accounts WHERE username='admin'", (f"p{user_no}", f"p{user_no}@example.com"))
            db.execute("INSERT INTO auth_account_people(account_id,user_no) SELECT id,? FROM auth_accounts WHERE username=?",
                       (user_no, f"p{user_no}"))
        if RUNNING:
            db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(1,?,?,'')", (YESTERDAY.isoformat(), hhmm(START + 1)))
        db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(3,?,'08:03','')", (ONE_PUNCH_DAY.isoformat(),))
        db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(4,?,?,'')", (WORK_DAY.isoformat(), LOOSE_PUNCH))
        # A leave waiting for review in the month after this one.
        later = (TODAY.replace(day=1) + datetime.timedelta(days=40)).replace(day=4)
        db.execute("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,"
                   "requested_by) VALUES(3,?,?,'personal','家裡有事','pending',1)", (later.isoformat(), later.isoformat()))


def visit(browser, base, view):
    browser.navigate(base + "/#" + view)
    browser.wait_for(f"(() => {{ const v = document.querySelector('section[data-view=\"{view.split('?')[0]}\"]');"
                     " return !!v && !v.hidden; })()")


def grid_cell(browser, user_no, date):
    return browser.evaluate(f"(() => {{ const c = document.querySelector('#mx-body .mx-day[data-user=\"{user_no}\"]"
                            f"[data-date=\"{date}\"]'); return c ? [c.textContent, c.title] : null; }})()")


def open_grid(browser, base, month):
    visit(browser, base, f"attendance/month?month={month}")
    browser.wait_for(f"!!MX.answer && MX.answer.month === {json.dumps(month)}"
                     " && document.getElementById('mx-status').textContent === ''", timeout=90)


def day_rows(browser, base, date):
    """By person, the day board's 上班, 下班 and status text of date."""
    visit(browser, base, "attendance/day")
    browser.wait_for("document.getElementById('day-date').value !== '' && document.getElementById('day-status').textContent === ''")
    return {user: [first, last, status] for user, (_, status, _, first, last) in board(browser, date, 4).items()}


def one_punch_administrator(browser, base, check):
    open_view_as(browser, base, "admin", "attendance/day")
    rows = day_rows(browser, base, ONE_PUNCH_DAY.isoformat())
    check("a finished day's one punch stands once, in 上班, beside 缺下班卡", rows["3"] == ["08:03", "", "缺下班卡"], rows)
    shoot(browser, "running-day-one-punch", check)
    open_grid(browser, base, ONE_PUNCH_DAY.strftime("%Y-%m"))
    cell = grid_cell(browser, 3, ONE_PUNCH_DAY)
    check("the grid's tooltip has it once too", "\n打卡：08:03–—" in cell[1], cell)
    rows = day_rows(browser, base, WORK_DAY.isoformat())
    check("an unscheduled day's one punch stands once", rows["4"] == [LOOSE_PUNCH, "", "未排班有打卡"], rows)


def running_administrator(browser, base, check):
    rows = day_rows(browser, base, YESTERDAY.isoformat())
    check("the day board of yesterday has the shift under way, with 逾時未到 for the one who never came",
          rows["1"][2] == "進行中" and rows["2"][2] == "進行中 逾時未到" and rows["1"][:2] == [hhmm(START + 1), ""], rows)
    open_grid(browser, base, YESTERDAY.strftime("%Y-%m"))
    working, missing = grid_cell(browser, 1, YESTERDAY), grid_cell(browser, 2, YESTERDAY)
    check("the grid's yesterday marks the shift under way …, its only punch as the in-punch, not ✓",
          working[0] == "…" and "\n狀態：進行中" in working[1] and f"\n打卡：{hhmm(START + 1)}–—" in working[1], working)
    check("and the one past the start and grace without a punch 未, not ✓",
          missing[0] == "未" and "逾時未到" in missing[1], missing)
    legend = browser.evaluate("document.getElementById('mx-legend').textContent")
    check("the legend names … for any day under way, not today's alone", "… 進行中" in legend and "今日" not in legend,
          legend)
    shoot(browser, "running-day-grid", check, "mx-box")


def own_month(start_browser, base, check, user_no, month):
    browser = start_browser()
    open_view_as(browser, base, f"p{user_no}", "attendance/my-month", f"month={month}")
    browser.wait_for("document.querySelectorAll('#sm-body tr[data-date]').length > 27"
                     " && document.getElementById('sm-status').textContent === ''")
    return browser


def own_row(browser, date):
    return browser.evaluate(f"(() => {{ const r = document.querySelector('#sm-body tr[data-date=\"{date}\"]');"
                            " return [r.cells[3].textContent, r.cells[4].textContent, r.cells[7].textContent]; })()")


def own_today(browser, base):
    visit(browser, base, "self/attendance")
    return browser.wait_for("document.getElementById('sa-status').textContent === ''"
                            " && document.getElementById('sa-today').textContent")


def one_punch_employees(start_browser, base, check):
    browser = own_month(start_browser, base, check, 3, ONE_PUNCH_DAY.strftime("%Y-%m"))
    check("the employee's month has the one punch once, in 上班, beside 缺下班卡",
          own_row(browser, ONE_PUNCH_DAY) == ["08:03", "", "缺下班卡"], own_row(browser, ONE_PUNCH_DAY))
    told = browser.wait_for("document.querySelectorAll('#sr-pending tr[data-id]').length === 1"
                            " && document.getElementById('sr-elsewhere').textContent")
    counted = browser.evaluate("document.querySelector('#sm-summary [data-key=pending_leave] b').textContent")
    check("the leave waiting in another month is listed and said not to be in the month's count of 0",
          counted == "0" and told == "其中 1 件不在這個月份，不算在上方的待審數。", (counted, told))
    shoot(browser, "running-day-own-month-leave", check, "sr-elsewhere")
    browser.close()
    browser = start_browser()
    open_view_as(browser, base, "p4", "log/list")
    home = browser.wait_for("document.querySelector('.home-me') && document.querySelector('.home-me').textContent")
    check("the home page has the unscheduled day's one punch once",
          home == f"我的今天 {WORK_DAY} 未排班有打卡 · 上班 {LOOSE_PUNCH} · 尚未指派班表", home)
    shoot(browser, "running-day-home", check)
    said = own_today(browser, base)
    check("and so has 今日出勤", said == f"{WORK_DAY} · 尚未指派班表 · 未排班有打卡 · 上班 {LOOSE_PUNCH}", said)
    browser.close()


def running_employees(start_browser, base, check):
    month = YESTERDAY.strftime("%Y-%m")
    shift = f"長夜班 {hhmm(START)}–{hhmm(END)}"
    cases = ((1, [hhmm(START + 1), "", "進行中"], f"{YESTERDAY} · {shift} · 進行中 · 上班 {hhmm(START + 1)}"),
             (2, ["", "", "進行中 逾時未到"], f"{YESTERDAY} · {shift} · 進行中 逾時未到"))
    for user_no, row, today in cases:
        browser = own_month(start_browser, base, check, user_no, month)
        check(f"#{user_no}'s month says yesterday in the administrator's words", own_row(browser, YESTERDAY) == row,
              own_row(browser, YESTERDAY))
        if user_no == 2:
            resize(browser, 390, 844)
            shown, out = outside_window(browser, "#sm-body td.key")
            resize(browser, *SIZES[0])
            check("at 390 px each day's 日期 and 狀態 (with 逾時未到) are in view", shown > 50 and out == [], (shown, out))
            shoot(browser, "running-day-own-month", check)
        said = own_today(browser, base)
        check(f"#{user_no}'s 今日出勤 shows the shift under way as the day board does", said == today, said)
        if user_no == 2:
            shoot(browser, "running-day-own-today", check)
        browser.close()


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    admin = start_browser()
    one_punch_administrator(admin, base, check)
    one_punch_employees(start_browser, base, check)
    if not RUNNING:
        print(f"skip: no shift of yesterday can still be under way at {NOW:%H:%M}")
        return
    # The day now changes after the long shift's end, as the cutoff note would advise for it.
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO app_settings(key,value) VALUES('attendance_day_cutoff',?) "
                   "ON CONFLICT(key) DO UPDATE SET value=excluded.value", (hhmm(CUTOFF),))
    running_administrator(admin, base, check)
    running_employees(start_browser, base, check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-running-day-", flow))
