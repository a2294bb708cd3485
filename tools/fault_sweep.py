#!/usr/bin/env python3
"""Runs the full write-fault sweeps side by side and prints one table of what they covered.

Each sweep test runs as SHARDS processes (a multiple of them for the longest), each visiting
every n-th write point (ORVI_FAULT_SWEEP_SHARD), JOBS processes at a time, longest tests first. A sweep prints one
line per operation and process ("[ write faults ] NAME: P write points, F faults injected,
V violations, T s", or for a sweep of damaged reads "[ damaged reads ] NAME: R read points, ...");
the table adds the processes' faults and violations up per operation, and
every process of one operation must have counted the same points, or a point's number names a
different write in each of them.

Usage: fault_sweep.py TEST_PROGRAM [--jobs N] [--shards N] [--filter GTEST_FILTER] [--logs DIR]
Exits 0 when every process passed and every operation's processes agree on its points.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time

SWEEPS = "*WriteFault*:*WhicheverWriteFails*:DamagedLiveFile.*:DamagedLiveFileCollection.*"
LINE = re.compile(r"^\[ write faults \] (.*): (\d+) write points, (\d+) faults injected, (\d+) violations, ([\d.]+) s$")
# The damaged-read sweeps: their points are page reads of the live database.
READ_LINE = re.compile(r"^\[ damaged reads \] (.*): (\d+) read points, (\d+) faults injected, (\d+) violations, "
                       r"\d+ found damaged, ([\d.]+) s$")
# About how long each test's full sweep takes, against the shortest: the longest start first and
# are shared out among more processes, so that no one process holds the whole run up.
WEIGHT = {"BackupWriteFaults.ARestoreLeavesTheOldDatabaseOrTheRestoredOneWhole": 8,
          "UpgradeMigrations.OpenAndMigrationsSurviveEveryWriteFault": 3,
          "BackupWriteFaults": 2, "PeopleImportWriteFaults": 2, "CollectionWriteFaults": 2}


def weight(test):
    return WEIGHT.get(test, WEIGHT.get(test.split(".")[0], 1))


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


def run_one(program, test, shard, shards, logs):
    env = dict(os.environ, ORVI_FULL_FAULT_SWEEP="1", ORVI_FAULT_SWEEP_SHARD=f"{shard}/{shards}")
    started = time.monotonic()
    done = subprocess.run([program, "--gtest_filter=" + test], env=env, capture_output=True, text=True)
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
    parser.add_argument("--shards", type=int, default=0, help="processes per test (default: jobs)")
    parser.add_argument("--filter", default=SWEEPS)
    parser.add_argument("--logs", default="fault_sweep_logs")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    shards = args.shards or args.jobs
    os.makedirs(args.logs, exist_ok=True)
    tests = list_tests(program, args.filter)
    tests.sort(key=lambda t: -weight(t))
    started = time.monotonic()
    ops = {}  # name -> {"points": set, "faults": n, "violations": n, "seconds": s}
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        runs = [pool.submit(run_one, program, t, i, shards * weight(t), args.logs)
                for t in tests for i in range(shards * weight(t))]
        for done, run in enumerate(concurrent.futures.as_completed(runs), 1):
            test, shard, rc, seconds, stdout, log = run.result()
            print(f"[{done}/{len(runs)}] {test} share {shard}/{shards * weight(test)}: "
                  f"{'passed' if rc == 0 else 'FAILED'}, {seconds:.0f} s", flush=True)
            if rc != 0:
                failed.append(f"{test} share {shard}/{shards * weight(test)} failed ({seconds:.0f} s): {log}")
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
