#!/usr/bin/env python3
"""Headless Chromium on the card-machine pages against the simulator, as a new administrator
meets them: the home chip counts the machine that answers; the sync page lists the time zone and
the holidays as not yet on the machine, writes them with progress and counts them proven only once
read back (and the machine itself holds them); the time-zone and holiday pages write a later change
themselves; two machines added one after the other stay two; a test of a silent address shows that
it is working and says that nothing answered; ping without the system's program says why in words;
the door status is shown in words; the parameter and timed-table pages name machines by name and
show times as HH:MM with weekday boxes; the empty list leads to adding; and at 1366 and 390 pixels
no page scrolls sideways. With ORVI_SHOTS set to a folder the pages are also saved as pictures.

Usage: device_pages_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import base64
import datetime
import json
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import free_port, run_flow, start_simulator  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

SIM_NAME = "大門機"
# Raw record keys that must never reach a person's eyes.
RAW_WORDS = ("main_egress", "main_relay", "\"fw\"", "config_pending", "transport_error", "{\"", "null", "undefined")


# The deepest elements that reach past the window's right edge, for a failed width check.
WIDEST = ("[...document.querySelectorAll('section[data-view]:not([hidden]) *')]"
          ".filter((e) => e.getBoundingClientRect().right > document.documentElement.clientWidth + 1"
          " && ![...e.children].some((c) => c.getBoundingClientRect().right > document.documentElement.clientWidth + 1))"
          ".slice(0, 3).map((e) => e.tagName + '.' + e.className + ': ' + e.textContent.slice(0, 60))")


def upcoming(days):
    return (datetime.date.today() + datetime.timedelta(days=days)).isoformat()


def seed(db_path, endpoint):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area) "
                   "VALUES(?,?,1,?,'大門','一樓')", (endpoint + "@1", endpoint, SIM_NAME))
        db.execute("INSERT INTO time_zones(idx,name,link,days) VALUES(1,'日班',127,?)", (",".join(["480", "1080"] * 7),))
        db.executemany("INSERT INTO holiday_dates(date,name) VALUES(?,?)", [(upcoming(10), "假日一"), (upcoming(40), "假日二")])


def api(browser, path):
    return browser.evaluate(f"(async () => (await apiFetch({json.dumps(path)})).json())()")


def text_of(selector):
    return f"(document.querySelector({json.dumps(selector)}) || {{ textContent: '' }}).textContent"


def click(browser, selector):
    browser.evaluate(f"document.querySelector({json.dumps(selector)}).click(); true")


def set_value(browser, element_id, value):
    browser.evaluate(f"(() => {{ const e = document.getElementById({json.dumps(element_id)}); e.value = {json.dumps(value)};"
                     " e.dispatchEvent(new Event('input', { bubbles: true })); return true; })()")


def open_view(browser, view):
    browser.evaluate(f"go('log/list'); go({json.dumps(view)}); true")
    browser.wait_for(f"(() => {{ const v = document.querySelector('section[data-view={json.dumps(view)}]');"
                     " return !!v && !v.hidden; })()")


def config_pending(browser, key):
    status = api(browser, "/api/apply/status")
    device = next((d for d in status["devices"] if d["key"] == key), None)
    return device["config_pending"] if device else None


def home_chip(browser, check):
    # The home page reads once when it opens; collection needs a poll or two to hear the machine.
    chip = ""
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline:
        open_view(browser, "log/list")
        chip = browser.wait_for(f"{text_of('#home-status')}")
        if "卡機連線 1／1 台" in chip:
            break
        browser.wait_for("new Promise((r) => setTimeout(() => r(true), 500))")
    check("the home chip counts the machine that answers", "卡機連線 1／1 台" in chip, chip)


def write_from_sync_page(browser, key, kind, label, check):
    """Presses one write button of the sync page; checks the buttons are held while it runs and
    that it ends with the read-back result."""
    held = browser.evaluate(f"(() => {{ const b = document.querySelector('#sync-write-bar button[data-write={kind}]');"
                            " b.click(); return new Promise((r) => setTimeout(() => r("
                            "[...document.querySelectorAll('#sync-write-bar button[data-write]')].every((x) => x.disabled)), 20)); })()")
    check(f"the write buttons are held while {kind} is written", held is True, held)
    done = browser.wait_for("(() => { const s = document.querySelector('#sync-write-progress .state');"
                            " return s && !s.classList.contains('state-loading') ? document.getElementById('sync-write-progress').textContent : ''; })()",
                            timeout=90)
    check(f"writing {kind} ends read back and proven", done.startswith(f"{label}已寫入並讀回核對") and SIM_NAME in done, done)
    pending = config_pending(browser, key)
    check(f"the machine no longer lacks {kind}", pending is not None and kind not in pending, pending)


def sync_flow(browser, db_path, key, check):
    # The machine's preview finds the zone missing and leads to where it is written.
    open_view(browser, "devices/admin")
    browser.wait_for(f"document.querySelector('#dev-body tr[data-key={json.dumps(key)}] button[data-act=preview]') !== null")
    click(browser, f"#dev-body tr[data-key={json.dumps(key)}] button[data-act=preview]")
    preview = browser.wait_for("document.getElementById('dev-preview-sync') && document.getElementById('dev-preview').textContent",
                               timeout=30)
    check("the preview names the differences and the remedy", "時段不符 1／1" in preview and "假日表不符" in preview
          and "到「同步卡機」把時段與假日寫入卡機" in preview, preview)
    click(browser, "#dev-preview-sync")
    browser.wait_for("!document.getElementById('view-access-sync').hidden")
    open_view(browser, "access/sync")
    row = browser.wait_for(f"(() => {{ const r = document.querySelector('#sync-devices-body tr[data-device={json.dumps(key)}]');"
                           " return r ? [...r.cells].map((c) => c.textContent) : null; })()")
    check("the sync page names the machine with its address below", row[1].startswith(SIM_NAME) and key.split("@")[0] in row[1], row)
    check("time zones and holidays count as not yet on the machine", row[4] == "待同步" and row[5] == "待同步", row)
    summary = browser.evaluate(text_of("#sync-summary"))
    check("the summary counts the settings waiting for the machine", "設定待同步：時段 1 台、假日 1 台" in summary, summary)
    check("the status reports both settings pending", config_pending(browser, key) == ["timezones", "holidays"],
          config_pending(browser, key))

    # The ticks choose the machines: with none ticked nothing is written.
    tick = f"#sync-devices-body input[data-target={json.dumps(key)}]"
    click(browser, tick)
    browser.wait_for(f"(async () => {{ const a = await (await apiFetch('/api/apply/status')).json();"
                     f" return a.devices.find((d) => d.key === {json.dumps(key)}).apply_target === false; }})()")
    browser.wait_for(f"!document.querySelector({json.dumps(tick)}).checked")
    click(browser, "#sync-write-bar button[data-write=timezones]")
    refused = browser.wait_for("(() => { const s = document.querySelector('#sync-write-progress .state-error');"
                               " return s ? s.textContent : ''; })()")
    check("without a ticked machine the write asks for one", refused == "尚未勾選要套用的卡機；請在「同步卡機」頁勾選目標卡機",
          refused)
    click(browser, tick)
    browser.wait_for(f"(async () => {{ const a = await (await apiFetch('/api/apply/status')).json();"
                     f" return a.devices.find((d) => d.key === {json.dumps(key)}).apply_target === true; }})()")
    browser.wait_for(f"document.querySelector({json.dumps(tick)}).checked")

    write_from_sync_page(browser, key, "timezones", "時段", check)
    write_from_sync_page(browser, key, "holidays", "假日", check)
    row = browser.wait_for(f"(() => {{ const r = document.querySelector('#sync-devices-body tr[data-device={json.dumps(key)}]');"
                           " return r && r.cells[4].textContent === '已核對' && r.cells[5].textContent === '已核對'"
                           " ? [...r.cells].map((c) => c.textContent) : null; })()", timeout=20)
    check("the table shows both settings proven", row is not None, row)
    summary = browser.evaluate(text_of("#sync-summary"))
    check("nothing is counted as waiting any more", "設定待同步" not in summary, summary)

    # Read from the machine itself: its zone table and holiday table match this computer's.
    preview = api(browser, "/api/devices/sync-preview?device=" + key)
    back = preview.get("readback", {})
    check("the simulator holds the zone and the holidays", preview.get("ok") is True and back.get("timezones") == []
          and back.get("timezone_checked", 0) >= 1 and back.get("holidays_match") is True, back)


def page_writes_flow(browser, key, db_path, check):
    # A later change is written from the page where it was made.
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE time_zones SET days=? WHERE idx=1", (",".join(["540", "1020"] * 7),))
        db.execute("INSERT INTO holiday_dates(date,name) VALUES(?,'假日三')", (upcoming(70),))
    check("the changes count as pending again", config_pending(browser, key) == ["timezones", "holidays"],
          config_pending(browser, key))
    for view, button, box, kind, label in (("access/times", "tz-write", "tz-write-progress", "timezones", "時段"),
                                           ("access/holidays", "hol-write", "hol-write-progress", "holidays", "假日")):
        open_view(browser, view)
        held = browser.evaluate(f"(() => {{ const b = document.getElementById('{button}'); b.click();"
                                " return new Promise((r) => setTimeout(() => r(b.disabled), 20)); })()")
        check(f"the {view} write button is held while it runs", held is True, held)
        done = browser.wait_for(f"(() => {{ const s = document.querySelector('#{box} .state');"
                                f" return s && !s.classList.contains('state-loading') ? document.getElementById('{box}').textContent : ''; }})()",
                                timeout=90)
        check(f"the {view} page writes and reads back", done.startswith(f"{label}已寫入並讀回核對"), done)
    check("both are proven again", config_pending(browser, key) == [], config_pending(browser, key))


def device_form_flow(browser, key, check):
    open_view(browser, "devices/admin")
    browser.wait_for("document.querySelector('#dev-body tr[data-key]') !== null")
    for host, node, name in (("10.0.0.6", "2", "側門"), ("10.0.0.7", "3", "後門")):
        # The second add follows the first without clearing the form by hand.
        set_value(browser, "dev-host", host)
        set_value(browser, "dev-node", node)
        set_value(browser, "dev-name", name)
        browser.evaluate("document.getElementById('dev-msg').textContent = ''; document.getElementById('dev-form').requestSubmit(); true")
        msg = browser.wait_for("document.getElementById('dev-msg').textContent")
        check(f"adding {name} is saved", msg.startswith("卡機設定已儲存。"), msg)
        form = browser.evaluate("[document.getElementById('dev-form-title').textContent, document.getElementById('dev-original').value,"
                                " document.getElementById('dev-host').value, document.getElementById('dev-name').value]")
        check(f"after saving {name} the form is empty and adds", form == ["新增卡機", "", "", ""], form)
    devices = api(browser, "/api/devices")["devices"]
    names = sorted((d["key"], d["name"]) for d in devices)
    check("three machines stand, the first one untouched", names == sorted([(key, SIM_NAME), ("10.0.0.6:1621@2", "側門"),
                                                                         ("10.0.0.7:1621@3", "後門")]), names)
    preview = api(browser, "/api/devices/sync-preview?device=" + key)
    check("the first machine still answers under its own key", preview.get("ok") is True
          and preview["readback"].get("holidays_match") is True, preview)
    browser.wait_for("document.querySelector('#dev-body tr[data-key=\"10.0.0.6:1621@2\"]') !== null")
    click(browser, "#dev-body tr[data-key=\"10.0.0.6:1621@2\"] button[data-act=edit]")
    title = browser.evaluate(text_of("#dev-form-title"))
    check("editing comes from the row and names the machine", title == "編輯卡機：側門", title)
    click(browser, "#dev-clear")

    # The model the probe finds is said in words; the machine's type byte is not.
    host, port = key.split("@")[0].rsplit(":", 1)
    set_value(browser, "dev-host", host)
    set_value(browser, "dev-port", port)
    set_value(browser, "dev-node", "1")
    browser.evaluate("document.getElementById('dev-msg').textContent = ''; document.getElementById('dev-probe').click(); true")
    found = browser.wait_for("!document.getElementById('dev-probe').disabled && document.getElementById('dev-msg').textContent",
                             timeout=60)
    check("the probe names the model in words", found == "站號 1：AR-829Ev5/837E（E 系列）", found)
    click(browser, "#dev-clear")

    # A silent address: the page says it is working, holds both buttons and says nothing answered.
    port = free_port()
    set_value(browser, "dev-host", "127.0.0.1")
    set_value(browser, "dev-port", str(port))
    set_value(browser, "dev-node", "1")
    busy = browser.evaluate("(() => { document.getElementById('dev-test').click();"
                            " return [document.getElementById('dev-test').disabled, document.getElementById('dev-probe').disabled,"
                            " document.getElementById('dev-msg').textContent]; })()")
    check("a connection test shows which address it is trying and holds the buttons",
          busy[0] is True and busy[1] is True and busy[2].startswith(f"正在連線 127.0.0.1:{port} #1"), busy)
    end = browser.wait_for("!document.getElementById('dev-test').disabled && document.getElementById('dev-msg').textContent", timeout=60)
    check("a silent address is said plainly", end.startswith(f"127.0.0.1:{port} #1：") and "回應" in end, end)

    # This server runs without the system's ping program on its path. The result stays in the
    # machine's row, beside its link state read again.
    row = f"#dev-body tr[data-key={json.dumps(key)}]"
    click(browser, f"{row} button[data-act=ping]")
    shown = browser.wait_for(f"(() => {{ const c = document.querySelector({json.dumps(row + ' .dev-check')});"
                             " return c ? [c.textContent, c.closest('td').dataset.link] : null; })()")
    check("a ping that cannot run says why in words in the machine's row",
          shown[0].startswith("檢查連線：無法執行 ping 測試：這台電腦找不到 ping 程式（") and shown[1] == "online", shown)
    browser.evaluate("document.getElementById('dev-msg').textContent = ''; document.getElementById('dev-ping-all').click(); true")
    msg = browser.wait_for("document.getElementById('dev-msg').textContent")
    check("ping of every machine words the same failure", "無法執行 ping 測試：這台電腦找不到 ping 程式" in msg
          and "No such" not in msg, msg)
    rows = browser.wait_for("(() => { const c = [...document.querySelectorAll('#dev-body .dev-check')].map((x) => x.textContent);"
                            " return c.length === 3 ? c : null; })()")
    check("checking every machine leaves its result in each row", all("這台電腦找不到 ping 程式" in c for c in rows), rows)


def door_and_tables_flow(browser, key, check):
    open_view(browser, "devices/door")
    browser.wait_for(f"document.querySelector('#door-device option[value={json.dumps(key)}]') !== null")
    browser.evaluate(f"document.getElementById('door-device').value = {json.dumps(key)}; true")
    click(browser, "#door-status-read")
    state = browser.wait_for("document.querySelector('#door-state table') && document.getElementById('door-state').textContent",
                             timeout=30)
    check("the door status is shown in words in a small table", "門鎖" in state and "主門" in state
          and not any(w in state for w in RAW_WORDS), state)

    open_view(browser, "devices/params")
    cell = browser.wait_for(f"(() => {{ const r = document.querySelector('#prm-body tr[data-key={json.dumps(key)}]');"
                            " return r ? r.cells[0].textContent : ''; })()", timeout=60)
    check("the parameter page names the machine by name with its address", cell.startswith(SIM_NAME)
          and key.split("@")[0] + " #1" in cell and "·" not in cell, cell)
    option = browser.evaluate(f"document.querySelector('#prm-device option[value={json.dumps(key)}]').textContent")
    check("the machine choice is by name", option.startswith(SIM_NAME), option)

    open_view(browser, "devices/list")
    drift = browser.wait_for(f"(() => {{ const r = document.querySelector('#devices-body tr[data-device={json.dumps(key)}]');"
                             " return r ? r.cells[6].textContent : ''; })()")
    check("the list shows the clock difference the parameter page read", drift.endswith(" 秒"), drift)
    click(browser, f"#devices-body button[data-open={json.dumps(key)}]")
    facts = browser.wait_for("!document.getElementById('device-detail').hidden && document.getElementById('device-detail-body').textContent")
    check("the detail uses the form's direction word and the same figure, and no internal key", "單機" in facts
          and "單向" not in facts and ("時間差" + drift) in facts and key not in facts, facts)

    open_view(browser, "devices/tables")
    browser.wait_for(f"document.querySelector('#tbl-device option[value={json.dumps(key)}]') !== null")
    row = browser.wait_for("(() => { const r = document.querySelector('#ao-body tr[data-row=\"0\"]'); return r ? r.innerHTML : ''; })()",
                           timeout=30)
    boxes = browser.evaluate("document.querySelectorAll('#ao-body tr[data-row=\"0\"] input[data-day-bit]').length")
    check("a timed-table row has a box per weekday and one for holidays", boxes == 8, boxes)
    # Row 0 from 08:30 to 17:45 on Monday to Friday: the machine gets minutes and the day bits.
    browser.evaluate("(() => { const r = document.querySelector('#ao-body tr[data-row=\"0\"]');"
                     " r.querySelector('[data-f=start]').value = '08:30'; r.querySelector('[data-f=stop]').value = '17:45';"
                     " r.querySelector('[data-f=ports]').value = '3';"
                     " for (const b of r.querySelectorAll('input[data-day-bit]')) b.checked = [2, 3, 4, 5, 6].includes(Number(b.dataset.dayBit));"
                     " r.querySelector('button[data-ao-save]').click(); return true; })()")
    msg = browser.wait_for("document.getElementById('ao-msg').textContent", timeout=30)
    table = browser.wait_for(f"(async () => {{ const a = await (await apiFetch('/api/params/auto-open?device=' + encodeURIComponent({json.dumps(key)}))).json();"
                             " return a.ok ? a.rows[0] : null; })()", timeout=30)
    check("HH:MM and the boxes write the same numbers", table == {"start": 510, "stop": 1065, "ports": 3, "days": 124},
          [msg, table])
    shown = browser.wait_for("(() => { const r = document.querySelector('#ao-body tr[data-row=\"0\"]');"
                             " return r && r.querySelector('[data-f=start]').value === '08:30' ?"
                             " [r.querySelector('[data-f=start]').value, r.querySelector('[data-f=stop]').value,"
                             " [...r.querySelectorAll('input[data-day-bit]:checked')].map((b) => b.parentNode.textContent).join('')] : null; })()",
                             timeout=30)
    check("the row reads back as times and weekdays", shown == ["08:30", "17:45", "一二三四五"], shown)

    # Time zone 62 is a number of the time-zone page: the note under the switches says what it is.
    note = browser.wait_for("(() => { const n = document.getElementById('ao-flags-note'); return n && !n.hidden && n.textContent; })()")
    check("the disarm switch's zone is said in words: not set yet, and where on the time-zone page to set it",
          "時段 62 目前沒有設定" in note and "「時段」頁新增一個時段，在「進階設定」把編號設為 62" in note, note)
    labels = browser.evaluate("[...document.querySelectorAll('#ao-flags label')].map((l) => l.textContent.trim())")
    check("each switch names its door apart from what it does",
          labels == ["主門・自動開門", "主門・時間到就開門（否＝刷卡後才開門）", "主門・時段 62 解除警戒",
                     "WG 門・自動開門", "WG 門・時間到就開門（否＝刷卡後才開門）", "WG 門・時段 62 解除警戒"], labels)
    browser.evaluate("CATALOG.zones = (CATALOG.zones || []).concat([{ idx: 62, name: '夜間', retired: false }]);"
                     " window.realGetJson = getJson; getJson = async (p, q) => { const a = await window.realGetJson(p, q);"
                     " if (p === '/api/params/auto-open') a.single_port_supported = false; return a; };"
                     " document.getElementById('tbl-reload').click(); true")
    said = browser.wait_for("(() => { const n = document.getElementById('ao-flags-note'); const s = document.getElementById('ao-status');"
                            " return n.textContent.includes('夜間') && s.textContent ? [n.textContent, s.textContent,"
                            " [...document.querySelectorAll('#ao-body tr[data-row=\"0\"] [data-f=ports] option')].map((o) => o.textContent)]"
                            " : null; })()", timeout=30)
    check("a set zone 62 is named as the time-zone page lists it", "在時段「62 · 夜間」的時間內" in said[0], said)
    check("a machine type not cleared for one door is told in words, and only both doors are offered",
          said[1] == "這台卡機的型號還沒確認可以只開主門或只開 WG 門，自動開門時段只能選「兩門」或「停用」。"
          and "控制器" not in said[1] and said[2] == ["停用", "兩門"], said)
    shoot(browser, "device-tables-words", check, "ao-status")
    browser.evaluate("getJson = window.realGetJson; true")


def empty_list_flow(browser, check):
    open_view(browser, "devices/list")
    link = browser.wait_for(text_of("#devices-add"))
    check("the empty list offers the way to add a machine", link == "到「卡機設定」新增卡機", link)
    click(browser, "#devices-add")
    view = browser.wait_for("!document.getElementById('view-devices-admin').hidden && document.body.dataset.currentView")
    check("the link opens the card-machine settings", view == "devices/admin", view)


def shots_flow(browser, key, check):
    folder = os.environ.get("ORVI_SHOTS", "")
    views = ("log/list", "access/sync", "access/times", "access/holidays", "devices/list", "devices/admin", "devices/params",
             "devices/tables", "devices/door")
    for width, height in ((1366, 768), (390, 844)):
        browser.page("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 500})
        for view in views:
            open_view(browser, view)
            wide = browser.wait_for("new Promise((r) => setTimeout(() => r(document.documentElement.scrollWidth"
                                    " - document.documentElement.clientWidth + 1), 300))")
            # The home view also carries the access log, whose table is not one of these pages.
            if view != "log/list":
                check(f"{view} holds at {width}×{height} without scrolling the frame sideways", wide == 1,
                      [wide - 1, browser.evaluate(WIDEST)])
            # The home page's to-dos (a clock off, a machine that went offline) name the machine too.
            if view == "log/list":
                browser.evaluate("(() => { const b = document.querySelector('[data-todo-all]'); if (b) b.click();"
                                 " const s = document.querySelector('[data-todo-state=action]'); if (s) s.click(); return true; })()")
                todos = browser.evaluate("[...document.querySelectorAll('li.home-todo')].map((li) => li.innerText).join('\\n')")
                check(f"the home page's to-dos name the machine by its name at {width}", SIM_NAME in todos
                      and key not in todos and key.split("@")[0] not in todos, todos)
            body = browser.evaluate("document.querySelector('section[data-view]:not([hidden])').innerText")
            check(f"{view} shows no raw record or internal key at {width}", key not in body
                  and not any(w in body for w in RAW_WORDS), [w for w in RAW_WORDS + (key,) if w in body])
            if folder:
                browser.evaluate("window.scrollTo(0, 0); document.querySelector('main, .main, body').scrollTop = 0; true")
                with open(os.path.join(folder, f"{view.replace('/', '_')}_{width}.txt"), "w") as f:
                    f.write(body)
                shot = browser.page("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": False})
                name = f"{view.replace('/', '_')}_{width}.png"
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(base64.b64decode(shot["data"]))


def flow(program, db_path, base, start_browser, check):
    sim, endpoint = start_simulator(sys.argv[2])
    try:
        key = endpoint + "@1"
        create_first_admin(base)
        browser = start_browser()
        open_view_as(browser, base, "admin", "log/list")
        empty_list_flow(browser, check)
        seed(db_path, endpoint)
        home_chip(browser, check)
        sync_flow(browser, db_path, key, check)
        page_writes_flow(browser, key, db_path, check)
        door_and_tables_flow(browser, key, check)
        device_form_flow(browser, key, check)
        shots_flow(browser, key, check)
    finally:
        sim.terminate()
        sim.wait()


def without_ping(work):
    # The server finds no ping program, as on a computer that has none.
    os.environ["PATH"] = work


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-device-pages-", flow, without_ping))
