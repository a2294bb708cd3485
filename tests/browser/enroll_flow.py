#!/usr/bin/env python3
"""Headless Chromium on continuous enrolment: listening starts from now at one card machine, each
unknown card swiped there goes to the next open position (a stored person without a card, a new
person at a free position, a reserved position), a held card is left alone, a person it made is
renamed, and the run is taken back after a preview: the original cards restored, then cleared.

Usage: enroll_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from people_pages import click, screenshot, set_size, set_value, text_of  # noqa: E402

DEVICE = "127.0.0.1:9@1"
ROWS = "[...document.querySelectorAll('#en-body tr')].reverse().map((r) => [...r.cells].map((c) =>" \
       " c.querySelector('input') ? c.querySelector('input').value : c.textContent).slice(1))"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES(?,?,1,'大門機','大門','一樓','in')", (DEVICE, DEVICE.split("@")[0]))
        db.execute("INSERT INTO access_groups(name) VALUES('行政')")
        db.executemany("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(?,?,?,?)",
                       [(1, "王小明", 70001, "1:04465"), (2, "陳大文", 0, ""), (4, "保留", 4, "0:00004")])
        db.executemany("INSERT INTO person_identity(user_no) VALUES(?)", [(1,), (2,), (4,)])
    swipe(db_path, 99 * 65536 + 9)  # before listening starts: never taken


def swipe(db_path, card):
    display = f"{card >> 16}:{card & 0xFFFF:05}"
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,card_tag,card_display,"
                   "source_device,device_name_snapshot,door_name_snapshot,area_snapshot,device_direction_snapshot,port)"
                   " VALUES(datetime('now'),datetime('now','localtime'),1,11,'刷卡',?,?,?,'大門機','大門','一樓','in',1)",
                   (card, display, DEVICE))


def card_of(browser, user_no):
    row = browser.evaluate(f"loadPerson({user_no})")
    return row and row["card"]


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    set_size(browser, 1366, 768)
    open_view_as(browser, base, USERNAME, "people/enroll")
    browser.wait_for("document.querySelectorAll('#en-device option').length === 1 && document.getElementById('en-from').value")
    check("the screen starts at the first open position", browser.evaluate("document.getElementById('en-from').value") == "2")
    lists = browser.wait_for("(() => { const u = document.getElementById('en-unregistered').textContent;"
                             " const r = document.getElementById('en-reserved').textContent; return u.includes('99:00009') ? [u, r] : ''; })()")
    check("the unregistered cards and the reserved positions are listed", "#4 保留 · 0:00004" in lists[1], lists)
    click(browser, "en-start")
    browser.wait_for("!document.getElementById('en-stop').hidden")
    check("listening names the card machine", text_of(browser, "en-status") == "接收中：請到 1-大門機 刷卡。", text_of(browser, "en-status"))

    for card in (99 * 65536 + 1, 70001, 99 * 65536 + 2, 99 * 65536 + 3):
        swipe(db_path, card)
    rows = browser.wait_for(f"(() => {{ const r = {ROWS}; return r.length === 4 ? r : ''; }})()", timeout=30)
    check("each unknown swipe goes to the next open position; a held card is left alone",
          rows == [["99:00001", "#2", "陳大文", "已填入卡號"], ["1:04465", "", "王小明", "已登記給 #1 王小明"],
                   ["99:00002", "#3", "新人 3", "已建立新人員"], ["99:00003", "#4", "保留", "已填入卡號"]], rows)
    check("only the person the run made can be renamed here",
          browser.evaluate("[...document.querySelectorAll('#en-body input.en-name')].map((i) => i.closest('tr').dataset.user)") == ["3"])
    check("the swipe before listening started is not taken", card_of(browser, 5) is None)
    check("the cards are stored at their positions",
          [card_of(browser, n) for n in (2, 3, 4)] == ["99:00001", "99:00002", "99:00003"])
    screenshot(browser, "enroll_1366")

    browser.evaluate("(() => { const i = document.querySelector('#en-body tr[data-user=\"3\"] input.en-name');"
                     " i.value = '張三'; i.dispatchEvent(new Event('change', {bubbles: true})); return true; })()")
    renamed = browser.wait_for("loadPerson(3).then((p) => p && p.name === '張三' ? p.name : '')")
    check("a person made by the run is renamed", renamed == "張三")
    click(browser, "en-stop")

    click(browser, "en-restore")
    browser.wait_for("!document.getElementById('en-preview').hidden")
    preview = browser.evaluate("[document.getElementById('en-preview-text').textContent,"
                               " [...document.querySelectorAll('#en-preview-list li')].map((l) => l.textContent)]")
    check("restoring previews every position with what it reaches",
          preview == ["會變更 3 位人員的卡號：", ["#2 陳大文：沒有卡機要改", "#3 張三：沒有卡機要改", "#4 保留：沒有卡機要改"]], preview)
    click(browser, "en-apply")
    done = browser.wait_for("document.getElementById('en-msg').classList.contains('ok') && document.getElementById('en-msg').textContent")
    check("the restore reports its result", done.startswith("卡號已更新，人員資料已保留"), done)
    cards = [card_of(browser, n) for n in (2, 3, 4)]
    check("the positions hold the cards they had before the run", cards[2] == "0:00004" and cards[0] in ("", "0:0")
          and cards[1] in ("", "0:0"), cards)

    click(browser, "en-clear")
    browser.wait_for("!document.getElementById('en-preview').hidden")
    check("clearing after the restore previews only the card still given",
          browser.evaluate("document.querySelectorAll('#en-preview-list li').length") == 1)
    click(browser, "en-apply")
    browser.wait_for("document.getElementById('en-preview').hidden && document.getElementById('en-msg').classList.contains('ok')")
    check("the clear leaves the reserved position without a card", card_of(browser, 4) in ("", "0:0"), card_of(browser, 4))

    set_size(browser, 390, 844)
    browser.evaluate("go('log/list'); go('people/enroll'); true")
    browser.wait_for("document.querySelectorAll('#en-body tr').length === 4")
    screenshot(browser, "enroll_390")
    overflow = browser.wait_for("new Promise((r) => setTimeout(() => r(document.documentElement.scrollWidth"
                                " - document.documentElement.clientWidth + 1), 50))") - 1
    check("the enrolment screen fits a phone's width", overflow == 0, overflow)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-enroll-", flow))
