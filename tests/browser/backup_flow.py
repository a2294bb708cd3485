#!/usr/bin/env python3
"""Headless Chromium on the backup page: an administrator makes a backup, downloads it (the file
is the catalogued one), loads it back as an outside backup, has a file over 128 MB refused before
anything is sent, and saves the daily backup's retention counts; the database reset stands apart
under its own heading and asks before it sends anything.

Usage: backup_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import base64
import datetime
import hashlib
import json
import os
import re
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, wait_for_download  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

VIEW = "system/backup"
LOADED = "Number(document.getElementById('view-system-backup').dataset.loaded || 0)"
MSG = "document.getElementById('bk-msg').textContent"
ROWS = "document.querySelectorAll('#bk-rows tr[data-id]').length"


def click(browser, expression):
    browser.evaluate(f"{expression}.click(); true")


def reload_count(browser):
    return browser.evaluate(LOADED)


def choose_file(browser, b64, name, picker="bk-file"):
    """Puts one file into the page's file picker, as a user choosing it would."""
    browser.evaluate(
        "(() => {"
        f" const bytes = Uint8Array.from(atob({json.dumps(b64)}), (c) => c.charCodeAt(0));"
        f" const t = new DataTransfer(); t.items.add(new File([bytes], {json.dumps(name)}));"
        f" const input = document.getElementById({json.dumps(picker)}); input.files = t.files;"
        " input.dispatchEvent(new Event('change')); return true; })()")


def daily_run_settled(db_path):
    """From 02:00 the server makes the day's backup on its first scheduler pass; the flow starts
    once that run has ended, so the restore points it counts are its own."""
    if datetime.datetime.now().hour < 2:
        return
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline:
        with sqlite3.connect(db_path) as db:
            if db.execute("SELECT COUNT(*) FROM scheduled_backup_runs WHERE status IN ('ok','failed')").fetchone()[0]:
                return
        time.sleep(0.2)
    raise TimeoutError("the day's backup run did not end")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    daily_run_settled(db_path)
    with sqlite3.connect(db_path) as db:
        existing = db.execute("SELECT COUNT(*) FROM migration_backups").fetchone()[0]
    downloads = os.path.join(os.path.dirname(db_path), "downloads")
    os.makedirs(downloads)
    browser = start_browser()
    browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    open_view_as(browser, base, USERNAME, VIEW)
    browser.wait_for(f"{LOADED} > 0 && {ROWS} === {existing}")

    before = reload_count(browser)
    click(browser, "document.getElementById('bk-create')")
    browser.wait_for(f"{LOADED} > {before} && {ROWS} === {existing + 1}")
    made = browser.evaluate(MSG)
    with sqlite3.connect(db_path) as db:
        manual, created_at, sha256 = db.execute(
            "SELECT id,created_at,sha256 FROM migration_backups ORDER BY id DESC LIMIT 1").fetchone()
    check("the manual backup reports its restore point", made == f"已建立並驗證手動安全備份 #{manual}。", made)
    kind = browser.evaluate(f"document.querySelector('#bk-rows tr[data-id=\"{manual}\"] .muted').textContent")
    check("the row is marked as a manual backup", kind == "手動備份", kind)

    digits = re.sub(r"\D", "", created_at)
    name = f"orvi-access_{digits[0:4]}-{digits[4:6]}-{digits[6:8]}_{digits[8:12]}.sqlite"
    click(browser, f"document.querySelector('#bk-rows .bk-download[data-id=\"{manual}\"]')")
    path = wait_for_download(downloads, name)
    check("the backup downloads under the site's name", os.path.exists(path), os.listdir(downloads))
    if not os.path.exists(path):
        return
    with open(path, "rb") as f:
        copy = f.read()
    check("the downloaded file is the catalogued one", hashlib.sha256(copy).hexdigest() == sha256)
    shown = browser.wait_for(MSG + " === '備份已下載。檔案未加密，請妥善保管。' && " + MSG)
    check("the page says the download is not encrypted", bool(shown), shown)

    before = reload_count(browser)
    choose_file(browser, base64.b64encode(copy).decode(), "site copy.sqlite")
    browser.wait_for(f"{LOADED} > {before} && {ROWS} === {existing + 2}")
    loaded = browser.evaluate(MSG)
    uploaded = manual + 1
    check("the upload is verified and kept as a restore point",
          loaded.startswith(f"外部備份已載入並通過 SQLite 完整性檢查，還原點 #{uploaded}。"), loaded)
    row = browser.evaluate(f"(() => {{ const r = document.querySelector('#bk-rows tr[data-id=\"{uploaded}\"]');"
                           " return [r.querySelector('.bk-label').textContent, r.querySelector('.muted').textContent,"
                           " r.querySelector('.bk-state').textContent,"
                           " getComputedStyle(r.querySelector('.bk-label'), '::before').content]; })()")
    check("the uploaded row carries the file's name and the number the message names it by",
          row == ["外部備份 · site copy.sqlite", "外部備份", "可用 · 還原前會再驗證", f'"#{uploaded} "'], row)
    button = browser.evaluate(f"document.querySelector('#bk-rows tr[data-id=\"{uploaded}\"] .bk-restore').textContent")
    check("the message names the button the row holds", f"「{button}」" in loaded, [button, loaded])
    shoot(browser, "backup-uploaded", check)

    def uploads_sent():
        with sqlite3.connect(db_path) as db:
            return db.execute("SELECT COUNT(*) FROM auth_audit WHERE action='request' "
                              "AND target='/api/legacy/backups/import'").fetchone()[0]

    sent = uploads_sent()
    browser.evaluate(
        "(() => { const t = new DataTransfer();"
        " t.items.add(new File([new Uint8Array(129 * 1048576)], 'huge.sqlite'));"
        " const input = document.getElementById('bk-file'); input.files = t.files;"
        " input.dispatchEvent(new Event('change')); return true; })()")
    refused = browser.wait_for(MSG + " === '備份檔超過 128 MB，沒有載入。' && " + MSG)
    check("a file over 128 MB is refused on the page", bool(refused), browser.evaluate(MSG))
    check("the refused file is never sent", uploads_sent() == sent, uploads_sent())

    browser.evaluate("document.getElementById('bk-local').value = '3';"
                     " document.getElementById('bk-second').value = '365'; true")
    click(browser, "document.getElementById('bk-save')")
    saved = browser.wait_for(MSG + " === '每日備份設定已儲存。' && document.getElementById('bk-daily-status').textContent")
    check("the daily card shows the schedule after saving", saved.startswith("每日凌晨 02:00 執行；最近狀態："), saved)
    with sqlite3.connect(db_path) as db:
        stored = dict(db.execute("SELECT key,value FROM app_settings WHERE key IN "
                                 "('scheduled_backup_local_retention','scheduled_backup_secondary_retention')"))
    check("both retention counts are stored", stored == {"scheduled_backup_local_retention": "3",
                                                         "scheduled_backup_secondary_retention": "365"}, stored)
    second_folder_below_a_file(browser, db_path, check)
    danger_zone(browser, db_path, check)
    shoot(browser, "backup", check, "bk-danger")


def second_folder_below_a_file(browser, db_path, check):
    """A second folder below a file is refused when saved; a night that failed on the system's
    words says it in ours, the system's text after it in small print."""
    plain = os.path.join(os.path.dirname(db_path), "plain-file")
    with open(plain, "w") as f:
        f.write("x")
    browser.evaluate(f"document.getElementById('bk-secondary').value = {json.dumps(plain + '/backups')}; true")
    click(browser, "document.getElementById('bk-save')")
    refused = browser.wait_for(MSG + " !== '正在儲存…' && " + MSG + ".includes('是檔案') && " + MSG)
    check("a second folder below a file is refused when saved",
          refused == f"第二份備份路徑的上層「{plain}」是檔案，請指定資料夾", refused)
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT value FROM app_settings WHERE key='scheduled_backup_secondary_dir'").fetchone()
        db.execute("INSERT OR REPLACE INTO scheduled_backup_runs(run_date,status,detail,finished_at) "
                   "VALUES('2099-01-01','failed','無法建立第二份備份資料夾：Not a directory','2099-01-01 02:00:05')")
    check("and nothing of it was stored", not stored or stored[0] != plain + "/backups", stored)
    loads = browser.evaluate(LOADED)
    browser.evaluate("openView('system/backup'); true")
    browser.wait_for(f"{LOADED} > {loads} && document.getElementById('bk-daily-status').textContent.startsWith('備份失敗')")
    shown = browser.evaluate("(() => { const el = document.getElementById('bk-daily-status');"
                             " const small = el.querySelector('small.system-text'); const copy = el.cloneNode(true);"
                             " copy.querySelectorAll('small').forEach((s) => s.remove());"
                             " return [copy.textContent.trim(), small ? small.textContent : null]; })()")
    check("the failed night is said in words, the system's text in small print",
          shown == ["備份失敗：2099-01-01 · 無法建立第二份備份資料夾：路徑不是所需的檔案或資料夾", "Not a directory"], shown)
    shoot(browser, "backup-daily-failed", check, "bk-daily-status")
    with sqlite3.connect(db_path) as db:
        db.execute("DELETE FROM scheduled_backup_runs WHERE run_date='2099-01-01'")


def danger_zone(browser, db_path, check):
    place = browser.evaluate(
        "(() => { const reset = document.getElementById('bk-reset'); const box = reset.closest('.panel');"
        " return [document.getElementById('bk-points').contains(reset), box.querySelector('h3').textContent,"
        " box.querySelectorAll('button').length, box === document.querySelector('#view-system-backup > .panel:last-of-type')]; })()")
    check("清空資料庫 stands alone under its own heading, after every other card",
          place == [False, "清空資料庫", 1, True], place)

    def resets_sent():
        with sqlite3.connect(db_path) as db:
            return db.execute("SELECT COUNT(*) FROM auth_audit WHERE target='/api/legacy/backups/reset'").fetchone()[0]

    click(browser, "document.getElementById('bk-reset')")
    asked = browser.wait_for("document.getElementById('bk-replace-dialog').open"
                             " && [document.getElementById('bk-replace-title').textContent,"
                             " document.getElementById('bk-replace-ask').textContent,"
                             " document.getElementById('bk-replace-go').disabled]")
    check("pressing it asks in the console's dialog for the word first", asked == ["清空資料庫", "請輸入「清空」確認：", True],
          asked)
    click(browser, "document.getElementById('bk-replace-cancel')")
    browser.wait_for("!document.getElementById('bk-replace-dialog').open")
    check("and a cancelled confirmation sends nothing", resets_sent() == 0, resets_sent())


if __name__ == "__main__":
    sys.exit(run_flow("orvi-backup-flow-", flow))
