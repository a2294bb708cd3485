#!/usr/bin/env python3
"""Headless Chromium on the attendance workbench: a planner opens /attendance-workbench, edits a
cell, saves a draft, publishes it with a reason and sees the warning count and the cell's issue;
after another console publishes, a save shows the stale message and keeps the edits; an account
that may only read sees no save buttons.

Usage: workbench_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import PASSWORD, USERNAME, create_first_admin, type_into  # noqa: E402
from roster_flow import add_account  # noqa: E402

PLANNER = "planner"
READER = "reader"
MONDAY = "2030-01-07"
SUNDAY = "2030-01-13"
STALE = "班表已被其他操作更新。請重新載入後核對，再儲存；本次沒有覆寫資料。"
SHIFT = {"name": "日班", "segments": [{"start": 540, "end": 1080}], "breaks": [], "flex": 0, "late_grace": 0,
         "early_grace": 0, "window": 120, "duplicate": 2, "devices": [], "color": ""}


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, PLANNER, "排班", "attendance")
        add_account(db, READER, "查詢", "attendance")
        for item in ("attendance.schedule", "attendance.settings"):
            db.execute("INSERT INTO auth_group_denied(group_id,item) SELECT id,? FROM auth_groups WHERE name='查詢'",
                       (item,))
        for user_no, name in ((1, "王小明"), (2, "陳大文")):
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (user_no, name))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))
        payload = json.dumps(SHIFT, ensure_ascii=False, separators=(",", ":"))
        db.execute("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) "
                   "VALUES(1,1,'shift','日班',?,1)", (payload,))
        # Monday to Saturday already worked: a Sunday shift makes seven days in a row.
        work = json.dumps({"day_type": "work", "shifts": [SHIFT], "note": ""}, ensure_ascii=False, separators=(",", ":"))
        for day in range(7, 13):
            db.execute("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                       "SELECT id,?,?,'預排',1 FROM person_identity WHERE user_no=1", (f"2030-01-{day:02}", work))


def sign_in(browser, base, username):
    browser.navigate(base + "/")
    browser.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
    type_into(browser, "login-username", username)
    type_into(browser, "login-password", PASSWORD)
    browser.evaluate("document.getElementById('login-form').requestSubmit(); true")
    browser.wait_for(f"document.getElementById('session-info') &&"
                     f" document.getElementById('session-info').textContent === {json.dumps(username)}")


PAGE = "document.getElementById('wb-page').textContent"
MSG = "document.getElementById('wb-msg').textContent"


def open_week(browser, base):
    """Opens the workbench through its redirect and shows the week of MONDAY."""
    browser.navigate(base + "/attendance-workbench")
    browser.wait_for("(() => { const v = document.getElementById('view-attendance-workbench');"
                     " return v && !v.hidden && location.hash === '#attendance/schedule'; })()")
    browser.wait_for(f"{PAGE} !== ''")
    reload_grid(browser, f"document.getElementById('wb-from').value = {json.dumps(MONDAY)};"
                         " document.getElementById('wb-days').value = '7'; document.getElementById('wb-load').click()")


def reload_grid(browser, action):
    browser.evaluate(f"document.getElementById('wb-page').textContent = ''; {action}; true")
    browser.wait_for(f"{PAGE} === '第 1／1 頁，共 2 人' && document.getElementById('wb-status').textContent === ''")


def cell(user_no, date):
    return f"document.querySelector('#wb-body td[data-user=\"{user_no}\"][data-date=\"{date}\"]')"


def edit_cell(browser, user_no, date):
    """Sets the cell to a work day with the first shift through the cell editor."""
    browser.evaluate(f"{cell(user_no, date)}.click(); true")
    browser.wait_for("document.getElementById('wb-cell-dialog').open")
    browser.evaluate("(() => { document.getElementById('wb-cell-type').value = 'work';"
                     " const box = document.querySelector('.wb-cell-shift'); box.checked = true;"
                     " document.getElementById('wb-cell-apply').click(); return true; })()")
    browser.wait_for(f"{cell(user_no, date)}.classList.contains('wb-edited')")


def save(browser, button):
    """Clicks a save button and waits for the answer's message; returns it."""
    browser.evaluate(f"document.getElementById('wb-msg').textContent = ''; document.getElementById({json.dumps(button)}).click(); true")
    return browser.wait_for(MSG)


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    sign_in(browser, base, PLANNER)
    open_week(browser, base)
    check("the planner sees the save buttons",
          browser.evaluate("getComputedStyle(document.getElementById('wb-draft').parentElement).display !== 'none'"
                           " && !document.getElementById('wb-draft').parentElement.hidden"))

    edit_cell(browser, 1, SUNDAY)
    message = save(browser, "wb-draft")
    check("a draft is saved", message == "草稿已儲存，尚未影響每日出勤。", message)
    shown = browser.wait_for(f"{cell(1, SUNDAY)} && {cell(1, SUNDAY)}.classList.contains('wb-draft')")
    check("the draft shows in its cell", shown is True, shown)

    browser.evaluate("document.getElementById('wb-reason').value = '調整週日班表'; true")
    message = save(browser, "wb-publish")
    check("the publish reports its warning count",
          message.startswith("班表已發布，原版本與修改原因已保留；有 ") and message.endswith(" 筆排班合規提醒。"), message)
    browser.wait_for(f"{cell(1, SUNDAY)} && !{cell(1, SUNDAY)}.classList.contains('wb-draft')")
    issue = browser.evaluate(f"(() => {{ const i = {cell(1, SUNDAY)}.querySelector('.wb-issue-text');"
                             " return i ? i.dataset.kind + ':' + i.textContent : ''; })()")
    check("the Sunday cell shows its issue", issue.startswith("consecutive:") or issue.startswith("seven_one:"), issue)
    summary = browser.evaluate("document.getElementById('wb-summary').textContent")
    check("the summary counts the warnings", summary.startswith("合規提醒 ") and not summary.startswith("合規提醒 0 "),
          summary)

    other = start_browser()
    sign_in(other, base, USERNAME)
    published = other.evaluate(
        "(async () => { const g = await (await apiFetch('/api/attendance/workbench/grid?from=2030-01-07&days=7')).json();"
        " const edit = { user_no: 2, date: '2030-01-08', arrangement: { day_type: 'rest', shifts: [], note: '' } };"
        " const a = await post('/api/attendance/workbench/publish',"
        " { data: JSON.stringify({ revision: g.revision, edits: [edit], reason: '另一台調整' }) }); return a.ok === true; })()")
    check("another console publishes", published is True, published)

    edit_cell(browser, 2, "2030-01-09")
    message = save(browser, "wb-draft")
    check("the stale save is refused with its message", message == STALE, message)
    kept = browser.evaluate(f"{cell(2, '2030-01-09')}.classList.contains('wb-edited') && window.attendanceWorkbench.state.edits.size === 1")
    check("the refused save keeps the edits", kept is True, kept)

    browser.navigate(base + "/attendance-workbench?view=daily")
    rows = browser.wait_for("(() => { const d = document.getElementById('wb-daily');"
                            " return location.hash === '#attendance/daily' && !d.hidden"
                            " && document.querySelectorAll('#wb-daily-body tr[data-user]').length; })()")
    check("the daily tab lists the day's people", rows == 2, rows)

    reader = start_browser()
    sign_in(reader, base, READER)
    open_week(reader, base)
    hidden = reader.evaluate("[...document.querySelectorAll('#view-attendance-workbench [data-cap]')]"
                             ".filter((e) => e.dataset.cap !== 'daily').every((e) => e.hidden)")
    check("a read-only account sees no save buttons", hidden is True, hidden)
    reader.evaluate(f"{cell(1, SUNDAY)}.click(); true")
    check("a read-only account opens no cell editor", not reader.evaluate("document.getElementById('wb-cell-dialog').open"))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-workbench-", flow))
