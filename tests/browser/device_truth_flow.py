#!/usr/bin/env python3
"""Headless Chromium on the card-machine pages with two simulated machines (正門 and 側門, both
station 1), as a new administrator meets them when a machine is switched off and on again:
檢查連線 asks the machine itself beside its address and says which answered, the link state
following; the sync page says on the person why a write stopped while the machine was off, offers
重試失敗項目 there, counts problems one way and never keeps an older success above a newer
failure; continuous enrolment says what it made, what is left for the machines and sends it; the
machines are called by their names where those serve; and at 390 pixels the key columns of the
sync, enrolment, parameter and account pages stay in view.

Usage: device_truth_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import datetime
import json
import os
import re
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fingerprints_flow import Sim  # noqa: E402
from flow import run_flow, stop_server  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from screens import resize, shoot  # noqa: E402

READ_FAILED = "寫入前讀取卡機人員資料失敗；未寫入，工作待核對"


def seed(db_path, front, side):
    with sqlite3.connect(db_path) as db:
        for endpoint, name in ((front, "正門"), (side, "側門")):
            db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                       "VALUES(?,?,1,?,?,'一樓','in')", (endpoint + "@1", endpoint, name, name))
        db.executemany("INSERT INTO users(user_no,name,card_tag,card_display,pin,employment_status) VALUES(?,?,?,?,0,'active')",
                       [(1, "王小明", 5001, "5001"), (2, "陳美麗", 5002, "5002")])
        db.execute("INSERT INTO person_identity(user_no) SELECT user_no FROM users")
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT u.user_no,1,0,g.id FROM users u,"
                   " access_groups g WHERE g.builtin='all'")


def query(db_path, sql, *args):
    with sqlite3.connect(db_path) as db:
        return db.execute(sql, args).fetchall()


def wait_rows(db_path, sql, args=(), timeout=60):
    """The query's rows once there are any (or the deadline passes)."""
    deadline = time.monotonic() + timeout
    rows = query(db_path, sql, *args)
    while not rows and time.monotonic() < deadline:
        time.sleep(0.2)
        rows = query(db_path, sql, *args)
    return rows


def settled(db_path, sql, *args, timeout=60):
    """The rows of the query once no item it names is waiting or under way (or the deadline passes)."""
    deadline = time.monotonic() + timeout
    rows = query(db_path, sql, *args)
    while time.monotonic() < deadline and any(r[0] in ("queued", "running") for r in rows):
        time.sleep(0.2)
        rows = query(db_path, sql, *args)
    return rows


def js(browser, code):
    return browser.evaluate(code)


def post(browser, path, fields):
    return js(browser, f"postForm({json.dumps(path)}, {json.dumps(fields)})")


def open_view(browser, view):
    js(browser, f"go('log/list'); go({json.dumps(view)}); true")
    browser.wait_for(f"(() => {{ const v = document.querySelector('section[data-view={json.dumps(view)}]');"
                     " return !!v && !v.hidden; })()")


def key_cells_in_view(browser, table_id):
    """At the phone's width, whether every key cell of the table's first row lies inside the window."""
    return js(browser, f"(() => {{ const t = document.getElementById({json.dumps(table_id)});"
                       " const r = t && t.tBodies[0] && t.tBodies[0].rows[0]; if (!r) return null;"
                       " const w = document.documentElement.clientWidth;"
                       " const keys = [...r.cells].filter((c) => c.classList.contains('key'));"
                       " return keys.length > 0 && keys.every((c) => { const b = c.getBoundingClientRect();"
                       " return b.width > 0 && b.left >= 0 && b.right <= w + 1; }); })()")


def connection_check(browser, db_path, front_sim, key, check):
    open_view(browser, "devices/admin")
    row = f"#dev-body tr[data-key={json.dumps(key)}]"
    browser.wait_for(f"!!document.querySelector({json.dumps(row)})", timeout=30)

    def check_once():
        js(browser, f"document.querySelector({json.dumps(row + ' button[data-act=ping]')}).click(); true")
        return browser.wait_for(f"(() => {{ const r = document.querySelector({json.dumps(row)});"
                                " const b = r && r.querySelector('button[data-act=ping]'); const c = r && r.querySelector('.dev-check');"
                                " return b && !b.disabled && c ? [c.textContent, c.closest('td').dataset.link] : null; })()", timeout=30)

    def checked(answered=None):
        # The simulator takes a switch on its input a moment after it was sent: check again until
        # the machine answers as switched (or the deadline), then the caller judges the last check.
        deadline = time.monotonic() + 30
        while True:
            got = check_once()
            if answered is None or ("卡機有回應" in got[0]) == answered or time.monotonic() > deadline:
                return got

    on = checked()
    check("checking a machine that is on says the address and the machine both answered",
          "位址有回應" in on[0] and "卡機有回應" in on[0] and on[1] == "online", on)
    front_sim.send("off 1")
    off = checked(answered=False)
    check("checking a machine that is off says its address answers but the machine does not, beside 離線",
          "位址有回應" in off[0] and "卡機沒有回應" in off[0] and off[1] == "offline", off)
    shoot(browser, "device-truth-check", check, "dev-body")
    state = query(db_path, "SELECT state FROM device_probe_health WHERE device_key=?", key)
    check("the server keeps what the machine answered as its link", state == [("transport_error",)], state)
    front_sim.send("off 0")
    back = checked(answered=True)
    on_again = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    check("once on again the check and the link say so", "卡機有回應" in back[0] and back[1] == "online", back)
    # The sync jobs go by event collection's own state of the machine, not by the check (which
    # alone turns the link green): collection may have called 正門 offline while it was off, and it
    # polls a machine that stayed silent only after a pause that grows to a minute. A poll of it
    # begun while it was off may also still end in a failure after the check. So wait for
    # collection to hear 正門 in a later second than the check: its polls come one after another,
    # and that answer clears every failure before it.
    heard = wait_rows(db_path, "SELECT state,failures FROM event_transport_health WHERE source_device=?"
                      " AND state='response' AND last_response_at>?", (key, on_again), timeout=150)
    check("event collection hears 正門 again after it is on", bool(heard),
          query(db_path, "SELECT * FROM event_transport_health WHERE source_device=?", key))
    text = js(browser, "document.getElementById('dev-body').textContent")
    check("the machines are called by their names, without their addresses", "正門" in text and "（127.0.0.1" not in text, text)


def sync_truth(browser, db_path, front, side, check):
    front_key, side_key = front + "@1", side + "@1"
    open_view(browser, "access/sync")
    post(browser, "/api/apply/targets", {"keys": f"{front_key},{side_key}"})
    js(browser, "loadSync(); true")
    browser.wait_for("document.querySelectorAll('#sync-devices-body input[data-target]:checked').length === 2", timeout=30)
    # Everything pending is written and proven: the box says so, for its own job.
    js(browser, "document.querySelector('#sync-write-bar button[data-write=\"all\"]').click(); true")
    done = browser.wait_for("(() => { const b = document.getElementById('sync-write-progress');"
                            " return b.dataset.job && !b.querySelector('.state-loading') ? b.textContent : ''; })()", timeout=120)
    check("writing everything pending ends with its result", "已寫入並讀回核對" in done or "沒有需要寫入" in done, done)

    # 王小明's card changed, and its write to 正門 stopped while 正門 was off, newer than that success.
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE users SET card_tag=5101,card_display='5101' WHERE user_no=1")
        job = db.execute("INSERT INTO apply_jobs(label) VALUES('指定人員同步')").lastrowid
        db.execute("INSERT INTO apply_run_devices(job_id,device_key,status,pending) VALUES(?,?,'queued',1)", (job, front_key))
        db.execute("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg) VALUES(?,1,?,'x','failed',?)",
                   (job, front_key, READ_FAILED))
    js(browser, "loadSync(); true")
    why = browser.wait_for("(() => { const r = [...document.querySelectorAll('#sync-people-body tr')]"
                           ".find((t) => t.textContent.includes('王小明'));"
                           " return r && r.querySelector('button[data-retry]') ? r.cells[3].textContent : ''; })()", timeout=30)
    check("the person says in words that the machine was not reached, with the retry beside it",
          why.startswith("1-正門") and "：寫入前讀不到卡機（卡機當時可能離線或沒有回應），所以沒有寫入" in why
          and "重試失敗項目" in why, why)
    summary = js(browser, "document.getElementById('sync-summary').textContent")
    notes = js(browser, f"document.querySelector('#sync-jobs-body tr[data-job=\"{job}\"]').cells[3].textContent")
    check("the header counts the problem as the job row does", "1 筆問題待處理" in summary and notes == "1 筆問題",
          [summary, notes])
    box = js(browser, "document.getElementById('sync-write-progress').textContent")
    check("the older success no longer stands above the newer failure", "已寫入並讀回核對" not in box, box)
    shoot(browser, "device-truth-sync-problem", check, "view-access-sync")
    shoot(browser, "device-truth-sync-people", None, "sync-people")
    resize(browser, 390, 844)
    people_keys = key_cells_in_view(browser, "sync-people")
    jobs_keys = key_cells_in_view(browser, "sync-jobs")
    devices_keys = key_cells_in_view(browser, "sync-devices")
    resize(browser, 1366, 768)
    check("at 390 px the key columns of the sync tables stay in view", people_keys and jobs_keys and devices_keys,
          [people_keys, jobs_keys, devices_keys])

    js(browser, "[...document.querySelectorAll('#sync-people-body tr')].find((t) => t.textContent.includes('王小明'))"
                ".querySelector('button[data-retry]').click(); true")
    browser.wait_for("!document.getElementById('sync-summary').textContent.includes('問題待處理')"
                     " && !document.querySelector('#sync-people-body button[data-retry]')", timeout=120)
    newest = settled(db_path, "SELECT state FROM apply_items WHERE user_no=1 AND device_key=? ORDER BY id DESC LIMIT 1", front_key)
    check("the retry writes the person to the machine, proven by read-back", newest == [("verified",)], newest)
    counts = js(browser, "[...document.querySelectorAll('#sync-jobs-body tr')].map((r) => r.textContent)")
    over = [c for c in counts for d, t in re.findall(r"(\d+)/(\d+) 完成", c) if int(d) > int(t)]
    check("no job counts more done than it holds", not over, counts)


def enroll_truth(browser, db_path, front, check):
    key = front + "@1"
    open_view(browser, "people/enroll")
    label = browser.wait_for(f"(() => {{ const o = document.querySelector('#en-device option[value={json.dumps(key)}]');"
                             " return o ? o.textContent : ''; })()", timeout=30)
    check("the enrolment screen calls the machine by its station and name", label.startswith("1-正門"), label)
    js(browser, f"document.getElementById('en-device').value = {json.dumps(key)}; true")
    positions = browser.wait_for("document.getElementById('en-positions').textContent")
    js(browser, "document.getElementById('en-start').click(); true")
    browser.wait_for("!document.getElementById('en-stop').hidden")
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,card_tag,card_display,"
                   "source_device,device_name_snapshot,door_name_snapshot,area_snapshot,device_direction_snapshot,port)"
                   " VALUES(datetime('now'),datetime('now','localtime'),1,11,'刷卡',?,?,?,'正門','正門','一樓','in',1)",
                   (99 * 65536 + 7, "99:00007", key))
    try:
        told = browser.wait_for("(() => { const t = document.getElementById('en-tally');"
                                " return t && !t.hidden && !document.getElementById('en-send').hidden ? t.textContent : ''; })()",
                                timeout=30)
    except TimeoutError:
        told = js(browser, "[document.getElementById('en-status').textContent, document.getElementById('en-body').textContent,"
                           " document.getElementById('en-tally').outerHTML].join(' | ')")
    check("the screen says what it made and that the machines do not hold it yet",
          "本次已放入 1 個用戶位置（新建 1 位、填入卡號 0 位）" in told and "其中 1 位還沒同步到卡機" in told, told)
    after = js(browser, "document.getElementById('en-positions').textContent")
    free = lambda text: int(re.search(r"可放卡片的位置 (\d+) 個", text).group(1))  # noqa: E731
    check("the count of open positions drops by the one taken", free(after) == free(positions) - 1, [positions, after])
    resize(browser, 390, 844)
    kept = key_cells_in_view(browser, "en-table")
    shoot(browser, "device-truth-enroll", check, "view-people-enroll")
    check("at 390 px the name and the result stay in view", kept, kept)
    js(browser, "document.getElementById('en-stop').click(); document.getElementById('en-send').click(); true")
    sent = browser.wait_for("(() => { const t = document.getElementById('en-tally');"
                            " return document.getElementById('en-send').hidden && t.textContent.includes('都已同步到卡機')"
                            " ? t.textContent : ''; })()", timeout=120)
    check("sending them says they are synced", bool(sent), sent)
    made = query(db_path, "SELECT user_no FROM users WHERE card_tag=?", 99 * 65536 + 7)
    proven = query(db_path, "SELECT COUNT(*) FROM device_upload_attempts WHERE user_no=? AND device_key=? AND state='verified'",
                   made[0][0] if made else -1, key)
    check("the machine holds the person made, proven by read-back", made and proven[0][0] >= 1, [made, proven])


def narrow_pages(browser, check):
    for view, table, name in (("devices/params", "prm-table", "device-truth-params"),
                              ("system/accounts", "acc-table", "device-truth-accounts")):
        open_view(browser, view)
        browser.wait_for(f"(() => {{ const t = document.getElementById({json.dumps(table)});"
                         " return t && t.tBodies[0].rows.length > 0 && t.tBodies[0].rows[0].cells.length > 1; })()", timeout=60)
        resize(browser, 390, 844)
        kept = key_cells_in_view(browser, table)
        resize(browser, 1366, 768)
        check(f"at 390 px the key columns of {view} stay in view", kept, kept)
        shoot(browser, name, check, f"view-{view.replace('/', '-')}")


def flow(program, db_path, base, start_browser, check):
    front_sim = Sim(sys.argv[2], "1")
    side_sim = Sim(sys.argv[2], "1")
    try:
        create_first_admin(base)
        seed(db_path, front_sim.endpoint, side_sim.endpoint)
        browser = start_browser()
        resize(browser, 1366, 768)
        open_view_as(browser, base, USERNAME, "devices/admin")
        connection_check(browser, db_path, front_sim, front_sim.endpoint + "@1", check)
        sync_truth(browser, db_path, front_sim.endpoint, side_sim.endpoint, check)
        enroll_truth(browser, db_path, front_sim.endpoint, check)
        narrow_pages(browser, check)
    finally:
        for sim in (front_sim, side_sim):
            stop_server(sim.proc)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-device-truth-", flow))
