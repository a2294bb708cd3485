#!/usr/bin/env python3
"""Headless Chromium through shifts that the attendance day cutoff cuts: a shift starting a minute
after it is saved with the warning that its in-punch falls on the day before; saving the
22:00-06:00 shift on the weekly roster page tells the administrator that its out-punch falls on
the next day and which cutoff to set; the day board of a night worked shows the same note beside
the 缺下班卡 it causes; the attendance rules page shows it at the cutoff, the administrator sets the
cutoff offered, and the night then reads 已打卡 without a note.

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


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-night-shift-", flow))
