#!/usr/bin/env python3
"""Headless Chromium on the fingerprint page: with no card machine it says none carries the
reader; with a machine carrying it, one without it and one whose link is down, it offers only the
first and tells why the others are not offered.

Usage: fingerprints_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, start_simulator, stop_server  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

NONE_TEXT = "沒有支援指紋的卡機（需要 Fingerprint 9000 機型）。"
OFFLINE = "192.0.2.1:4001"  # never contacted: its link is already known to be down


def seed(db_path, reader, plain):
    with sqlite3.connect(db_path) as db:
        for endpoint, name in ((reader, "大門"), (plain, "後門"), (OFFLINE, "倉庫")):
            db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area) "
                       "VALUES(?,?,1,?,?,'一樓')", (endpoint + "@1", endpoint, name, name))
        db.execute("INSERT INTO event_transport_health(source_device,state,failures) VALUES(?,'transport_error',3)",
                   (OFFLINE + "@1",))


def rows(browser, body):
    return browser.evaluate(f"[...document.querySelectorAll('#{body} tr')].map((r) => [r.dataset.device,"
                            " r.cells[0].textContent, r.cells[1].textContent])")


def flow(program, db_path, base, start_browser, check):
    reader_sim, reader = start_simulator(sys.argv[2], "1:F")
    plain_sim, plain = start_simulator(sys.argv[2], "1")
    try:
        create_first_admin(base)
        browser = start_browser()
        open_view_as(browser, base, "admin", "access/fingerprints")
        shown = browser.wait_for("(() => { const s = document.getElementById('fp-status');"
                                 " return !s.querySelector('[role=\"status\"]') && s.textContent; })()")
        check("without card machines the page says none carries the reader", shown == NONE_TEXT, shown)
        entry = browser.evaluate("!!document.querySelector('#subnav a[href=\"#access/fingerprints\"]')")
        check("the page has its place in the access navigation", entry)

        seed(db_path, reader, plain)
        browser.evaluate("document.getElementById('fp-refresh').click(); true")
        browser.wait_for("!document.getElementById('fp-box').hidden && !document.getElementById('fp-others-box').hidden")
        offered = rows(browser, "fp-body")
        check("only the machine with the reader is offered",
              [r[0] for r in offered] == [reader + "@1"] and offered[0][2] == "Fingerprint 9000"
              and "大門" in offered[0][1], offered)
        others = {r[0]: r for r in rows(browser, "fp-others")}
        check("a machine with another reader says which",
              others.get(plain + "@1", [None, "", ""])[2] == "Fingerprint 3DO-1500", others)
        check("a machine whose link is down is listed as not read",
              others.get(OFFLINE + "@1", [None, "", ""])[2] == "卡機離線，未讀取", others)
        status = browser.evaluate("document.getElementById('fp-status').textContent")
        check("with a machine offered the none text is gone", status == "", status)
        text = browser.evaluate("document.getElementById('view-access-fingerprints').innerText")
        check("machines are named, not shown by their internal key", "@1" not in text, text)
        shoot(browser, "fingerprints", check)
    finally:
        for sim in (reader_sim, plain_sim):
            stop_server(sim)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-fingerprints-", flow))
