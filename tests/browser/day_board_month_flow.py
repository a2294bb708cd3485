#!/usr/bin/env python3
"""Headless Chromium on the month report and the team day of the day board's 150 rostered staff:
the month report sorts across its pages and its grid follows the table's order; a manager's team
day of all of them sorts across its pages too; with 50 people no longer punching, the pager reaches
the grid's page of those without punches (day_board_grid_flow.py). Each runs beside
day_board_flow.py on a database of its own: the report of 150 people is seconds of work.

Usage: day_board_month_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from screens import shoot  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from day_board_flow import BEFORE, BOSS, DAY, STAFF, USER, seed  # noqa: E402

MONTH = BEFORE[:7]


def open_month(browser, base):
    """Opens the month report as a day board row's name opens it, one person's month, and waits for
    its answer; the flows then widen it to everybody."""
    open_view_as(browser, base, USER, "attendance/month", urlencode({"month": MONTH, "q": "2 陳大文"}))
    browser.wait_for("document.getElementById('mr-status').textContent === '' && !!MX.answer"
                     " && document.getElementById('mr-month').value === " + json.dumps(MONTH), timeout=120)


def flow(program, db_path, base, start_browser, check):
    """The month report sorted and the team day; day_board_grid_flow.py, beside it, has the page of
    the grid alone."""
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_month(browser, base)
    month_sorted(browser, check)
    team_day(base, start_browser, check)


MR_ROWS = "[...document.querySelectorAll('#mr-body tr[data-user]')].map((r) => [r.dataset.user, r.cells[1].textContent])"
MX_ROWS = "[...document.querySelectorAll('#mx-body tr[data-user]')].map((r) => r.dataset.user)"


def month_page(browser, action, page_text):
    """Runs the action and waits for the report's page and its grid; returns (table rows, grid rows)."""
    browser.evaluate(f"document.getElementById('mr-page').textContent = ''; MX.answer = null; {action}; true")
    browser.wait_for(f"document.getElementById('mr-page').textContent === {json.dumps(page_text)}"
                     " && document.getElementById('mr-status').textContent === '' && !!MX.answer", timeout=120)
    return browser.evaluate(MR_ROWS), browser.evaluate(MX_ROWS)


def month_sorted(browser, check):
    """The month report of all 150 people, most punches first: page 2 continues page 1, and the
    grid below shows the table's people in the table's order on each page."""
    page1, page2 = "第 1／2 頁，共 150 人", "第 2／2 頁，共 150 人"
    month_page(browser, "document.getElementById('mr-q').value = ''; document.getElementById('mr-go').click()", page1)
    head = "document.querySelector('#mr-head button[data-sort=\"punch_count\"]').click()"
    month_page(browser, head, page1)
    first, grid1 = month_page(browser, head, page1)
    marked = browser.evaluate("document.querySelector('#mr-head th[aria-sort=\"descending\"]').textContent")
    second, grid2 = month_page(browser, "document.getElementById('mr-next').click()", page2)
    counts = [int(c) for _, c in first + second]
    users = [u for u, _ in first + second]
    check("the month report's punch count header orders all 150 people, page 2 going on from page 1",
          len(first) == 100 and counts == sorted(counts, reverse=True) and len(set(users)) == 150
          and marked.startswith("打卡次數"), (counts[98:102], marked))
    check("the grid follows the table's order on both pages",
          grid1 == [u for u, _ in first] and grid2 == [u for u, _ in second], (grid1[:3], grid2[:3]))
    shoot(browser, "month-report-sorted", check)
    shoot(browser, "month-grid-sorted", check, "mx-body")


def month_without_punches(db_path, browser, check):
    """With 50 people no longer punching in the month, the table has one page and the grid two: the
    pager stands under the grid and counts its 150 people, and reaches the grid's second page, where
    those 50 stand after the report's people."""
    with sqlite3.connect(db_path) as db:
        db.execute("DELETE FROM punches WHERE date=? AND user_no>100", (BEFORE,))
    month_page(browser, "document.getElementById('mr-go').click()", "第 1／2 頁，共 150 人")
    under = browser.evaluate("(() => { const p = document.querySelector('[data-pager=\"mr\"]');"
                             " return p.parentElement.id === 'mx-box' && p.previousElementSibling.classList.contains('mx-wrap')"
                             " && p.getBoundingClientRect().top > document.getElementById('mx-body').getBoundingClientRect().bottom - 1; })()")
    check("the pager stands under the grid, whose people it pages, not under the table of 100", under)
    table, grid = month_page(browser, "document.getElementById('mr-next').click()", "第 2／2 頁，共 150 人")
    text = browser.evaluate("document.getElementById('mr-body').textContent")
    check("the pager reaches the grid's page of the people without punches",
          table == [] and text == "這一頁的人員本月都沒有打卡，整月狀態見下方矩陣"
          and sorted(int(u) for u in grid) == list(range(101, 151)), (text, grid[:3]))
    shoot(browser, "month-grid-only-page", check)


def team_day(base, start_browser, check):
    """A manager's team day of 150 people sorts by name over both pages."""
    boss = start_browser()
    open_view_as(boss, base, BOSS, "attendance/team-day")
    rows = "[...document.querySelectorAll('#td-body tr[data-user]')].map((r) => r.cells[0].textContent)"

    def page(action, text):
        boss.evaluate(f"document.getElementById('td-page').textContent = ''; {action}; true")
        boss.wait_for(f"document.getElementById('td-page').textContent === {json.dumps(text)}"
                      " && document.getElementById('td-status').textContent === ''")
        return boss.evaluate(rows)

    set_date = (f"document.getElementById('td-date').value = {json.dumps(DAY)};"
                " document.getElementById('td-date').dispatchEvent(new Event('change'))")
    page(set_date, f"第 1／2 頁，共 {STAFF} 人")
    head = "document.querySelector('#td-head button[data-sort=\"name\"]').click()"
    page(head, f"第 1／2 頁，共 {STAFF} 人")
    first = page(head, f"第 1／2 頁，共 {STAFF} 人")
    second = page("document.getElementById('td-next').click()", f"第 2／2 頁，共 {STAFF} 人")
    numbered = [int(n[2:]) for n in first + second if n.startswith("員工")]
    marked = boss.evaluate("document.querySelector('#td-head th[aria-sort=\"descending\"]') !== null")
    check("the team day's name header sorts all the manager's people, a second click reverses, page 2 going on",
          len(first) == 100 and len(first + second) == STAFF and numbered == sorted(numbered, reverse=True)
          and numbered[0] == STAFF and marked, (first[:2], second[:2]))
    shoot(boss, "team-day-sorted", check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-day-month-", flow))
