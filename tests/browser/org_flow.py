#!/usr/bin/env python3
"""Headless Chromium on the organisation page: the department tree with its counts, a search that
keeps a member's department and its ancestors, a member added to a department, a new department,
a department dragged under another, a department switched off and a position added.

Usage: org_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as, type_into  # noqa: E402
from roster_flow import add_account, click, set_value  # noqa: E402

USER = "hr"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "人事", "people")
        db.executemany("INSERT INTO hr_departments(id,name,parent_id,active,sort_order) VALUES(?,?,?,?,?)",
                       [(1, "總公司", None, 1, 0), (2, "業務部", 1, 1, 0), (3, "研發部", 1, 1, 1), (4, "舊部門", None, 0, 0)])
        db.execute("INSERT INTO hr_positions(id,name) VALUES(1,'經理')")
        for user_no, name, emp, dept in ((1, "王小明", "E01", 2), (2, "陳大文", "E02", 3), (3, "林美華", "E77", None)):
            db.execute("INSERT INTO users(user_no,name,emp_id) VALUES(?,?,?)", (user_no, name, emp))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))
            if dept:
                db.execute("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                           "SELECT id,?,'2024-01-01' FROM person_identity WHERE user_no=?", (dept, user_no))


NODES = "[...document.querySelectorAll('#org-tree .org-node')]"


def tree(browser):
    return browser.evaluate(f"{NODES}.map((n) => n.querySelector('.org-name').textContent + ' '"
                            f" + n.querySelector('.org-count').textContent)")


def query(db_path, sql):
    with sqlite3.connect(db_path) as db:
        return db.execute(sql).fetchall()


def wait_first_load(browser):
    browser.wait_for("ORG.data !== null && document.getElementById('org-status').textContent === ''")


def select(browser, dept):
    browser.evaluate(f"document.querySelector('#org-tree [data-dept=\"{dept}\"]').click(); true")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, USER, "people/org")
    wait_first_load(browser)
    check("the tree counts members with their descendants and shows the unassigned node",
          tree(browser) == ["總公司 2", "業務部 1", "研發部 1", "未指派部門 1"], tree(browser))
    check("switched-off departments are grouped apart",
          browser.evaluate("document.getElementById('org-disabled-toggle').textContent") == "已停用 1")

    set_value(browser, "org-q", "e02", "input")
    check("a search keeps the member's department and its ancestors", tree(browser) == ["總公司 2", "研發部 1"], tree(browser))
    set_value(browser, "org-q", "", "input")

    select(browser, 2)
    browser.wait_for("document.getElementById('org-member-count').textContent === '1 位'")
    type_into(browser, "org-add-q", "E77")
    browser.wait_for("document.querySelectorAll('#org-add-matches [data-add-member]').length === 1")
    browser.evaluate("document.querySelector('#org-add-matches [data-add-member]').click(); true")
    browser.wait_for("document.getElementById('org-member-count').textContent === '2 位'")
    check("a member found by the search joins the department",
          query(db_path, "SELECT department_id FROM hr_person_assignments a JOIN person_identity p ON p.id=a.person_id "
                         "WHERE p.user_no=3") == [(2,)])

    click(browser, "org-new-top")
    browser.wait_for("!document.getElementById('org-editor').hidden")
    type_into(browser, "org-name", "客服部")
    browser.evaluate("document.getElementById('org-editor-form').requestSubmit(); true")
    # The save's own answer shows first; the editor's invitation for the next one replaces it after the reload.
    try:
        browser.wait_for("document.getElementById('org-editor-msg').textContent === '已新增「客服部」，可以繼續輸入下一個'")
        invited = True
    except TimeoutError:
        invited = False
    check("a new department is saved and the editor stays open for the next",
          invited
          and query(db_path, "SELECT parent_id,active FROM hr_departments WHERE name='客服部'") == [(None, 1)])

    browser.evaluate("""(() => {
      const src = document.querySelector('#org-tree [data-dept="3"]');
      const dst = document.querySelector('#org-tree [data-dept="2"]');
      const dt = new DataTransfer();
      src.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: dt }));
      const box = dst.getBoundingClientRect();
      dst.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt,
                                                clientY: box.top + box.height / 2 }));
      return true; })()""")
    browser.wait_for("!!document.querySelector('#org-tree [data-dept=\"2\"]').closest('li').querySelector('ul [data-dept=\"3\"]')")
    check("a department dropped on the middle of another becomes its child",
          query(db_path, "SELECT parent_id FROM hr_departments WHERE id=3") == [(2,)])

    new_id = query(db_path, "SELECT id FROM hr_departments WHERE name='客服部'")[0][0]
    select(browser, new_id)
    browser.wait_for("document.getElementById('org-toggle').textContent === '停用'")
    click(browser, "org-toggle")
    browser.wait_for("document.getElementById('org-disabled-toggle').textContent === '已停用 2'")
    check("a department is switched off and listed apart",
          query(db_path, f"SELECT active FROM hr_departments WHERE id={new_id}") == [(0,)])

    type_into(browser, "org-position-name", "專員")
    browser.evaluate("document.getElementById('org-position-form').requestSubmit(); true")
    browser.wait_for("document.querySelectorAll('#org-positions [data-position]').length === 2")
    check("a position is added", query(db_path, "SELECT name FROM hr_positions ORDER BY id") == [("經理",), ("專員",)])
    check("the page does not scroll the frame sideways",
          browser.evaluate("document.documentElement.scrollWidth <= document.documentElement.clientWidth + 1"))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-org-flow-", flow))
