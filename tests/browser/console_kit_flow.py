#!/usr/bin/env python3
"""Headless Chromium on the console's shared controls, at 1366×768 and at 390×844: the chosen
segment of the time-zone editor, a pressed door tile of a door group and an offline card-machine
chip on the home page are told apart from their neighbours by what the browser draws (the
computed colours), not only by their words; the offline chip is a link to the card-machine list;
the home page opens at its top with its counts in view; and on a phone the access log keeps a
record's 姓名 and 結果 inside the window. Each page is kept as a picture when
ORVI_SCREENSHOT_DIR names a folder.

Usage: console_kit_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from screens import SIZES, resize, shoot  # noqa: E402

# A card machine nobody answers for (the discard port) and one for the second door.
OFFLINE = "127.0.0.1:9@1"
OTHER = "127.0.0.1:9@2"
EVENTS = 60


def seed(db_path):
    today = datetime.date.today().isoformat()
    with sqlite3.connect(db_path) as db:
        for key, node, name, door in ((OFFLINE, 1, "大門機", "大門"), (OTHER, 2, "側門機", "側門")):
            db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                       "VALUES(?,?,?,?,?,'一樓','in')", (key, key.split("@")[0], node, name, door))
        db.execute("INSERT INTO access_groups(name) VALUES('行政')")
        group = db.execute("SELECT id FROM access_groups WHERE name='行政'").fetchone()[0]
        db.execute("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?,?,65535)", (group, OFFLINE))
        db.execute("INSERT INTO users(user_no,name) VALUES(7,'歐陽志明德')")
        for i in range(EVENTS):
            db.execute("INSERT INTO access_events(event_time,node,func_code,event_name,user_no,card_display,source_device,"
                       "name_snapshot,device_name_snapshot) VALUES(?,1,11,'允許｜刷卡',7,'00001:00042',?,'歐陽志明德','大門機')",
                       (f"{today} 08:{i // 60:02d}:{i % 60:02d}", OFFLINE))
        return group


STYLE = ("(e) => { const s = getComputedStyle(e); return [s.backgroundColor, s.color, s.borderTopColor, s.boxShadow,"
         " s.fontWeight].join('|'); }")


def drawn_apart(browser, pressed, other):
    """The computed look of the first element of each selector, and whether they differ."""
    looks = browser.evaluate(f"(() => {{ const look = {STYLE}; const a = document.querySelector({json.dumps(pressed)});"
                             f" const b = document.querySelector({json.dumps(other)});"
                             " return a && b ? [look(a), look(b)] : null; })()")
    return bool(looks) and looks[0] != looks[1], looks


def each_size(browser, step):
    for width, height in SIZES:
        resize(browser, width, height)
        step(width, height)
    resize(browser, *SIZES[0])


def home_page(browser, base, check):
    open_view_as(browser, base, USERNAME, "log/list")
    chip = "#home-status a.chip[href='#devices/list']"
    browser.wait_for(f"!!document.querySelector({json.dumps(chip)}) &&"
                     f" document.querySelectorAll('#log-body tr[data-key]').length > 0", timeout=30)

    def step(width, height):
        browser.evaluate("go('people/list'); window.scrollTo(0, 400); go('log/list'); true")
        top = browser.wait_for("document.querySelectorAll('#log-body tr[data-key]').length > 0 &&"
                               " new Promise((r) => setTimeout(() => r([scrollY, (() => { const c ="
                               " document.getElementById('home-counts').getBoundingClientRect();"
                               " return c.top >= 0 && c.bottom <= innerHeight; })()]), 300))")
        check(f"the home page opens at its top with its counts in view at {width}", top == [0, True], top)
        words = browser.evaluate("document.getElementById('home-counts').textContent")
        check(f"the counts read 今日通行 and 應出勤 at {width}", "今日通行" in words and "應出勤" in words, words)
        text = browser.evaluate(f"document.querySelector({json.dumps(chip)}).textContent")
        check(f"the card-machine chip counts neither of the two machines as answering at {width}", text == "卡機連線 0／2 台", text)
        apart, looks = drawn_apart(browser, f"{chip}.chip-bad", "#home-status .chip-ok")
        check(f"the offline chip is drawn apart from a good one at {width}", apart, looks)
    each_size(browser, step)
    shoot(browser, "kit-home", check)
    browser.evaluate(f"document.querySelector({json.dumps(chip)}).click(); true")
    went = browser.wait_for("document.body.dataset.currentView === 'devices/list' && location.hash")
    check("the offline chip leads to the card-machine list", went == "#devices/list", went)


def access_log(browser, check):
    browser.evaluate("go('log/list'); true")
    browser.wait_for("document.querySelectorAll('#log-body tr[data-key]').length > 0")
    resize(browser, 390, 844)
    seen = browser.wait_for("(() => { const row = document.querySelector('#log-body tr[data-key]');"
                            " const inside = (k) => { const c = row.querySelector(`td[data-col=${k}]`);"
                            " if (!c) return false; const r = c.getBoundingClientRect();"
                            " return r.width > 0 && r.left >= 0 && r.right <= innerWidth; };"
                            " return JSON.stringify([inside('name'), inside('result'), document.documentElement.scrollWidth"
                            " - document.documentElement.clientWidth]); })()")
    check("at 390 px a record's 姓名 and 結果 are inside the window and the page keeps its width",
          json.loads(seen) == [True, True, 0], seen)
    resize(browser, *SIZES[0])
    shoot(browser, "kit-access-log", check, element_id="log-day-ctl")


def time_zone_editor(browser, check):
    browser.evaluate("go('access/times'); true")
    browser.wait_for("document.getElementById('tz-list').dataset.loaded === '1'")
    browser.evaluate("document.getElementById('tz-new').click(); true")
    browser.evaluate("document.querySelector(\"#tz-week [data-week-day='1'] [data-day-mode='timed']\").click(); true")
    pressed = "#tz-week [data-week-day='1'] [data-day-mode][aria-pressed='true']"
    other = "#tz-week [data-week-day='1'] [data-day-mode][aria-pressed='false']"
    browser.wait_for(f"!!document.querySelector({json.dumps(pressed)})")

    def step(width, height):
        chosen = browser.evaluate(f"document.querySelector({json.dumps(pressed)}).textContent")
        apart, looks = drawn_apart(browser, pressed, other)
        check(f"the time-zone editor's chosen 時段 is drawn apart from 全天 and 不開放 at {width}",
              chosen == "時段" and apart, [chosen, looks])
    each_size(browser, step)
    shoot(browser, "kit-time-zone-editor", check, element_id="tz-week")


def door_group(browser, group, check):
    browser.evaluate(f"openView('access/groups', new URLSearchParams({{ id: '{group}' }})); true")
    browser.wait_for("document.querySelectorAll('#dg-doors [data-door]').length === 2")
    pressed = "#dg-doors [data-door][aria-pressed='true']"
    other = "#dg-doors [data-door][aria-pressed='false']"
    names = browser.evaluate(f"[document.querySelector({json.dumps(pressed)}).textContent,"
                             f" document.querySelector({json.dumps(other)}).textContent]")
    check("the group's door is pressed and the other is not", names[0].startswith("大門") and names[1].startswith("側門"), names)

    def step(width, height):
        apart, looks = drawn_apart(browser, pressed, other)
        check(f"a pressed door tile is drawn apart from an unpressed one at {width}", apart, looks)
    each_size(browser, step)
    shoot(browser, "kit-door-group", check, element_id="dg-doors")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    group = seed(db_path)
    browser = start_browser()
    home_page(browser, base, check)
    access_log(browser, check)
    time_zone_editor(browser, check)
    door_group(browser, group, check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-kit-flow-", flow))
