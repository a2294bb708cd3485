#!/usr/bin/env python3
"""Whether two builds answer the same bytes: each program serves its own copy of one database,
the first administrator signs in, and every path is asked once without compression; the bodies
are compared byte for byte with their status codes, each shown with its size and SHA-256, and
where two differ, the bytes around their first difference.

  python3 bench/same_answers.py <orvi-access A> <orvi-access B> <database> <path> [<path> ...]
                                [--month-check-cases]

With --month-check-cases the database's copy is given, before either program serves it, what the
month check of March 2024 lists besides the days' own records: pending corrections, overtime and
leave (one from February into March, one bound to a person who is not the position's current one),
punches received after a close, and acknowledgements, some of which still match the day they were
given for and some of which no longer do (their fingerprints read from program A's own answer on a
copy made for it).
"""
import argparse
import hashlib
import json
import os
import shutil
import sqlite3
import sys
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from flow import start_server, stop_server  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from page_timings import copy_database, session_cookie  # noqa: E402

CHECK_PATH = "/api/attendance/month-exceptions?month=2024-03"
CASES = [
    "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by)"
    " SELECT user_no,'2024-03-'||printf('%02d',1+user_no%28),'2024-03-'||printf('%02d',1+user_no%28),'18:00',"
    " CASE WHEN user_no%2=0 THEN 'out' ELSE 'in' END,'忘記打卡',1 FROM users WHERE user_no%37=0",
    "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by)"
    " SELECT user_no,'2024-03-'||printf('%02d',1+user_no%28),'18:00','20:00','趕工',1 FROM users WHERE user_no%41=0",
    "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by)"
    " SELECT user_no,'2024-02-28','2024-03-02','other','家事',1 FROM users WHERE user_no%43=0",
    "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by)"
    " SELECT user_no,'2024-03-29','2024-04-02','sick','看病',1 FROM users WHERE user_no%47=0",
    "UPDATE attendance_corrections SET person_id=-1 WHERE user_no%74=0",
    "INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time)"
    " SELECT '2024-03',user_no,'2024-03-15',t.v FROM users, (SELECT '07:01' v UNION ALL SELECT '12:30'"
    " UNION ALL SELECT '19:45') t WHERE user_no%53=0",
    "INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time) VALUES('2024-03',NULL,'2024-03-20','09:00')",
]


def fetch(base, cookie, path):
    """The status line's code and the body, a refusal's too."""
    req = urllib.request.Request(base + path, headers={"Cookie": f"{cookie[0]}={cookie[1]}"})
    try:
        with urllib.request.urlopen(req, timeout=600) as res:
            return f"{res.status} ".encode() + res.read()
    except urllib.error.HTTPError as e:
        return f"{e.code} ".encode() + e.read()


def served(program, db_path, accounts, work):
    """The program serving db_path, with the first administrator in place."""
    server, base = start_server(program, db_path)
    if accounts == 0:
        create_first_admin(base)
    return server, base


def add_month_check_cases(program, database, db_path):
    """The cases, and acknowledgements of every 9th ackable record of A's answer: every other one
    with the record's own fingerprint, the rest with one the day no longer has."""
    with sqlite3.connect(db_path) as db:
        for sql in CASES:
            db.execute(sql)
    work, prep_path, accounts = copy_database(db_path, "orvi-same-answers-prep-")
    try:
        server, base = served(program, prep_path, accounts, work)
        try:
            answer = json.loads(fetch(base, session_cookie(base), CHECK_PATH).split(b" ", 1)[1])
        finally:
            stop_server(server)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    ackable = [i for i in answer["items"] if i["ackable"]]
    with sqlite3.connect(db_path) as db:
        for n, item in enumerate(ackable[::9]):
            fingerprint = item["fingerprint"] if n % 2 == 0 else "0000000000000000"
            db.execute("INSERT OR REPLACE INTO attendance_exception_acks(person_id,work_date,kind,fingerprint,reason,"
                       "acked_by,acked_at) VALUES(?,?,?,?,?,1,'2024-04-01 09:00:00')",
                       (item["person_id"], item["date"], item["kind"], fingerprint, "已查明"))
    print(f"month check cases: {len(ackable[::9])} acknowledgements over {len(answer['items'])} records")


def answers(program, db_path, paths):
    work, copy_path, accounts = copy_database(db_path, "orvi-same-answers-")
    try:
        server, base = served(program, copy_path, accounts, work)
        try:
            cookie = session_cookie(base)
            return [fetch(base, cookie, p) for p in paths]
        finally:
            stop_server(server)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("database")
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--month-check-cases", action="store_true")
    args = parser.parse_args()
    work, db_path, _ = copy_database(args.database, "orvi-same-answers-base-")
    try:
        if args.month_check_cases:
            add_month_check_cases(args.first, args.database, db_path)
        first = answers(args.first, db_path, args.paths)
        second = answers(args.second, db_path, args.paths)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    differ = 0
    for path, a, b in zip(args.paths, first, second):
        same = a == b
        differ += not same
        print(f"{'same' if same else 'DIFFERENT'}  {len(a):>10} {hashlib.sha256(a).hexdigest()[:16]}"
              + ("" if same else f"  /  {len(b):>10} {hashlib.sha256(b).hexdigest()[:16]}") + f"  {path}")
        if not same:
            at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            print(f"        first at byte {at}:\n        {a[max(0, at - 60):at + 60]!r}\n        {b[max(0, at - 60):at + 60]!r}")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
