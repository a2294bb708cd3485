#!/usr/bin/env python3
"""Headless Chromium on the time-zone page: a new document reads unsaved from the start; with two
periods on one day it is previewed and saved as a chain of two zones; a save after another tab
changed the workspace is refused with the reload text until the view is opened again, and the
save that touches a person hands over to the sync page; a .ZON file is staged under free numbers
beside the current zones; and the text export downloads with its header.

Usage: time_zones_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, wait_for_download  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

RELOAD_TEXT = "資料已在其他頁面變更，請重新載入再操作；草稿尚未覆蓋"

PAGE_TITLE = ("(() => { const h = [...document.querySelectorAll('section.view:not([hidden]) h2')]"
              ".find((e) => e.checkVisibility()); return h ? h.textContent.trim() : ''; })()")


def zon_image():
    """Zone 10 open 09:00 to 17:00 every day, chain end, little-endian."""
    image = bytearray(1920)
    record = bytes([64, 0]) + b"".join(struct.pack("<HH", 540, 1020) for _ in range(7))
    image[300:330] = record
    return bytes(image)


def set_value(browser, selector, value, event="change"):
    browser.evaluate(f"(() => {{ const e = document.querySelector({json.dumps(selector)}); e.value = {json.dumps(value)};"
                     f" e.dispatchEvent(new Event({json.dumps(event)}, {{ bubbles: true }})); return true; }})()")


def click(browser, selector):
    browser.evaluate(f"document.querySelector({json.dumps(selector)}).click(); true")


def dialog_text(browser):
    return browser.wait_for("document.getElementById('tz-dialog').open && document.getElementById('tz-dialog-body').textContent")


def flow(program, db_path, base, start_browser, check):
    downloads = os.path.join(os.path.dirname(db_path), "downloads")
    os.makedirs(downloads)
    create_first_admin(base)
    browser = start_browser()
    browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    open_view_as(browser, base, "admin", "access/times")
    browser.wait_for("document.getElementById('tz-list').dataset.loaded === '1'")
    first = browser.evaluate("document.getElementById('tz-list').textContent")
    check("an empty workspace lists only the unrestricted entry", first == "不限制時段00 · 系統保留", first)
    title = browser.evaluate(PAGE_TITLE)
    check("the page is titled as its navigation names it", title == "時段", title)
    shoot(browser, "time-zone-title", check, "view-access-times")

    click(browser, "#tz-new")
    state = browser.evaluate("document.getElementById('tz-state').textContent")
    check("a new zone untouched since 新增時段 is not called saved", state == "未儲存變更", state)
    shoot(browser, "time-zone-new", check, "tz-week")
    set_value(browser, "#tz-name", "早晚班", "input")
    click(browser, "#tz-week [data-week-day='1'] [data-day-mode='timed']")
    set_value(browser, "#tz-week [data-day='1'][data-period='0'][data-edge='end']", "1200")
    click(browser, "#tz-week [data-day='1'][data-add-period]")
    added = browser.evaluate("Array.from(document.querySelectorAll(\"#tz-week [data-day='1'][data-period='1']\"))"
                             ".filter((e) => e.type === 'text').map((e) => e.value).join('-')")
    check("'+' adds a period after the last one", added == "12:01-14:01", added)
    set_value(browser, "#tz-week [data-day='1'][data-period='1'][data-edge='start']", "13:00")
    set_value(browser, "#tz-week [data-day='1'][data-period='1'][data-edge='end']", "17:00")
    state = browser.evaluate("document.getElementById('tz-state').textContent")
    check("the edited document is dirty", state == "未儲存變更", state)

    click(browser, "#tz-save")
    text = dialog_text(browser)
    check("the preview needs two zones for the two periods",
          text.startswith("新增 01、02；修改 無；移除 無") and "影響使用人員 0 位。" in text, text)
    browser.evaluate("Array.from(document.querySelectorAll('#tz-dialog-buttons button'))"
                     ".find((b) => b.textContent === '儲存').click(); true")
    browser.wait_for("!document.getElementById('tz-dialog').open && "
                     "document.getElementById('tz-state').textContent === '已儲存於電腦'")
    with sqlite3.connect(db_path) as db:
        zones = db.execute("SELECT idx,name,link,days FROM time_zones ORDER BY idx").fetchall()
        editors = db.execute("SELECT root,slots FROM timezone_editors").fetchall()
    check("the two periods are stored as a chain of two zones",
          [(z[0], z[1], z[2]) for z in zones] == [(1, "早晚班", 2), (2, "早晚班 · 2", 127)]
          and zones[0][3].split(",")[2:4] == ["480", "720"] and zones[1][3].split(",")[2:4] == ["780", "1020"], zones)
    check("the document is stored with its slots", editors == [(1, "[1,2]")], editors)
    chain = browser.evaluate("document.getElementById('tz-chain-path').textContent")
    check("the chain box shows the stored chain, its end in words beside the card machine's mark",
          chain == "01 → 02 → END・結束連結", chain)
    shoot(browser, "time-zone-chain", check, "tz-chain-path")

    # Another tab saves a zone; this tab still holds the old token.
    other = browser.evaluate(
        "(async () => { const ws = await (await apiFetch('/api/timezones/workspace')).json();"
        " const doc = { root: 5, name: '別頁', holiday_pass: false, level: 0, end: 127, days: [[], [], [], [], [], [], []] };"
        " const a = await post('/api/timezones/edit', { payload: JSON.stringify({ op: 'save', doc, new: true, token: ws.token }) });"
        " return a.ok; })()")
    check("the other tab's save is stored", other is True, other)
    set_value(browser, "#tz-name", "早晚班二", "input")
    click(browser, "#tz-save")
    refused = browser.wait_for("document.getElementById('tz-state').textContent === '儲存未完成' && "
                               "document.getElementById('tz-feedback').textContent")
    check("the stale save is refused with the reload text", refused == RELOAD_TEXT, refused)
    with sqlite3.connect(db_path) as db:
        name = db.execute("SELECT name FROM time_zones WHERE idx=1").fetchone()[0]
    check("nothing was overwritten", name == "早晚班", name)
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(7,'陳大文',70007,'1:00007')")
        group = db.execute("INSERT INTO access_groups(name) VALUES('行政') RETURNING id").fetchone()[0]
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(7,1,1,?)", (group,))
    browser.evaluate("window.confirm = () => true; go('log/list'); openView('access/times'); true")
    browser.wait_for("document.getElementById('tz-list').textContent.includes('別頁')")
    users = browser.evaluate("document.getElementById('tz-users').textContent")
    check("the zone counts the person who chose it", users == "1 人使用", users)
    set_value(browser, "#tz-name", "早晚班二", "input")
    click(browser, "#tz-save")
    text = dialog_text(browser)
    check("after reloading the view the save previews again with its person",
          text.startswith("新增 無；修改 01") and "影響使用人員 1 位。" in text, text)
    browser.evaluate("Array.from(document.querySelectorAll('#tz-dialog-buttons button'))"
                     ".find((b) => b.textContent === '儲存').click(); true")
    asked = browser.wait_for("document.getElementById('tz-dialog').open && "
                             "document.getElementById('tz-dialog-title').textContent === '已儲存，是否同步卡機？' && "
                             "document.getElementById('tz-dialog-body').textContent")
    check("the save asks whether to sync the card machines",
          asked == "影響使用人員 1 位。請選擇卡機，先同步時段，再同步引用變更的人員。", asked)
    browser.evaluate("Array.from(document.querySelectorAll('#tz-dialog-buttons button'))"
                     ".find((b) => b.textContent === '選擇卡機').click(); true")
    hint = browser.wait_for("(() => { const h = document.getElementById('sync-zone-hint');"
                            " return h && !h.hidden ? h.textContent : ''; })()")
    check("the sync page says what to write next", hint == "時段設定已儲存：請勾選卡機並按「時段」同步。", hint)
    browser.evaluate("openView('access/times'); true")
    browser.wait_for("document.getElementById('tz-list').textContent.includes('早晚班二')")

    # The older software's file, staged as a preview of the whole set.
    image = zon_image().hex()
    browser.evaluate(
        f"(() => {{ const hex = {json.dumps(image)}; const bytes = new Uint8Array(hex.match(/../g).map((h) => parseInt(h, 16)));"
        " const dt = new DataTransfer(); dt.items.add(new File([bytes], 'Default.ZON'));"
        " const input = document.getElementById('tz-file'); input.files = dt.files;"
        " input.dispatchEvent(new Event('change')); return true; })()")
    offered = dialog_text(browser)
    check("the file's zones are offered", offered == "Default.ZON：1 個時段", offered)
    browser.evaluate("Array.from(document.querySelectorAll('#tz-dialog-buttons button'))"
                     ".find((b) => b.textContent === '重配空號，加入目前設定').click(); true")
    staged = browser.wait_for("document.getElementById('tz-state').textContent === '方案待套用' && "
                              "document.getElementById('tz-staged').textContent")
    check("the file's zone is staged under the smallest free number beside the current ones",
          "03 · 701 時段 10" in staged and "01 · 早晚班二" in staged and "05 · 別頁" in staged, staged)
    label = browser.evaluate("document.getElementById('tz-save').textContent")
    check("the save button stores the whole set", label == "儲存整套設定", label)
    click(browser, "#tz-save")
    text = dialog_text(browser)
    check("the staged file previews what it adds", text.startswith("新增 03；修改 無；移除 無"), text)
    click(browser, "#tz-dialog-buttons button")
    with sqlite3.connect(db_path) as db:
        count = db.execute("SELECT COUNT(*) FROM time_zones").fetchone()[0]
    check("the preview stores nothing", count == 3, count)

    click(browser, "#tz-text-export")
    path = wait_for_download(downloads, "時段設定.txt")
    data = open(path, "rb").read() if os.path.exists(path) else b""
    lines = data.decode("utf-8-sig").split("\r\n") if data else []
    check("the text export has the byte order mark and its header", data.startswith(b"\xef\xbb\xbf")
          and lines[0] == "編號\t名稱\t星期\t開始\t結束\t假日\t等級\t連結", lines[:2])
    check("the text export lists each zone Monday first",
          len(lines) >= 2 and lines[1] == "01\t早晚班二\t週一\t08:00\t12:00\t否\t0\t02", lines[:3])


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-times-", flow))
