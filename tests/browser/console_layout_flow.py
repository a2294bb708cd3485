#!/usr/bin/env python3
"""Headless Chromium on the console shell with a long access log: at 1366×768 the module
navigation stays in view after scrolling to the end of the page; at 390×844 the sidebar is one
bar whose menu button opens and, once a page is chosen, folds the module list, and the access log
table folds each row into the window with every name on one line while the page keeps its width.

Usage: console_layout_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from screens import resize, shoot  # noqa: E402

DEVICE = "127.0.0.1:9@1"
NAMES = ("歐陽志明德", "王小明", "司馬長風")
ROWS = 60


def seed(db_path):
    today = datetime.date.today().isoformat()
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?,?,1,'一樓大門左側卡機')",
                   (DEVICE, DEVICE.split("@")[0]))
        for n, name in enumerate(NAMES, start=7):
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (n, name))
        for i in range(ROWS):
            n = 7 + i % len(NAMES)
            db.execute("INSERT INTO access_events(event_time,node,func_code,event_name,user_no,card_display,"
                       "source_device,name_snapshot,device_name_snapshot) VALUES(?,1,11,'允許｜刷卡',?,'00001:00042',?,?,"
                       "'一樓大門左側卡機')", (f"{today} 00:{i // 60:02d}:{i % 60:02d}", n, DEVICE, NAMES[n - 7]))


def seen(element_id):
    return (f"(() => {{ const e = document.getElementById({json.dumps(element_id)}); if (!e || !e.offsetParent) return false;"
            " const r = e.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight && r.height > 0; })()")


def desktop(browser, check):
    browser.evaluate("window.scrollTo(0, document.documentElement.scrollHeight); true")
    scrolled = browser.wait_for("scrollY")
    check("the access log makes a page longer than the window", scrolled > 300, scrolled)
    nav = browser.evaluate(f"[{seen('modules')}, {seen('account-btn')},"
                           " document.querySelector('#modules .module.current').getBoundingClientRect().top]")
    check("scrolled to its end, the module navigation and the account stay in view",
          nav[0] is True and nav[1] is True and 0 <= nav[2] < 200, nav)
    browser.evaluate("window.scrollTo(0, 0); true")


def phone(browser, check):
    resize(browser, 390, 844)
    bar = browser.wait_for("(() => { const s = document.getElementById('sidebar').getBoundingClientRect();"
                           f" return [Math.round(s.height), {seen('menu-toggle')}, {seen('modules')}]; }})()")
    check("on a phone the sidebar is one short bar with a menu button and the modules folded",
          bar[0] <= 70 and bar[1] is True and bar[2] is False, bar)
    browser.evaluate("document.getElementById('menu-toggle').click(); true")
    opened = browser.wait_for(f"{seen('modules')} && [...document.querySelectorAll('#modules a')].map((a) => a.textContent)")
    check("the menu button opens the module list", "人員" in opened and "系統" in opened, opened)
    browser.evaluate("[...document.querySelectorAll('#modules a')].find((a) => a.textContent === '人員').click(); true")
    folded = browser.wait_for(f"document.body.dataset.currentView === 'people/list' && !{seen('modules')} &&"
                              " document.getElementById('menu-toggle').getAttribute('aria-expanded')")
    check("choosing a page opens it and folds the list again", folded == "false", folded)

    browser.evaluate("location.hash = '#log/list'; true")
    browser.wait_for("document.body.dataset.currentView === 'log/list' &&"
                     f" document.querySelectorAll('#log-body tr').length >= {len(NAMES)}", timeout=20)
    box = browser.evaluate("(() => { const t = document.getElementById('log-table');"
                           " return [t.scrollWidth <= t.parentElement.clientWidth + 1,"
                           " document.documentElement.scrollWidth - document.documentElement.clientWidth]; })()")
    check("the wide access log folds its rows into the window and the page keeps its width", box == [True, 0], box)
    lines = browser.evaluate(
        "[...document.querySelectorAll('#log-body td')].filter((td) => " + json.dumps(list(NAMES)) +
        ".includes(td.textContent)).map((td) => { const r = document.createRange(); r.selectNodeContents(td);"
        " return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size; })")
    check("every name in the table stays on one line", bool(lines) and max(lines) == 1, lines)


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "log/list")
    browser.wait_for(f"document.querySelectorAll('#log-body tr').length >= {len(NAMES)}", timeout=20)
    desktop(browser, check)
    shoot(browser, "access-log", check, "log-table")
    phone(browser, check)
    resize(browser, 1366, 768)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-layout-", flow))
