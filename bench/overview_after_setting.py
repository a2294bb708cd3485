#!/usr/bin/env python3
"""The home page's answer at a large site after a setting changes, through a release `serve`.

  python3 bench/overview_after_setting.py <orvi-access> <database> [--rounds N]

On a copy of the database (taken as backed up today, as page_timings.py takes it), signed in as
the first administrator, each round times GET /api/overview three ways: once as it comes, once
after a setting no kept row depends on was written, and once after the day cutoff was moved (every
kept day row then moves with it). The copy is removed at the end.
"""
import argparse
import os
import shutil
import sqlite3
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from flow import start_server, stop_server  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from page_timings import copy_database, session_cookie  # noqa: E402

CUTOFFS = ("04:00", "03:59")


def timed_overview(base, cookie):
    req = urllib.request.Request(base + "/api/overview", headers={"Cookie": f"{cookie[0]}={cookie[1]}"})
    start = time.perf_counter()
    with urllib.request.urlopen(req, timeout=120) as res:
        body = res.read()
        status = res.status
    return (time.perf_counter() - start) * 1000, status, len(body)


def write_setting(db_path, key, value):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT OR REPLACE INTO app_settings(key,value) VALUES(?,?)", (key, value))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("database")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    work, db_path, accounts = copy_database(args.database, "orvi-overview-setting-")
    server = None
    try:
        server, base = start_server(args.program, db_path)
        if accounts == 0:
            create_first_admin(base)
        cookie = session_cookie(base)
        for round_no in range(args.rounds):
            print(f"-- round {round_no + 1}, load {os.getloadavg()[0]:.1f}")
            ms, status, size = timed_overview(base, cookie)
            print(f"as it comes          {ms:8.1f} ms  {status}  {size} B")
            write_setting(db_path, "update_install_id", f"bench-{round_no}")
            ms, status, size = timed_overview(base, cookie)
            print(f"after an unread key  {ms:8.1f} ms  {status}  {size} B")
            write_setting(db_path, "attendance_day_cutoff", CUTOFFS[round_no % 2])
            ms, status, size = timed_overview(base, cookie)
            print(f"after the day cutoff {ms:8.1f} ms  {status}  {size} B")
    finally:
        if server is not None:
            stop_server(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
