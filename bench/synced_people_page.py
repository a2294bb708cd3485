#!/usr/bin/env python3
"""The people page of a large synced site as a release `serve` answers it: its two reads (the page
of people, then the sync state of those 100 people), first after a start, again, in every order,
after a person is saved and after a card machine's write is recorded, and by four clerks at once,
with the server's resident size.

  python3 bench/synced_people_page.py <orvi-access> <database> [--rounds N] [--at-once N] [--answers DIR]

The database is `people_list_bench`'s synced site ($ORVI_BENCH_CACHE/people_page_synced-v1.sqlite:
run `build/release/people_list_bench --benchmark_filter=SyncPassEverybodySynced` once to make it).
Each round serves a fresh copy from a fresh start. With --answers, the bodies of the first round
are written there, one file a read, so that two builds' answers can be compared byte for byte.
"""
import argparse
import json
import os
import shutil
import sqlite3
import statistics
import sys
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from flow import start_server, stop_server  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from page_timings import copy_database, session_cookie  # noqa: E402

SORTS = ("name", "department", "title", "alias", "group", "emp_id", "card", "access", "start", "lift", "")
SAVED = 8  # the person saved through the console
WRITTEN = 9  # the person whose write a card machine verifies again
# A verified write of the person's record as it stands, on the first card machine: what the apply
# worker records after a read-back that matched.
MACHINE_WRITE = ("INSERT INTO device_upload_attempts(device_key,user_no,person_id,preview_token,allowed,door_bits,state,"
                 "operation,started_at,finished_at,fingerprint) SELECT device_key,user_no,person_id,preview_token,"
                 "allowed,door_bits,'verified','write',datetime('now'),datetime('now'),fingerprint "
                 "FROM device_upload_attempts WHERE user_no=?1 ORDER BY id DESC LIMIT 1")


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Clerk:
    """One signed-in console: the page's reads, timed."""

    def __init__(self, base):
        self.base = base
        name, value = session_cookie(base)
        self.headers = {"Cookie": f"{name}={value}"}

    def get(self, path, params):
        url = self.base + path + "?" + urllib.parse.urlencode(params)
        started = time.monotonic()
        with urllib.request.urlopen(urllib.request.Request(url, headers=self.headers), timeout=300) as res:
            body = res.read()
        return (time.monotonic() - started) * 1000, body

    def post(self, path, fields):
        with urllib.request.urlopen(urllib.request.Request(self.base + "/api/auth/me", headers=self.headers),
                                    timeout=60) as res:
            csrf = json.load(res)["csrf"]
        req = urllib.request.Request(self.base + path, data=urllib.parse.urlencode(fields).encode(), method="POST",
                                     headers=dict(self.headers, **{"X-CSRF-Token": csrf, "Origin": self.base,
                                                                   "Content-Type": "application/x-www-form-urlencoded"}))
        with urllib.request.urlopen(req, timeout=300) as res:
            return json.load(res)

    def page(self, sort, desc=False):
        """The people page's two reads: (page ms, sync ms, page body, sync body)."""
        params = {"page": "1", "employment": "all", "access": "all"}
        if sort:
            params["sort"] = sort
        if desc:
            params["desc"] = "1"
        page_ms, page = self.get("/api/users/page", params)
        users = ",".join(str(u["user_no"]) for u in json.loads(page)["users"])
        sync_ms, sync = self.get("/api/sync", {"users": users})
        return page_ms, sync_ms, page, sync


def one_round(program, database, at_once, answers):
    work, db_path, accounts = copy_database(database, "orvi-synced-people-")
    server = None
    times = {}
    try:
        server, base = start_server(program, db_path)
        if accounts == 0:
            create_first_admin(base)
        clerk = Clerk(base)

        def read(step, sort, desc=False):
            page_ms, sync_ms, page, sync = clerk.page(sort, desc)
            times[step] = (page_ms, sync_ms)
            if answers:
                for what, body in (("page", page), ("sync", sync)):
                    with open(os.path.join(answers, f"{step}.{what}.json"), "wb") as f:
                        f.write(body)

        read("reminder first", "reminder")
        read("reminder again", "reminder")
        read("reminder desc", "reminder", True)
        for sort in SORTS:
            read(f"sort {sort or 'position'}", sort)
        read("name desc", "name", True)
        saved = clerk.post("/api/user/save", {"user_no": str(SAVED), "name": "張志明", "access_mode": "1",
                                              "zone": "0", "group_id": "1"})
        if not saved.get("ok"):
            raise RuntimeError(f"the person save was refused: {saved}")
        read("reminder after a person save", "reminder")
        read("name after a person save", "name")
        with sqlite3.connect(db_path, timeout=30) as db:
            db.execute(MACHINE_WRITE, (WRITTEN,))
        read("reminder after a machine write", "reminder")
        read("name after a machine write", "name")

        # Four clerks at once, each signed in, each in another order, after a change.
        with sqlite3.connect(db_path, timeout=30) as db:
            db.execute(MACHINE_WRITE, (WRITTEN,))
        with open(f"/proc/{server.pid}/clear_refs", "w") as f:
            f.write("5")  # the high-water mark from here
        before = status_kib(server.pid, "VmRSS")
        clerks = [Clerk(base) for _ in range(at_once)]
        spans, failures = [], []

        def work_of(n):
            try:
                for sort in ("reminder", SORTS[n % len(SORTS)]):
                    page_ms, sync_ms, _, _ = clerks[n].page(sort)
                    spans.append((page_ms, sync_ms))
            except Exception as e:  # noqa: BLE001 - shown below
                failures.append(repr(e))

        threads = [threading.Thread(target=work_of, args=(n,)) for n in range(at_once)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        peak = status_kib(server.pid, "VmHWM")
        times[f"{at_once} at once"] = (max((p for p, _ in spans), default=0), max((q for _, q in spans), default=0))
        memory = (before / 1024, peak / 1024, failures)
    finally:
        if server is not None:
            stop_server(server)
        shutil.rmtree(work, ignore_errors=True)
    return times, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("database")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--at-once", type=int, default=4)
    parser.add_argument("--answers")
    args = parser.parse_args()
    if args.answers:
        os.makedirs(args.answers, exist_ok=True)
    rounds = []
    for n in range(args.rounds):
        print(f"-- round {n + 1}, load {os.getloadavg()[0]:.1f}")
        times, (before, peak, failures) = one_round(args.program, args.database, args.at_once,
                                                    args.answers if n == 0 else None)
        for step, (page_ms, sync_ms) in times.items():
            print(f"  {step:34} page {page_ms:7.0f} ms   sync {sync_ms:7.0f} ms")
        print(f"  resident {before:.0f} MiB before the clerks at once, peak {peak:.0f} MiB"
              + (f", {len(failures)} failed: {failures[0]}" if failures else ""))
        rounds.append((times, peak))
    print("-- over the rounds: slowest read of each step (min-max, median)")
    for step in rounds[0][0]:
        worst = sorted(max(r[0][step]) for r in rounds)
        print(f"  {step:34} {worst[0]:.0f}-{worst[-1]:.0f} ms ({statistics.median(worst):.0f})")
    peaks = sorted(r[1] for r in rounds)
    print(f"  peak resident {peaks[0]:.0f}-{peaks[-1]:.0f} MiB")


if __name__ == "__main__":
    main()
