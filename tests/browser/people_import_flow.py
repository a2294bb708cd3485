#!/usr/bin/env python3
"""Headless Chromium on the import dialog of the people page: a people and access manager is told
what is wrong with files the import cannot read (an exported workbook with a column added among
them) and which date of a file could not be read, then chooses a filled workbook, sees the preview and its takeover warning, picks a fill, applies, and reads both backup
numbers and the sync hint; a people-only account chooses an older-client text file that carries
access columns, sees the access note, and imports the people without access settings.

Usage: people_import_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import base64
import io
import json
import os
import sqlite3
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from people_pages import screenshot, set_size  # noqa: E402
from roster_flow import add_account  # noqa: E402

MANAGER = "doors"
CLERK = "hr"
ACCESS_NOTE = "你的帳號沒有門禁權限，檔案中的管制模式、門組與時段不匯入。"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, MANAGER, "人事門禁", "people")
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'access' FROM auth_groups "
                   "WHERE name='人事門禁'")
        add_account(db, CLERK, "人事", "people")
        db.execute("INSERT INTO hr_departments(code,name,active) VALUES('','業務部',1)")
        for user_no, name, emp_id in ((1, "王小明", "E01"), (2, "陳大文", "E02")):
            db.execute("INSERT INTO users(user_no,name,alias,emp_id) VALUES(?,?,?,?)", (user_no, name, name, emp_id))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))


def workbook(rows):
    """A workbook of one sheet of inline-text cells, as a spreadsheet program would save the template;
    a number is a number cell, as one saves a phone number it read from a text file."""
    def cell(text):
        if isinstance(text, int):
            return f"<c><v>{text}</v></c>"
        text = text.replace("&", "&amp;").replace("<", "&lt;")
        return f'<c t="inlineStr"><is><t>{text}</t></is></c>'
    sheet = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/'
             'spreadsheetml/2006/main"><sheetData>'
             + "".join("<row>" + "".join(cell(c) for c in r) + "</row>" for r in rows)
             + "</sheetData></worksheet>")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("xl/worksheets/sheet1.xml", sheet)
    return out.getvalue()


def choose_file(browser, name, data):
    """Puts the bytes into the dialog's file field as a user's choice would."""
    b64 = base64.b64encode(data).decode("ascii")
    browser.evaluate(
        "(() => { const bytes = Uint8Array.from(atob(" + json.dumps(b64) + "), (c) => c.charCodeAt(0));"
        " const t = new DataTransfer(); t.items.add(new File([bytes], " + json.dumps(name) + "));"
        " const input = document.getElementById('people-import-file'); input.files = t.files;"
        " input.dispatchEvent(new Event('change', { bubbles: true })); return true; })()")


def open_dialog(browser):
    browser.evaluate("document.getElementById('people-more-open').click();"
                     " document.getElementById('people-import-open').click(); true")
    browser.wait_for("document.getElementById('people-import-dialog').open")


def preview_shown(browser):
    return "!document.getElementById('people-import-table').hidden && !document.getElementById('people-import-go').disabled"


def text_of(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def apply_and_wait(browser):
    browser.evaluate("document.getElementById('people-import-go').click(); true")
    browser.wait_for("document.getElementById('people-import-msg').textContent.startsWith('已匯入')"
                     " || document.getElementById('people-import-msg').classList.contains('fail')", timeout=60)
    return text_of(browser, "people-import-msg")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, MANAGER, "people/list")
    open_dialog(browser)
    # Files the import cannot read say what they are and what to do, on a desk and on a phone.
    refusals = (
        ("人員.xls", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504),
         "這是舊版 Excel（.xls）格式的檔案，無法讀取；請在 Excel 用「另存新檔」存成「Excel 活頁簿（.xlsx）」後再匯入"),
        ("人員.xlsx", workbook([["員工名冊"], ["用戶位置", "姓名"], ["3", "李四"]]),
         "第 1 列應是標題列，找到的卻是「員工名冊」；標題列在第 2 列，請刪除它上面的列後再匯入"),
    )
    for (name, data, refusal), (width, height) in zip(refusals, ((1366, 768), (390, 844))):
        set_size(browser, width, height)
        choose_file(browser, name, data)
        browser.wait_for("document.getElementById('people-import-msg').classList.contains('fail')", timeout=30)
        shown = text_of(browser, "people-import-msg")
        check(f"{name} is refused with what it is", shown == refusal, shown)
        screenshot(browser, f"people_import_refusal_{width}")
    # An exported workbook with a column added at the right would put every value after it in the
    # wrong field: it is refused naming the column, on a desk and on a phone.
    header = ["Addres", "Card #", "Name", "PIN", "Dep.(1)", "Group", "Zone", "UserID", "Car #", "Level", "Begin",
              "Expiry", "Mode", "VISA_ID", "Address", "TEL#1", "TEL#2"]
    row = ["00007", "00001:00007", "吳大同", "0000", "", "001", "00", "E07", "", "00", "20000101", "20791231N",
           "0xxxx", "", "台北市", "02", ""]
    moved = "第 1 列 R 欄的標題是「備註」，但「人員設定 → 匯出入格式」只有 17 欄；請刪除格式以外的欄位後再匯入"
    for width, height in ((1366, 768), (390, 844)):
        set_size(browser, width, height)
        choose_file(browser, "人員.xlsx", workbook([header + ["備註"], row + ["常客"]]))
        browser.wait_for("document.getElementById('people-import-msg').textContent.includes('備註')", timeout=30)
        shown = text_of(browser, "people-import-msg")
        check("a column added to the export is refused naming it", shown == moved, shown)
        screenshot(browser, f"people_import_moved_{width}")
    # A column deleted near the left would shift every value after it: refused naming where.
    deleted = ("第 1 列 D 欄的標題是「Dep.(1)」，依「人員設定 → 匯出入格式」這一欄應是「PIN」；檔案的欄位被移動、插入或刪除過，"
               "請把欄位排回格式的順序後再匯入")
    # A phone number a spreadsheet turned into a number is said with its row and column, not stored.
    changed = ("第 2 列（#7）的 P 欄（TEL#1）是試算表轉成數字的「912345678」，不一定是原來的資料；"
               "這一欄不匯入，保留原來的資料")
    for width, height in ((1366, 768), (390, 844)):
        set_size(browser, width, height)
        choose_file(browser, "人員.xlsx", workbook([header[:3] + header[4:], row[:3] + row[4:]]))
        browser.wait_for("document.getElementById('people-import-msg').textContent.includes('PIN')", timeout=30)
        shown = text_of(browser, "people-import-msg")
        check("a column deleted from the export is refused naming where", shown == deleted, shown)
        screenshot(browser, f"people_import_deleted_{width}")
        choose_file(browser, "人員.xlsx", workbook([header, row[:15] + [912345678] + row[16:]]))
        browser.wait_for(preview_shown(browser), timeout=30)
        notes = browser.evaluate("[...document.querySelectorAll('#people-import-notes li')].map((l) => l.textContent)")
        check("a number cell in a text column is said with its row and column", notes == [changed], notes)
        screenshot(browser, f"people_import_changed_cell_{width}")
    # A start date retyped in another form is said and left as stored.
    retyped = row[:10] + ["2024/03/01"] + row[11:]
    choose_file(browser, "人員.csv", (",".join(header) + "\r\n" + ",".join(retyped) + "\r\n").encode("utf-8"))
    browser.wait_for(preview_shown(browser), timeout=30)
    notes = browser.evaluate("[...document.querySelectorAll('#people-import-notes li')].map((l) => l.textContent)")
    check("a date that cannot be read is said with its row, column and text",
          notes == ["第 2 列（#7）：Begin「2024/03/01」不是 yyyymmdd 格式的日期，這一欄不匯入，保留原來的資料"], notes)
    screenshot(browser, "people_import_date_note_390")
    set_size(browser, 1366, 768)
    # The stored person 2 takes 王小明's employee number and has a blank alias cell.
    choose_file(browser, "人員.xlsx", workbook([
        ["用戶位置", "姓名", "工號", "別名", "部門", "policy_mode", "policy_group", "policy_zone"],
        ["2", "陳大文", "E01", "", "業務部", "", "", ""],
        ["", "林美華", "E03", "小林", "新部門", "1", "1", "0"],
    ]))
    browser.wait_for(preview_shown(browser), timeout=30)
    summary = text_of(browser, "people-import-summary")
    check("the workbook is converted and previewed", summary == "共 2 列：新增 1、更新 1、略過 0", summary)
    states = browser.evaluate("[...document.querySelectorAll('#people-import-rows tr')].map((r) => r.cells[5].textContent)")
    check("the preview lists each row's result", states == ["更新", "新增"], states)
    takeovers = browser.evaluate("[...document.querySelectorAll('#people-import-warn li')].map((l) => l.textContent)")
    check("the preview warns about the employee number taken over",
          takeovers == ["第 2 列：工號 E01 原屬 #1（王小明），匯入後改給 #2，#1 的工號會清空"], takeovers)

    browser.evaluate("document.querySelector('input[name=\"pi-fill\"][value=\"clear\"]').click(); true")
    browser.wait_for("document.getElementById('people-import-warn').textContent.includes('空白欄位會清空')", timeout=30)
    check("the clearing fill warns before the apply", True)
    browser.wait_for(preview_shown(browser), timeout=30)
    msg = apply_and_wait(browser)
    # The day's automatic backup may have taken a catalogue id first.
    with sqlite3.connect(db_path) as db:
        before, after = (db.execute("SELECT MAX(id) FROM migration_backups WHERE kind=?", (kind,)).fetchone()[0]
                         for kind in ("import_before", "import_after"))
    check("the apply names both backups", f"安全備份已完成並驗證：匯入前 #{before}、匯入完成 #{after}。" in msg, msg)
    check("the apply tells the user to sync the card machines", "尚未寫入卡機，要另外按「同步卡機」。" in msg, msg)
    with sqlite3.connect(db_path) as db:
        alias = db.execute("SELECT alias,emp_id FROM users WHERE user_no=2").fetchone()
        former = db.execute("SELECT emp_id FROM users WHERE user_no=1").fetchone()
        added = db.execute("SELECT u.emp_id,a.mode FROM users u JOIN user_access a ON a.user_no=u.user_no "
                           "WHERE u.name='林美華'").fetchone()
    check("the clearing fill emptied the blank alias", alias == ("", "E01"), alias)
    check("the new person is stored with the access settings of the file", added == ("E03", 1), added)
    check("the former holder lost the employee number", former == ("",), former)
    check("the apply cannot be sent twice", browser.evaluate("document.getElementById('people-import-go').disabled"))

    clerk = start_browser()
    open_view_as(clerk, base, CLERK, "people/list")
    open_dialog(clerk)
    # The factory layout: A position, B card, C name, ... F door group, G time zone, W access mode.
    line = ["5", "00001:00005", "張志明", "", "", "3", "2", "", "", "", "", "", "", "1", "", "", "", "0912"]
    choose_file(clerk, "USERS.TXT", ("\t".join(line) + "\r\n").encode("utf-8"))
    clerk.wait_for(preview_shown(clerk), timeout=30)
    notes = clerk.evaluate("[...document.querySelectorAll('#people-import-notes li')].map((l) => l.textContent)")
    check("a people-only account sees the access note", notes[:1] == [ACCESS_NOTE], notes)
    msg = apply_and_wait(clerk)
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT u.name,a.mode,g.builtin FROM users u JOIN user_access a ON a.user_no=u.user_no "
                            "JOIN access_groups g ON g.id=a.group_id WHERE u.user_no=5").fetchone()
    check("the people-only account imports the person", msg.startswith("已匯入 1 位"), msg)
    check("the person gets the default access, not the file's", stored == ("張志明", 1, "all"), stored)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-people-import-", flow))
