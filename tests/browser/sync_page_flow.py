#!/usr/bin/env python3
"""Headless Chromium on the sync page of a site with more people waiting than one page holds: the
page shows the first hundred with the count of everybody, turns to the rest, and never asks for
everybody's states at once.

Usage: sync_page_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

PEOPLE = 160  # waiting, more than the page's hundred
DEVICE = "127.0.0.1:9@1"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES(?,?,1,'大門機','大門','一樓','in')", (DEVICE, DEVICE.split("@")[0]))
        db.execute("INSERT INTO access_groups(name,builtin) SELECT '全部門','all' WHERE NOT EXISTS"
                   "(SELECT 1 FROM access_groups WHERE builtin='all')")
        db.executemany("INSERT INTO users(user_no,name,card_tag,card_display,pin,employment_status) "
                       "VALUES(?,?,?,?,0,'active')", [(u, f"員工{u}", 5000 + u, str(5000 + u)) for u in range(1, PEOPLE + 1)])
        db.execute("INSERT INTO person_identity(user_no) SELECT user_no FROM users WHERE user_no NOT IN "
                   "(SELECT user_no FROM person_identity WHERE retired_at IS NULL)")
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT u.user_no,1,0,g.id FROM users u, "
                   "access_groups g WHERE g.builtin='all'")


NAMES = "[...document.querySelectorAll('#sync-people-body tr')].map((r) => r.cells[0] ? r.cells[0].textContent : '')"
PAGER = "document.getElementById('sync-page').textContent"
SUMMARY = "document.getElementById('sync-summary').textContent"
ASKED = ("performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname)"
         ".filter((p) => p.startsWith('/api/sync'))")


def flow(program, db_path, base, start_browser, check):
    seed(db_path)
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "access/sync")

    pager = browser.wait_for(f"{PAGER}.startsWith('第 1／2 頁') && {PAGER}", timeout=30)
    check("the pager counts everybody waiting over two pages", pager == f"第 1／2 頁，共 {PEOPLE} 筆", pager)
    names = browser.evaluate(NAMES)
    check("the first page shows the first hundred people", len(names) == 100 and "員工1" in names[0]
          and "員工100" in names[-1], [len(names), names[:1], names[-1:]])
    summary = browser.wait_for(f"{SUMMARY}.includes('人待同步') && {SUMMARY}")
    check("the summary counts everybody waiting, not the page", summary.startswith(f"{PEOPLE} 人待同步"), summary)
    shoot(browser, "sync-page", check)

    browser.evaluate("document.getElementById('sync-next').click(); true")
    pager = browser.wait_for(f"{PAGER}.startsWith('第 2／2 頁') && {PAGER}")
    names = browser.evaluate(NAMES)
    shoot(browser, "sync-page-2", None, "sync-page")
    check("the next page shows the rest", len(names) == PEOPLE - 100 and "員工101" in names[0], [pager, len(names), names[:1]])
    # The page's timer reads again on the page shown, not the first.
    browser.wait_for("performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/sync/people')"
                     " && e.name.includes('page=2')).length >= 2", timeout=20)
    check("a reread by the timer stays on the page shown", browser.evaluate(PAGER).startswith("第 2／2 頁"),
          browser.evaluate(PAGER))

    asked = browser.evaluate(ASKED)
    check("the page never asks for everybody's states", "/api/sync" not in asked and "/api/sync/tally" in asked, asked)
    tally = browser.evaluate("(async () => (await apiFetch('/api/sync/tally')).json())()")
    device = next((d for d in tally.get("devices", []) if d.get("device") == DEVICE), {})
    check("the server counts everybody waiting for the card machine",
          tally.get("waiting") == PEOPLE and device.get("pending") == PEOPLE, tally)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-sync-", flow))
