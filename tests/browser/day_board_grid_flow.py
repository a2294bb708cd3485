#!/usr/bin/env python3
"""Headless Chromium on the month report of the day board's 150 rostered staff once 50 of them no
longer punch in the month: the table has one page and the grid two, the pager stands under the
grid, counts its people and reaches the grid's page of those without punches. On a database of its own, beside day_board_month_flow.py.

Usage: day_board_grid_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from day_board_flow import seed  # noqa: E402
from day_board_month_flow import month_without_punches, open_month  # noqa: E402


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_month(browser, base)
    # Everybody's month, as the sorted report leaves the search.
    browser.evaluate("document.getElementById('mr-q').value = ''; true")
    month_without_punches(db_path, browser, check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-day-grid-", flow))
