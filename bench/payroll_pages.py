#!/usr/bin/env python3
"""The payroll month at 1,000 staff as the console meets it, on a release `serve` started afresh
for each measure: the first GET /api/payroll/runs after the start and the ones after it, four first
requests at once (their times and the server's peak resident size), the readiness checks
(/api/payroll/health) first and again with nothing changed, and the review page as headless
Chromium loads it (its requests and long tasks), first after the start and again. Each program
first calculates the month itself through the console route, on its own copy of the database
with the first administrator in place, as a site does before it reviews; every measure then
starts the server afresh on a copy of that.

  python3 bench/payroll_pages.py <orvi-access> [<orvi-access> ...] [--database D] [--rounds N] [--slowdown N]

The database is the payroll benchmark's month with its newest version a preview: run
`build/release/payroll_trial_run_bench --benchmark_filter=ReviewPageOf` once to keep it in the
benchmark cache (ORVI_BENCH_CACHE, else /tmp/orvi_bench_cache). Several programs (an older build
first) are measured one after the other in the same run. With --slowdown the review page's main
thread runs N times slower (Chromium's own throttling), as on a busy machine.
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from devtools import Chromium, find_chromium  # noqa: E402
from flow import start_server, stop_server  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from page_timings import copy_database, open_view, report, session_cookie  # noqa: E402

MONTH = "2025-03"
RUNS = f"/api/payroll/runs?month={MONTH}"
HEALTH = f"/api/payroll/health?month={MONTH}"
REVIEW = f"payroll/calculate?month={MONTH}"


def cached_database():
    folder = os.environ.get("ORVI_BENCH_CACHE") or os.path.join(tempfile.gettempdir(), "orvi_bench_cache")
    return os.path.join(folder, "payroll_runs_view-v2.sqlite")


def timed(base, cookie, path):
    """Milliseconds to the whole answer; a failed answer stops the measure."""
    req = urllib.request.Request(base + path, headers={"Cookie": f"{cookie[0]}={cookie[1]}"})
    started = time.monotonic()
    with urllib.request.urlopen(req, timeout=300) as res:
        res.read()
        if res.status != 200:
            raise RuntimeError(f"{path}: {res.status}")
    return (time.monotonic() - started) * 1000


def status_mib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0


class Server:
    """A server on its own copy of the database, signed in."""

    def __init__(self, program, database):
        self.work, db_path, accounts = copy_database(database, "orvi-payroll-pages-")
        self.proc, self.base = start_server(program, db_path)
        if accounts == 0:
            create_first_admin(self.base)
        self.cookie = session_cookie(self.base)

    def close(self):
        stop_server(self.proc)
        shutil.rmtree(self.work, ignore_errors=True)


def calculated(program, database):
    """A copy of the database with the month calculated by `program`; its folder and path."""
    work, db_path, accounts = copy_database(database, "orvi-payroll-calculated-")
    proc, base = start_server(program, db_path)
    try:
        if accounts == 0:
            create_first_admin(base)
        cookie = session_cookie(base)
        headers = {"Cookie": f"{cookie[0]}={cookie[1]}"}
        with urllib.request.urlopen(urllib.request.Request(base + "/api/auth/me", headers=headers), timeout=60) as res:
            csrf = json.load(res)["csrf"]
        req = urllib.request.Request(base + "/api/payroll/calculate", data=f"month={MONTH}".encode(), method="POST",
                                     headers=dict(headers, **{"X-CSRF-Token": csrf, "Origin": base,
                                                              "Content-Type": "application/x-www-form-urlencoded"}))
        with urllib.request.urlopen(req, timeout=300) as res:
            answer = json.load(res)
        if not answer.get("ok"):
            raise RuntimeError(f"calculation refused: {answer}")
    finally:
        stop_server(proc)
    return work, db_path


def figures(times):
    return f"first {times[0]:.0f} ms, then median {statistics.median(times[1:]):.0f} ms, max {max(times[1:]):.0f} ms"


def measure(program, source, rounds, chromium, slowdown=1):
    work, database = calculated(program, source)
    try:
        measure_calculated(program, database, rounds, chromium, slowdown)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure_calculated(program, database, rounds, chromium, slowdown=1):
    print(f"== {program} (load {os.getloadavg()[0]:.1f})")
    server = Server(program, database)
    try:
        runs = [timed(server.base, server.cookie, RUNS) for _ in range(rounds + 1)]
        print(f"  runs: {figures(runs)}")
        health = [timed(server.base, server.cookie, HEALTH) for _ in range(rounds + 1)]
        print(f"  health: {figures(health)}")
    finally:
        server.close()

    server = Server(program, database)
    try:
        start = status_mib(server.proc.pid, "VmRSS")
        times, failures = [0.0] * 4, []

        def client(n):
            try:
                times[n] = timed(server.base, server.cookie, RUNS)
            except Exception as e:  # noqa: BLE001 - shown below
                failures.append(repr(e))

        threads = [threading.Thread(target=client, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        peak = status_mib(server.proc.pid, "VmHWM")
        print(f"  four first runs at once: {', '.join(f'{t:.0f}' for t in times)} ms; resident at the start"
              f" {start:.0f} MiB, peak {peak:.0f} MiB" + (f"; {len(failures)} failed: {failures[0]}" if failures else ""))
    finally:
        server.close()

    server = Server(program, database)
    try:
        for n in range(2):
            print(f"  review page, {'first after the start' if n == 0 else 'again'}:")
            report(REVIEW, *open_view(chromium, server.base, REVIEW, slowdown))
    finally:
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--database", default=cached_database())
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--slowdown", type=float, default=1)
    args = parser.parse_args()
    if not os.path.exists(args.database):
        sys.exit(f"{args.database} is missing: run payroll_trial_run_bench --benchmark_filter=ReviewPageOf first")
    chromium_program = find_chromium()
    if not chromium_program:
        sys.exit("chromium is not installed")
    chromium = Chromium(chromium_program)
    try:
        for program in args.programs:
            measure(program, args.database, args.rounds, chromium, args.slowdown)
    finally:
        chromium.close()


if __name__ == "__main__":
    main()
