#!/usr/bin/env python3
"""Headless Chromium through shifts that the attendance day cutoff cuts: a shift starting a minute
after it is saved with the warning that its in-punch falls on the day before; saving the
22:00-06:00 shift on the weekly roster page tells the administrator that its out-punch falls on
the next day and which cutoff to set; the day board of a night worked shows the same note beside
the 缺下班卡 it causes; the attendance rules page shows it at the cutoff, the administrator sets the
cutoff offered, and the night then reads 已打卡 without a note. Then the night runs on with approved
overtime to 08:00: under that cutoff its out-punch leaves it again, the day board and the rules page
name the overtime and offer a cutoff after it, and under that one the night holds. A day shift's
out-punch at 02:11 after midnight reads as a late leave: 已打卡 with no 早退 on the day board, ✓ in
the month grid; the month report shows each person's last punch on the date it was taken; the day
board ordered by 下班 puts that 02:11 after a leave at 19:30 of the day.

Usage: night_shift_cutoff_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from screens import shoot  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import set_value  # noqa: E402

NIGHT = "2024-03-13"  # worked 21:58 to 06:07 the next morning
NOTE = ("班別「夜班」（22:00–06:00）在換日時間 03:59 之後才下班：03:59 以後的下班卡會算到隔天，當天顯示缺下班卡。"
        "請把考勤規則的換日時間改為 07:00（晚於最晚的下班時間 06:00，早於最早的上班時間 22:00）。")
EARLY_NOTE = ("班別「早班」（04:00–12:00）的上班時間在換日時間 03:59 之前或剛過：03:59 以前打的上班卡會算到前一天，"
              "當天會少一張上班卡。請把考勤規則的換日時間改為 01:00（早於最早的上班時間 04:00）。")
ROW_STATUS = "(() => { const r = document.querySelector('#day-body tr[data-user=\"1\"]');" \
             " return r ? r.querySelector('.day-word').textContent : ''; })()"


OVERTIME_NOTE = ("有 1 筆核准加班在換日時間 07:00 之後才結束（最晚到 08:00）：07:00 以後的下班卡會算到隔天，當天顯示缺下班卡。"
                 "請把考勤規則的換日時間改為 09:00（晚於最晚的加班結束時間 08:00，早於最早的上班時間 22:00）。")
DAY_ROW = "(() => { const r = document.querySelector('#day-body tr[data-user=\"2\"]');" \
          " return r ? [...r.children].map((c) => c.textContent) : null; })()"


def note(browser, element_id):
    return browser.evaluate(f"(() => {{ const n = document.getElementById({json.dumps(element_id)});"
                            f" return n.hidden ? '' : n.textContent; }})()")


def seed_night_worker(db_path):
    with sqlite3.connect(db_path) as db:
        shift = db.execute("SELECT id FROM attendance_shifts WHERE name='夜班'").fetchone()[0]
        db.execute("INSERT INTO users(user_no,name) VALUES(1,'王小明')")
        db.execute("INSERT INTO person_identity(user_no) VALUES(1)")
        db.execute("INSERT INTO attendance_rosters(id,name) VALUES(1,'夜班表')")
        for weekday in range(7):
            db.execute("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,?,?)",
                       (weekday, shift))
        db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                   "SELECT id,1,'2024-03-01' FROM person_identity WHERE user_no=1")
        db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(1,?,'21:58',''),(1,'2024-03-14','06:07','')",
                   (NIGHT,))


def set_cutoff(browser, db_path, cutoff):
    """Saves the cutoff on the attendance rules page; the value stored."""
    set_value(browser, "ap-cutoff", cutoff)
    browser.evaluate("document.getElementById('ap-msg').textContent = ''; document.getElementById('ap-save').click(); true")
    browser.wait_for("document.getElementById('ap-msg').textContent")
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT value FROM app_settings WHERE key='attendance_day_cutoff'").fetchone()


def open_policy(browser, base, cutoff):
    browser.navigate(base + "/#attendance/policy")
    browser.wait_for(f"document.getElementById('ap-cutoff').value === {json.dumps(cutoff)}")


def overtime_night(browser, base, db_path, check):
    """The night worked on to 08:03 with approved overtime to 08:00: under 07:00 the out-punch leaves
    it, the notes name the overtime and offer 09:00, under which the night holds."""
    with sqlite3.connect(db_path) as db:
        db.execute("DELETE FROM punches WHERE user_no=1 AND date='2024-03-14'")
        db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(1,'2024-03-14','08:03','')")
        db.execute("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,"
                   "requested_by) VALUES(1,?,'06:00','08:00','盤點','approved',1)", (NIGHT,))
    status = open_day(browser, base, NIGHT)
    check("the night with overtime to 08:00 misses its out-punch under 07:00, and the board names the overtime",
          status == "缺下班卡" and note(browser, "day-cutoff-note") == OVERTIME_NOTE,
          [status, note(browser, "day-cutoff-note")])
    shoot(browser, "night-overtime-day-board", check)
    open_policy(browser, base, "07:00")
    browser.wait_for("!document.getElementById('ap-cutoff-note').hidden")
    check("the rules page offers the cutoff after the overtime", note(browser, "ap-cutoff-note") == OVERTIME_NOTE,
          note(browser, "ap-cutoff-note"))
    shoot(browser, "night-overtime-policy", check)
    cutoff = set_cutoff(browser, db_path, "09:00")
    browser.wait_for("document.getElementById('ap-cutoff-note').hidden")
    check("the cutoff after the overtime is stored and the note goes", cutoff == ("09:00",), cutoff)
    status = open_day(browser, base, NIGHT)
    check("the night with its overtime holds its out-punch", status == "已打卡" and note(browser, "day-cutoff-note") == "",
          [status, note(browser, "day-cutoff-note")])


def day_shift_after_midnight(browser, base, db_path, check):
    """A day shift 10:00-19:00 left at 02:11 after midnight: a late leave, never an early one."""
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(9,'日班',600,1140)")
        db.execute("INSERT INTO attendance_rosters(id,name) VALUES(2,'日班表')")
        for weekday in range(7):
            db.execute("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(2,?,9)", (weekday,))
        db.execute("INSERT INTO users(user_no,name) VALUES(2,'陳大文')")
        db.execute("INSERT INTO person_identity(user_no) VALUES(2)")
        db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                   "SELECT id,2,'2024-03-01' FROM person_identity WHERE user_no=2")
        db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(2,?,'10:00',''),(2,?,'19:00',''),"
                   "(2,'2024-03-14','02:11','')", (NIGHT, NIGHT))
    open_day(browser, base, NIGHT)
    row = browser.wait_for(DAY_ROW)
    early = browser.evaluate("document.querySelector('#day-summary [data-key=\"early\"] b').textContent")
    # 人員, 日別, 班別, 上班, 下班, 狀態, 遲到, 早退, 打卡, 提醒
    check("the day shift left at 02:11 after midnight is done, with no early leave on the board",
          row[3:8] == ["10:00", "02:11", "已打卡", "", ""] and early == "0", [row, early])
    shoot(browser, "day-shift-after-midnight-board", check)

    browser.navigate(base + "/#attendance/month?month=2024-03")
    browser.wait_for("document.getElementById('mr-status').textContent === '' && !!MX.answer"
                     " && MX.answer.month === '2024-03' && !!document.querySelector('#mr-body tr[data-user=\"2\"]')"
                     " && !!document.querySelector('#mx-body .mx-day[data-user=\"2\"]')", timeout=90)
    cell = browser.evaluate(f"(() => {{ const c = document.querySelector('#mx-body .mx-day[data-user=\"2\"]"
                            f"[data-date=\"{NIGHT}\"]'); return [c.textContent, c.title]; }})()")
    check("the grid marks the day ✓ and its tooltip shows the punches without 早退",
          cell[0] == "✓" and "打卡：10:00–02:11" in cell[1] and "早退" not in cell[1], cell)
    last = browser.evaluate("Object.fromEntries([...document.querySelectorAll('#mr-body tr[data-user]')].map((r) =>"
                            " [r.dataset.user, r.children[4].textContent]))")
    check("the month report shows each last punch on the date it was taken, the morning after",
          last == {"1": "2024-03-14", "2": "2024-03-14"}, last)
    shoot(browser, "day-shift-after-midnight-month", check)
    shoot(browser, "day-shift-after-midnight-grid", check, element_id="mx-box")


def sorted_by_out_punch(browser, base, db_path, check):
    """The day board ordered by 下班: a leave at 02:11 after midnight comes after one at 19:30 of
    the day, and before the night's 08:03 after its overtime."""
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO users(user_no,name) VALUES(3,'林小華')")
        db.execute("INSERT INTO person_identity(user_no) VALUES(3)")
        db.execute("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
                   "SELECT id,2,'2024-03-01' FROM person_identity WHERE user_no=3")
        db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(3,?,'10:00',''),(3,?,'19:30','')", (NIGHT, NIGHT))
    open_day(browser, base, NIGHT)
    browser.wait_for("document.querySelectorAll('#day-body tr[data-user]').length === 3")
    browser.evaluate("document.getElementById('day-page').textContent = '';"
                     " document.querySelector('#day-head button[data-sort=\"last\"]').click(); true")
    browser.wait_for("document.getElementById('day-page').textContent !== ''"
                     " && !!document.querySelector('#day-head th[aria-sort=\"ascending\"]')")
    order = browser.evaluate("[...document.querySelectorAll('#day-body tr[data-user]')]"
                             ".map((r) => r.dataset.user + ' ' + r.children[4].textContent)")
    check("ordered by 下班, a leave at 02:11 after midnight follows one at 19:30 of the day",
          order == ["3 19:30", "2 02:11", "1 08:03"], order)
    shoot(browser, "day-board-sorted-by-out", check)


def open_day(browser, base, day):
    browser.navigate(base + "/#attendance/day")
    # The view's own first load is over once it has put its date in the field.
    browser.wait_for("(() => { const v = document.getElementById('view-attendance-day'); return v && !v.hidden"
                     " && document.getElementById('day-date').value !== ''"
                     " && document.getElementById('day-status').textContent === ''; })()")
    browser.evaluate("document.getElementById('day-body').innerHTML = ''; true")
    set_value(browser, "day-date", day)
    return browser.wait_for(ROW_STATUS)


def save_shift(browser, db_path, name, start, end):
    """Saves a shift on the weekly roster page; the note said on it, and its stored rows (id, start,
    end)."""
    set_value(browser, "shift-name", name)
    set_value(browser, "shift-start", start)
    set_value(browser, "shift-end", end)
    browser.evaluate("document.getElementById('shift-save').click(); true")
    said = browser.wait_for("(() => { const n = document.getElementById('shift-cutoff-note');"
                            " return n.hidden ? '' : n.textContent; })()")
    with sqlite3.connect(db_path) as db:
        return said, db.execute("SELECT id,start_minute,end_minute FROM attendance_shifts WHERE name=?", (name,)).fetchall()


def early_shift(browser, db_path, check):
    """A shift that starts a minute after the cutoff is saved with the warning that its in-punch,
    made before its start, falls on the day before; it is then taken out of the catalogue again."""
    said, stored = save_shift(browser, db_path, "早班", "04:00", "12:00")
    check("a shift starting just after the cutoff is saved and told that its in-punch falls on the day before",
          said == EARLY_NOTE and [s[1:] for s in stored] == [(240, 720)], [said, stored])
    shoot(browser, "early-shift-saved", check, element_id="shift-box")
    browser.evaluate(f"document.querySelector('#shift-list [data-delete-shift=\"{stored[0][0]}\"]').click(); true")
    browser.wait_for(f"!document.querySelector('#shift-list [data-delete-shift=\"{stored[0][0]}\"]')"
                     " && document.getElementById('shift-cutoff-note').hidden")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()

    open_view_as(browser, base, "admin", "attendance/rosters")
    browser.wait_for("document.getElementById('roster-status').textContent === ''")
    early_shift(browser, db_path, check)
    said, stored = save_shift(browser, db_path, "夜班", "22:00", "06:00")
    check("the saved night shift is told to end after the cutoff, with the cutoff to set",
          said == NOTE and [s[1:] for s in stored] == [(1320, 360)], [said, stored])
    shoot(browser, "night-shift-saved", check, element_id="shift-box")

    seed_night_worker(db_path)
    status = open_day(browser, base, NIGHT)
    check("the night worked misses its out-punch by the day rule and the board says why",
          status == "缺下班卡" and note(browser, "day-cutoff-note") == NOTE, [status, note(browser, "day-cutoff-note")])
    shoot(browser, "night-shift-day-board", check)

    browser.navigate(base + "/#attendance/policy")
    browser.wait_for("document.getElementById('ap-cutoff').value === '03:59'"
                     " && !document.getElementById('ap-cutoff-note').hidden")
    check("the rules page tells the same at the cutoff", note(browser, "ap-cutoff-note") == NOTE,
          note(browser, "ap-cutoff-note"))
    shoot(browser, "night-shift-policy", check)
    set_value(browser, "ap-cutoff", "07:00")
    browser.evaluate("document.getElementById('ap-msg').textContent = ''; document.getElementById('ap-save').click(); true")
    browser.wait_for("document.getElementById('ap-msg').textContent")
    browser.wait_for("document.getElementById('ap-cutoff-note').hidden")
    with sqlite3.connect(db_path) as db:
        cutoff = db.execute("SELECT value FROM app_settings WHERE key='attendance_day_cutoff'").fetchone()
    check("the cutoff offered is stored and the note goes", cutoff == ("07:00",), cutoff)

    status = open_day(browser, base, NIGHT)
    check("the night now holds its out-punch and the board has no note",
          status == "已打卡" and note(browser, "day-cutoff-note") == "", [status, note(browser, "day-cutoff-note")])

    overtime_night(browser, base, db_path, check)
    day_shift_after_midnight(browser, base, db_path, check)
    sorted_by_out_punch(browser, base, db_path, check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-night-shift-", flow))
