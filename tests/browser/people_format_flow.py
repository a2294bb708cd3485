#!/usr/bin/env python3
"""Headless Chromium on the people file format tab, the people export dialog and the import
template: a slot change moves the last-column warning and the format saves; the export dialog
takes its range from the format and downloads a workbook of that range; the template button
downloads a workbook; an account without the people permission is refused on these routes.

Usage: people_format_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, wait_for_download  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account, set_value  # noqa: E402

MANAGER = "hr"
OUTSIDER = "clerk"
PEOPLE = ((1, "王小明"), (2, "陳大文"), (3, "林美華"))


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, MANAGER, "人事", "people")
        add_account(db, OUTSIDER, "考勤", "attendance")
        for user_no, name in PEOPLE:
            db.execute("INSERT INTO users(user_no,name) VALUES(?,?)", (user_no, name))


def stored_format(db_path):
    with sqlite3.connect(db_path) as db:
        row = db.execute("SELECT value FROM app_settings WHERE key='people_io_format_v1'").fetchone()
    return json.loads(row[0]) if row and row[0] else None


def workbook_text(path):
    """Every XML part of the workbook at path joined, or "" when it is no readable ZIP."""
    try:
        with zipfile.ZipFile(path) as z:
            return "".join(z.read(n).decode("utf-8") for n in z.namelist() if n.endswith(".xml"))
    except (OSError, zipfile.BadZipFile):
        return ""


def wait_for_export(folder, timeout=20):
    """The path of the people export (its name holds the server's date) once it is in folder."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        names = [n for n in os.listdir(folder) if n.startswith("people_") and n.endswith(".xlsx")
                 and n != "people_template.xlsx"]
        if names:
            return wait_for_download(folder, names[0])
        time.sleep(0.2)
    return ""


def text_of(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def warning(browser):
    return browser.evaluate("document.getElementById('pfmt-last').hidden ? '' :"
                            " document.getElementById('pfmt-last-text').textContent")


def choose_slot(browser, slot, code):
    browser.evaluate(f"(() => {{ const s = document.querySelector('#pfmt-slots select[data-slot=\"{slot}\"]');"
                     f" s.value = {json.dumps(code)}; s.dispatchEvent(new Event('change', {{ bubbles: true }}));"
                     " return true; })()")


def statuses(browser):
    """The statuses of the people file routes for the signed-in account."""
    return browser.evaluate(
        "Promise.all([fetch('/api/people/format'), fetch('/api/people/export?type=xlsx'),"
        " fetch('/api/people/import/template'), fetch('/api/people/format/save', { method: 'POST',"
        " headers: { 'X-CSRF-Token': AUTH.csrf, 'Content-Type': 'application/json' }, body: '{}' })])"
        ".then((all) => all.map((r) => r.status))")


def flow(program, db_path, base, start_browser, check):
    work = os.path.dirname(db_path)
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    open_view_as(browser, base, MANAGER, "people/format")
    browser.wait_for("document.querySelectorAll('#pfmt-slots select[data-slot]').length === 18")
    tabs = browser.evaluate("[...document.querySelectorAll('#access-section-nav .page-tab')].map((b) => b.textContent)")
    check("the format opens as a tab of the people settings page", tabs == ["人員照片", "匯出入格式"], tabs)
    first = warning(browser)
    check("the factory order warns about R", first.startswith("給 701Client 匯入時，最後一欄（R "), first)

    choose_slot(browser, 17, "")
    moved = warning(browser)
    check("emptying the last slot moves the warning to Q",
          moved.startswith("給 701Client 匯入時，最後一欄（Q ") and moved.endswith("）會被 701 清空。"), moved)
    set_value(browser, "pfmt-from", "2")
    set_value(browser, "pfmt-to", "3")
    browser.evaluate("document.getElementById('pfmt-save').click(); true")
    browser.wait_for("document.getElementById('pfmt-msg').textContent === '匯出入格式已儲存'")
    stored = stored_format(db_path) or {}
    check("the save stores the new order and range",
          stored.get("order", [None] * 18)[17] == "" and stored.get("from") == 2 and stored.get("to") == 3, stored)

    browser.evaluate("document.querySelector('#pfmt-fields input[data-header=\"C\"]').value = '姓名';"
                     " document.getElementById('pfmt-default').click(); true")
    refilled = browser.evaluate(
        "[[...document.querySelectorAll('#pfmt-slots select[data-slot]')].map((s) => s.value).join(''),"
        " document.querySelector('#pfmt-fields input[data-header=\"C\"]').value,"
        " document.getElementById('pfmt-from').value, document.getElementById('pfmt-msg').textContent]")
    check("the factory button refills the view without storing it",
          refilled == ["ABCDEFGHIJKLMWOPQR", "Name", "1", "已填入 701 預設，按「儲存」才會生效。"]
          and (stored_format(db_path) or {}).get("from") == 2, refilled)

    set_value(browser, "pfmt-from", "0")
    browser.evaluate("document.getElementById('pfmt-save').click(); true")
    browser.wait_for("document.getElementById('pfmt-msg').classList.contains('fail')")
    refused = text_of(browser, "pfmt-msg")
    check("a range from 0 is refused and nothing changes",
          refused == "卡片範圍要在 1 到 65535 之間，起始不能大於結束" and (stored_format(db_path) or {}).get("from") == 2,
          refused)

    browser.navigate(base + "/#people/list")
    browser.wait_for("(() => { const v = document.getElementById('view-people-list'); return v && !v.hidden; })()")
    browser.evaluate("document.getElementById('people-more-open').click();"
                     " document.getElementById('people-export-open').click(); true")
    browser.wait_for("document.getElementById('people-export-from').value === '2'")
    preset = browser.evaluate("[document.getElementById('people-export-from').value,"
                              " document.getElementById('people-export-to').value]")
    check("the export dialog takes its range from the format", preset == ["2", "3"], preset)
    browser.evaluate("document.getElementById('people-export-go').click(); true")
    browser.wait_for("document.getElementById('people-export-msg').textContent.startsWith('已匯出')")
    done = text_of(browser, "people-export-msg")
    path = wait_for_export(downloads)
    text = workbook_text(path) if path else ""
    check("the export downloads a workbook of the range",
          done == "已匯出 2 位。" and "陳大文" in text and "林美華" in text and "王小明" not in text,
          f"{done} {os.listdir(downloads)}")

    browser.evaluate("document.getElementById('people-export-close').click();"
                     " document.getElementById('people-more-open').click();"
                     " document.getElementById('people-template').click(); true")
    path = wait_for_download(downloads, "people_template.xlsx")
    check("the template button downloads a workbook", "工號" in workbook_text(path), os.listdir(downloads))

    outsider = start_browser()
    open_view_as(outsider, base, OUTSIDER, "log/list")
    codes = statuses(outsider)
    check("an account without people is refused on the people file routes", codes == [403] * 4, codes)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-people-format-", flow))
