#!/usr/bin/env python3
"""Console pages as a browser loads them: a release `serve` on a copy of a benchmark's database,
headless Chromium signed in as the first administrator, and the page's requests as Chromium's own
resource timing gives them (how many, how large, when the last answer ended).

  python3 bench/page_timings.py <orvi-access> <database> <view> [<view> ...] [--rounds N] [--restart]
                                [--slowdown N]

A view is a console address after "#", such as "overview/home", "people/list" or "attendance/month". For each
view it prints the console page's own size and when it had come, the long tasks of the page (its
main thread busy for more than 50 ms at once), when its first request was asked (the page's own
script work before it) and every request with when its answer ended; at the end, both times of
each view over the rounds. Each round opens every view in a fresh browser context (nothing kept
in the browser), one after the other on the same server; with --restart the server is started
again before each round, so that every round is the first page after a restart; with --slowdown
the page's main thread runs N times slower (Chromium's own throttling), as under load. The database is
copied first (and its copy taken as backed up today) and the copy removed at the end; an empty
account table gets the first administrator.
"""
import argparse
import json
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from devtools import Browser, Chromium, find_chromium  # noqa: E402
from flow import start_server, stop_server  # noqa: E402
from login_flow import PASSWORD, USERNAME, create_first_admin  # noqa: E402

# Resource entries of the console's own requests, from the navigation on.
ENTRIES = ("performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.startsWith('/api/'))"
           ".map((e) => ({path: new URL(e.name).pathname + new URL(e.name).search, start: e.startTime,"
           " end: e.responseEnd, bytes: e.encodedBodySize, status: e.responseStatus || 0}))")
# Counts the page's requests in flight and notes its long tasks (the main thread busy over 50 ms),
# from before its own scripts run.
IN_FLIGHT = ("(() => { window.__orviInFlight = 0; const f = window.fetch;"
             " window.fetch = (...a) => { window.__orviInFlight++;"
             " return f(...a).finally(() => { window.__orviInFlight--; }); };"
             " window.__orviLongTasks = [];"
             " new PerformanceObserver((l) => { for (const e of l.getEntries())"
             " window.__orviLongTasks.push([e.startTime, e.duration]); }).observe({ type: 'longtask', buffered: true }); })()")
# The console page itself: when its document had come whole, and its size on the wire.
DOCUMENT = ("(() => { const n = performance.getEntriesByType('navigation')[0];"
            " return { end: n.responseEnd, bytes: n.encodedBodySize, size: n.decodedBodySize }; })()")
# No request of the console in flight and none started since the last look.
QUIET = ("(() => { const n = performance.getEntriesByType('resource').length;"
         " const was = window.__orviSeen === undefined ? -1 : window.__orviSeen; window.__orviSeen = n;"
         " return n === was && n > 0 && window.__orviInFlight === 0; })()")


def quiet(browser, settle=1.0, timeout=120):
    """Waits until no new request has started for `settle` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if browser.evaluate(QUIET):
            return True
        time.sleep(settle)
    return False


def copy_database(database, prefix):
    """A copy of the database in a new folder beside it, and how many accounts it has. The copy is
    taken as backed up today, as a site that has run since the early hours is: a new copy's first
    start would copy the whole file for the day's backup, and the pages would wait on that."""
    work = tempfile.mkdtemp(prefix=prefix, dir=os.path.dirname(os.path.abspath(database)))
    db_path = os.path.join(work, "agent.sqlite")
    for suffix in ("", "-wal"):
        if os.path.exists(database + suffix):
            shutil.copyfile(database + suffix, db_path + suffix)
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT OR IGNORE INTO scheduled_backup_runs(run_date,status,finished_at)"
                   " VALUES(date('now','localtime'),'ok',datetime('now','localtime'))")
        accounts = db.execute("SELECT COUNT(*) FROM auth_accounts").fetchone()[0]
    return work, db_path, accounts


def session_cookie(base):
    """Signs in through the sign-in route, as the login page does; the session cookie's value."""
    body = urllib.parse.urlencode({"username": USERNAME, "password": PASSWORD}).encode()
    req = urllib.request.Request(base + "/api/auth/login", data=body, method="POST", headers={
        "Origin": base, "Content-Type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(req, timeout=60) as res:
        cookie = res.headers.get("Set-Cookie", "")
    name, _, rest = cookie.partition("=")
    return name, rest.split(";", 1)[0]


def open_view(chromium, base, view, slowdown=1):
    """The view opened by its address in a fresh browser context that holds only the session;
    the resource entries from the navigation on (times from its start). With a slowdown above 1
    the page's main thread runs that many times slower, as on a machine busy with other work."""
    browser = Browser(chromium, own_context=True)
    try:
        name, value = session_cookie(base)
        browser.call("Storage.setCookies", {"cookies": [{"name": name, "value": value, "url": base + "/"}],
                                            "browserContextId": browser.context})
        browser.page("Page.addScriptToEvaluateOnNewDocument", {"source": IN_FLIGHT})
        if slowdown > 1:
            browser.page("Emulation.setCPUThrottlingRate", {"rate": slowdown})
        browser.navigate(base + "/#" + view)
        browser.wait_for("document.getElementById('session-info') &&"
                         f" document.getElementById('session-info').textContent === {json.dumps(USERNAME)}", timeout=120)
        quiet(browser)
        return browser.evaluate(DOCUMENT), browser.evaluate(ENTRIES), browser.evaluate("window.__orviLongTasks")
    finally:
        browser.close()


def report(view, document, entries, long_tasks):
    """Times from the navigation's start; sizes as they came over the wire."""
    print(f"{view}: page {document['bytes'] / 1024:.1f} KiB of {document['size'] / 1024:.1f} KiB, whole at"
          f" {document['end']:.0f} ms")
    longest = max((d for _, d in long_tasks), default=0)
    print(f"  long tasks: {len(long_tasks)}, longest {longest:.0f} ms"
          + "".join(f"; {d:.0f} ms at {t:.0f} ms" for t, d in sorted(long_tasks, key=lambda x: -x[1])[:3]))
    if not entries:
        print("  no request")
        return None
    first = min(e["start"] for e in entries)
    last = max(e["end"] for e in entries)
    total = sum(e["bytes"] for e in entries)
    print(f"  {len(entries)} requests, {total / 1024:.1f} KiB, first asked at {first:.0f} ms, last answer {last:.0f} ms")
    for e in sorted(entries, key=lambda e: e["end"]):
        path = e["path"] if len(e["path"]) <= 100 else e["path"][:97] + "..."
        print(f"  {e['end']:7.0f} ms {e['end'] - e['start']:7.0f} ms {e['bytes'] / 1024:9.1f} KiB  {path}")
    return first, last


def summary(times):
    """Per view over the rounds: when its first request was asked and its last answer ended."""
    print("-- over the rounds (min-max, median)")
    for view, rounds in times.items():
        def span(values):
            values = sorted(values)
            return f"{values[0]:.0f}-{values[-1]:.0f} ms ({statistics.median(values):.0f})"
        print(f"{view}: first asked {span([r[0] for r in rounds])}, last answer {span([r[1] for r in rounds])}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("database")
    parser.add_argument("views", nargs="+")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--restart", action="store_true")
    parser.add_argument("--slowdown", type=float, default=1)
    args = parser.parse_args()
    chromium_program = find_chromium()
    if not chromium_program:
        sys.exit("chromium is not installed")
    work, db_path, accounts = copy_database(args.database, "orvi-page-timings-")
    chromium = Chromium(chromium_program)
    server = None
    times = {}
    try:
        for round_no in range(args.rounds):
            if server is None or args.restart:
                if server is not None:
                    stop_server(server)
                server, base = start_server(args.program, db_path)
                if accounts == 0:
                    create_first_admin(base)
                    accounts = 1
            print(f"-- round {round_no + 1}, load {os.getloadavg()[0]:.1f}")
            for view in args.views:
                seen = report(view, *open_view(chromium, base, view, args.slowdown))
                if seen:
                    times.setdefault(view, []).append(seen)
        summary(times)
    finally:
        chromium.close()
        if server is not None:
            stop_server(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
