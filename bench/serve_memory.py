#!/usr/bin/env python3
"""What a running `serve` holds in memory through the large pages: a release server on a copy of a
benchmark's database, its resident size read from /proc as the pages are loaded, and how much of
it it gives back once they are done.

  python3 bench/serve_memory.py <orvi-access> --month <database of 1,000 staff> [--check <database>]
                                [--workbench <database>] [--site <database>] [--rounds N] [--at-once N]
                                [--views V,V,...]

With --month: the month report and the month grid, page after page, N rounds one after the other,
then the same at once from --at-once clients (four by default), and the payroll runs. With --check
(the month check benchmark's files, bench/month_check_bench.cpp): the month check of March 2024, N
times one after the other, then at once from --at-once clients. With --workbench (the month check
benchmark's workbench file): the workbench page's week grid and daily board of March 2024, page
after page, the same way. With --site
(65,535 people, 10M events): the home page, the access log, the people list and the sync page as
headless Chromium loads them, or the console views given with --views (addresses after "#"),
each with the peak so far. For each database it prints the resident size at the start, the peak
(the kernel's high-water mark) and the size a few seconds after the last answer.
"""
import argparse
import os
import shutil
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from devtools import Chromium, find_chromium  # noqa: E402
from flow import start_server, stop_server  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from page_timings import copy_database, open_view, session_cookie  # noqa: E402

MONTH = "2024-03"
MONTH_PATHS = ([f"/api/attendance/month?month={MONTH}&page={p}" for p in range(1, 11)]
               + [f"/api/attendance/month-matrix?month={MONTH}&page={p}" for p in range(1, 11)]
               + [f"/api/payroll/runs?month={MONTH}"])
CHECK_PATH = f"/api/attendance/month-exceptions?month={MONTH}"
WORKBENCH_PATHS = ([f"/api/attendance/workbench/grid?from={MONTH}-{d:02}&days=7&page={p}" for d in (4, 11, 18, 25)
                    for p in range(1, 11)]
                   + [f"/api/attendance/workbench/daily?date={MONTH}-{d:02}&page={p}" for d in (5, 20) for p in range(1, 11)])
SITE_VIEWS = ("overview/home", "log/list", "people/list", "access/sync")
SETTLE_S = 5.0


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def mib(kib):
    return kib / 1024


def fetch(base, cookie, path):
    req = urllib.request.Request(base + path, headers={"Cookie": f"{cookie[0]}={cookie[1]}", "Accept-Encoding": "gzip"})
    with urllib.request.urlopen(req, timeout=300) as res:
        return res.status, len(res.read())


def month_pages(base, rounds, at_once, paths=MONTH_PATHS):
    cookie = session_cookie(base)
    started = time.monotonic()
    for _ in range(rounds):
        for path in paths:
            fetch(base, cookie, path)
    print(f"  {rounds} rounds of {len(paths)} pages one after the other: {time.monotonic() - started:.1f} s")
    failures = []

    def client(n):
        try:
            mine = session_cookie(base)
            for i in range(len(paths)):
                fetch(base, mine, paths[(i + n * 3) % len(paths)])
        except Exception as e:  # noqa: BLE001 - counted and shown below
            failures.append(repr(e))

    started = time.monotonic()
    for _ in range(rounds):
        threads = [threading.Thread(target=client, args=(n,)) for n in range(at_once)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    print(f"  {rounds} rounds of {at_once} clients at once: {time.monotonic() - started:.1f} s"
          + (f", {len(failures)} failed: {failures[0]}" if failures else ""))


def check_pages(base, rounds, at_once):
    cookie = session_cookie(base)
    started = time.monotonic()
    for _ in range(rounds):
        fetch(base, cookie, CHECK_PATH)
    print(f"  {rounds} month checks one after the other: {time.monotonic() - started:.1f} s")
    failures = []

    def client():
        try:
            fetch(base, session_cookie(base), CHECK_PATH)
        except Exception as e:  # noqa: BLE001 - counted and shown below
            failures.append(repr(e))

    started = time.monotonic()
    threads = [threading.Thread(target=client) for _ in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"  {at_once} month checks at once: {time.monotonic() - started:.1f} s"
          + (f", {len(failures)} failed: {failures[0]}" if failures else ""))


def site_pages(base, rounds, views, pid):
    chromium = Chromium(find_chromium())
    try:
        for _ in range(rounds):
            for view in views:
                document, entries, _ = open_view(chromium, base, view)
                last = max((e["end"] for e in entries), default=document["end"])
                print(f"  {view}: {len(entries)} requests, last answer {last:.0f} ms,"
                      f" peak so far {mib(status_kib(pid, 'VmHWM')):.0f} MiB")
    finally:
        chromium.close()


def measure(program, database, what, drive):
    work, db_path, accounts = copy_database(database, "orvi-serve-memory-")
    server = None
    try:
        server, base = start_server(program, db_path)
        if accounts == 0:
            create_first_admin(base)
        time.sleep(SETTLE_S)  # the start's own work done
        start = status_kib(server.pid, "VmRSS")
        print(f"{what} (load {os.getloadavg()[0]:.1f}): start {mib(start):.0f} MiB")
        drive(base, server.pid)
        peak = status_kib(server.pid, "VmHWM")
        time.sleep(SETTLE_S)
        after = status_kib(server.pid, "VmRSS")
        print(f"  peak {mib(peak):.0f} MiB, after {mib(after):.0f} MiB ({mib(after - start):+.0f} MiB from the start)")
    finally:
        if server is not None:
            stop_server(server)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--month")
    parser.add_argument("--check")
    parser.add_argument("--workbench")
    parser.add_argument("--site")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--at-once", type=int, default=4)
    parser.add_argument("--views", help="console views for --site, comma-separated")
    args = parser.parse_args()
    if args.month:
        measure(args.program, args.month, "month report and grid, 1,000 staff",
                lambda base, pid: month_pages(base, args.rounds, args.at_once))
    if args.check:
        measure(args.program, args.check, "month check, 1,000 staff",
                lambda base, pid: check_pages(base, args.rounds, args.at_once))
    if args.workbench:
        measure(args.program, args.workbench, "workbench page, 1,000 staff",
                lambda base, pid: month_pages(base, args.rounds, args.at_once, WORKBENCH_PATHS))
    if args.site:
        if not find_chromium():
            sys.exit("chromium is not installed")
        views = args.views.split(",") if args.views else SITE_VIEWS
        measure(args.program, args.site, "large site pages", lambda base, pid: site_pages(base, args.rounds, views, pid))


if __name__ == "__main__":
    main()
