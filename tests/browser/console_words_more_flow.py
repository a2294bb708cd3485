#!/usr/bin/env python3
"""Headless Chromium through the administrator's second half of the console's pages and through
every page of an employee, with the checks of console_words_flow.py, on a database of its own.

Usage: console_words_more_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not
installed.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from console_words_flow import administrator_tour, employee_tour, seed  # noqa: E402


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    administrator_tour(start_browser(), base, check, 1)
    employee_tour(start_browser(), base, check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-words-more-", flow))
