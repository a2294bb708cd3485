#!/usr/bin/env python3
"""The console's long lists as a person meets them: a release `serve` on a copy of a benchmark's
database, headless Chromium signed in as the first administrator, each page opened in a fresh
browser context and then worked through a few steps (a sort, the next page, a search); for the
opening and for each step, when its list was drawn (from the navigation's start, or from the
step's click) and the long tasks meanwhile (the page's main thread busy for more than 50 ms).

  python3 bench/list_pages.py <orvi-access> [<orvi-access> ...] --staff <database> [--month <database>]
                              [--rounds N] [--slowdown N] [--only TEXT]

--staff is staff_pages_bench's file (65,535 people: 人員薪資, 週班表, 申請與審核), --month a month check
benchmark file (1,000 staff: 月度核對, whose March 2024 is picked in the page). Several programs
(an older build first) are measured one after the other; with --only, only the pages whose
address holds TEXT. The database is copied first and the
copy removed at the end.
"""
import argparse
import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from devtools import Browser, Chromium, find_chromium  # noqa: E402
from flow import start_server, stop_server  # noqa: E402
from login_flow import USERNAME, create_first_admin  # noqa: E402
from page_timings import IN_FLIGHT, copy_database, session_cookie  # noqa: E402

# A page's steps: (what is done, JavaScript that does it, and for the opening JavaScript true once
# its list is drawn, for a step the selector of the list's rows: the step's list is drawn once its
# first row is another element than before the step).
MARK_FIRST_ROW = "(() => { const r = document.querySelector(%s); if (r) r.__orviBefore = true; return true; })()"
STAFF_PAGES = {
    "payroll/profiles": [
        ("open", None, "document.querySelectorAll('#pp-body tr[data-pp-user]').length > 0"),
        ("sort by pay", "document.querySelector('[data-pp-sort=wage]').click()", "#pp-body tr[data-pp-user]"),
        ("next page", "document.getElementById('pp-next').click()", "#pp-body tr[data-pp-user]"),
        ("search", "(() => { const s = document.getElementById('pp-search'); s.value = '陳志';"
         " s.dispatchEvent(new Event('input')); })()", "#pp-body tr[data-pp-user]"),
        ("recurring items", "document.querySelector('[data-pp-tab=recurring]').click()", "#rc-body tr"),
        ("add dialog", "document.getElementById('rc-add-open').click()", "#rc-person option"),
    ],
    "attendance/rosters": [
        ("open", None, "document.querySelectorAll('#assign-list tr').length > 0 &&"
         " document.querySelectorAll('#assign-people input[type=checkbox]').length > 0"),
        ("sort by person", "document.querySelector('#assign-head [data-sort=name]').click()", "#assign-list tr[data-assignment]"),
        ("next page", "document.getElementById('assign-next').click()", "#assign-list tr[data-assignment]"),
        ("people search", "(() => { const s = document.getElementById('assign-search'); s.value = '林';"
         " s.dispatchEvent(new Event('input')); })()", "#assign-people label"),
    ],
    "attendance/requests": [
        ("open", None, "document.querySelectorAll('#rq-ot-body tr[data-id]').length > 0 &&"
         " document.querySelectorAll('#rq-fix-body tr[data-id]').length > 0 &&"
         " document.querySelectorAll('#rq-leave-body tr[data-id]').length > 0 && RQ.people.length > 0"),
        ("person typed", "(() => { const s = document.getElementById('rq-user'); s.value = '陳';"
         " s.dispatchEvent(new Event('input')); })()", "#rq-people option"),
    ],
}
MONTH_PAGES = {
    "attendance/month-check": [
        ("open", None, "!!document.querySelector('#mc-body tr')"),
        ("March 2024", "(() => { document.getElementById('mc-month').value = '2024-03';"
         " document.getElementById('mc-go').click(); })()", "#mc-body tr[data-kind]"),
        ("sort by person", "document.querySelector('#mc-head [data-sort=person]').click()", "#mc-body tr[data-kind]"),
        ("next page", "document.getElementById('mc-next').click()", "#mc-body tr[data-kind]"),
    ],
}


def changed(selector):
    """True once the list's first row is another element than the one marked before the step."""
    return f"(() => {{ const r = document.querySelector({json.dumps(selector)}); return !!r && !r.__orviBefore; }})()"


def step_in_page(action, ready):
    """Does the step in the page and waits there, polling every few milliseconds, until its list
    is drawn: the milliseconds it took, from the click; null when it is not drawn within a minute
    (an older page that does not redraw its list for the step)."""
    return (f"new Promise((resolve) => {{ const started = performance.now(); {action};"
            f" const look = () => {{ if ({ready}) resolve(performance.now() - started);"
            f" else if (performance.now() - started > 60000) resolve(null); else setTimeout(look, 5); }};"
            f" look(); }})")


def run_page(chromium, base, view, steps, slowdown):
    browser = Browser(chromium, own_context=True)
    out = []
    try:
        name, value = session_cookie(base)
        browser.call("Storage.setCookies", {"cookies": [{"name": name, "value": value, "url": base + "/"}],
                                            "browserContextId": browser.context})
        browser.page("Page.addScriptToEvaluateOnNewDocument", {"source": IN_FLIGHT})
        if slowdown > 1:
            browser.page("Emulation.setCPUThrottlingRate", {"rate": slowdown})
        browser.navigate(base + "/#" + view)
        browser.wait_for(f"document.getElementById('session-info') &&"
                         f" document.getElementById('session-info').textContent === {json.dumps(USERNAME)}", timeout=120)
        for what, action, ready in steps:
            seen = browser.evaluate("window.__orviLongTasks.length")
            if action is None:
                browser.wait_for(ready, timeout=300)
                took = browser.evaluate("performance.now()")
            else:
                browser.evaluate(MARK_FIRST_ROW % json.dumps(ready))
                answer = browser.page("Runtime.evaluate", {"expression": step_in_page(action, changed(ready)),
                                                           "returnByValue": True, "awaitPromise": True}, timeout=300)
                if "exceptionDetails" in answer:  # an older page without the step's control
                    out.append((what, None, 0, 0))
                    continue
                took = answer["result"].get("value")
                if took is None:
                    out.append((what, None, 0, 0))
                    continue
            time.sleep(0.3)  # a long task ends before it is reported
            tasks = browser.evaluate(f"window.__orviLongTasks.slice({seen})")
            longest = max((d for _, d in tasks), default=0)
            out.append((what, took, len(tasks), longest))
    finally:
        browser.close()
    return out


def measure(program, database, pages, rounds, slowdown, only):
    work, db_path, accounts = copy_database(database, "orvi-list-pages-")
    server = None
    chromium = Chromium(find_chromium())
    try:
        server, base = start_server(program, db_path)
        if accounts == 0:
            create_first_admin(base)
        for round_no in range(rounds):
            print(f"-- {program}, round {round_no + 1}, load {os.getloadavg()[0]:.1f}")
            for view, steps in pages.items():
                if only and only not in view:
                    continue
                for what, took, count, longest in run_page(chromium, base, view, steps, slowdown):
                    if took is None:
                        print(f"  {view:24} {what:16} (not on this page, or not drawn within a minute)")
                        continue
                    print(f"  {view:24} {what:16} drawn {took:7.0f} ms   long tasks {count}, longest {longest:4.0f} ms")
    finally:
        chromium.close()
        if server is not None:
            stop_server(server)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--staff")
    parser.add_argument("--month")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--slowdown", type=float, default=1)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    if not find_chromium():
        sys.exit("chromium is not installed")
    for program in args.programs:
        if args.staff:
            measure(program, args.staff, STAFF_PAGES, args.rounds, args.slowdown, args.only)
        if args.month:
            measure(program, args.month, MONTH_PAGES, args.rounds, args.slowdown, args.only)


if __name__ == "__main__":
    main()
