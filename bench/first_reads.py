#!/usr/bin/env python3
"""The first answers of a release `serve` right after its start, as a console opened at once meets
them: the server is started afresh on a copy of a benchmark's database, the first administrator
signs in, and each target is asked once in turn (first), then again (again). Each round starts
the server anew. The payroll targets read the payroll month of `closed_month_bench` (twelve
versions, every month of the year closed, twelve published months); the day board targets read
its closed March at 1,000 staff on the rosters.

  python3 bench/first_reads.py <orvi-access> [<orvi-access> ...] [--cache DIR] [--rounds N] [--wait S]
                               [--only TEXT] [--restarted]

Run `build/release/closed_month_bench --benchmark_filter='Payroll|Payslips|RosterDayBoard'` once to
keep both files in the benchmark cache (ORVI_BENCH_CACHE, else /tmp/orvi_bench_cache). With
--wait the first request waits that many seconds after the start (the start's own reads done).
With --only, only the targets that hold TEXT are asked. With --restarted the copy is served and
stopped once before the measured start, as a site restarted after it has run: what its first
start writes once (and what it keeps in the file) is there. Several programs (an older build
first) are measured one after the other in the same run.
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from flow import start_server, stop_server  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from page_timings import copy_database, session_cookie  # noqa: E402
from payroll_pages import timed  # noqa: E402

EMPLOYEE = 500  # the position and identity whose payslips are read, as the benchmark reads them
SITES = {
    "closed_month_payroll-v1.sqlite": ["/api/payroll/runs/review?month=2025-03", "/api/payroll/runs?month=2025-03",
                                       "/api/payroll/health?month=2025-03", "/api/self/payslips"],
    "closed_month_rosters-v1.sqlite": ["/api/attendance/day?date=2024-03-04", "/api/attendance/day?date=2024-03-12",
                                       "/api/attendance/period-close?month=2024-03"],
}


def measure(program, database, targets, wait, restarted):
    """One start: the first and second time of each target, in milliseconds."""
    work, db_path, accounts = copy_database(database, "orvi-first-reads-")
    try:
        if restarted:
            proc, base = start_server(program, db_path)
            if accounts == 0:
                create_first_admin(base)
                accounts = 1
            time.sleep(5)
            stop_server(proc)
        started = time.monotonic()
        proc, base = start_server(program, db_path)
        try:
            if accounts == 0:
                create_first_admin(base)
            # The administrator is the employee too, so that the self-service payslips answer.
            with sqlite3.connect(db_path) as db:
                db.execute("INSERT OR IGNORE INTO auth_account_people(account_id,user_no,person_id)"
                           " SELECT MIN(id),?1,?1 FROM auth_accounts", (EMPLOYEE,))
            cookie = session_cookie(base)
            if wait:
                time.sleep(max(0.0, wait - (time.monotonic() - started)))
            at = (time.monotonic() - started) * 1000
            first = {t: timed(base, cookie, t) for t in targets}
            again = {t: timed(base, cookie, t) for t in targets}
            return at, first, again
        finally:
            stop_server(proc)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--cache", default=os.environ.get("ORVI_BENCH_CACHE")
                        or os.path.join(tempfile.gettempdir(), "orvi_bench_cache"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--wait", type=float, default=0)
    parser.add_argument("--only", default="")
    parser.add_argument("--restarted", action="store_true")
    args = parser.parse_args()
    for name in SITES:
        if not os.path.exists(os.path.join(args.cache, name)):
            sys.exit(f"{name} is missing from {args.cache}: run closed_month_bench first")
    for program in args.programs:
        print(f"== {program} (load {os.getloadavg()[0]:.1f})")
        for name, targets in SITES.items():
            targets = [t for t in targets if args.only in t]
            if not targets:
                continue
            firsts, agains = {t: [] for t in targets}, {t: [] for t in targets}
            for _ in range(args.rounds):
                at, first, again = measure(program, os.path.join(args.cache, name), targets, args.wait,
                                           args.restarted)
                print(f"  {name}: first asked {at:.0f} ms after the start; "
                      + ", ".join(f"{t.split('/api/')[1]} {first[t]:.0f}/{again[t]:.0f}" for t in targets))
                for t in targets:
                    firsts[t].append(first[t])
                    agains[t].append(again[t])
            for t in targets:
                print(f"  {t}: first {min(firsts[t]):.0f}-{max(firsts[t]):.0f} ms (median"
                      f" {statistics.median(firsts[t]):.0f}), again median {statistics.median(agains[t]):.0f} ms")
        print(f"  (load {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
