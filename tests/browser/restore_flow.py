#!/usr/bin/env python3
"""Headless Chromium on the backup page: each restore point says what made it; an administrator
restores one after the console's own dialog has said what is replaced and by what and the word
was typed; the page then says why event collection waits and what its button does, and the
confirmation lifts the hold and the notice goes.

Usage: restore_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import base64
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from backup_flow import choose_file  # noqa: E402
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as, type_into  # noqa: E402
from screens import shoot  # noqa: E402

VIEW = "system/backup"
LOADED = "Number(document.getElementById('view-system-backup').dataset.loaded || 0)"
MSG = "document.getElementById('bk-msg').textContent"
HOLD_SHOWN = "!document.getElementById('bk-hold').hidden"
DIALOG_OPEN = "document.getElementById('bk-replace-dialog').open"
GO_DISABLED = "document.getElementById('bk-replace-go').disabled"

# Protection points are one kind made by several; their makers' labels.
MADE_BY = (("每日自動備份 · 2026-03-01", "每日自動備份"), ("清空前自動備份", "清空前保護點"),
           ("刪除設備前安全還原點", "刪除卡機前保護點"), ("完整還原前自動保護點", "還原前保護點"))


def megabytes_text(size):
    """The size in megabytes with one decimal as the console writes it: toFixed(1) takes a tie up,
    where Python's format would take it to the even digit."""
    tenths = (20 * size + 1048576) // (2 * 1048576)
    return f"{tenths // 10}.{tenths % 10}"


def people(db_path):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT COUNT(*) FROM users").fetchone()[0]


def hold(db_path):
    with sqlite3.connect(db_path) as db:
        row = db.execute("SELECT value FROM app_settings WHERE key='restore_collection_hold'").fetchone()
    return row[0] if row else None


def restores_sent(db_path):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT COUNT(*) FROM auth_audit WHERE action='request'"
                          " AND target='/api/legacy/backups/restore'").fetchone()[0]


def kind_texts(browser):
    return browser.evaluate("Object.fromEntries([...document.querySelectorAll('#bk-rows tr')].map((r) =>"
                            " [r.querySelector('.bk-label').textContent, r.querySelector('.muted').textContent]))")


def reload(browser):
    before = browser.evaluate(LOADED)
    browser.evaluate("bkLoad(false); true")
    browser.wait_for(f"{LOADED} > {before}")


def open_restore(browser, point):
    browser.evaluate(f"document.querySelector('#bk-rows .bk-restore[data-id=\"{point}\"]').click(); true")
    return browser.wait_for(f"{DIALOG_OPEN} && [...document.querySelectorAll('#bk-replace-dialog dd, #bk-replace-ask')]"
                            ".map((e) => e.textContent)")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, VIEW)
    browser.wait_for(f"{LOADED} > 0")

    before = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('bk-create').click(); true")
    browser.wait_for(f"{LOADED} > {before} && {MSG}.startsWith('已建立並驗證手動安全備份')")
    with sqlite3.connect(db_path) as db:
        point, created, size = db.execute(
            "SELECT id,created_at,size_bytes FROM migration_backups ORDER BY id DESC LIMIT 1").fetchone()
        # The points the other makers leave, on the same file.
        for label, _ in MADE_BY:
            db.execute("INSERT INTO migration_backups(label,kind,path,sha256,size_bytes) "
                       "SELECT ?,'restore_guard',path,sha256,size_bytes FROM migration_backups WHERE id=?", (label, point))
        db.execute("INSERT INTO users(user_no,name) VALUES(41,'還原後應消失')")
    check("a person was added after the point", people(db_path) == 1, people(db_path))
    reload(browser)
    kinds = kind_texts(browser)
    check("each restore point says what made it",
          all(kinds.get(label) == made for label, made in MADE_BY) and kinds.get("手動建立的安全備份") == "手動備份", kinds)

    # No browser box: the console's dialog asks.
    browser.evaluate("window.confirm = () => { throw new Error('a browser box was asked'); }; true")
    shown = open_restore(browser, point)
    megabytes = f"{megabytes_text(size)} MB"
    check("the dialog says what is replaced and by what, with the point's date and size",
          shown[0] == "目前資料：（未命名，可在首次設定精靈填社區或公司名稱） · 1 位人員 · 0 台卡機"
          and shown[1] == f"還原點「手動建立的安全備份」（手動備份）· 建立於 {created} · {megabytes}"
          and shown[2] == "請輸入「還原」確認：", shown)
    check("its button waits for the word", browser.evaluate(GO_DISABLED) is True)
    type_into(browser, "bk-replace-word", "還")
    check("a part of the word is not enough", browser.evaluate(GO_DISABLED) is True)
    browser.evaluate("document.getElementById('bk-replace-cancel').click(); true")
    browser.wait_for(f"!{DIALOG_OPEN}")
    check("stepping back restores nothing", restores_sent(db_path) == 0 and people(db_path) == 1,
          [restores_sent(db_path), people(db_path)])

    open_restore(browser, point)
    check("the dialog opens again with nothing typed", browser.evaluate(
        f"document.getElementById('bk-replace-word').value === '' && {GO_DISABLED}") is True)
    type_into(browser, "bk-replace-word", " 還原 ")
    check("the word typed, the button may be pressed", browser.evaluate(GO_DISABLED) is False)
    shoot(browser, "restore-dialog", check)
    before = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('bk-replace-go').click(); true")
    restored = browser.wait_for(f"{LOADED} > {before} && {MSG}.startsWith('已') && {MSG}")
    button = browser.evaluate("document.getElementById('bk-resume').textContent")
    check("the restore reports the point and names the page's own button, with no sign-in asked",
          restored.startswith("已還原「手動建立的安全備份」。")
          and restored.endswith(f"按「{button}」。已補回還原點之後從卡機收取的事件 0 筆。")
          and "登入" not in restored, (restored, button))
    made = browser.evaluate("Object.fromEntries([...document.querySelectorAll('#bk-rows tr')]"
                            ".map((r) => [r.cells[0].firstChild.textContent, r.cells[1].textContent]))")
    check("the restored point keeps the time it was made", made.get("手動建立的安全備份（已還原來源）") == created, made)
    check("the data are the point's", people(db_path) == 0, people(db_path))
    check("collection is held", hold(db_path) == "1", hold(db_path))
    notice = browser.wait_for(f"{HOLD_SHOWN} && !document.getElementById('bk-resume').hidden"
                              " && document.getElementById('bk-hold').innerText")
    check("the page says why collection waits and what the button does",
          "確認還原的資料之前" in notice and "卡機會先保存通行紀錄" in notice
          and "按「確認並恢復事件收取」：系統會恢復收取" in notice, notice)
    shoot(browser, "restore-held", check, "bk-points")

    before = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('bk-resume').click(); true")
    browser.wait_for(f"{LOADED} > {before} && !({HOLD_SHOWN})")
    check("the page says collection resumed", browser.evaluate(MSG) == "已確認還原資料；事件收取已恢復。",
          browser.evaluate(MSG))
    check("the hold is lifted", hold(db_path) is None, hold(db_path))

    # A backup file from elsewhere replaces the data through the same dialog.
    with sqlite3.connect(db_path) as db:
        path = db.execute("SELECT path FROM migration_backups WHERE id=?", (point,)).fetchone()[0]
    with open(path, "rb") as f:
        copy = f.read()
    choose_file(browser, base64.b64encode(copy).decode(), "site copy.sqlite", "bk-switch-file")
    switching = browser.wait_for(f"{DIALOG_OPEN} && [document.getElementById('bk-replace-title').textContent,"
                                 " document.getElementById('bk-replace-with').textContent]")
    check("a switch asks in the same dialog, naming the file and its size",
          switching[0] == "切換到外部備份"
          and switching[1].startswith(f"外部備份檔「site copy.sqlite」· {megabytes_text(len(copy))} MB · 檔案時間 "), switching)
    type_into(browser, "bk-replace-word", "還原")
    before = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('bk-replace-go').click(); true")
    switched = browser.wait_for(f"{LOADED} > {before} && {MSG}.startsWith('已') && {MSG}")
    check("the switch restores the file and holds collection",
          switched.startswith("已還原「外部備份 · site copy.sqlite」。") and hold(db_path) == "1", [switched, hold(db_path)])
    before = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('bk-resume').click(); true")
    browser.wait_for(f"{LOADED} > {before} && !({HOLD_SHOWN})")

    # A hold an import of the older software set is lifted on the migration page, not here.
    with sqlite3.connect(db_path) as db:
        db.executemany("INSERT INTO app_settings(key,value) VALUES(?,?)",
                       [("restore_collection_hold", "1"), ("restore_collection_hold_reason", "legacy_install")])
    reload(browser)
    legacy = browser.evaluate(f"{HOLD_SHOWN} && [document.getElementById('bk-resume').hidden,"
                              " !document.getElementById('bk-hold-switch').hidden,"
                              " document.getElementById('bk-hold-next').textContent]")
    check("an import's hold points to the migration page instead of the button",
          legacy == [True, True, "請先停止舊系統，再到資料移轉頁確認恢復收取。"], legacy)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-restore-flow-", flow))
