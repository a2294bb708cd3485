#!/usr/bin/env python3
"""Whether two builds answer the same: each program serves a copy of the same database (the first
administrator signed in) and is asked the same reads in turn, and each answer is compared byte for
byte with the first program's.

  python3 bench/same_answers.py <older orvi-access> <newer orvi-access> <database> <path> [<path> ...]

A path is a console read with its query, such as "/api/lifts" or "/api/users/page?sort=reminder".
It prints each path with its size and whether the answers are the same, and where they first differ
when not; it ends with a failure status when any answer differs.
"""
import os
import shutil
import sys
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from flow import start_server, stop_server  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from page_timings import copy_database, session_cookie  # noqa: E402


def answers(program, database, paths):
    work, db_path, accounts = copy_database(database, "orvi-same-answers-")
    server = None
    try:
        server, base = start_server(program, db_path)
        if accounts == 0:
            create_first_admin(base)
        name, value = session_cookie(base)
        out = []
        for path in paths:
            req = urllib.request.Request(base + path, headers={"Cookie": f"{name}={value}"})
            try:
                with urllib.request.urlopen(req, timeout=600) as res:
                    out.append(res.read())
            except urllib.error.HTTPError as e:
                out.append(f"HTTP {e.code} ".encode() + e.read())
        return out
    finally:
        if server is not None:
            stop_server(server)
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    older, newer, database, paths = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    before, after = answers(older, database, paths), answers(newer, database, paths)
    differ = 0
    for path, a, b in zip(paths, before, after):
        if a == b:
            print(f"same    {len(a):>10} bytes  {path}")
            continue
        differ += 1
        at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        print(f"DIFFER  {len(a):>10} / {len(b)} bytes, first at byte {at}  {path}")
        print(f"        {a[max(0, at - 60):at + 60]!r}\n        {b[max(0, at - 60):at + 60]!r}")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
