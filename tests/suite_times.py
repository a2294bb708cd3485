#!/usr/bin/env python3
"""Measures how long each suite of the test program takes and writes tests/suite_times.txt, the
times the chunker packs the suites by. Run in a built sanitizer folder, with the machine about as
busy as a test run makes it:  python3 tests/suite_times.py build/asan [jobs]
"""
import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys
import tempfile
from collections import defaultdict

build = pathlib.Path(sys.argv[1]).resolve()
jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 8
listing = json.loads(subprocess.check_output(["ctest", "--show-only=json-v1"], cwd=build))
entries = []
for test in listing["tests"]:
    command = test.get("command") or []
    if not command or pathlib.Path(command[0]).name != "orvi_tests":
        continue
    env = dict(os.environ)
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            env.update(kv.split("=", 1) for kv in prop["value"])
    entries.append((command, env))

with tempfile.TemporaryDirectory() as out:
    def run(index_entry):
        index, (command, env) = index_entry
        report = pathlib.Path(out) / f"{index}.json"
        subprocess.run(command + [f"--gtest_output=json:{report}"], cwd=build, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return json.loads(report.read_text()) if report.exists() else {"testsuites": []}

    ms = defaultdict(int)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for report in pool.map(run, enumerate(entries)):
            for suite in report["testsuites"]:
                for test in suite["testsuite"]:
                    ms[suite["name"]] += round(float(test["time"].rstrip("s")) * 1000)

target = pathlib.Path(__file__).with_name("suite_times.txt")
with open(target, "w") as f:
    f.write("# Milliseconds each suite of the test program took, written by tests/suite_times.py.\n")
    for name in sorted(ms):
        f.write(f"{name} {ms[name]}\n")
print(f"{len(ms)} suites written to {target}")
