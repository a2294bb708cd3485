#!/usr/bin/env python3
"""Headless Chromium on the weekly roster page: a shift and a roster are made, two people assigned
from tomorrow, the roster previewed over 14 days, a company rest day next week shown in the preview,
a third person assigned from yesterday freezes the roster, whose refused change is copied where the
refusal is said and saved as a new roster; with a staff of many pages the picker keeps its ticks
across pages and searches and the assignment list sorts across its pages; a failed listing is told,
and an account without the attendance permission sees the controls locked.

Usage: roster_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from screens import shoot  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402

PLANNER = "planner"
CLERK = "clerk"
IN_USE = "此週班表已有生效中的指派，為保留考勤歷史請複製為新班表，再從未來日期指派"


def add_account(db, username, group, permission):
    db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) "
               "SELECT ?,password_hash,'viewer',? FROM auth_accounts WHERE username='admin'",
               (username, f"{username}@example.com"))
    db.execute("INSERT INTO auth_groups(name) VALUES(?)", (group,))
    db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,? FROM auth_groups WHERE name=?",
               (permission, group))
    db.execute("INSERT INTO auth_account_groups(account_id,group_id) SELECT a.id,g.id FROM auth_accounts a, "
               "auth_groups g WHERE a.username=? AND g.name=?", (username, group))


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, PLANNER, "排班", "attendance")
        add_account(db, CLERK, "人事", "people")
        for user_no, name in ((1, "王小明"), (2, "陳大文"), (3, "林美華")):
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (user_no, name))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))


def set_value(browser, element_id, value, event="change"):
    browser.evaluate(f"(() => {{ const e = document.getElementById({json.dumps(element_id)}); e.value = {json.dumps(value)};"
                     f" e.dispatchEvent(new Event({json.dumps(event)})); return true; }})()")


def click(browser, element_id):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).click(); true")


MSG = "document.getElementById('roster-msg').textContent"
# The weekly roster's own answers stand beside its buttons.
ROSTER_MSG = "document.getElementById('roster-save-msg').textContent"


def submit(browser, element_id, expected, message_id="roster-msg"):
    """Clicks a save button and waits for the answer's message (in the page's line, or the one
    named) and the page's reading after it; returns whether the message is the expected one. A
    step that went on during that reading would have its checked boxes drawn anew."""
    said = f"document.getElementById({json.dumps(message_id)}).textContent"
    browser.evaluate(f"document.getElementById({json.dumps(message_id)}).textContent = ''; true")
    click(browser, element_id)
    message = browser.wait_for(f"{said} && document.getElementById('roster-status').textContent === '' && {said}")
    return message == expected


PREVIEW_ROWS = "[...document.querySelectorAll('#preview-body tr')]"


def preview(browser):
    browser.evaluate(f"document.getElementById('preview-body').innerHTML = ''; true")
    click(browser, "preview-go")
    return browser.wait_for(f"{PREVIEW_ROWS}.length && {PREVIEW_ROWS}.map((r) => [...r.cells].map((c) => c.textContent))")


def off_kinds(db_path):
    with sqlite3.connect(db_path) as db:
        return [r[0] for r in db.execute("SELECT off_kind FROM attendance_roster_days WHERE roster_id=1 ORDER BY weekday")]


def week_warnings(browser, monday):
    """The planning grid's labour-law warnings over the week from monday, as the workbench shows them."""
    return browser.evaluate(
        f"fetch('/api/attendance/workbench/grid?from={monday.isoformat()}&days=7').then((r) => r.json())"
        ".then((g) => g.people.flatMap((p) => p.days.flatMap((d) => d.issues.map((i) => i.msg))))")


def week_offs(browser, db_path, today, check):
    """A standard week with its 例假 and 休息日 told warns nothing on the workbench; telling them apart
    is still possible once the roster is in use, and without them every week warns."""
    monday = today + datetime.timedelta(days=14 - today.weekday())
    warnings = week_warnings(browser, monday)
    check("a standard week with its days off told gives the workbench no warning", warnings == [], warnings)
    set_value(browser, "roster-pick", "1")
    set_value(browser, "roster-off-0", "")
    check("an in-use roster still takes a new day-off kind",
          submit(browser, "roster-save", "週班表已儲存（#1）", "roster-save-msg"), browser.evaluate(ROSTER_MSG))
    warnings = week_warnings(browser, monday)
    check("untold, the week warns that no day off is the 例假",
          len(warnings) == 21 and all("沒有標成「例假」" in w for w in warnings), warnings)
    browser.wait_for("!!ROSTER.data && document.getElementById('roster-status').textContent === ''")
    set_value(browser, "roster-pick", "1")
    set_value(browser, "roster-off-0", "regular_off")
    check("the 例假 is told again", submit(browser, "roster-save", "週班表已儲存（#1）", "roster-save-msg"),
          browser.evaluate(ROSTER_MSG))
    check("and the week warns no more", week_warnings(browser, monday) == [], week_warnings(browser, monday))
    browser.wait_for("!!ROSTER.data && document.getElementById('roster-status').textContent === ''")
    set_value(browser, "roster-pick", "1")
    check("saved again as it stands, the roster in use says nothing changed instead of asking for a copy",
          submit(browser, "roster-save", "週班表沒有變更（#1）", "roster-save-msg"), browser.evaluate(ROSTER_MSG))
    shoot(browser, "roster-unchanged", check, "roster-box")
    set_value(browser, "roster-pick", "1")
    shoot(browser, "roster-week", check, "roster-box")


def days_of(db_path, roster_id):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT weekday,workday_shift_id FROM attendance_roster_days WHERE roster_id=? ORDER BY weekday",
                          (roster_id,)).fetchall()


def copy_in_use(browser, db_path, check):
    """Refused for being in use, the roster is copied where the refusal is said: the copy keeps the
    week as changed in the form, saves as a new roster beside the old one, and is offered for
    assignment."""
    shown = browser.evaluate("[!document.getElementById('roster-copy').hidden,"
                             " document.getElementById('roster-in-use').hidden ? '' : document.getElementById('roster-in-use').textContent,"
                             " document.activeElement && document.activeElement.id]")
    check("beside the refusal the copy is offered and ready, and the page says the roster is in use",
          shown[0] and shown[1].startswith("這個週班表已有 1 位人員開始使用") and shown[2] == "roster-copy", shown)
    shoot(browser, "roster-in-use-refused", check, "roster-box")
    before = days_of(db_path, 1)
    set_value(browser, "roster-work-5", "")  # Friday off in the new week
    click(browser, "roster-copy")
    form = browser.evaluate("[document.getElementById('roster-pick').value, document.getElementById('roster-name').value,"
                            " document.getElementById('roster-work-5').value, document.getElementById('roster-work-4').value,"
                            " document.getElementById('roster-in-use').hidden, document.getElementById('roster-save-msg').textContent]")
    check("the copy is a new roster named after the old one, with the week as the form has it",
          form[:5] == ["", "標準週（新）", "", "1", True] and form[5].startswith("已把「標準週」的每週班別複製成新的週班表"), form)
    check("the copy is saved as a new roster and offered for assignment",
          submit(browser, "roster-save", "週班表已儲存（#2） 接著在「指派人員」選這個週班表，從未來的生效日指派給人員。",
                 "roster-save-msg"), browser.evaluate(ROSTER_MSG))
    picked = browser.evaluate("[document.getElementById('roster-pick').value, document.getElementById('assign-roster').value]")
    check("the new roster is the one picked and the one to assign", picked == ["2", "2"], picked)
    check("the new week is stored and the roster in use is as it was",
          days_of(db_path, 2) == [(0, None), (1, 1), (2, 1), (3, 1), (4, 1), (5, None), (6, None)]
          and days_of(db_path, 1) == before, (days_of(db_path, 2), days_of(db_path, 1)))
    shoot(browser, "roster-copy-saved", check, "roster-box")


def many_people(browser, db_path, today, check):
    """130 people, 107 of them already on the roster: the picker and the assignment list a page at
    a time."""
    family, given = "陳林黃張李王吳劉蔡楊許鄭", "志明淑芬家豪雅婷俊傑"
    with sqlite3.connect(db_path) as db:
        for n in range(4, 131):
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (n, family[n % 12] + given[(n // 12) % 10]))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (n,))
        db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                   "SELECT id,1,'2025-01-01' FROM person_identity WHERE user_no BETWEEN 4 AND 110")
    browser.evaluate("rosterLoad().then(() => true)")
    browser.wait_for("document.querySelectorAll('#assign-people input').length === 50 &&"
                     " document.getElementById('assign-pick-page').textContent === '第 1／3 頁，共 130 筆'")
    total = browser.evaluate("ROSTER.data.assignments.length")
    pages = browser.wait_for("document.querySelectorAll('#assign-list tr[data-assignment]').length === 50 &&"
                             " document.getElementById('assign-page').textContent")
    check("the assignments are listed a page at a time", pages == f"第 1／3 頁，共 {total} 筆", pages)

    def tick(value, on=True):
        browser.evaluate(f"(() => {{ const b = document.querySelector('#assign-people input[value=\"{value}\"]');"
                         f" b.checked = {json.dumps(on)}; b.dispatchEvent(new Event('change', {{ bubbles: true }})); return true; }})()")
    first = browser.evaluate("document.querySelector('#assign-people input').value")
    tick(first)
    click(browser, "assign-pick-next")
    browser.wait_for("document.getElementById('assign-pick-page').textContent.startsWith('第 2／3 頁')")
    second = browser.evaluate("document.querySelector('#assign-people input').value")
    tick(second)
    click(browser, "assign-pick-prev")
    kept = browser.wait_for("document.getElementById('assign-pick-page').textContent.startsWith('第 1／3 頁') &&"
                            f" [document.querySelector('#assign-people input[value=\"{first}\"]').checked,"
                            " document.getElementById('assign-picked').textContent]")
    check("a tick stays on its page while the picker turns", kept == [True, "已勾選 2 位"], kept)
    tick(first, False)
    click(browser, "assign-pick-next")
    browser.wait_for("document.getElementById('assign-pick-page').textContent.startsWith('第 2／3 頁')")
    tick(second, False)
    for number in ("#115", "125"):
        set_value(browser, "assign-search", number, "input")
        browser.wait_for("document.querySelectorAll('#assign-people input').length === 1")
        tick(number.lstrip("#"))
    set_value(browser, "assign-search", "", "input")
    picked = browser.wait_for("document.querySelectorAll('#assign-people input').length === 50 &&"
                              " document.getElementById('assign-picked').textContent")
    check("people found by their numbers stay ticked", picked == "已勾選 2 位", picked)
    set_value(browser, "assign-roster", "1")
    set_value(browser, "assign-from", (today + datetime.timedelta(days=3)).isoformat())
    check("the ticked people of any page are assigned", submit(browser, "assign-save", "已指派 2 位人員"),
          browser.evaluate(MSG))
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT i.user_no FROM attendance_assignments a JOIN person_identity i ON i.id=a.person_id"
                            " WHERE a.starts_on=? ORDER BY i.user_no", ((today + datetime.timedelta(days=3)).isoformat(),)).fetchall()
    check("the assignments are stored for them", stored == [(115,), (125,)], stored)

    # Sorted by person, page by page the list is the Chinese order of the names (digits as numbers),
    # equal names in the listing's own order.
    browser.wait_for("document.querySelectorAll('#assign-list tr[data-assignment]').length === 50")
    browser.evaluate("document.querySelector('#assign-head [data-sort=name]').click(); true")
    expected = browser.evaluate(
        "(() => { const c = new Intl.Collator('zh-Hant-TW', { numeric: true });"
        " return ROSTER.data.assignments.map((a, at) => ({ a, at, v: a.name || '#' + a.user_no }))"
        ".sort((x, y) => c.compare(x.v, y.v) || x.at - y.at).map((x) => String(x.a.id)); })()")
    shown = []
    for page in range(3):
        if page:
            click(browser, "assign-next")
        shown += browser.wait_for(
            f"document.getElementById('assign-page').textContent.startsWith('第 {page + 1}／3 頁') &&"
            " [...document.querySelectorAll('#assign-list tr[data-assignment]')].map((r) => r.dataset.assignment)")
    check("sorted by person across the pages", shown == expected, shown[:5])
    shoot(browser, "roster-many-people", check, element_id="assign-box")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    today = datetime.date.today()
    tomorrow = today + datetime.timedelta(days=1)
    yesterday = today - datetime.timedelta(days=1)
    rest_day = next(today + datetime.timedelta(days=d) for d in range(7, 14)
                    if (today + datetime.timedelta(days=d)).weekday() < 5)

    browser = start_browser()
    open_view_as(browser, base, PLANNER, "attendance/rosters")
    browser.wait_for("document.getElementById('roster-status').textContent === '' && !!ROSTER.data")

    set_value(browser, "shift-name", "日班", "input")
    set_value(browser, "shift-break-start", "12:00", "input")
    set_value(browser, "shift-break-end", "13:00", "input")
    check("a shift is saved", submit(browser, "shift-save", "班別已儲存（#1）"), browser.evaluate(MSG))
    # The lists reload after a save; choosing before the new option exists picks nothing.
    browser.wait_for("!!document.querySelector('#roster-work-5 option[value=\"1\"]')")
    set_value(browser, "roster-name", "標準週", "input")
    for d in range(1, 6):
        set_value(browser, f"roster-work-{d}", "1")
    offs = browser.evaluate("[0, 1, 6].map((d) => [document.getElementById(`roster-off-${d}`).value,"
                            " document.getElementById(`roster-off-${d}`).disabled])")
    check("a new week offers Sunday as the 例假 and Saturday as the 休息日; a work day has no day-off kind",
          offs == [["regular_off", False], ["", True], ["rest_day", False]], offs)
    check("a weekly roster is saved", submit(browser, "roster-save", "週班表已儲存（#1）", "roster-save-msg"),
          browser.evaluate(ROSTER_MSG))
    check("the days off are stored with their kind", off_kinds(db_path) == ["regular_off", "", "", "", "", "", "rest_day"],
          off_kinds(db_path))

    browser.wait_for("!!document.querySelector('#assign-roster option[value=\"1\"]')")
    set_value(browser, "assign-roster", "1")
    set_value(browser, "assign-from", tomorrow.isoformat())
    browser.evaluate("[...document.querySelectorAll('#assign-people input')].filter((i) => i.value !== '3')"
                     ".forEach((i) => { i.checked = true; }); true")
    check("two people are assigned from tomorrow", submit(browser, "assign-save", "已指派 2 位人員"),
          browser.evaluate(MSG))
    listed = browser.wait_for("document.querySelectorAll('#assign-list tr').length === 2 &&"
                              " document.getElementById('assign-list').textContent")
    check("the assignments are listed", "王小明" in listed and "陳大文" in listed, listed)

    set_value(browser, "preview-roster", "1")
    rows = preview(browser)
    check("the preview shows 14 days from today", len(rows) == 14 and rows[0][0] == today.isoformat(), rows)
    weekday_row = next(r for r in rows if r[0] == rest_day.isoformat())
    check("a weekday of the preview works the shift", weekday_row[4].startswith("日班") and weekday_row[2] == "工作日",
          weekday_row)

    set_value(browser, "calendar-date", rest_day.isoformat())
    set_value(browser, "calendar-kind", "rest")
    set_value(browser, "calendar-name", "公司休假", "input")
    check("a company rest day next week is saved", submit(browser, "calendar-save", "日期例外已儲存"),
          browser.evaluate(MSG))
    rows = preview(browser)
    rest_row = next(r for r in rows if r[0] == rest_day.isoformat())
    check("the preview shows the company rest day",
          rest_row[2] == "公司休假" and rest_row[3] == "日期例外" and rest_row[4] == "", rest_row)

    set_value(browser, "assign-from", yesterday.isoformat())
    browser.evaluate("[...document.querySelectorAll('#assign-people input')]"
                     ".forEach((i) => { i.checked = i.value === '3'; }); true")
    check("a third person is assigned from yesterday", submit(browser, "assign-save", "已指派 1 位人員"),
          browser.evaluate(MSG))
    set_value(browser, "roster-pick", "1")
    name = browser.evaluate("document.getElementById('roster-name').value")
    set_value(browser, "roster-work-5", "")  # Friday off: a change the roster in use cannot take
    check("editing the roster shows the in-use refusal", submit(browser, "roster-save", IN_USE, "roster-save-msg")
          and name == "標準週", f"{browser.evaluate(ROSTER_MSG)} {name}")
    copy_in_use(browser, db_path, check)

    week_offs(browser, db_path, today, check)
    many_people(browser, db_path, today, check)

    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO attendance_calendar(date,kind,shift_id) VALUES('2099-01-01','holiday','broken')")
    browser.evaluate("rosterLoad().then(() => true)")
    status = browser.wait_for("document.getElementById('roster-status').textContent")
    check("a failed listing is told", "無法讀取班表" in status, status)
    browser.close()

    browser = start_browser()
    open_view_as(browser, base, CLERK, "attendance/rosters")
    status = browser.wait_for("document.getElementById('roster-status').textContent.includes('無法讀取班表') &&"
                              " document.getElementById('roster-status').textContent")
    check("the listing refused to the account is told", "無法讀取班表" in status, status)
    locked = browser.evaluate(
        "['shift-save','roster-save','assign-save','calendar-save'].map((id) => {"
        " const b = document.getElementById(id); const n = b.nextElementSibling;"
        " return b.disabled && n && n.classList.contains('lock-note') && !n.hidden ? n.textContent : ''; })")
    check("controls the account may not use are locked with their reason", locked == ["需要考勤權限"] * 4, locked)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-roster-", flow))
