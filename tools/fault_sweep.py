#!/usr/bin/env python3
"""Runs the full write-fault sweeps side by side and prints one table of what they covered.

Each sweep test runs as processes of about a minute's work each (its measured cost over
--share-seconds), each visiting every n-th write point (ORVI_FAULT_SWEEP_SHARD), JOBS processes at
a time, the heaviest tests' shares first, so that the light ones fill the cores at the end. The
program is copied first and the copy run, so that a rebuild while the sweep runs cannot change it
under the later shares. A sweep prints one line per operation and process ("[ write faults ] NAME: P write points, F faults injected,
V violations, T s", or for a sweep of damaged reads "[ damaged reads ] NAME: R read points, ...");
the table adds the processes' faults and violations up per operation, and
every process of one operation must have counted the same points, or a point's number names a
different write in each of them.

Usage: fault_sweep.py TEST_PROGRAM [--jobs N] [--share-seconds S] [--shards N] [--filter GTEST_FILTER]
                      [--logs DIR] [--count-only]
--count-only runs each test once, only counting its points (ORVI_FAULT_SWEEP_COUNT): run it a few
times to see that every run counts the same.
Exits 0 when every process passed and every operation's processes agree on its points.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import time

SWEEPS = "*WriteFault*:*WhicheverWriteFails*:DamagedLiveFile.*:DamagedLiveFileCollection.*"
LINE = re.compile(r"^\[ write faults \] (.*): (\d+) write points, (\d+) faults injected, (\d+) violations, ([\d.]+) s$")
# The damaged-read sweeps: their points are page reads of the live database.
READ_LINE = re.compile(r"^\[ damaged reads \] (.*): (\d+) read points, (\d+) faults injected, (\d+) violations, "
                       r"\d+ found damaged, ([\d.]+) s$")
# About how many seconds of one core each test's full sweep takes (measured under the address
# sanitizer; a test not named here counts as one share's worth). Each test is shared out among
# processes of about --share-seconds each, and the heaviest start first, so that the shares of the
# light tests fill the cores at the end and no one process holds the whole run up.
COST = {"BackupWriteFaults.ARestoreLeavesTheOldDatabaseOrTheRestoredOneWhole": 3500,
        "DamagedFileWriteFaults.TheConsoleWayBackLeavesTheDamagedFileMarkedOrTheRestoredOneWhole": 2500,
        "UpgradeMigrations.OpenAndMigrationsSurviveEveryWriteFault": 3300,
        "PeopleImportWriteFaults.AnImportIsWholeOrAbsentAndItsBackupsAreWhole": 730,
        "CollectionWriteFaults.EveryRemovedEventIsStoredExactlyOnceWhicheverWriteFails": 470,
        "BackupWriteFaults.TheDailyBackupIsAWholePointOrNone": 460,
        "BackupWriteFaults.ABackupIsAWholePointOrNone": 340,
        "CloseWriteFaults.CloseAndReopenAreWholeOrAbsent": 80}


def cost(test, share_seconds):
    return COST.get(test, share_seconds)


def list_tests(program, pattern):
    out = subprocess.run([program, "--gtest_list_tests", "--gtest_filter=" + pattern], check=True,
                         capture_output=True, text=True).stdout
    tests, suite = [], None
    for line in out.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = line.strip()
        else:
            tests.append(suite + line.strip().split()[0])
    return tests


def run_one(program, test, shard, shards, logs, count_only):
    env = dict(os.environ, ORVI_FULL_FAULT_SWEEP="1", ORVI_FAULT_SWEEP_SHARD=f"{shard}/{shards}")
    if count_only:
        env["ORVI_FAULT_SWEEP_COUNT"] = "1"
    started = time.monotonic()
    done = subprocess.run([program, "--gtest_filter=" + test], env=env, capture_output=True, text=True,
                          errors="replace")
    seconds = time.monotonic() - started
    log = os.path.join(logs, f"{test}.{shard}.log")
    with open(log, "w", encoding="utf-8") as f:
        f.write(done.stdout)
        f.write(done.stderr)
    return test, shard, done.returncode, seconds, done.stdout, log


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--share-seconds", type=float, default=60,
                        help="about how long one process runs, at one core (default 60)")
    parser.add_argument("--shards", type=int, default=0, help="this many processes for every test instead")
    parser.add_argument("--filter", default=SWEEPS)
    parser.add_argument("--logs", default="fault_sweep_logs")
    parser.add_argument("--count-only", action="store_true", help="one process a test, only counting points")
    args = parser.parse_args()
    original = os.path.abspath(args.program)
    # Beside the original, as the tests find the programs they start beside the test program.
    program = os.path.join(os.path.dirname(original), f".{os.path.basename(original)}.sweep-{os.getpid()}")
    shutil.copy2(original, program)
    try:
        return sweep(args, program)
    finally:
        os.remove(program)


def sweep(args, program):
    os.makedirs(args.logs, exist_ok=True)
    tests = list_tests(program, args.filter)
    tests.sort(key=lambda t: -cost(t, args.share_seconds))
    share_count = {t: 1 if args.count_only else args.shards or max(1, round(cost(t, args.share_seconds) / args.share_seconds))
                   for t in tests}
    started = time.monotonic()
    ops = {}  # name -> {"points": set, "faults": n, "violations": n, "seconds": s}
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        # Every share of the heaviest tests before any of the lighter ones: the pool starts them in
        # this order, so the short ones fill the cores at the end.
        runs = [pool.submit(run_one, program, t, i, share_count[t], args.logs, args.count_only)
                for t in tests for i in range(share_count[t])]
        for done, run in enumerate(concurrent.futures.as_completed(runs), 1):
            test, shard, rc, seconds, stdout, log = run.result()
            print(f"[{done}/{len(runs)}] {test} share {shard}/{share_count[test]}: "
                  f"{'passed' if rc == 0 else 'FAILED'}, {seconds:.0f} s", flush=True)
            if rc != 0:
                failed.append(f"{test} share {shard}/{share_count[test]} failed ({seconds:.0f} s): {log}")
            for line in stdout.splitlines():
                m = LINE.match(line.strip())
                read = READ_LINE.match(line.strip()) if not m else None
                if not m and not read:
                    continue
                m = m or read
                name = m.group(1) + (" (damaged reads)" if read else "")
                op = ops.setdefault(name, {"points": set(), "faults": 0, "violations": 0, "seconds": 0.0})
                op["points"].add(int(m.group(2)))
                op["faults"] += int(m.group(3))
                op["violations"] += int(m.group(4))
                op["seconds"] += float(m.group(5))
    wall = time.monotonic() - started
    width = max([len(n) for n in ops] + [9])
    print(f"\n{'operation':<{width}}  points  faults  violations  process s")
    disagree = []
    for name in sorted(ops):
        op = ops[name]
        points = "/".join(str(p) for p in sorted(op["points"]))
        if len(op["points"]) != 1:
            disagree.append(f"{name}: the processes counted different points: {points}")
        print(f"{name:<{width}}  {points:>6}  {op['faults']:>6}  {op['violations']:>10}  {op['seconds']:>9.0f}")
    total_faults = sum(op["faults"] for op in ops.values())
    total_violations = sum(op["violations"] for op in ops.values())
    print(f"{'all':<{width}}  {'':>6}  {total_faults:>6}  {total_violations:>10}")
    print(f"\n{len(tests)} tests in {len(runs)} processes, {args.jobs} at a time: {wall:.0f} s")
    for line in disagree + failed:
        print(line)
    return 1 if disagree or failed or total_violations else 0


if __name__ == "__main__":
    sys.exit(main())
