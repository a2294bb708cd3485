#!/usr/bin/env python3
"""Headless Chromium on the lift page against an H-series simulator: a new car is named, a Big5
lift floor file is read in the browser with its preview, the save offers to write the person whose
floors changed, the write runs as an apply job to the simulator and is verified, and the person
page's lift box shows that person's floors; the sync page counts the car's floors as not yet proven
until its write of the whole car reads them back.

Usage: lifts_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when Chromium
is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, start_simulator  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

LIFT_FILE = ("# 701 電梯檔\r\nEANF,1,大樓電梯,0,1\r\nL0100,B1,1F,2F,3F\r\n"
             "U5,1F,3F\r\nU77,2F\r\nU9,屋頂\r\n").encode("big5")

PAGE_TITLE = ("(() => { const h = [...document.querySelectorAll('section.view:not([hidden]) h2')]"
              ".find((e) => e.checkVisibility()); return h ? h.textContent.trim() : ''; })()")


def seed(db_path, endpoint):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?,?,1,'H 機','H')",
                   (endpoint + "@1", endpoint))
        row = db.execute("SELECT id FROM access_groups WHERE builtin='all'").fetchone()
        if row is None:
            db.execute("INSERT INTO access_groups(name,builtin) VALUES('全部門（ALL）','all')")
            row = db.execute("SELECT id FROM access_groups WHERE builtin='all'").fetchone()
        for no, name in [(5, "王小明"), (9, "李四")]:
            db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(?,?,?,?)", (no, name, 70000 + no, f"1:{no:05d}"))
            db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?,1,0,?)", (no, row[0]))


def text_of(selector):
    return f"(document.querySelector({json.dumps(selector)}) || {{ textContent: '' }}).textContent"


def flow(program, db_path, base, start_browser, check):
    sim, endpoint = start_simulator(sys.argv[2], "1:H")
    try:
        create_first_admin(base)
        seed(db_path, endpoint)
        browser = start_browser()
        open_view_as(browser, base, "admin", "access/lifts")
        browser.wait_for("document.getElementById('lf-body').dataset.loaded === '1'")
        empty = browser.evaluate(text_of("#lf-body"))
        check("without cars the page says how to start", empty == "還沒有電梯。按「新增電梯」，選一台 E 或 H 系列卡機。", empty)
        title = browser.evaluate(PAGE_TITLE)
        check("the page is titled as its navigation names it", title == "樓層控制", title)
        shoot(browser, "lifts-empty", check, "view-access-lifts")

        browser.evaluate("document.getElementById('lf-new').click(); true")
        device = browser.evaluate("document.getElementById('lf-device').value")
        check("a new car takes the free H-series card machine", device == endpoint + "@1", device)
        name = browser.evaluate("document.getElementById('lf-name').value")
        check("a new car is named by the number of cars", name == "電梯 1", name)

        browser.evaluate(
            f"(() => {{ const bytes = new Uint8Array({json.dumps(list(LIFT_FILE))});"
            " const dt = new DataTransfer(); dt.items.add(new File([bytes], 'lift.txt'));"
            " const input = document.getElementById('lf-file'); input.files = dt.files;"
            " input.dispatchEvent(new Event('change')); return true; })()")
        preview = browser.wait_for(f"!document.getElementById('lf-panel').hidden && {text_of('#lf-panel')}")
        check("the Big5 file is read with its car name and node", "匯入預覽：lift.txt" in preview
              and "電梯名稱「大樓電梯」；檔案站號 1" in preview, preview)
        users = browser.evaluate(text_of("#lf-import-users"))
        check("the preview counts the changes and lists what it skips",
              users == "用戶：1 位會變更（檔案共 3 位）；077 系統沒有這個位置，略過；不認得的樓層名稱 屋頂，略過", users)
        browser.evaluate("document.querySelector('[data-panel=\"apply\"]').click(); true")
        msg = browser.evaluate(text_of("#lf-msg"))
        check("applying the file reports the changed people", msg == "已匯入：1 位變更，按「儲存」才存。", msg)
        relays = browser.evaluate("Array.from(document.querySelectorAll('#lf-grid [data-relay]')).slice(0, 5)"
                                  ".map((b) => b.textContent + (b.getAttribute('aria-pressed') === 'true' ? '*' : '')).join('|')")
        check("the relays take the file's names and the current person's floors",
              relays == "1 B1|2 1F*|3 2F|4 3F*|5 FL5", relays)

        # Two relays with one name block the save.
        browser.evaluate("document.querySelector('[data-grid=\"rename\"]').click(); true")
        browser.evaluate("(() => { const f = document.querySelector('[data-relay-name=\"5\"]'); f.value = '2F';"
                         " f.dispatchEvent(new Event('input', { bubbles: true })); return true; })()")
        browser.evaluate("document.getElementById('lf-save').click(); true")
        refused = browser.evaluate(text_of("#lf-msg"))
        check("a repeated relay name blocks the save", refused == "「2F」重複了，每一路的名稱要不一樣。", refused)
        browser.evaluate("(() => { const f = document.querySelector('[data-relay-name=\"5\"]'); f.value = '';"
                         " f.dispatchEvent(new Event('input', { bubbles: true })); return true; })()")
        browser.evaluate("document.querySelector('[data-grid=\"rename\"]').click(); true")
        renamed = browser.evaluate("document.querySelector('#lf-grid [data-relay=\"5\"]').textContent")
        check("an emptied relay name falls back to its default", renamed == "5 FL5", renamed)

        browser.evaluate("document.getElementById('lf-save').click(); true")
        question = browser.wait_for(f"document.getElementById('lf-ask-write') && {text_of('#lf-msg')}", timeout=30)
        check("the save offers to write the person with floors", question == "已儲存。要把 005 王小明 寫入卡機「H 機」嗎？", question)
        with sqlite3.connect(db_path) as db:
            car = db.execute("SELECT id,name,boards FROM lift_cars").fetchall()
            floors = db.execute("SELECT lift_floors FROM users WHERE user_no=5").fetchone()[0]
        check("the car is stored with the file's name", [(c[1], c[2]) for c in car] == [("大樓電梯", 1)], car)
        check("the person's floors are stored by name", floors == "1F,3F", floors)

        browser.evaluate("document.getElementById('lf-ask-write').click(); true")
        done = browser.wait_for("(() => { const m = document.getElementById('lf-msg');"
                                " return m && (m.classList.contains('ok') || m.classList.contains('fail'))"
                                " && !m.textContent.startsWith('寫入 ') ? m.className + '|' + m.textContent : ''; })()", timeout=90)
        check("the write ends verified", done.startswith("ok|") and "讀回核對相符" in done, done)
        with sqlite3.connect(db_path) as db:
            item = db.execute("SELECT state,lift_users FROM apply_items WHERE kind='lift'").fetchall()
            applied = db.execute("SELECT user_no,bits FROM lift_applied").fetchall()
        check("one lift item for the one person was verified", item == [("verified", "5")], item)
        check("the card machine holds relays 2 and 4 for position 5", (5, 0b1010) in applied, applied)

        # A ticked person is written from the footer; the card machine already holds the floors.
        browser.evaluate("document.querySelector('#lf-people [data-tick=\"5\"]').click(); true")
        label = browser.evaluate("document.getElementById('lf-write').textContent")
        check("the footer acts on the ticked people", label == "寫入勾選 1 位", label)
        browser.evaluate("window.SENT = []; const own = window.postForm;"
                         " window.postForm = (path, fields) => { SENT.push([path, fields]); return own(path, fields); };"
                         " document.getElementById('lf-write').click(); true")
        again = browser.wait_for("(() => { const m = document.getElementById('lf-msg');"
                                 " return m && (m.classList.contains('ok') || m.classList.contains('fail'))"
                                 " && !m.textContent.startsWith('寫入 ') ? m.className + '|' + m.textContent : ''; })()", timeout=90)
        sent = browser.evaluate("SENT.find((s) => s[0] === '/api/lifts/write')[1]")
        check("the write names the ticked person as its range and list, without remembering the range",
              [str(sent[k]) for k in ("from", "to", "users", "remember")] == ["5", "5", "5", "0"], sent)
        check("writing floors the card machine already holds ends as a success", again.startswith("ok|"), again)
        browser.evaluate("document.querySelector('#lf-people [data-tick=\"5\"]').click(); true")

        browser.evaluate("document.getElementById('lf-read').click(); true")
        read = browser.wait_for(f"!document.getElementById('lf-panel').hidden && {text_of('#lf-panel')}", timeout=30)
        check("reading back the written person finds the card machine equal", read.startswith("讀回 005：卡機和電腦相符。"), read)

        browser.evaluate("go('people/person', { u: '5' }); true")
        box = browser.wait_for("(() => { const b = document.getElementById('pf-lift-box');"
                               " return b && !b.hidden && b.textContent.includes('大樓電梯') ? b.textContent : ''; })()", timeout=30)
        check("the person page's lift box shows that person's floors", box.startswith("大樓電梯：1F、3F"), box)
        check("the lift box offers the write and the lift page", "寫入" in box and "改樓層 ›" in box, box)

        # Writes of single people leave the whole car unproven; the sync page counts it and writes it.
        key = endpoint + "@1"
        browser.evaluate("go('access/sync'); true")
        cell = browser.wait_for(f"(() => {{ const r = document.querySelector('#sync-devices-body tr[data-device={json.dumps(key)}]');"
                                " return r ? r.cells[6].textContent : ''; })()")
        check("the sync page counts the car's floors as not yet proven", cell == "待同步", cell)
        browser.evaluate("document.querySelector('#sync-write-bar button[data-write=lift]').click(); true")
        done = browser.wait_for("(() => { const s = document.querySelector('#sync-write-progress .state');"
                                " return s && !s.classList.contains('state-loading') ?"
                                " document.getElementById('sync-write-progress').textContent : ''; })()", timeout=90)
        check("the whole car is written and read back", done.startswith("電梯樓層已寫入並讀回核對"), done)
        cell = browser.wait_for(f"(() => {{ const r = document.querySelector('#sync-devices-body tr[data-device={json.dumps(key)}]');"
                                " return r && r.cells[6].textContent === '已核對' ? r.cells[6].textContent : ''; })()")
        check("the car's floors then count as proven", cell == "已核對", cell)
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-lifts-", flow))
