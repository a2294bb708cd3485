#!/usr/bin/env python3
"""Headless Chromium signs in through the console's login page and loses its session.

Usage: login_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402

USERNAME = "admin"
PASSWORD = "correct-horse-battery"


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


def sign_in(browser, username=None):
    browser.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
    type_into(browser, "login-username", username or USERNAME)
    type_into(browser, "login-password", PASSWORD)
    browser.evaluate("document.getElementById('login-form').requestSubmit(); true")


def open_view_as(browser, base, username, view, params=""):
    """Signs in as username on the login page, then opens the view by its address (the sign-in
    lands on the default view), with the address's query params when given, and waits until its
    section shows."""
    browser.navigate(base + "/")
    sign_in(browser, username)
    # The start sequence opens a view of its own first; a view opened before that would be
    # opened (and read) a second time under the flow's checks.
    browser.wait_for(f"document.getElementById('session-info') &&"
                     f" document.getElementById('session-info').textContent === {json.dumps(username)}"
                     f" && !!document.body.dataset.currentView")
    browser.navigate(base + "/#" + view + ("?" + params if params else ""))
    browser.wait_for(f"(() => {{ const v = document.querySelector('section[data-view=\"{view}\"]');"
                     f" return !!v && !v.hidden; }})()")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()

    browser.navigate(base + "/")
    browser.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
    icon = browser.evaluate("(() => { const l = document.querySelector('link[rel=icon]'); return l ? l.href.slice(0, 22) : ''; })()")
    check("the login page carries its icon, so the browser asks for none the session gate refuses",
          icon == "data:image/png;base64,", icon)
    refused = browser.evaluate("performance.getEntriesByType('resource').filter((e) => e.responseStatus === 401).map((e) => e.name)")
    check("nothing the login page asks for is refused", refused == [], refused)
    sign_in(browser)
    shown = browser.wait_for(
        "(() => { const s = document.getElementById('session-info');"
        " return s && s.textContent !== '驗證登入中…' ? s.textContent : ''; })()")
    check("the console shell shows the account name after signing in", shown == USERNAME, shown)

    # The start sequence writes the opened view into the address; the address is taken after that.
    here = browser.wait_for("document.body.dataset.currentView && location.pathname + location.search + location.hash")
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


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-", flow))
