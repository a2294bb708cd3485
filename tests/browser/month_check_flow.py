#!/usr/bin/env python3
"""Headless Chromium on the month check page: last month's exceptions are listed and counted,
one is acknowledged, the close is refused over the other open one and done with "我已知悉", the
downloaded snapshot hashes to the SHA-256 the history lists, and the close is reopened with a
reason.

Usage: month_check_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import hashlib
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, wait_for_download  # noqa: E402
from screens import SIZES, outside_window, resize, shoot  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account, set_value  # noqa: E402

USER = "clerk"
ABSENT_DAYS = (5, 6)


def last_month():
    first = datetime.date.today().replace(day=1)
    last = first - datetime.timedelta(days=1)
    return last.strftime("%Y-%m"), last.day


def seed(db_path, month, days):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "考勤管理", "attendance")
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'system' FROM auth_groups "
                   "WHERE name='考勤管理'")
        db.execute("INSERT INTO users(user_no,name) VALUES(1,'王小明')")
        db.execute("INSERT INTO person_identity(user_no,created_at) VALUES(1,'2000-01-01 00:00:00')")
        db.execute("INSERT INTO attendance_shifts(name,start_minute,end_minute) VALUES('日班',540,1080)")
        db.execute("INSERT INTO attendance_rosters(name) VALUES('每日')")
        for weekday in range(7):
            db.execute("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,?,1)", (weekday,))
        db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                   "SELECT id,1,'2000-01-01' FROM person_identity WHERE user_no=1")
        for day in range(1, days + 1):
            if day in ABSENT_DAYS:
                continue
            for time in ("08:55", "18:05"):
                db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(1,?,?,'')", (f"{month}-{day:02}", time))


ROWS = "[...document.querySelectorAll('#mc-body tr[data-kind]')]"
HISTORY = "[...document.querySelectorAll('#mc-history tr[data-id]')]"


def click(browser, selector):
    browser.evaluate(f"document.querySelector({json.dumps(selector)}).click(); true")


def wait_message(browser, text):
    browser.wait_for(f"document.getElementById('mc-msg').textContent.includes({json.dumps(text)})")


def flow(program, db_path, base, start_browser, check):
    month, days = last_month()
    create_first_admin(base)
    seed(db_path, month, days)
    downloads = os.path.join(os.path.dirname(db_path), "downloads")
    os.makedirs(downloads)
    browser = start_browser()
    browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    open_view_as(browser, base, USER, "attendance/month-check")
    browser.wait_for("(() => { const v = document.getElementById('view-attendance-month-check'); return v && !v.hidden; })()")
    set_value(browser, "mc-month", month)
    click(browser, "#mc-go")
    browser.wait_for(f"{ROWS}.length === 2 && document.getElementById('mc-status').textContent === ''")
    counts = browser.evaluate("document.getElementById('mc-counts').textContent")
    check("the month lists its two absent days", "曠職 2" in counts, counts)
    resize(browser, 390, 844)
    shown, out = outside_window(browser, "#mc-body td.key")
    _, buttons = outside_window(browser, "#mc-body .mc-ack")
    resize(browser, *SIZES[0])
    check("at 390 px each row's date, person and 處理 button are in view", shown == 6 and out == buttons == [],
          (shown, out, buttons))

    click(browser, "#mc-body .mc-ack")
    set_value(browser, "mc-ack-reason", "臨時請假，已補單")
    click(browser, "#mc-ack-save")
    wait_message(browser, "已確認免處理")
    browser.wait_for("document.getElementById('mc-counts').textContent.includes('曠職 1')")
    state = browser.evaluate(f"{ROWS}[0].querySelector('.mc-state').textContent")
    check("an acknowledged exception is no longer counted", state == "已確認免處理", state)

    click(browser, "#mc-close")
    wait_message(browser, "本月還有 1 筆未處理異常（曠職 1）")
    check("the close is refused over an open exception", True)
    browser.evaluate("document.getElementById('mc-acknowledged').checked = true; true")
    click(browser, "#mc-close")
    wait_message(browser, f"{month} 月結完成")
    browser.wait_for(f"{HISTORY}.length === 1 && !document.getElementById('mc-closed').hidden")
    listed = browser.evaluate(f"{HISTORY}[0].querySelector('.mc-sha').textContent")
    check("the close is listed with its version", len(listed) == 64, listed)

    click(browser, "#mc-history .mc-download")
    path = wait_for_download(downloads, f"月結快照_{month}_v1.json")
    digest = hashlib.sha256(open(path, "rb").read()).hexdigest() if os.path.exists(path) else ""
    check("the downloaded snapshot hashes to the listed SHA-256", digest == listed, f"{digest} {os.listdir(downloads)}")

    click(browser, "#mc-history .mc-reopen")
    set_value(browser, "mc-reopen-reason", "補登遺漏的打卡")
    click(browser, "#mc-reopen-save")
    wait_message(browser, "月份已重開")
    browser.wait_for(f"{HISTORY}.length === 1 && {HISTORY}[0].cells[1].textContent === '已重開'")
    reason = browser.evaluate(f"{HISTORY}[0].cells[5].textContent")
    check("the reopen keeps the version with its reason", reason == "補登遺漏的打卡", reason)
    paged_and_sorted(browser, db_path, days, check)


def add_absent_people(db_path):
    """Two more people on the daily roster without a punch: every day of the month is an exception."""
    with sqlite3.connect(db_path) as db:
        for user_no, name in ((2, "李大同"), (3, "陳美玲")):
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (user_no, name))
            db.execute("INSERT INTO person_identity(user_no,created_at) VALUES(?,'2000-01-01 00:00:00')", (user_no,))
            db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                       "SELECT id,1,'2000-01-01' FROM person_identity WHERE user_no=?", (user_no,))


def grouped(users):
    """Each person's rows stand together."""
    runs = [u for i, u in enumerate(users) if i == 0 or users[i - 1] != u]
    return len(runs) == len(set(runs))


def shown_rows(browser):
    return browser.evaluate(f"{ROWS}.map((r) => [r.dataset.date, r.dataset.user, r.cells[1].textContent])")


def paged_and_sorted(browser, db_path, days, check):
    """A month with more exceptions than a page: paged 50 at a time, sorted by a header click, and
    a row's action on a later page of a sorted list acts on that row."""
    add_absent_people(db_path)
    total = 2 + 2 * days
    click(browser, "#mc-go")
    browser.wait_for(f"document.getElementById('mc-page').textContent === '第 1／2 頁，共 {total} 筆'")
    first = shown_rows(browser)
    dates = [r[0] for r in first]
    check("the first page holds 50 rows by date", len(first) == 50 and dates == sorted(dates), dates[:3])
    click(browser, "#mc-next")
    browser.wait_for("document.getElementById('mc-page').textContent.startsWith('第 2／2 頁')")
    second = shown_rows(browser)
    check("the two pages hold every row once", len({(d, u) for d, u, _ in first + second}) == total, len(second))
    shoot(browser, "month-check", check)

    sort = "#mc-head button[data-sort=\"person\"]"
    click(browser, sort)
    browser.wait_for("document.getElementById('mc-page').textContent.startsWith('第 1／2 頁')")
    ascending = [r[1] for r in shown_rows(browser)]
    click(browser, sort)
    browser.wait_for("document.querySelector('#mc-head th[aria-sort=\"descending\"]') !== null")
    descending = [r[1] for r in shown_rows(browser)]
    check("a header click sorts by person, a second one reverses",
          grouped(ascending) and grouped(descending) and ascending[0] != descending[0], (ascending, descending))

    click(browser, "#mc-next")
    browser.wait_for("document.getElementById('mc-page').textContent.startsWith('第 2／2 頁')")
    row = f"{ROWS}.find((r) => r.querySelector('.mc-ack'))"
    target = browser.evaluate(f"(() => {{ const r = {row}; return r ? [r.dataset.date, r.cells[1].textContent] : null; }})()")
    browser.evaluate(f"{row}.querySelector('.mc-ack').click(); true")
    title = browser.evaluate("document.getElementById('mc-ack-title').textContent")
    name = target[1].split("（")[0] if target else ""
    check("an action on the second page of a sorted list names its own row",
          target is not None and target[0] in title and name in title, (target, title))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-month-check-", flow))
