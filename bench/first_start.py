#!/usr/bin/env python3
"""The first start of a release `serve` on a large site's file: when the port answers, when the
first administrator is let in, when an event of a card machine is collected, how long console
answers take while the access log's keys of the older events are filled in the background, when
that fill ends, and an access-log page of the whole year after it.

  python3 bench/first_start.py <orvi-access> <database> --sim <orvi-sim> [--older] [--watch S]

The server's writes to the disk until the fill ends are shown where the system tells them. The
database is copied first (its copy taken as backed up today, as bench/page_timings.py does)
and the copy removed at the end. With --older, what the access log keeps beside the events is
dropped from the copy first (its tables, triggers and indexes of every form), as a file of a
release before them has it. A card machine is the simulator on a loopback port with events
queued before the start. --watch bounds how long the fill is followed (seconds, default 900).
Several programs can be given (an older build first); each gets a fresh copy.
"""
import argparse
import datetime
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from flow import start_simulator, stop_server  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from page_timings import copy_database, session_cookie  # noqa: E402

# What the access log has kept beside the events, of every form (tables drop their indexes and
# the triggers on them; the triggers on the events are named).
KEPT_TABLES = ["access_log_groups", "access_log_holders", "access_log_keys", "access_log_holder_keys",
               "access_log_fill", "access_log_fill_runs",
               "access_event_groups", "access_event_people", "access_event_card_holders", "access_event_cards"]
KEPT_TRIGGERS = ["access_log_keys_insert", "access_log_keys_update", "access_log_keys_delete",
                 "access_event_groups_insert", "access_event_groups_update", "access_event_groups_delete",
                 "access_event_people_insert", "access_event_people_update", "access_event_card_holders_insert",
                 "access_event_card_holders_update", "access_event_cards_insert", "access_event_cards_update"]
KEPT_INDEXES = ["access_events_by_name", "access_events_positionless", "access_events_live",
                "access_events_unowned_card", "access_events_card", "access_events_by_door", "access_events_by_position"]
EVENTS = 20  # queued in the simulator before the start


def strip_kept(db_path):
    with sqlite3.connect(db_path) as db:
        for name in KEPT_TRIGGERS:
            db.execute(f"DROP TRIGGER IF EXISTS {name}")
        for name in KEPT_INDEXES:
            db.execute(f"DROP INDEX IF EXISTS {name}")
        for name in KEPT_TABLES:
            db.execute(f"DROP TABLE IF EXISTS {name}")
    with sqlite3.connect(db_path) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")


def add_machine(db_path, endpoint):
    key = endpoint + "@1"
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES(?,?,1,'測試機','測試門','一樓','in')", (key, endpoint))
    return key


def fill_state(db_path):
    """(events in, events to put in, whether the fill is complete) of the access log's fill, or None
    when the file has no fill."""
    try:
        with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=30) as db:
            row = db.execute("SELECT done,fill_end,done>=fill_end AND holders_end IS NOT NULL"
                             " AND merged_holder>holders_end FROM access_log_fill WHERE id=1").fetchone()
            return row
    except sqlite3.OperationalError:
        return None


def collected(db_path, key):
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=30) as db:
        return db.execute("SELECT COUNT(*) FROM access_events WHERE source_device=?", (key,)).fetchone()[0]


def written_mib(pid):
    """What the process has written to the disk so far, where the system tells it (Linux)."""
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith("write_bytes:"):
                    return int(line.split()[1]) / 1048576
    except OSError:
        pass
    return None


def timed(base, cookie, path):
    req = urllib.request.Request(base + path, headers={"Cookie": f"{cookie[0]}={cookie[1]}"})
    started = time.monotonic()
    with urllib.request.urlopen(req, timeout=300) as res:
        res.read()
    return (time.monotonic() - started) * 1000


def start_serve(program, db_path, started):
    """The server's process, its address and when it said so (seconds after `started`)."""
    proc = subprocess.Popen([program, "serve", db_path, "127.0.0.1:0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        at = line.find("http://")
        if at >= 0:
            return proc, line[at:].strip(), time.monotonic() - started
    proc.kill()
    raise RuntimeError("the console server did not start")


def measure(program, database, sim_program, older, watch):
    work, db_path, accounts = copy_database(database, "orvi-first-start-")
    sim = None
    proc = None
    try:
        if older:
            strip_kept(db_path)
        sim, endpoint = start_simulator(sim_program, "1", stdin_events=True)
        for i in range(EVENTS):
            sim.stdin.write(f"event 1 11 {70001 + i} {1 + i}\n")
        sim.stdin.flush()
        key = add_machine(db_path, endpoint)
        started = time.monotonic()
        proc, base, bound = start_serve(program, db_path, started)
        print(f"  port bound        {bound:8.1f} s", flush=True)
        if accounts == 0:
            create_first_admin(base)
        cookie = session_cookie(base)
        print(f"  signed in         {time.monotonic() - started:8.1f} s", flush=True)
        got = None
        while got is None and time.monotonic() - started < watch:
            if collected(db_path, key) > 0:
                got = time.monotonic() - started
            else:
                time.sleep(0.2)
        print(f"  first event in    {got:8.1f} s" if got is not None else "  no event collected", flush=True)
        today = datetime.date.today().isoformat()
        paths = ["/api/overview", "/api/users/page?page=1", "/api/devices/overview",
                 f"/api/access/log?from={today}&to={today}&sort=asc&order=seq&page=1000000"]
        during = {p: [] for p in paths}
        fill_end = None
        filled = None
        state = fill_state(db_path)
        while state is not None and time.monotonic() - started < watch:
            for p in paths:
                during[p].append(timed(base, cookie, p))
            state = fill_state(db_path)
            if state is not None and filled is None and state[0] >= state[1]:
                filled = time.monotonic() - started
            if state is not None and state[2]:
                fill_end = time.monotonic() - started
                break
            time.sleep(0.5)
        if state is None:
            print("  no fill: what the log keeps was made at the start", flush=True)
        elif fill_end is None:
            print(f"  fill at {state[0]} of {state[1]} events when the watch ended", flush=True)
        else:
            written = written_mib(proc.pid)
            print(f"  events all in     {filled:8.1f} s", flush=True)
            print(f"  fill done         {fill_end:8.1f} s"
                  + (f", {written:.0f} MiB written by the server" if written is not None else ""), flush=True)
        for p, times in during.items():
            if times:
                print(f"  during the fill   {p}: {len(times)} answers, median {statistics.median(times):.0f} ms,"
                      f" slowest {max(times):.0f} ms", flush=True)
        year = "/api/access/log?from=2026-01-01&to=2026-12-28&sort=asc&order=seq&page=40002"
        print(f"  after             {year}: {timed(base, cookie, year):.0f} ms", flush=True)
    finally:
        if proc:
            stop_server(proc)
        if sim:
            sim.kill()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--sim", required=True)
    parser.add_argument("--older", action="store_true")
    parser.add_argument("--watch", type=float, default=900)
    args = parser.parse_args()
    database = args.programs[-1]
    for program in args.programs[:-1]:
        print(program, flush=True)
        measure(program, database, args.sim, args.older, args.watch)


if __name__ == "__main__":
    main()
