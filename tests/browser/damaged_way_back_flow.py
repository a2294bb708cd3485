#!/usr/bin/env python3
"""Headless Chromium brings a site back from the console after a page of its database breaks on the
disk: the access log reads the page and the program stops writing the file; a person who is not
signed in reads on the login page that the file is damaged and what to do, signs in, lands on the
backup page and restores the point taken halfway through collection. The page says the damaged
file was kept aside and how many events were carried and could not be read; on the server the
file is whole, with every readable event, and collection waits for the person's confirmation.

Usage: damaged_way_back_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import glob
import json
import os
import sqlite3
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as, sign_in, type_into  # noqa: E402
from screens import shoot  # noqa: E402

VIEW = "system/backup"
LOADED = "Number(document.getElementById('view-system-backup').dataset.loaded || 0)"
MSG = "document.getElementById('bk-msg').textContent"
BEFORE, AFTER = 150, 150


def collect(db_path, first, count):
    """Events as collection stores them: a card machine's own key, the time, a granted card."""
    with sqlite3.connect(db_path, timeout=20) as db:
        db.executemany(
            "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,port,"
            "source_device) VALUES(2,?,11,'允許｜刷卡',?,?,'',1,'127.0.0.1:1621@2')",
            [(f"2026-03-0{1 + i // 600} {6 + i // 60 % 12:02}:{i % 60:02}:00", 1 + i % 20, 9000 + i)
             for i in range(first, first + count)])


def break_newest_page(db_path):
    """Breaks the page of the newest events on the disk; a commit after it makes every connection
    of the server read the file again."""
    with sqlite3.connect(db_path, timeout=20) as db:
        page = db.execute("SELECT pageno FROM dbstat WHERE name='access_events' AND pagetype='leaf'"
                          " ORDER BY pageno DESC LIMIT 1").fetchone()[0]
        size = db.execute("PRAGMA page_size").fetchone()[0]
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    with open(db_path, "r+b") as f:
        f.seek((page - 1) * size)
        f.write(b"\x5a" * size)
    with sqlite3.connect(db_path, timeout=20) as db:
        db.execute("INSERT OR REPLACE INTO app_settings(key,value) VALUES('flow_touch','1')")


def readable_events(db_path, first, last):
    """The events with ids first..last that the broken file still reads, each tried on its own."""
    found = 0
    with sqlite3.connect(db_path, timeout=20) as db:
        for event_id in range(first, last + 1):
            try:
                found += db.execute("SELECT COUNT(*) FROM access_events WHERE id=?", (event_id,)).fetchone()[0]
            except sqlite3.DatabaseError:
                pass
    return found


def health(base):
    with urllib.request.urlopen(base + "/api/health", timeout=20) as res:
        return json.loads(res.read())


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    admin = start_browser()
    open_view_as(admin, base, USERNAME, VIEW)
    admin.wait_for(f"{LOADED} > 0")
    collect(db_path, 0, BEFORE)
    before = admin.evaluate(LOADED)
    admin.evaluate("document.getElementById('bk-create').click(); true")
    admin.wait_for(f"{LOADED} > {before} && {MSG}.startsWith('已建立並驗證手動安全備份')")
    with sqlite3.connect(db_path) as db:
        point = db.execute("SELECT id FROM migration_backups ORDER BY id DESC LIMIT 1").fetchone()[0]
    collect(db_path, BEFORE, AFTER)
    with sqlite3.connect(db_path) as db:
        first_after = db.execute("SELECT MAX(id) FROM access_events").fetchone()[0] - AFTER + 1
    break_newest_page(db_path)
    # What the restore can carry is what the broken file still reads of the events after the point
    # (the page's own count can be of another version of it than the one on the disk).
    lost = AFTER - readable_events(db_path, first_after, first_after + AFTER - 1)
    check("the broken page held events collected after the point", 0 < lost < AFTER, lost)

    # The access log reads the broken page.
    admin.evaluate("fetch('/api/events').then((r) => r.status)")
    deadline = time.monotonic() + 20
    while "database_damaged" not in health(base) and time.monotonic() < deadline:
        time.sleep(0.1)
    words = health(base).get("database_damaged", "")
    check("the health probe says the file is damaged, with the version", words.startswith("資料庫檔案已損壞")
          and "version" in health(base), health(base))

    person = start_browser()
    person.navigate(base + "/login")
    notice = person.wait_for("(() => { const n = document.getElementById('login-notice');"
                             " return n && !n.hidden && n.textContent; })()")
    check("the login page says the file is damaged and where the way back is",
          notice == words and "「系統 → 備份與還原」" in notice, notice)
    shoot(person, "damaged-login", check)
    sign_in(person)
    person.wait_for("location.hash.startsWith('#system/backup') && !document.getElementById('view-system-backup').hidden")
    person.wait_for(f"{LOADED} > 0 && !!document.querySelector('#bk-rows .bk-restore[data-id=\"{point}\"]')")
    stopped = person.wait_for("!document.getElementById('bk-stopped').hidden && document.getElementById('bk-stopped').textContent")
    check("the backup page says first why it is the way back", stopped == words, stopped)
    shoot(person, "damaged-backup-page", check, "bk-points")
    person.evaluate(f"document.querySelector('#bk-rows .bk-restore[data-id=\"{point}\"]').click(); true")
    person.wait_for("document.getElementById('bk-replace-dialog').open")
    type_into(person, "bk-replace-word", "還原")
    before = person.evaluate(LOADED)
    person.evaluate("document.getElementById('bk-replace-go').click(); true")
    said = person.wait_for(f"{LOADED} > {before} && {MSG}.startsWith('已') && {MSG}")
    button = person.evaluate("document.getElementById('bk-resume').textContent")
    check("the page says the point is back, the damaged file kept aside, and what was carried",
          said.startswith("已還原「手動建立的安全備份」。原本的資料庫檔案已損壞") and "已原樣另存為「" in said
          and f"按「{button}」。" in said
          and f"已補回還原點之後從卡機收取的事件 {AFTER - lost} 筆。另有 {lost} 筆事件在被取代的檔案中無法讀取" in said, said)
    carried = person.wait_for("!document.getElementById('bk-hold').hidden"
                              " && document.getElementById('bk-hold-carried').textContent")
    check("beside the hold the page says what the restore carried",
          carried.startswith(f"已補回還原點之後從卡機收取的事件 {AFTER - lost} 筆。"), carried)
    check("the page's notice of the damaged file goes once the file is replaced",
          person.evaluate("document.getElementById('bk-stopped').hidden") is True)
    shoot(person, "damaged-restored", check, "bk-points")

    check("the health probe no longer says damaged", "database_damaged" not in health(base), health(base))
    with sqlite3.connect(db_path) as db:
        whole = db.execute("PRAGMA integrity_check").fetchone()[0]
        events = db.execute("SELECT COUNT(*) FROM access_events WHERE source_device IS NOT NULL").fetchone()[0]
        held = db.execute("SELECT value FROM app_settings WHERE key='restore_collection_hold'").fetchone()
    check("the file is whole with every event that could be read", whole == "ok" and events == BEFORE + AFTER - lost,
          [whole, events, BEFORE + AFTER - lost])
    check("collection waits for the person's confirmation", held == ("1",), held)
    aside = glob.glob(os.path.join(os.path.dirname(db_path), "backups", "migration", "damaged-*.sqlite"))
    check("the damaged file lies aside in the backup folder", len(aside) == 1, aside)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-damaged-flow-", flow))
