#!/usr/bin/env python3
"""Headless Chromium on the leave-balance page and the day board: a year's balances are listed,
annual leave is granted from hire dates, one balance is edited, a refused figure shows its
message; a person planned in the workbench shows on the day board with its status and flags.

Usage: leave_balance_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from screens import SIZES, outside_window, resize, shoot  # noqa: E402
from roster_flow import add_account, set_value  # noqa: E402

USER = "clerk"
YEAR = "2025"
DAY = "2024-03-14"
SHIFT = {"name": "日班", "segments": [{"start": 480, "end": 1020}], "breaks": [], "flex": 0, "late_grace": 0,
         "early_grace": 0, "window": 120, "duplicate": 2, "devices": [], "color": ""}


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "考勤", "attendance")
        for user_no, name, hired in ((1, "王小明", "2024-03-01"), (2, "陳大文", "2020-01-01"), (3, "林美華", None)):
            db.execute("INSERT INTO users(user_no,name,employment_start) VALUES(?,?,?)", (user_no, name, hired))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))
        arrangement = json.dumps({"day_type": "work", "shifts": [SHIFT], "note": ""}, ensure_ascii=False)
        db.execute("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                   "SELECT id,?,?,'r',1 FROM person_identity WHERE user_no=3", (DAY, arrangement))
        for time in ("08:00", "17:00"):
            db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(3,?,?,'')", (DAY, time))
        db.execute("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                   "status,created_by) VALUES(3,?,?,'12:00','in','忘記打卡','pending',1)", (DAY, DAY))


ROWS = "[...document.querySelectorAll('#lb-body tr[data-user]')]"


def rows(browser):
    return browser.evaluate(f"Object.fromEntries({ROWS}.map((r) => [r.dataset.user, [...r.cells].map((c) => c.textContent)]))")


def wait_message(browser, text):
    browser.wait_for(f"document.getElementById('lb-msg').textContent.includes({json.dumps(text)})")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, USER, "attendance/leave-balances")
    set_value(browser, "lb-year", YEAR)
    browser.evaluate("document.getElementById('lb-go').click(); true")
    browser.wait_for(f"{ROWS}.length === 3 && document.getElementById('lb-status').textContent === ''")
    listed = rows(browser)
    check("the year lists every employee with tenure and suggestion",
          listed["1"][2] == "1 年 9 個月" and listed["1"][3] == "6.85" and listed["3"][2] == "未填到職日"
          and listed["1"][4].startswith("未設定"), listed)

    browser.evaluate("document.getElementById('lb-grant').click(); true")
    wait_message(browser, "已依勞基法曆年制（比例折算）為 2 位員工寫入 2025 年特休額度")
    browser.wait_for(f"{ROWS}.length === 3 && {ROWS}[1].cells[4].textContent.startsWith('15.00')")
    listed = rows(browser)
    check("the grant writes annual leave from hire dates",
          listed["1"][4] == "6.85＋0.00／0.00／0.00／6.85" and listed["2"][4] == "15.00＋0.00／0.00／0.00／15.00",
          listed)
    # On a phone each person's row folds: the name and 編輯 first, 特休 and the rest below, whole.
    resize(browser, 390, 844)
    annual = outside_window(browser, "#lb-body td.lb-annual")
    edits = outside_window(browser, "#lb-body .lb-edit")
    resize(browser, *SIZES[0])
    check("at 390 px every row's 特休 and 編輯 stand in the window", annual == [3, []] and edits == [3, []],
          (annual, edits))
    shoot(browser, "leave-balances", check)

    browser.evaluate("document.querySelector('#lb-body .lb-edit[data-user=\"3\"]').click(); true")
    set_value(browser, "lb-kind", "annual")
    set_value(browser, "lb-entitled", "10")
    set_value(browser, "lb-carry", "1.5")
    browser.evaluate("document.getElementById('lb-save').click(); true")
    wait_message(browser, "假別額度已儲存")
    browser.wait_for(f"{ROWS}.length === 3 && {ROWS}[2].cells[4].textContent.startsWith('10.00')")
    check("one balance is edited", rows(browser)["3"][4] == "10.00＋1.50／0.00／0.00／11.50", rows(browser))

    set_value(browser, "lb-entitled", "400")
    browser.evaluate("document.getElementById('lb-save').click(); true")
    wait_message(browser, "額度與結轉需介於 0 至 366 日")
    check("a refused figure shows its message", True)

    browser.navigate(base + "/#attendance/day")
    browser.wait_for("(() => { const v = document.getElementById('view-attendance-day'); return v && !v.hidden; })()")
    browser.wait_for("document.getElementById('day-page').textContent !== ''")
    browser.evaluate("document.getElementById('day-page').textContent = ''; true")
    set_value(browser, "day-date", DAY)
    browser.wait_for("document.getElementById('day-page').textContent !== ''")
    row = browser.evaluate("[...document.querySelector('#day-body tr[data-user=\"3\"]').cells].map((c) => c.textContent)")
    check("the day board shows a workbench row with its status and flags",
          row[2] == "日班 08:00–17:00" and row[5] == "已打卡" and row[9] == "補登待覆核", row)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-leave-", flow))
