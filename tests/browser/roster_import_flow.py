#!/usr/bin/env python3
"""Headless Chromium on the roster workbook import of the attendance workbench: a planner
downloads the month's template, fills it (here with Python's zipfile, as a spreadsheet program
would save it), uploads it, sees the row that cannot be imported, skips it, previews again,
saves the drafts and finds them in the grid.

Usage: roster_import_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import base64
import io
import json
import os
import sqlite3
import sys
import xml.etree.ElementTree as ET
import zipfile
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, wait_for_download  # noqa: E402
from login_flow import create_first_admin  # noqa: E402
from roster_flow import add_account  # noqa: E402
from workbench_flow import cell, sign_in  # noqa: E402

PLANNER = "planner"
MONTH = "2030-01"
DAY = "2030-01-08"
SHIFT = {"name": "日班", "segments": [{"start": 540, "end": 1080}], "breaks": [], "flex": 0, "late_grace": 0,
         "early_grace": 0, "window": 120, "duplicate": 2, "devices": [], "color": ""}
NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, PLANNER, "排班", "attendance")
        for user_no, name, emp_id in ((1, "王小明", "E001"), (2, "陳大文", "E002")):
            db.execute("INSERT INTO users(user_no,name,emp_id) VALUES(?,?,?)", (user_no, name, emp_id))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))
        payload = json.dumps(SHIFT, ensure_ascii=False, separators=(",", ":"))
        db.execute("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) "
                   "VALUES(1,1,'shift','日班',?,1)", (payload,))


def sheet_texts(book, part):
    """The rows of a sheet as lists of cell texts (inline strings, as our writer writes them)."""
    root = ET.fromstring(book.read(part))
    return [["".join(t.text or "" for t in c.iter(f"{NS}t")) for c in row.findall(f"{NS}c")]
            for row in root.iter(f"{NS}row")]


def filled(template, rows):
    """The template with its first sheet replaced by the header and the given rows."""
    def row_xml(number, cells):
        out = f'<row r="{number}">'
        for i, text in enumerate(cells):
            if text:
                out += f'<c r="{chr(65 + i)}{number}" t="inlineStr"><is><t>{escape(text)}</t></is></c>'
        return out + "</row>"
    header = ["員工編號", "姓名", "出勤日期", "安排", "班別1", "班別2", "班別3", "班別4", "備註"]
    sheet = (f'<worksheet xmlns="{NS[1:-1]}"><sheetData>' + row_xml(1, header) +
             "".join(row_xml(i + 2, r) for i, r in enumerate(rows)) + "</sheetData></worksheet>")
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(template)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = sheet.encode() if item.filename == "xl/worksheets/sheet1.xml" else src.read(item.filename)
            dst.writestr(item.filename, data)
    return out.getvalue()


def import_row(number):
    return f"document.querySelector('#wb-import-rows tr[data-row=\"{number}\"]')"


def preview(browser):
    """Clicks the preview and waits for its rows; returns the counts line."""
    browser.evaluate("document.getElementById('wb-import-counts').textContent = '';"
                     " document.getElementById('wb-import-preview').click(); true")
    return browser.wait_for("document.getElementById('wb-import-counts').textContent"
                            " || document.getElementById('wb-import-result').textContent")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    downloads = os.path.join(os.path.dirname(db_path), "downloads")
    os.makedirs(downloads)
    browser = start_browser()
    browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    sign_in(browser, base, PLANNER)
    browser.navigate(base + "/attendance-workbench")
    browser.wait_for("(() => { const v = document.getElementById('view-attendance-workbench');"
                     " return v && !v.hidden && !document.getElementById('wb-import-open').parentElement.hidden; })()")

    browser.evaluate(f"document.getElementById('wb-import-month').value = {json.dumps(MONTH)};"
                     " document.getElementById('wb-import-template').click(); true")
    path = wait_for_download(downloads, f"排班範本-{MONTH}.xlsx")
    check("the template downloads under its month's name", os.path.exists(path), os.listdir(downloads))
    if not os.path.exists(path):
        return
    with open(path, "rb") as f:
        template = f.read()
    with zipfile.ZipFile(io.BytesIO(template)) as book:
        people = sheet_texts(book, "xl/worksheets/sheet1.xml")
        codes = sheet_texts(book, "xl/worksheets/sheet2.xml")
    check("the template lists both people", [r[:2] for r in people[1:]] == [["E001", "王小明"], ["E002", "陳大文"]], people)
    check("the second sheet offers the shift code", codes[1][:2] == ["S1", "日班"], codes)

    workbook = filled(template, [["E001", "王小明", DAY, "指定班別", "S1"], ["E002", "陳大文", DAY, "排休"],
                                 ["E999", "", DAY, "排休"]])
    browser.evaluate(
        "(() => { document.getElementById('wb-import-open').click();"
        f" const bytes = Uint8Array.from(atob({json.dumps(base64.b64encode(workbook).decode())}), (c) => c.charCodeAt(0));"
        " const t = new DataTransfer(); t.items.add(new File([bytes], 'roster.xlsx'));"
        " const input = document.getElementById('wb-import-file'); input.files = t.files;"
        " input.dispatchEvent(new Event('change')); return true; })()")
    counts = preview(browser)
    check("the preview counts the rows", counts.startswith("新增 2、變更 0、保留草稿 0、略過 0、問題 1"), counts)
    issue = browser.evaluate(f"{import_row(4)} && {import_row(4)}.dataset.status")
    check("the unknown employee number is an issue row", issue == "issue", issue)
    check("an issue row blocks the apply", browser.evaluate("document.getElementById('wb-import-apply').disabled") is True)

    browser.evaluate("(() => { const box = " + import_row(4) + ".querySelector('.wb-import-skip'); box.checked = true;"
                     " box.dispatchEvent(new Event('change', { bubbles: true })); return true; })()")
    counts = preview(browser)
    check("the skipped row is counted as skipped", counts.startswith("新增 2、變更 0、保留草稿 0、略過 1、問題 0"), counts)
    check("the apply is offered", browser.evaluate("document.getElementById('wb-import-apply').disabled") is False)

    browser.evaluate("document.getElementById('wb-import-apply').click(); true")
    message = browser.wait_for("!document.getElementById('wb-import-dialog').open"
                               " && document.getElementById('wb-import-msg').textContent")
    check("the apply reports the saved drafts", message == "已儲存 2 筆排班草稿", message)
    shown = browser.wait_for(f"{cell(1, DAY)} && {cell(1, DAY)}.classList.contains('wb-draft')"
                             f" && {cell(2, DAY)}.classList.contains('wb-draft')")
    check("the drafts show in the grid", shown is True, shown)
    with sqlite3.connect(db_path) as db:
        drafts = db.execute("SELECT COUNT(*) FROM attendance_wb_days").fetchone()[0]
    check("two drafts are stored", drafts == 2, drafts)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-roster-import-", flow))
