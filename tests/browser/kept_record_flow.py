#!/usr/bin/env python3
"""Headless Chromium on a card machine held behind a record it cannot account for: the machine
was renumbered from 9 to 2 with a card access still queued under its old number. The machine's
page says what the hold waits for and shows that record in words (why, the node on it, time,
event, user position, card, door), its raw form one click away; an administrator sets it aside,
and collection goes on behind it by itself: the next event reaches the access log, the hold is
gone, and the record stays as evidence, never an access event. The page holds at a desktop's and
a phone's width. Then the machine answers every read of its oldest event with bytes that are no
frame: the page shows that hold in words, and 恢復收取 once the machine answers properly collects
the event; the same unreadable reply again after 恢復收取 is kept as it came, shown as such and set
aside, and the event behind it is collected. Last, past a file-size limit the service cannot write its database: the health probe
and the machine's row say in words that collection waits, and it goes on once writes go through.

Usage: kept_record_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed. With ORVI_FLOW_SCREENSHOTS set to a folder, the page is saved there.
"""
import json
import os
import resource
import sqlite3
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import check_page_widths, run_flow, start_simulator  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402

KEPT = "document.getElementById('device-kept-record')"


def query(db_path, sql, *args):
    with sqlite3.connect(db_path) as db:
        return db.execute(sql, args).fetchall()


def exchanges_done(sim, count=3, timeout=30):
    """Waits until the machine has been sent count more requests: an event is stored before it is
    removed from the machine and its removal read back, so a fault switched on right after the
    event shows up would land on that read-back instead of on the next read of the oldest event."""
    deadline = time.monotonic() + timeout
    start = sim.requests_seen
    while sim.requests_seen < start + count and time.monotonic() < deadline:
        time.sleep(0.05)


def wait_db(db_path, sql, want, timeout=60):
    deadline = time.monotonic() + timeout
    got = None
    while time.monotonic() < deadline:
        got = query(db_path, sql)
        if got == want:
            return True
        time.sleep(0.2)
    print(f"waited for {sql}: {got}")
    return False


def server_pid(db_path):
    """The console server this flow started on the database."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if b"serve" in args and db_path.encode() in args:
                return int(entry)
    raise RuntimeError("the console server is not running")


def flow(program, db_path, base, start_browser, check):
    sim, endpoint = start_simulator(sys.argv[2], "2", stdin_events=True)
    key = f"{endpoint}@2"
    try:
        create_first_admin(base)
        with sqlite3.connect(db_path) as db:
            db.execute("INSERT INTO configured_devices(device_key,address,node,name,model,door_name) "
                       "VALUES(?,?,2,'側門機','E','側門')", (key, endpoint))
        # A card access the machine stored as node 9, and one after its renumbering.
        sim.stdin.write("event-as 2 9 11 700001 5\nevent 2 11 700002 6\n")
        sim.stdin.flush()
        check("collection holds the machine behind the record, for a person",
              wait_db(db_path, "SELECT reason FROM queue_holds", [("receipt_kept_for_person",)]))

        browser = start_browser()
        open_view_as(browser, base, USERNAME, "devices/list")
        browser.evaluate(f"go('devices/device', {{ device: {json.dumps(key)} }}); true")
        browser.wait_for(f"!!{KEPT}.querySelector('button[data-set-aside]')", timeout=30)
        hold = browser.evaluate("document.querySelector('#device-detail-body .hold-text').textContent")
        check("the hold says the record waits for a person, not that it is being checked",
              hold.startswith("卡機最舊的一筆事件無法列入通行紀錄") and "自動核對" not in hold, hold)
        facts = browser.evaluate(f"[...{KEPT}.querySelectorAll('dt')].map((d) => [d.textContent, "
                                 "d.nextElementSibling.textContent])")
        facts = dict(facts)
        check("the record is shown in words",
              facts.get("事件上的站號") == "9（這台卡機設定為 2）" and facts.get("用戶位置") == "#5"
              and facts.get("卡號") == "700001" and facts.get("門") == "1"
              and facts.get("原因", "").startswith("事件上的站號與這台卡機的設定不符"), facts)
        raw_open = browser.evaluate(f"{KEPT}.querySelector('details').open")
        raw = browser.evaluate(f"{KEPT}.querySelector('.raw-frame').textContent")
        check("its raw form is one click away", not raw_open and raw.startswith("7E 19 00 0B 09"), raw)
        words = browser.evaluate(f"{KEPT}.textContent")
        check("no internal word is shown", not any(w in words for w in ("source_mismatch", "_", "null", "undefined")),
              words)

        check_page_widths(browser, check, "kept_record",
                          f"{KEPT}.querySelector('details').open = true; {KEPT}.scrollIntoView()")

        browser.evaluate("window.confirm = () => true; "
                         f"{KEPT}.querySelector('button[data-set-aside]').click(); true")
        toast = browser.wait_for("(() => { const t = document.getElementById('toast').textContent;"
                                 " return t.includes('擱置') ? t : ''; })()", timeout=30)
        check("the answer says the record was set aside and kept", "已保存原始紀錄並擱置這筆事件" in toast, toast)
        check("collection goes on behind it by itself",
              wait_db(db_path, "SELECT card_tag FROM access_events", [(700002,)]) and
              wait_db(db_path, "SELECT COUNT(*) FROM queue_holds", [(0,)]))
        check("the record stays as evidence, not as an access event",
              query(db_path, "SELECT state,detail FROM event_receipts WHERE hex(raw_frame) LIKE '7E19000B09%'")
              == [("isolated", "source_mismatch")])
        check("the administrator's approval and the result are in the audit log",
              query(db_path, "SELECT action,outcome FROM auth_audit WHERE action LIKE 'event_receipt_isolate_%' "
                             "ORDER BY id") == [("event_receipt_isolate_approve", "approved"),
                                                ("event_receipt_isolate_result", "confirmed_and_kept")])
        browser.evaluate("document.getElementById('devices-refresh').click(); true")
        browser.wait_for(f"!{KEPT}.textContent && "
                         "document.querySelector('#device-detail-body').textContent.includes('收取中')", timeout=30)
        check("the page shows the machine collecting again", True)

        # The machine now answers every read of its oldest event with five bytes that are no frame:
        # a hold a person sees, with its text, and nothing removed.
        exchanges_done(sim)
        sim.stdin.write("garble-head 1\nevent 2 11 700003 7\n")
        sim.stdin.flush()
        check("an oldest event that cannot be read holds the machine for a person",
              wait_db(db_path, "SELECT reason FROM queue_holds", [("head_reply_unreadable",)]))
        browser.evaluate("document.getElementById('devices-refresh').click(); true")
        hold = browser.wait_for("(() => { const h = document.querySelector('#device-detail-body .hold-text');"
                                " return h ? h.textContent : ''; })()", timeout=30)
        check("the page says the oldest event could not be read and nothing was removed",
              hold == "卡機回覆的最舊事件多次讀取都無法辨識，沒有移除任何事件；請檢查卡機後再按「恢復收取」", hold)
        check("no record is offered to set aside", not browser.evaluate(f"{KEPT}.textContent"))
        check_page_widths(browser, check, "unreadable_head", "document.getElementById('device-detail').scrollIntoView()")
        sim.stdin.write("garble-head 0\n")
        sim.stdin.flush()
        browser.evaluate("document.querySelector('#device-detail-body button[data-resolve]').click(); true")
        check("once the machine answers properly, resuming collects the event",
              wait_db(db_path, "SELECT card_tag FROM access_events ORDER BY id", [(700002,), (700003,)]) and
              wait_db(db_path, "SELECT COUNT(*) FROM queue_holds", [(0,)]))

        # The same unreadable reply again after 恢復收取: checking the machine did not help, so the
        # reply is kept as it came and offered to set aside; collection then goes on behind it.
        exchanges_done(sim)
        sim.stdin.write("garble-head 1\nevent 2 11 700005 9\nevent 2 11 700006 10\n")
        sim.stdin.flush()
        check("the unreadable reply holds the machine for a check first",
              wait_db(db_path, "SELECT reason FROM queue_holds", [("head_reply_unreadable",)]))
        browser.evaluate("document.getElementById('devices-refresh').click(); true")
        browser.wait_for("!!document.querySelector('#device-detail-body button[data-resolve]')", timeout=30)
        browser.evaluate("document.querySelector('#device-detail-body button[data-resolve]').click(); true")
        check("the same reply after resuming is kept for a person",
              wait_db(db_path, "SELECT reason FROM queue_holds", [("receipt_kept_for_person",)], timeout=90) and
              wait_db(db_path, "SELECT state,detail,hex(raw_frame) FROM event_receipts WHERE detail='reply_unreadable'",
                      [("rejected", "reply_unreadable", "7E03005AA5")]))
        browser.evaluate("document.getElementById('devices-refresh').click(); true")
        browser.wait_for(f"!!{KEPT}.querySelector('button[data-set-aside]')", timeout=30)
        facts = dict(browser.evaluate(f"[...{KEPT}.querySelectorAll('dt')].map((d) => [d.textContent, "
                                      "d.nextElementSibling.textContent])"))
        check("the kept reply is shown as what it is, its raw form one click away",
              list(facts) == ["原因"] and facts["原因"].startswith("卡機回覆的最舊事件無法辨識")
              and browser.evaluate(f"{KEPT}.querySelector('.raw-frame').textContent") == "7E 03 00 5A A5", facts)
        check_page_widths(browser, check, "unreadable_kept", f"{KEPT}.scrollIntoView()")
        browser.evaluate(f"{KEPT}.querySelector('button[data-set-aside]').click(); true")
        toast = browser.wait_for("(() => { const t = document.getElementById('toast').textContent;"
                                 " return t.includes('已保存原始紀錄並擱置') ? t : ''; })()", timeout=30)
        sim.stdin.write("garble-head 0\n")
        sim.stdin.flush()
        # Lifted before the machine answered properly, the hold may come back once for a check.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and query(db_path, "SELECT card_tag FROM access_events WHERE card_tag=700006") == []:
            if query(db_path, "SELECT reason FROM queue_holds") == [("head_reply_unreadable",)]:
                browser.wait_for(f"postForm('/api/queue/resolve', {{ device: {json.dumps(key)} }}).then(() => true)")
            time.sleep(0.2)
        behind = [query(db_path, "SELECT card_tag FROM access_events WHERE card_tag IN (700005,700006)"),
                  query(db_path, "SELECT state FROM event_receipts WHERE detail='reply_unreadable'"),
                  query(db_path, "SELECT reason FROM queue_holds")]
        check("the event behind the kept reply is collected, the kept one is not an access event",
              behind[0] == [(700006,)] and behind[1] == [("isolated",)], behind)
        check("the hold is gone", wait_db(db_path, "SELECT COUNT(*) FROM queue_holds", [(0,)]))

        # Past a file-size limit the service can write nothing: collection pauses, the machine
        # keeps its event, and the page says so in words; once writes go through, it goes on.
        server = server_pid(db_path)
        limit = resource.prlimit(server, resource.RLIMIT_FSIZE)
        resource.prlimit(server, resource.RLIMIT_FSIZE, (4096, limit[1]))
        try:
            sim.stdin.write("event 2 11 700004 8\n")
            sim.stdin.flush()
            paused = ""
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not paused:
                with urllib.request.urlopen(base + "/api/health") as r:
                    paused = json.loads(r.read()).get("collection_pause", "")
                time.sleep(0.2)
            check("the health probe says in words that collection waits for the database",
                  paused.startswith("事件收取暫停："), paused)
            browser.evaluate("document.getElementById('devices-refresh').click(); true")
            shown = browser.wait_for("(() => { const h = document.querySelector('#device-detail-body "
                                     "[data-paused] .hold-text'); return h ? h.textContent : ''; })()", timeout=30)
            check("the machine's row shows the pause in words", shown == paused, shown)
            receipt = browser.evaluate(
                "(() => { const dt = [...document.querySelectorAll('#device-detail-body dt')]"
                ".find((e) => e.textContent === '收取'); return dt ? dt.nextElementSibling.textContent : ''; })()")
            check("the machine's 收取 says collection is paused, not 正常", receipt == "已暫停收取", receipt)
            check_page_widths(browser, check, "database_pause",
                              "document.getElementById('device-detail').scrollIntoView()")
        finally:
            resource.prlimit(server, resource.RLIMIT_FSIZE, limit)
        check("once the database can be written, the event is collected",
              wait_db(db_path, "SELECT card_tag FROM access_events ORDER BY id",
                      [(700002,), (700003,), (700006,), (700004,)]))
        browser.evaluate("document.getElementById('devices-refresh').click(); true")
        browser.wait_for("!document.querySelector('#device-detail-body [data-paused]') && "
                         "document.querySelector('#device-detail-body').textContent.includes('收取中')", timeout=30)
        check("the page shows the machine collecting again", True)
    finally:
        sim.kill()
        sim.wait()


if __name__ == "__main__":
    sys.exit(run_flow("orvi-kept-record-", flow))
