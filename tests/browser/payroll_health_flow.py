#!/usr/bin/env python3
"""Headless Chromium on the payroll month's health panel: an unlinked leave request of a position
held by three people in turn is offered to each of them, current first; pressing the button
without a choice sends nothing, and attaching the row makes its check disappear.

Usage: payroll_health_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not
installed.
"""
import json
import os
import re
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account  # noqa: E402
from screens import shoot  # noqa: E402

USER = "pay"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "薪資", "payroll")
        db.execute("INSERT INTO users(user_no,name,emp_id,employment_start) VALUES(9,'林<b>美華</b>','E009','2025-01-01')")
        for created, retired in (("2020-01-01", "2022-03-31 10:00:00"), ("2022-04-01", "2024-12-31 10:00:00"),
                                 ("2025-01-01", None)):
            db.execute("INSERT INTO person_identity(user_no,created_at,retired_at) VALUES(9,?,?)", (created, retired))
        db.execute("INSERT INTO attendance_leave_requests(user_no,leave_type,start_date,end_date,reason,status,"
                   "requested_by) VALUES(9,'personal','2021-06-01','2021-06-01','事','approved',1)")
        db.execute("UPDATE attendance_leave_requests SET person_id=NULL")
    with sqlite3.connect(db_path) as db:
        return [r[0] for r in db.execute("SELECT id FROM person_identity WHERE user_no=9 ORDER BY id")]


def js(value):
    return json.dumps(value, ensure_ascii=False)


def flow(program, db_path, base, start_browser, check):
    def query(sql, args=()):
        with sqlite3.connect(db_path) as db:
            return db.execute(sql, args).fetchall()

    create_first_admin(base)
    first, second, current = seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, USER, "payroll/calculate")
    ev = browser.evaluate
    browser.wait_for("!!document.querySelector('#payroll-health [data-ph-code=person_unlinked]')")

    item = "document.querySelector('#payroll-health [data-ph-code=person_unlinked]')"
    badge = ev(f"{item}.querySelector('.src-badge').textContent")
    check("an unattributable row blocks", badge == "要處理", badge)
    summary = ev(f"{item}.querySelector('summary').textContent")
    check("the folded rows name their count", summary == "逐筆指定（1 筆）", summary)
    cells = ev(f"[...{item}.querySelectorAll('tbody td')].slice(0, 3).map((c) => c.textContent)")
    check("the row shows its table, position and date", cells == ["請假單 #1", "9", "2021-06-01"], cells)
    options = ev(f"[...{item}.querySelectorAll('select option')].map((o) => [o.value, o.textContent])")
    expected = [["", "請選擇歸屬人員…"],
                [str(current), f"林<b>美華</b>（E009） · 目前在職 [#{current}]"],
                [str(second), f"已離職／前任（2024-12-31 移除） [#{second}]"],
                [str(first), f"已離職／前任（2022-03-31 移除） [#{first}]"]]
    check("the current occupant comes first, then the former ones newest first", options == expected, options)
    check("names are shown as text", ev(f"{item}.querySelector('select b')") is None)

    ev("(() => { window.sentBodies = []; const f = window.fetch; window.fetch = (u, o) => {"
       " if (o && o.body) window.sentBodies.push(String(u)); return f(u, o); }; return true; })()")
    ev(f"{item}.querySelector('details').open = true; {item}.querySelector('[data-ph-assign]').click(); true")
    message = browser.wait_for("document.getElementById('payroll-health-feedback').textContent")
    focused = ev("document.activeElement && document.activeElement.tagName")
    check("no choice sends nothing and asks for one",
          message == "請先選擇要指定的人員。" and ev("window.sentBodies.length") == 0 and focused == "SELECT",
          (message, focused))

    ev(f"(() => {{ const s = {item}.querySelector('select'); s.value = {js(str(first))}; return true; }})()")
    ev(f"{item}.querySelector('[data-ph-assign]').click(); true")
    browser.wait_for("document.getElementById('payroll-health-feedback').classList.contains('ok')")
    message = ev("document.getElementById('payroll-health-feedback').textContent")
    browser.wait_for("!document.querySelector('#payroll-health [data-ph-code=person_unlinked]')"
                     " && !document.querySelector('#payroll-health .state-loading')")
    linked = query("SELECT person_id FROM attendance_leave_requests")
    check("the row is attached and its check is gone after the reload",
          message == "已指定歸屬" and linked == [(first,)], (message, linked))
    blockers_lead_somewhere(browser, check)


def blockers_lead_somewhere(browser, check):
    """A first payroll month: the seven missing official tables are one matter, each named in
    Chinese, and each blocker links to the page that clears it."""
    groups = browser.evaluate("[...document.querySelectorAll('#payroll-health [data-ph-code=source_missing]')]"
                              ".map((li) => [[...li.querySelectorAll('.ph-sources li')].map((x) => x.textContent),"
                              " li.querySelector('a.ph-go') && li.querySelector('a.ph-go').getAttribute('href')])")
    sources = groups[0][0] if len(groups) == 1 else []
    check("the seven missing tables are one matter, listed table by table", len(sources) == 7, groups)
    first = sources[0] if sources else ""
    check("a missing table is named by its title, not its key",
          first.startswith("勞保投保薪資分級表：官方資料「勞保投保薪資分級表」尚無已核准且適用於 "), first)
    check("no blocker shows an internal key", not any(re.search(r"[a-z]+_[a-z_]+", text) for text in sources), sources)
    check("the matter links to the official tables page", len(groups) == 1 and groups[0][1] == "#payroll/sources", groups)
    links = browser.evaluate("Object.fromEntries([...document.querySelectorAll('#payroll-health li')]"
                             ".map((li) => [li.dataset.phCode, li.querySelector('a.ph-go') &&"
                             " li.querySelector('a.ph-go').getAttribute('href')]))")
    check("the open attendance month links to the month check of that month",
          str(links.get("attendance_open", "")).startswith("#attendance/month-check?month="), links)
    shoot(browser, "payroll-health", check, "payroll-health")
    browser.evaluate("document.querySelector('#payroll-health [data-ph-code=source_missing] a.ph-go').click(); true")
    opened = browser.wait_for("document.body.dataset.currentView === 'payroll/sources'"
                              " && !document.getElementById('view-payroll-sources').hidden")
    check("the link opens the official tables page", opened)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-payhealth-", flow))
