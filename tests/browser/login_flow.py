#!/usr/bin/env python3
"""Headless Chromium signs in through the console's login page and loses its session.

Usage: login_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devtools import Browser, find_chromium  # noqa: E402

SKIPPED = 77
USERNAME = "admin"
PASSWORD = "correct-horse-battery"


def start_server(program, db_path):
    proc = subprocess.Popen([program, "serve", db_path, "127.0.0.1:0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        at = line.find("http://")
        if at >= 0:
            return proc, line[at:].strip()
    proc.kill()
    raise RuntimeError("the console server did not start")


def stop_server(server):
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def create_first_admin(base):
    body = urllib.parse.urlencode({"purpose": "standalone", "terms": "2026-11-13", "username": USERNAME,
                                   "password": PASSWORD, "email": "admin@example.com"}).encode()
    req = urllib.request.Request(base + "/api/auth/setup", data=body, method="POST", headers={
        "Origin": base, "Content-Type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(req, timeout=20) as res:
        answer = json.loads(res.read())
    if not answer.get("ok"):
        raise RuntimeError(f"first setup refused: {answer}")


def type_into(browser, element_id, text):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).focus()")
    browser.page("Input.insertText", {"text": text})


def sign_in(browser):
    browser.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
    type_into(browser, "login-username", USERNAME)
    type_into(browser, "login-password", PASSWORD)
    browser.evaluate("document.getElementById('login-form').requestSubmit(); true")


def main():
    program = sys.argv[1]
    chromium = find_chromium()
    if not chromium:
        print("chromium is not installed; skipped")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="orvi-browser-")
    db_path = os.path.join(work, "agent.sqlite")
    server, base = start_server(program, db_path)
    browser = None
    checks = []

    def check(name, ok, detail=""):
        checks.append((name, ok))
        print(("PASS " if ok else "FAIL ") + name + ("" if ok else f": {detail}"))

    try:
        create_first_admin(base)
        browser = Browser(chromium)

        browser.navigate(base + "/")
        sign_in(browser)
        shown = browser.wait_for(
            "(() => { const s = document.getElementById('session-info');"
            " return s && s.textContent !== '驗證登入中…' ? s.textContent : ''; })()")
        check("the console shell shows the account name after signing in", shown == USERNAME, shown)

        here = browser.evaluate("location.pathname + location.search + location.hash")
        with sqlite3.connect(db_path) as db:
            db.execute("UPDATE auth_sessions SET expires_at=0")
        # Not awaited: the refusal moves the page away, which would end an evaluation still waiting.
        browser.evaluate("apiFetch('/api/auth/me').catch(() => {}); true")
        landed = browser.wait_for("location.pathname === '/login' ? location.search : ''")
        expected = "?return=" + urllib.parse.quote(here, safe="")
        check("an expired session sends the page to the login page with its address", landed == expected,
              f"{landed} instead of {expected}")

        sign_in(browser)
        back = browser.wait_for("location.pathname === '/' ? location.pathname + location.search + location.hash : ''")
        name = browser.wait_for(
            "(() => { const s = document.getElementById('session-info');"
            " return s && s.textContent !== '驗證登入中…' ? s.textContent : ''; })()")
        check("signing in again returns to the same view", back == here and name == USERNAME, f"{back} {name}")
    except Exception as e:  # noqa: BLE001 - any failure of the run is a failed check
        check("the browser run completed", False, repr(e))
    finally:
        if browser:
            browser.close()
        stop_server(server)
        shutil.rmtree(work, ignore_errors=True)

    failed = sum(1 for _, ok in checks if not ok)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
