#!/usr/bin/env python3
"""Headless Chromium on the holiday page: a dragged range of days is saved (days already set are
not sent again), the national holidays of a year come from a fake online source after a question,
and clearing a past make-up working day goes through the calendar route, whose refusal shows in
the feedback line while the day stays.

Usage: holidays_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import http.server
import json
import os
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from screens import SIZES, outside_window, resize, shoot  # noqa: E402

SOURCE_ENV = "ORVI_ACCESS_HOLIDAY_SOURCE_ORIGIN"
TODAY = datetime.date.today()
NEXT = TODAY.year + 1
NATIONAL = [
    {"date": f"{NEXT}0101", "isHoliday": True, "description": "開國紀念日"},
    {"date": f"{NEXT}0228", "isHoliday": True, "description": "和平紀念日"},
    {"date": f"{NEXT}0220", "isHoliday": False, "description": "補行上班"},
]


class Source(http.server.BaseHTTPRequestHandler):
    paths = []

    def do_GET(self):  # noqa: N802
        Source.paths.append(self.path)
        body = json.dumps(NATIONAL).encode() if self.path.endswith(f"/{NEXT}.json") else b"[]"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


SOURCE = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Source)


def before_server(work):
    threading.Thread(target=SOURCE.serve_forever, daemon=True).start()
    os.environ[SOURCE_ENV] = f"http://127.0.0.1:{SOURCE.server_address[1]}"


def days_of(db_path, table, year):
    with sqlite3.connect(db_path) as db:
        return db.execute(f"SELECT date FROM {table} WHERE date LIKE ? ORDER BY date", (f"{year}-%",)).fetchall()


def wait_for_rows(db_path, table, year, expected, timeout=20):
    """The table's dates of the year once they are the expected ones, or as they stand at the
    deadline: the page draws its change before the server has stored it."""
    deadline = time.monotonic() + timeout
    rows = days_of(db_path, table, year)
    while rows != expected and time.monotonic() < deadline:
        time.sleep(0.1)
        rows = days_of(db_path, table, year)
    return rows


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    past = (TODAY - datetime.timedelta(days=10)).isoformat()
    drag = [f"{NEXT}-03-{d:02d}" for d in range(8, 13)]
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO attendance_calendar(date,kind,name) VALUES(?,'workday','')", (past,))
        db.executemany("INSERT INTO holiday_dates(date,name) VALUES(?,?)", [(drag[1], "既有"), (drag[3], "")])
    browser = start_browser()
    open_view_as(browser, base, "admin", "access/holidays")
    browser.wait_for("document.getElementById('hol-grid').dataset.loaded === '1'")
    browser.evaluate("window.QUESTIONS = []; window.confirm = (q) => { QUESTIONS.push(q); return true; }; true")
    year = browser.evaluate("document.getElementById('hol-year').textContent")
    check("the page opens on the browser's year", year == f"{TODAY.year} 年", year)

    # Next year: drag across five days, two of them already holidays.
    browser.evaluate("document.getElementById('hol-next').click(); true")
    browser.wait_for(f"document.getElementById('hol-year').textContent === '{NEXT} 年'")
    sent = browser.evaluate(
        "(() => { window.SENT = []; const own = window.postForm;"
        " window.postForm = (path, fields) => { SENT.push([path, fields]); return own(path, fields); };"
        f" const days = {json.dumps(drag)};"
        " const at = (d) => document.querySelector(`#hol-grid [data-date=\"${d}\"]`);"
        " at(days[0]).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));"
        " for (const d of days.slice(1)) at(d).dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));"
        " document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })); return SENT.length; })()")
    check("releasing the drag sends one save", sent == 1, sent)
    fields = browser.evaluate("SENT[0][1]")
    check("only the three days that were not holidays are sent",
          fields["items"] == "\n".join([drag[0], drag[2], drag[4]]) and fields["kind"] == "holiday", fields)
    stored = wait_for_rows(db_path, "holiday_dates", NEXT, [(d,) for d in drag])
    check("all five days are stored as access holidays", stored == [(d,) for d in drag], stored)
    kept = browser.evaluate(f"document.querySelector('#hol-side [data-name=\"{drag[1]}\"]').value")
    check("a stored name stays after the drag", kept == "既有", kept)
    resize(browser, 390, 844)
    shown, out = outside_window(browser, "#hol-side li, #hol-grid .hol-days")
    resize(browser, *SIZES[0])
    check("at 390 px the months and the list of set days are within the window", shown > 12 and out == [], (shown, out))
    shoot(browser, "holidays", check)

    # National holidays of next year from the fake source.
    browser.evaluate("document.getElementById('hol-national').click(); true")
    done = browser.wait_for("(() => { const t = document.getElementById('hol-feedback').textContent;"
                            " return t.startsWith('已帶入') ? t : ''; })()", timeout=30)
    check("the national holidays are brought in with their make-up working day",
          done == f"已帶入 {NEXT} 年國定假日 2 天與補班日 1 天。（線上：人事行政總處辦公日曆表）", done)
    question = browser.evaluate("QUESTIONS[QUESTIONS.length - 1]")
    check("the page asked first, listing the days to add",
          question.startswith(f"{NEXT} 年國定假日共 2 天（線上：人事行政總處辦公日曆表）\n\n要新增假日 2 天：\n")
          and "開國紀念日" in question and "同時會帶入補行上班日 1 天" in question, question)
    check("the fake source was asked for the year", any(p.endswith(f"/{NEXT}.json") for p in Source.paths), Source.paths)
    stored = days_of(db_path, "holiday_dates", NEXT)
    check("the national holidays are stored", (f"{NEXT}-01-01",) in stored and (f"{NEXT}-02-28",) in stored, stored)
    with sqlite3.connect(db_path) as db:
        workday = db.execute("SELECT kind FROM attendance_calendar WHERE date=?", (f"{NEXT}-02-20",)).fetchall()
    check("the make-up working day is in the attendance calendar", workday == [("workday",)], workday)

    # A past make-up working day cannot be cleared.
    past_year = int(past[:4])
    browser.evaluate(f"holSetYear({past_year}); true")
    browser.wait_for(f"!!document.querySelector('#hol-side [data-remove=\"{past}\"]')")
    browser.evaluate("SENT = []; document.querySelector"
                     f"('#hol-side [data-remove=\"{past}\"]').click(); true")
    refusal = browser.wait_for("(() => { const f = document.getElementById('hol-feedback');"
                               " return f.classList.contains('fail') ? f.textContent : ''; })()")
    paths = browser.evaluate("SENT.map((s) => s[0])")
    check("clearing the working day goes through the calendar route", paths == ["/api/attendance/calendar/delete"], paths)
    check("the route's refusal shows in the feedback line", refusal == "已生效或過去的日期例外不可刪除，避免改寫考勤歷史", refusal)
    with sqlite3.connect(db_path) as db:
        left = db.execute("SELECT kind FROM attendance_calendar WHERE date=?", (past,)).fetchall()
    check("the past working day stays", left == [("workday",)], left)
    browser.wait_for(f"!!document.querySelector('#hol-side [data-remove=\"{past}\"]')")


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-holidays-", flow, before_server=before_server))
