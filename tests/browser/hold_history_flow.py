#!/usr/bin/env python3
"""Headless Chromium on one card machine's page: its hold history tells, in words and newest
first, how each held removal ended (settled by the system's own look at the queue either way, after
the machine's own restart, or by a person), with the hold's explanation; the machine's present hold,
a change of its queue that only another program explains, says so in words; another machine's
history stays off the page, and a machine without any shows that it has none. The page holds at a
desktop's and a phone's width.

Usage: hold_history_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not
installed. With ORVI_FLOW_SCREENSHOTS set to a folder, the page is saved there at both widths.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import check_page_widths, run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402

KEY = "127.0.0.1:9@3"
OTHER = "127.0.0.1:9@4"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        for key, node, name in ((KEY, 3, "側門機"), (OTHER, 4, "後門機")):
            db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,retired_at) "
                       "VALUES(?,'127.0.0.1:9',?,?,?,'一樓',datetime('now'))", (key, node, name, name[:2]))
        rows = [
            (KEY, 1, "confirmed", "removal_proven:send_result_unknown", "2026-03-01 01:00:00"),
            (KEY, 2, "abandoned", "not_removed_proven:response_not_verified_ack", "2026-03-01 02:00:00"),
            (KEY, 3, "abandoned", "manual_resolved:head_changed", "2026-03-01 03:00:00"),
            (KEY, 4, "confirmed", "", "2026-03-01 04:00:00"),  # an ordinary removal: not a hold
            (KEY, 5, "abandoned", "machine_restarted_before_send", "2026-03-01 04:30:00"),
            (OTHER, 1, "confirmed", "removal_proven:postflight_read_failed", "2026-03-01 05:00:00"),
        ]
        for device, position, state, reason, finished in rows:
            db.execute("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state,reason,"
                       "send_started,finished_at) VALUES(?,?,?,?,?,x'7e',?,?,1,?)",
                       (position, position, device, f"E-flow-{position}", position, state, reason, finished))
        db.execute("INSERT INTO queue_holds(device,reason) VALUES(?,'queue_changed_elsewhere')", (KEY,))


HISTORY = ("[...document.querySelectorAll('#device-hold-history tbody tr')]"
           ".map((r) => [...r.cells].map((c) => c.textContent))")


def open_device(browser, key, name):
    browser.evaluate(f"go('devices/device', {{ device: {json.dumps(key)} }}); true")
    browser.wait_for(f"!document.getElementById('device-detail').hidden && "
                     f"document.getElementById('device-detail-title').textContent.includes({json.dumps(name)})")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "devices/list")
    open_device(browser, KEY, "側門機")
    rows = browser.wait_for(f"(() => {{ const r = {HISTORY}; return r.length ? r : null; }})()")
    check("the history lists the four held removals, newest first",
          [r[1] for r in rows] == ["卡機自己重新啟動，移除指令尚未送出，系統已重新收取", "人工恢復收取",
                                   "系統自動核對：卡機沒有移除這筆事件，已重新收取",
                                   "系統自動核對：卡機已移除這筆事件，已恢復收取"], rows)
    check("each ending names the hold's explanation",
          [r[2] for r in rows] == ["卡機自己重新啟動過，沒有送出任何移除指令；系統核對後會自動繼續收取",
                                   "移除前最舊事件已改變", "卡機回覆不是預期的確認", "移除指令送出後沒有收到回覆"], rows)
    hold = browser.evaluate("document.querySelector('#device-detail-body .hold-text').textContent")
    check("the present hold says that another program may be reading the machine",
          hold.startswith("卡機上的事件有變動，但不是本系統移除的") and "可能有其他程式正在讀取這台卡機" in hold, hold)
    check("each ending shows its time, not the stored form",
          all(r[0] and "T" not in r[0] and "Z" not in r[0] for r in rows), rows)
    words = browser.evaluate("document.getElementById('device-hold-history').textContent")
    check("no internal word is shown", not any(w in words for w in ("proven", "_", "null", "undefined")), words)

    check_page_widths(browser, check, "hold_history", "document.getElementById('device-hold-history').scrollIntoView()")

    open_device(browser, OTHER, "後門機")
    rows = browser.wait_for(f"(() => {{ const r = {HISTORY}; return r.length === 1 ? r : null; }})()")
    check("another machine shows only its own history", rows[0][2].startswith("移除後讀取佇列失敗"), rows)

    with sqlite3.connect(db_path) as db:
        db.execute("DELETE FROM queue_advances WHERE device=?", (OTHER,))
    browser.evaluate("document.getElementById('devices-refresh').click(); true")
    browser.wait_for("document.getElementById('device-hold-history').textContent === '沒有暫停紀錄'")
    check("a machine without holds says so", True)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-hold-history-", flow))
