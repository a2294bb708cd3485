#!/usr/bin/env python3
"""Headless Chromium on the people list's batch form with its 考勤組別 choice: a start of today
without a reason is refused before anything is stored; 600 people go to the attendance workbench in
two assignments of 500 and 100, the second refused for a person who has left, and the page says
that the department and the first 500 were stored; after the person is back in service the rest
are given the plan from tomorrow without a reason.

Usage: people_batch_plan_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not
installed.
"""
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from people_pages import click, pick_label, set_value, text_of  # noqa: E402
from screens import shoot  # noqa: E402

PEOPLE = 600
LEFT = 550  # the one who has left, in the second assignment
PLAN = {"name": "早班輪值", "mode": "fixed", "days": [{"day_type": "rest", "shifts": [], "note": ""}] * 7,
        "cycle_start": "", "holiday_policy": "follow"}
MSG = "document.getElementById('pb-msg').textContent"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        db.executemany("INSERT INTO users(user_no,name,card_tag) VALUES(?,?,?)",
                       [(n, f"人員{n:03}", 80000 + n) for n in range(1, PEOPLE + 1)])
        db.executemany("INSERT INTO person_identity(user_no) VALUES(?)", [(n,) for n in range(1, PEOPLE + 1)])
        db.execute("UPDATE users SET employment_status='inactive',employment_end='2020-01-31' WHERE user_no=?", (LEFT,))
        db.execute("INSERT INTO hr_departments(name) VALUES('總務')")
        db.execute("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES(7,7,'plan',?,?,1)",
                   (PLAN["name"], json.dumps(PLAN, ensure_ascii=False, separators=(",", ":"))))


def assignments(db_path):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT pi.user_no,a.plan_id,a.starts_on,a.ends_on FROM attendance_wb_assignments a "
                          "JOIN person_identity pi ON pi.id=a.person_id ORDER BY pi.user_no").fetchall()


def open_batch(browser, user_nos):
    """The list's selection holds these people (the list keeps a selection across its pages)."""
    browser.evaluate("go('log/list'); go('people/list'); true")
    browser.wait_for("document.querySelectorAll('#people-body input[data-pick]').length > 0")
    browser.evaluate(f"BATCH.picked = new Set({json.dumps(user_nos)}); showPicked(); true")
    click(browser, "people-batch-edit")
    browser.wait_for("document.getElementById('people-batch-dialog').open && !document.getElementById('pb-attendance').hidden"
                     " && document.querySelectorAll('#pb-plan option').length > 1")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    today = datetime.date.today().isoformat()
    tomorrow = (datetime.date.today() + datetime.timedelta(days=1)).isoformat()
    browser = start_browser()
    open_view_as(browser, base, "admin", "people/list")

    open_batch(browser, list(range(1, PEOPLE + 1)))
    offered = browser.evaluate("[...document.querySelectorAll('#pb-plan option')].map((o) => o.textContent)")
    check("the batch form offers the workbench plans under 考勤組別", offered == ["不變更", "早班輪值"], offered)
    check("the plan starts today unless changed", browser.evaluate("document.getElementById('pb-plan-from').value") == today)
    pick_label(browser, "pb-department", "總務")
    pick_label(browser, "pb-plan", "早班輪值")
    shoot(browser, "batch-plan-form", check, "pb-attendance")
    click(browser, "pb-next")
    refused = browser.wait_for(f"document.getElementById('pb-msg').classList.contains('fail') && {MSG}")
    check("a start of today without a reason is refused before anything is sent",
          refused == "從今天或更早套用考勤組別時，請填寫至少 3 個字的原因。"
          and browser.evaluate("!document.getElementById('pb-edit').hidden"), refused)
    check("and nothing is stored", assignments(db_path) == [], assignments(db_path))

    set_value(browser, "pb-plan-reason", "新排班制度")
    click(browser, "pb-next")
    lines = browser.evaluate("[...document.querySelectorAll('#pb-lines li')].map((l) => l.textContent)")
    check("the question lists the plan with its start", lines == ["部門：總務", f"考勤組別：早班輪值（{today} 起）"], lines)
    shoot(browser, "batch-plan-confirm", check)
    click(browser, "pb-go")
    partial = browser.wait_for(f"document.getElementById('pb-msg').classList.contains('fail') && {MSG}", timeout=60)
    check("a refusal in the second assignment says what was stored before it",
          partial == f"部門與任職已儲存；考勤組別已套用 500 位；人員 #{LEFT} 不在可指派的任職範圍", partial)
    rows = assignments(db_path)
    check("the first 500 hold the plan from today, open-ended",
          len(rows) == 500 and rows[0] == (1, 7, today, None) and rows[-1][0] == 500, (len(rows), rows[:1], rows[-1:]))
    with sqlite3.connect(db_path) as db:
        departments = db.execute("SELECT COUNT(*) FROM hr_person_assignments a JOIN hr_departments d "
                                 "ON d.id=a.department_id WHERE d.name='總務'").fetchone()[0]
        audits = db.execute("SELECT target FROM auth_audit WHERE action='attendance_workbench_assign' ORDER BY id").fetchall()
    check("the department reached all 600", departments == PEOPLE, departments)
    check("the workbench took one assignment of 500",
          len(audits) == 1 and audits[0][0].startswith(f"plan=7;count=500;from={today};"), audits)
    click(browser, "pb-close")

    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE users SET employment_status='active',employment_end=NULL WHERE user_no=?", (LEFT,))
    open_batch(browser, list(range(501, PEOPLE + 1)))
    pick_label(browser, "pb-plan", "早班輪值")
    set_value(browser, "pb-plan-from", tomorrow)
    click(browser, "pb-next")
    click(browser, "pb-go")
    browser.wait_for("!document.getElementById('people-batch-dialog').open", timeout=60)
    toast = text_of(browser, "toast")
    rows = assignments(db_path)
    later = [r for r in rows if r[0] > 500]
    check("from tomorrow no reason is needed and the rest hold the plan",
          len(later) == 100 and all(r[1:] == (7, tomorrow, None) for r in later) and toast == "班表方案已指派；個別日期已發布的安排仍優先。",
          (len(later), later[:1], toast))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-batch-plan-", flow))
