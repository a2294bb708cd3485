#!/usr/bin/env python3
"""Headless Chromium on the attendance pages of a small office without national holidays: a
roster's Sunday marked 例假 reads 例假 in the roster preview, on the day board and in the month
grid, its Saturday 休息日; each attendance page says which years have no holidays and links to the
holiday page of that year, and says nothing more once they are there; during a shift, the person
who has not punched in past the start and grace is marked beside 進行中, and the month grid's
column of today shows the same state so far, never a finished day's ✓; the month report's pager
stands under the grid and counts its people, and its legend says what a dot is; a search for one person counts
that person's punches and requests alone; the grid's tooltip says 例假 on a 例假; the workbench heads its dates with weekdays; the inbox keeps 退回 in
view and the accounts list keeps 人員 and 狀態 on one line at 1366.

Usage: attendance_pages_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from screens import SIZES, outside_window, resize, shoot  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402

TODAY = datetime.date.today()
NOW = datetime.datetime.now()
# Last month, every day of it past; its last Sunday and the Saturday before.
LAST_MONTH_END = TODAY.replace(day=1) - datetime.timedelta(days=1)
MONTH = LAST_MONTH_END.strftime("%Y-%m")
SUNDAY = LAST_MONTH_END - datetime.timedelta(days=(LAST_MONTH_END.weekday() + 1) % 7)
SATURDAY = SUNDAY - datetime.timedelta(days=1)
NEXT_SUNDAY = TODAY + datetime.timedelta(days=6 - TODAY.weekday() or 7)
# A shift under way now, begun an hour ago, when the day leaves room for one.
RUNNING = 6 * 60 <= NOW.hour * 60 + NOW.minute <= 20 * 60
# Otherwise (in the first hour of the day an hour ago is yesterday) a day shift stands in.
START = (NOW.hour * 60 + NOW.minute - 60) // 5 * 5 if RUNNING else 8 * 60


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace) VALUES(1,'日班',480,1020,5)")
        db.execute("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace) VALUES(2,'現班',?,?,5)",
                   (START, min(START + 180, 1439)))
        db.execute("INSERT INTO attendance_rosters(id,name) VALUES(1,'週休二日'),(2,'現班表')")
        for weekday in range(7):
            work = 1 <= weekday <= 5
            db.execute("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id,off_kind) VALUES(1,?,?,?)",
                       (weekday, 1 if work else None, "" if work else ("regular_off" if weekday == 0 else "rest_day")))
            db.execute("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(2,?,2)", (weekday,))
        names = {1: "王小明", 2: "陳大文", 3: "林美玲", 4: "張志豪", 5: "李雅婷"}
        for user_no, name in names.items():
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (user_no, name))
            db.execute("INSERT INTO person_identity(user_no,created_at) VALUES(?,'2000-01-01 00:00:00')", (user_no,))
            db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                       "SELECT id,?,'2024-01-01' FROM person_identity WHERE user_no=?", (2 if user_no in (3, 4) else 1, user_no))
        # Three of the five punch last month; 3 is in on today's running shift, 4 is not.
        for user_no in (1, 2, 5):
            for time in ("07:58", "17:02"):
                db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(?,?,?,'')",
                           (user_no, (LAST_MONTH_END - datetime.timedelta(days=2)).isoformat(), time))
        db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(3,?,?,'')",
                   (TODAY.isoformat(), f"{(START + 1) // 60:02}:{(START + 1) % 60:02}"))
        db.execute("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                   "status,created_by) VALUES(1,?,?,'08:00','in','早上卡機沒有反應，請主管幫忙補登上班卡','pending',1)",
                   (SATURDAY.isoformat(), SATURDAY.isoformat()))
        db.execute("INSERT INTO app_settings(key,value) VALUES('attendance_warning_max_consecutive_days','0')")
        # An employee's account of the person 王小明, with a long address, for the accounts list.
        db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) SELECT 'wang',password_hash,'viewer',"
                   "'wang.xiaoming.accounting@example-company.com.tw' FROM auth_accounts WHERE username='admin'")
        db.execute("INSERT INTO auth_account_people(account_id,user_no) SELECT id,1 FROM auth_accounts WHERE username='wang'")


def add_holidays(db_path, years):
    with sqlite3.connect(db_path) as db:
        for year in years:
            db.execute("INSERT OR IGNORE INTO holiday_dates(date,name) VALUES(?,'開國紀念日')", (f"{year}-01-01",))


def visit(browser, base, view, params=""):
    """Opens a view in the signed-in browser and waits until its section shows."""
    browser.navigate(base + "/#" + view + ("?" + params if params else ""))
    browser.wait_for(f"(() => {{ const v = document.querySelector('section[data-view=\"{view}\"]');"
                     " return !!v && !v.hidden && !!AUTH; })()")


def forget_note(element_id):
    """A page action that asks again begins with this, so that note() waits for the new answer."""
    return f"document.getElementById('{element_id}').dataset.shown = '';"


def note(browser, element_id):
    """The holiday note's text once the page's newest question has its answer, and its link."""
    browser.wait_for(f"(() => {{ const n = document.getElementById('{element_id}');"
                     " return !!n.dataset.shown && n.dataset.shown === n.dataset.load; })()")
    return browser.evaluate(f"(() => {{ const n = document.getElementById('{element_id}');"
                            " const a = n.querySelector('a');"
                            " return [n.hidden ? '' : n.textContent, a ? a.getAttribute('href') : '']; })()")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    roster_preview(db_path, browser, base, check)
    day_board(browser, base, check)
    month_report(browser, base, check)
    workbench(browser, base, check)
    layout(browser, base, check)


def preview(browser, start):
    browser.evaluate("document.getElementById('preview-body').innerHTML = '';"
                     f" document.getElementById('preview-from').value = {json.dumps(start.isoformat())};"
                     " document.getElementById('preview-days').value = '14';"
                     " document.getElementById('preview-roster').value = '1';"
                     f" {forget_note('preview-holiday-note')}"
                     " document.getElementById('preview-go').click(); true")
    browser.wait_for("document.querySelectorAll('#preview-body tr[data-date]').length === 14")
    return dict(browser.evaluate("[...document.querySelectorAll('#preview-body tr[data-date]')]"
                                 ".map((r) => [r.dataset.date, r.cells[2].textContent])"))


def roster_preview(db_path, browser, base, check):
    """The preview reads each day off as the roster marks it, says the years without holidays and
    links to them; with the holidays in, it says nothing more."""
    open_view_as(browser, base, USERNAME, "attendance/rosters")
    browser.wait_for("document.querySelectorAll('#preview-roster option[value=\"1\"]').length === 1")
    days = preview(browser, NEXT_SUNDAY)
    sunday, saturday = NEXT_SUNDAY.isoformat(), (NEXT_SUNDAY + datetime.timedelta(days=6)).isoformat()
    check("the roster preview reads the Sunday marked 例假 as 例假 and the Saturday as 休息日",
          days.get(sunday) == "例假" and days.get(saturday) == "休息日", days)
    years = sorted({NEXT_SUNDAY.year, (NEXT_SUNDAY + datetime.timedelta(days=13)).year})
    text, link = note(browser, "preview-holiday-note")
    check("without holidays the preview says which years have none and links to the first",
          text.startswith("、".join(map(str, years)) + " 年的國定假日還沒有載入") and link == f"#access/holidays?year={years[0]}",
          (text, link))
    shoot(browser, "attendance-pages-roster-preview", check, "preview-box")
    browser.evaluate("document.querySelector('#preview-holiday-note a').click(); true")
    browser.wait_for("!document.getElementById('view-access-holidays').hidden"
                     f" && HOL.year === {years[0]}")
    check("the note's link opens the holiday page on that year", True)
    add_holidays(db_path, range(TODAY.year - 1, TODAY.year + 2))
    visit(browser, base, "attendance/rosters")
    browser.wait_for("document.querySelectorAll('#preview-roster option[value=\"1\"]').length === 1")
    preview(browser, NEXT_SUNDAY)
    text, _ = note(browser, "preview-holiday-note")
    check("with the holidays in, the preview says nothing of them", text == "", text)
    with sqlite3.connect(db_path) as db:
        db.execute("DELETE FROM holiday_dates")


def board(browser, date, people=5):
    """The day board of date once its people's rows are in: by person, the day type, the status
    text, whether a chip stands beside it, 上班 and 下班."""
    browser.evaluate(f"document.getElementById('day-date').value = {json.dumps(date)};"
                     " document.getElementById('day-body').innerHTML = '';"
                     f" {forget_note('day-holiday-note')}"
                     " document.getElementById('day-go').click(); true")
    browser.wait_for(f"document.querySelectorAll('#day-body tr[data-user]').length === {people}")
    return {r[0]: r[1:] for r in browser.evaluate(
        "[...document.querySelectorAll('#day-body tr[data-user]')].map((r) => [r.dataset.user, r.cells[1].textContent,"
        " r.cells[5].textContent, !!r.cells[5].querySelector('.chip'), r.cells[3].textContent, r.cells[4].textContent])")}


def phone_keys(browser, check, what):
    """At 390 px each row's person and 狀態 (with its 逾時未到) are inside the window."""
    resize(browser, 390, 844)
    shown, out = outside_window(browser, "#day-body td.key")
    _, chips = outside_window(browser, "#day-body td.key .chip")
    resize(browser, *SIZES[0])
    check(f"at 390 px {what}: every row's 人員 and 狀態 are in view", shown == 10 and out == chips == [], (shown, out, chips))


def day_board(browser, base, check):
    visit(browser, base, "attendance/day")
    rows = board(browser, SUNDAY.isoformat())
    check("the day board reads the Sunday as 例假", rows["1"][0] == "例假" and rows["3"][0] != "例假", rows)
    rows = board(browser, SATURDAY.isoformat())
    check("and the Saturday as 休息日", rows["1"][0] == "休息日", rows)
    phone_keys(browser, check, "the Saturday")
    text, link = note(browser, "day-holiday-note")
    check("the day board says the year has no holidays", text.startswith(f"{SATURDAY.year} 年的國定假日還沒有載入")
          and link == f"#access/holidays?year={SATURDAY.year}", (text, link))
    if not RUNNING:
        print(f"skip: no shift under way can begin an hour before {NOW:%H:%M}")
        return
    rows = board(browser, TODAY.isoformat())
    check("during the shift, who has not punched in past the start and grace is marked beside 進行中",
          rows["4"][1] == "進行中 逾時未到" and rows["4"][2] and rows["3"][1] == "進行中" and not rows["3"][2], rows)
    check("the only punch of the running shift shows as 上班, 下班 still empty",
          rows["3"][3] == f"{(START + 1) // 60:02}:{(START + 1) % 60:02}" and rows["3"][4] == "", rows["3"])
    phone_keys(browser, check, "during the shift, with 逾時未到")
    shoot(browser, "attendance-pages-day-running", check)


def month_loaded(browser, month, q=""):
    """Waits for the month page's report, grid and pager of `month` searched for `q`."""
    browser.wait_for("document.getElementById('mr-status').textContent === '' && !!MX.answer"
                     f" && MX.answer.month === {json.dumps(month)}"
                     f" && document.getElementById('mr-q').value === {json.dumps(q)}"
                     " && document.getElementById('mr-page').textContent !== ''", timeout=90)


def month_search(browser, month, q):
    browser.evaluate(f"document.getElementById('mr-month').value = {json.dumps(month)};"
                     f" document.getElementById('mr-q').value = {json.dumps(q)};"
                     " document.getElementById('mr-page').textContent = '';"
                     " document.getElementById('mr-go').click(); true")
    month_loaded(browser, month, q)


def month_report(browser, base, check):
    """Five people, three of whom punched: the pager counts the table's three and says the grid
    lists five; the grid's Sunday names its kind and its status 例假; one person's month counts that
    person alone; today's column tells a running shift's state so far; the totals column in view."""
    visit(browser, base, "attendance/month", f"month={MONTH}")
    month_loaded(browser, MONTH)
    pager = browser.evaluate("[document.getElementById('mr-page').textContent, document.getElementById('mr-next').disabled,"
                             " document.querySelector('[data-pager=\"mr\"]').parentElement.id]")
    table = browser.evaluate("document.querySelectorAll('#mr-body tr[data-user]').length")
    grid = browser.evaluate("document.querySelectorAll('#mx-body tr[data-user]').length")
    check("the month's pager stands under the grid and counts its five people, with no page after; the table"
          " lists the three who punched", pager == ["第 1／1 頁，共 5 人", True, "mx-box"] and table == 3 and grid == 5,
          (pager, table, grid))
    resize(browser, 390, 844)
    buttons = browser.evaluate("['mr-prev', 'mr-next'].map((id) => { const r = document.getElementById(id).getBoundingClientRect();"
                               " return [Math.round(r.width), Math.round(r.height)]; })")
    resize(browser, *SIZES[0])
    check("at 390 px the pager's buttons keep 上一頁 and 下一頁 on one line", all(w > 50 and h < 40 for w, h in buttons),
          buttons)
    legend = browser.evaluate("document.getElementById('mx-legend').textContent")
    check("the legend says what a dot is", "· 尚未上班" in legend, legend)
    title = browser.evaluate(f"document.querySelector('#mx-body .mx-day[data-user=\"1\"][data-date=\"{SUNDAY}\"]').title")
    check("the grid's Sunday names its kind 例假", "\n日別：例假\n" in title, title)
    check("and its status says 例假, not 休息日", "\n狀態：例假" in title and "休息日" not in title, title)
    title = browser.evaluate(f"document.querySelector('#mx-body .mx-day[data-user=\"1\"][data-date=\"{SATURDAY}\"]').title")
    check("the grid's Saturday stays 休息日", "\n狀態：休息日" in title, title)

    summary = "Object.fromEntries([...document.querySelectorAll('#mr-summary span')].map((s) => [s.dataset.key, s.querySelector('b').textContent]))"
    pending = "[...document.querySelectorAll('#mr-pending tr[data-id]')].length"
    whole = browser.evaluate(summary)
    month_search(browser, MONTH, "陳大文")
    alone = browser.evaluate(summary)
    check("one person's month counts that person's punches and no one else's requests",
          alone["raw_punches"] == "2" and alone["people_with_punches"] == "1" and alone["pending_total"] == "0"
          and whole["pending_total"] == "1" and browser.evaluate(pending) == 0
          and browser.evaluate("document.getElementById('mr-page').textContent") == "第 1／1 頁，共 1 人",
          (whole, alone))
    month_search(browser, MONTH, "王小明")
    check("and the requests of that person", browser.evaluate(summary)["pending_total"] == "1"
          and browser.evaluate(pending) == 1, browser.evaluate(summary))
    shoot(browser, "attendance-pages-month-person", check)
    month_search(browser, MONTH, "")
    if RUNNING:
        month_search(browser, TODAY.strftime("%Y-%m"), "")
        cell = "document.querySelector('#mx-body .mx-day[data-user=\"{}\"][data-date=\"" + TODAY.isoformat() + "\"]')"
        late, working = (browser.evaluate(f"(() => {{ const c = {cell.format(u)}; return [c.textContent, c.className, c.title]; }})()")
                         for u in (4, 3))
        check("today's column marks who is past the start and grace without a punch 逾時未到, not ✓",
              late[0] == "未" and "mx-not_arrived" in late[1] and "逾時未到" in late[2], late)
        check("and the one at work on the running shift as under way, not ✓, the only punch as the in-punch",
              working[0] == "…" and "mx-in_progress" in working[1]
              and f"\n打卡：{(START + 1) // 60:02}:{(START + 1) % 60:02}–—" in working[2], working)
        shoot(browser, "attendance-pages-month-today", check, "mx-box")
        month_search(browser, MONTH, "")
    text, _ = note(browser, "mr-holiday-note")
    check("the month report says the year has no holidays", text.startswith(f"{SUNDAY.year} 年的國定假日還沒有載入"), text)
    browser.evaluate("document.getElementById('mx-box').scrollIntoView(); true")
    inside = browser.evaluate("(() => { const box = document.querySelector('.mx-wrap').getBoundingClientRect();"
                              " const t = document.querySelector('#mx-body td.mx-total').getBoundingClientRect();"
                              " return t.left >= box.left && t.right <= box.right + 1; })()")
    check("the grid's totals stay in view beside the scrolled days", inside)
    shoot(browser, "attendance-pages-month", check, "mx-box")


def workbench(browser, base, check):
    visit(browser, base, "attendance/workbench")
    browser.evaluate(f"document.getElementById('wb-from').value = {json.dumps(SATURDAY.isoformat())};"
                     f" document.getElementById('wb-days').value = '7'; {forget_note('wb-holiday-note')}"
                     " document.getElementById('wb-load').click(); true")
    browser.wait_for(f"!!document.querySelector('#wb-head th[data-date=\"{SUNDAY}\"]')", timeout=60)
    heads = browser.evaluate("[...document.querySelectorAll('#wb-head th[data-date]')].map((t) => t.innerText)")
    check("the workbench heads each date with its weekday",
          heads[:2] == [f"{SATURDAY:%m-%d}\n六", f"{SUNDAY:%m-%d}\n日"] and len(heads) == 7, heads)
    text, link = note(browser, "wb-holiday-note")
    check("the workbench says the year has no holidays", text.startswith(f"{SATURDAY.year}") and link != "", (text, link))
    shoot(browser, "attendance-pages-workbench", check)


def layout(browser, base, check):
    """At 1366 the inbox's 退回 stays within the page and the accounts keep 人員 and 狀態 on a line."""
    visit(browser, base, "attendance/inbox")
    browser.wait_for("!!document.querySelector('#ib-body tr[data-id] button.danger')", timeout=60)
    right = browser.evaluate("document.querySelector('#ib-body tr[data-id] button.danger').getBoundingClientRect().right")
    width = browser.evaluate("document.documentElement.clientWidth")
    check("the inbox's 退回 stays within the page at 1366", right <= width, (right, width))
    shoot(browser, "attendance-pages-inbox", check)
    visit(browser, base, "system/accounts")
    browser.wait_for("document.querySelectorAll('#acc-body tr[data-account]').length >= 1")
    browser.wait_for("document.querySelectorAll('#acc-body tr[data-account]').length === 2")
    tall = browser.evaluate("(() => { const t = document.getElementById('acc-table');"
                            " const cells = [...t.querySelectorAll('tr')].flatMap((r) => [r.cells[2], r.cells[5]]);"
                            " const line = parseFloat(getComputedStyle(t.querySelector('td')).lineHeight) || 24;"
                            " const high = (c) => { const r = document.createRange(); r.selectNodeContents(c);"
                            " return r.getBoundingClientRect().height; };"
                            " return cells.filter((c) => c && c.textContent && high(c) > 1.6 * line)"
                            ".map((c) => c.textContent); })()")
    check("the accounts' 人員 and 狀態 keep to one line at 1366", tall == [], tall)
    shoot(browser, "attendance-pages-accounts", check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-att-pages-", flow))
