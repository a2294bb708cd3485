#!/usr/bin/env python3
"""Headless Chromium on the held-door banner: a card machine whose newest hold command is on
record shows in the banner for an account with the remote permission; the banner leads to the
remote door page, which lists the door with who held it; a later close takes it off both.

Usage: door_hold_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as, USERNAME  # noqa: E402

KEY = "10.0.0.5:1621@1"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,model,door_name) "
                   "VALUES(?,'10.0.0.5:1621',1,'大門','E','正門')", (KEY,))
        db.execute("INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,state,created_at) "
                   "VALUES(?,1,'主門・常開',1,'值班','confirmed','2026-01-05 08:00:00')", (KEY,))


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "log/list")
    browser.wait_for("!document.getElementById('hold-banner').hidden", timeout=20)
    text = browser.evaluate("document.getElementById('hold-text').textContent")
    check("the banner names the held door", text == "正門", text)

    browser.evaluate("document.getElementById('hold-banner').click(); true")
    browser.wait_for("(() => { const v = document.querySelector('section[data-view=\"devices/door\"]');"
                     " return !!v && !v.hidden; })()")
    browser.wait_for("document.querySelector('#door-held-body tr[data-key]') !== null")
    cells = browser.evaluate("[...document.querySelector('#door-held-body tr[data-key]').cells].map((c) => c.textContent)")
    check("the door page lists the held door with who held it",
          cells == ["大門", "正門", "1", "2026-01-05 08:00:00", "值班", "已確認"], cells)

    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,state) "
                   "VALUES(?,1,'主門・關門',1,'值班','sent_unconfirmed')", (KEY,))
    browser.evaluate("callHook('loadHoldBanner'); true")
    browser.wait_for("document.getElementById('hold-banner').hidden", timeout=20)
    check("a later close takes the door off the banner", True)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-door-hold-", flow))
