#!/usr/bin/env python3
"""Headless Chromium on the punch export page: an attendance clerk exports last month's punches
with ten chosen columns, sees the summary and ten sample lines and downloads the ZIP, and finds
the automatic modes locked without a saved folder; a system administrator tests a folder and
saves the real-time export.

Usage: punch_export_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, wait_for_download  # noqa: E402
from login_flow import USERNAME, create_first_admin, sign_in  # noqa: E402

CLERK = "clerk"
DEVICE = "127.0.0.1:9@1"
DAYS = 3
PER_DAY = 5
VIEW = "attendance/export"


def last_month():
    first_this = datetime.date.today().replace(day=1)
    last = first_this - datetime.timedelta(days=1)
    return last.replace(day=1), last


def seed(db_path, first):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) "
                   "SELECT ?,password_hash,'viewer','clerk@example.com' FROM auth_accounts WHERE username=?",
                   (CLERK, USERNAME))
        db.execute("INSERT INTO auth_groups(name) VALUES('考勤')")
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'attendance' FROM auth_groups "
                   "WHERE name='考勤'")
        db.execute("INSERT INTO auth_account_groups(account_id,group_id) SELECT a.id,g.id FROM auth_accounts a, "
                   "auth_groups g WHERE a.username=? AND g.name='考勤'", (CLERK,))
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name) VALUES(?,?,1,'大門機','大門')",
                   (DEVICE, DEVICE.split("@")[0]))
        for n in range(1, PER_DAY + 1):
            db.execute("INSERT INTO users(user_no,name,emp_id,card_tag) VALUES(?,?,?,?)",
                       (n, f"員工{n}", f"A{n:03d}", 70000 + n))
        port = 0
        for d in range(DAYS):
            day = (first + datetime.timedelta(days=d)).isoformat()
            for n in range(1, PER_DAY + 1):
                port += 1
                at = f"{day} 08:{n:02d}:00"
                db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,"
                           "source_device,name_snapshot,device_name_snapshot,door_name_snapshot,port) "
                           "VALUES(?,?,1,11,'允許｜刷卡',?,?,?,?,'大門機','大門',?)",
                           (at, at, n, 70000 + n, DEVICE, f"員工{n}", port))


def open_page(browser):
    # The page is opened by its address once the start sequence has opened its own view: an
    # opening of the start sequence after this one would re-read the page under the checks.
    browser.wait_for("typeof AUTH !== 'undefined' && AUTH !== null && !!AUTH.csrf && !!document.body.dataset.currentView")
    browser.evaluate(f"(() => {{ if (currentView !== '{VIEW}') openView('{VIEW}'); return true; }})()")
    return browser.wait_for("(() => { const n = document.getElementById('pe-source-note').textContent;"
                            " return n && n !== '讀取設定中…' ? n : ''; })()")


def text_of(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def lock_note(browser, element_id):
    return browser.evaluate(
        f"(() => {{ const n = [...document.querySelectorAll('.lock-note')].find((x) => x.dataset.for === {json.dumps(element_id)});"
        " return n && !n.hidden ? n.textContent : ''; })()")


def flow(program, db_path, base, start_browser, check):
    work = os.path.dirname(db_path)
    downloads = os.path.join(work, "downloads")
    folder = os.path.join(work, "export", "punches")
    os.makedirs(downloads)
    create_first_admin(base)
    first, last = last_month()
    seed(db_path, first)
    browser = start_browser()
    browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    browser.navigate(base + "/#" + VIEW)
    sign_in(browser, CLERK)
    note = open_page(browser)
    check("a first visit starts from the factory layout", note == "用 701 出廠設定（這台電腦沒有 701Client 設定）。", note)
    dates = browser.evaluate("[document.getElementById('pe-from').value, document.getElementById('pe-to').value]")
    check("the range is last month", dates == [first.isoformat(), last.isoformat()], dates)

    browser.evaluate("document.getElementById('pe-advanced').open = true; true")
    for field in (7, 9, 17, 26):
        browser.evaluate(f"document.querySelector('#pe-fields input[data-field=\"{field}\"]').click(); true")
    state = browser.evaluate(
        "(() => { const boxes = [...document.querySelectorAll('#pe-fields input[data-field]')];"
        " return [document.getElementById('pe-column-count').textContent,"
        " boxes.filter((b) => !b.checked).every((b) => b.disabled), boxes.filter((b) => b.checked).length,"
        " document.getElementById('pe-field-note').hidden ? '' : document.getElementById('pe-field-note').textContent,"
        " document.querySelectorAll('#pe-chips .pe-chip').length]; })()")
    check("the tenth column locks the rest", state == ["10 / 10", True, 10, "已達 10 欄上限，要加欄位請先取消其他欄。", 10],
          state)

    browser.evaluate("document.getElementById('pe-export').click(); true")
    summary = browser.wait_for("(() => { const p = document.getElementById('pe-preview');"
                               " return p && !p.hidden ? document.getElementById('pe-summary').textContent : ''; })()")
    rows = DAYS * PER_DAY
    expected = f"{first.isoformat()} ～ {last.isoformat()}，共 {rows} 列、{DAYS} 個檔（下載時包成一個 zip）。"
    check("the preview sums up the range", summary == expected, summary)
    lines = text_of(browser, "pe-lines").split("\n")
    check("the preview shows ten lines of ten columns",
          len(lines) == 10 and all(line.count(",") == 9 for line in lines), lines)
    note = text_of(browser, "pe-source-note")
    check("the export saved the layout", note == "用上次匯出的設定。", note)

    browser.evaluate("document.getElementById('pe-download').click(); true")
    path = wait_for_download(downloads, f"刷卡匯出_{first.strftime('%Y%m%d')}-{last.strftime('%Y%m%d')}.zip")
    names = []
    if os.path.exists(path):
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
    day_files = [(first + datetime.timedelta(days=d)).strftime("%Y%m%d") + ".txt" for d in range(DAYS)]
    check("the download is a ZIP of the day files", names == day_files, f"{os.listdir(downloads)} {names}")

    locks = [lock_note(browser, i) for i in ("pe-realtime", "pe-daily", "pe-interval", "pe-auto-save")]
    disabled = browser.evaluate("['pe-realtime','pe-daily','pe-interval','pe-auto-save','pe-dir','pe-test']"
                                ".map((id) => document.getElementById(id).disabled)")
    check("without a saved folder the modes are locked for the clerk",
          locks == ["請先由系統管理員設定轉存路徑"] * 4 and all(disabled), f"{locks} {disabled}")
    check("the folder belongs to the system administrator",
          lock_note(browser, "pe-dir") == "變更轉存路徑需要系統管理員權限", lock_note(browser, "pe-dir"))

    browser.page("Network.clearBrowserCookies")
    browser.navigate("about:blank")
    browser.wait_for("location.href === 'about:blank'")
    browser.navigate(base + "/#" + VIEW)
    sign_in(browser, USERNAME)
    note = open_page(browser)
    check("the administrator sees the saved layout", note == "用上次匯出的設定。", note)
    browser.evaluate("document.getElementById('pe-dir').value = " + json.dumps(folder) + "; true")
    browser.evaluate("document.getElementById('pe-test').click(); true")
    tested = browser.wait_for("(() => { const t = document.getElementById('pe-test-result').textContent;"
                              " return t && t !== '測試寫入中…' ? t : ''; })()")
    check("the folder test proves the folder", tested == "轉存資料夾可寫入；測試暫存檔已移除" and os.path.isdir(folder)
          and os.listdir(folder) == [], tested)
    browser.evaluate("document.getElementById('pe-realtime').click(); true")
    interval = lock_note(browser, "pe-interval")
    check("real-time excludes the interval", interval == "已啟用「即時轉存」，與「每隔幾分鐘」二選一", interval)
    browser.evaluate("document.getElementById('pe-auto-save').click(); true")
    saved = browser.wait_for("(() => { const t = document.getElementById('pe-auto-feedback').textContent;"
                             " return t && t !== '儲存中…' ? t : ''; })()")
    badge = text_of(browser, "pe-status-badge")
    check("saving real-time turns the export on", saved == "自動轉存設定已儲存" and badge == "自動轉存啟用中",
          f"{saved} {badge}")
    with sqlite3.connect(db_path) as db:
        stored = json.loads(db.execute("SELECT value FROM app_settings WHERE key='punch_export_settings_v1'")
                            .fetchone()[0])
    check("the stored settings carry the folder and the mode",
          stored["auto"]["dir"] == folder and stored["auto"]["realtime"] is True and len(stored["software"]["order"]) == 10,
          stored["auto"])
    check("the folder write is offered once a folder is saved", not browser.evaluate(
        "document.getElementById('pe-write-dir').disabled"))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-punch-", flow))
