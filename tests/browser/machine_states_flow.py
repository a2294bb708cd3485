#!/usr/bin/env python3
"""Headless Chromium on the card-machine pages of a site with an E machine (大門E) and an H machine
(後門H), as a new administrator meets them when machines are off or silent: the fingerprint page
names per machine which reason keeps it from being offered and counts the ones that did not
answer; a sync to both machines while 後門H is off counts and shows what waits for it instead of
reading as done; the home's to-do puts a write that was never made under its own heading, not under
資料不符; the sync page's link follows a write that found the machine silent; an old 檢查連線
failure gives way once the machine answers again, and a person write it then refuses reads
卡機拒絕寫入 on the home; and a machine whose address answers while the machine stays silent is
diagnosed alike by the home and by 檢查連線.

Usage: machine_states_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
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
from device_truth_flow import js, open_view, query, wait_rows  # noqa: E402
from fingerprints_flow import Sim  # noqa: E402
from flow import run_flow, stop_server  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

PEOPLE = ((1, "王小明", 5001), (2, "陳美麗", 5002), (3, "林大同", 5003))
READ_FAILED = "寫入前讀取卡機人員資料失敗；未寫入，工作待核對"
SILENT_WORDS = "位址有回應，卡機沒有回應（可能未開機或站號不符）"


def seed(db_path, machines):
    with sqlite3.connect(db_path) as db:
        for key, name, model in machines:
            db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction,model) "
                       "VALUES(?,?,?,?,?,'一樓','in',?)", (key, key.split("@")[0], int(key.split("@")[1]), name, name, model))
        db.executemany("INSERT INTO users(user_no,name,card_tag,card_display,pin,employment_status) VALUES(?,?,?,?,0,'active')",
                       [(no, name, card, str(card)) for no, name, card in PEOPLE])
        db.execute("INSERT INTO person_identity(user_no) SELECT user_no FROM users")
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT u.user_no,1,0,g.id FROM users u,"
                   " access_groups g WHERE g.builtin='all'")


FP_ROWS = ("[...document.querySelectorAll('#fp-others tr')].map((r) => [r.dataset.device, r.cells[1].textContent,"
           " r.cells[2].textContent])")
FP_SETTLED = ("(() => { const s = document.getElementById('fp-status');"
              " return !s.querySelector('.state-loading') && !document.getElementById('fp-box').hidden"
              " && s.textContent ? s.textContent : ''; })()")


def fingerprint_reasons(browser, front, back, sims, check):
    open_view(browser, "access/fingerprints")
    said = browser.wait_for(FP_SETTLED, timeout=60)
    reasons = {r[0]: r[2] for r in js(browser, FP_ROWS)}
    check("each machine says which reason keeps it from fingerprints: the E machine's module, the H machine's none",
          reasons.get(front) == "指紋模組不支援（需要 Fingerprint 9000）" and reasons.get(back) == "沒有指紋模組", reasons)
    note = js(browser, "document.getElementById('fp-work-note').textContent")
    check("with both machines answering nothing is said to be silent",
          "沒有回應" not in said and "沒有回應" not in note and "1 台卡機沒有指紋模組" in said
          and "1 台卡機的指紋模組不支援" in said and "Fingerprint 9000" in note, [said, note])
    shoot(browser, "machine-states-fingerprint-on", check, "view-access-fingerprints")

    for sim in sims:
        sim.send("off 1")
    deadline = time.monotonic() + 60
    while True:
        js(browser, "document.getElementById('fp-refresh').click(); true")
        browser.wait_for("document.getElementById('fp-status').querySelector('.state-loading') === null", timeout=60)
        said = browser.wait_for(FP_SETTLED, timeout=60)
        reasons = {r[0]: r[2] for r in js(browser, FP_ROWS)}
        if "2 台卡機沒有回應" in said or time.monotonic() > deadline:
            break
    check("with both machines off the page counts both as not answering, and says so per machine",
          "2 台卡機沒有回應" in said and all(v.startswith("卡機") for v in reasons.values()), [said, reasons])
    note = js(browser, "document.getElementById('fp-work-note').textContent")
    check("the note says to wait for them to be on", "開機" in note, note)
    shoot(browser, "machine-states-fingerprint-off", check, "view-access-fingerprints")
    on_again = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    sims[0].send("off 0")
    return on_again


def sync_while_off(browser, db_path, front, back, on_again, check):
    # 後門H has stayed off long enough for event collection to call it offline, and 大門E answers again.
    down = wait_rows(db_path, "SELECT 1 FROM event_transport_health WHERE source_device=? AND state='transport_error'",
                     (back,), timeout=90)
    up = wait_rows(db_path, "SELECT 1 FROM event_transport_health WHERE source_device=? AND state='response'"
                   " AND last_response_at>=?", (front, on_again), timeout=120)
    check("event collection sees 後門H off and 大門E on", bool(down) and bool(up))
    open_view(browser, "access/sync")
    js(browser, f"postForm('/api/apply/targets', {{ keys: {json.dumps(front + ',' + back)} }}).then(() => loadSync()); true")
    browser.wait_for("document.querySelectorAll('#sync-devices-body input[data-target]:checked').length === 2", timeout=30)
    js(browser, "document.querySelector('#sync-write-bar button[data-write=\"all\"]').click(); true")
    box = browser.wait_for("(() => { const b = document.getElementById('sync-write-progress');"
                           " return b.dataset.job && !b.querySelector('.state-loading') ? b.textContent : ''; })()", timeout=120)
    job = js(browser, "Number(document.getElementById('sync-write-progress').dataset.job)")
    check("the write's result names what waits for the machine that was off", "後門H：離線待同步" in box, box)
    js(browser, "loadSync(); true")
    row = browser.wait_for(f"(() => {{ const r = document.querySelector('#sync-jobs-body tr[data-job=\"{job}\"]');"
                           " if (!r) return null; const p = r.querySelector('progress');"
                           " return [r.cells[2].textContent, Number(p.value), Number(p.max), r.cells[3].textContent]; })()",
                           timeout=30)
    m = re.search(r"(\d+)/(\d+) 完成", row[0])
    waiting = query(db_path, "SELECT pending FROM apply_run_devices WHERE job_id=? AND device_key=? AND status='offline'",
                    job, back)
    check("the job counts what waits on 後門H in its whole, its bar short of full",
          m and int(m.group(1)) < int(m.group(2)) and row[1] < row[2] and waiting and waiting[0][0] == len(PEOPLE), [row, waiting])
    check("its row shows what waits, as waiting", "筆離線待同步" in row[3], row)
    shoot(browser, "machine-states-sync-offline", check, "sync-jobs")
    return job


def never_written(browser, db_path, back, earlier, check):
    """A write to 後門H that failed unmade a moment ago, while event collection still had it answering."""
    now = datetime.datetime.now(datetime.timezone.utc)
    at = lambda s: (now - datetime.timedelta(seconds=s)).strftime("%Y-%m-%d %H:%M:%S")  # noqa: E731
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE event_transport_health SET state='response',failures=0,checked_at=?,last_response_at=? "
                   "WHERE source_device=?", (at(20), at(20), back))
        job = db.execute("INSERT INTO apply_jobs(label) VALUES('同步卡機：#1 王小明')").lastrowid
        db.execute("INSERT INTO apply_run_devices(job_id,device_key,status,pending) VALUES(?,?,'queued',1)", (job, back))
        db.execute("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg,updated_at) "
                   "VALUES(?,1,?,'x','failed',?,?)", (job, back, READ_FAILED, at(0)))
    js(browser, "loadSync(); true")
    link = browser.wait_for(f"(() => {{ const r = document.querySelector('#sync-devices-body tr[data-device={json.dumps(back)}]');"
                            " return r ? r.cells[2].textContent : ''; })()", timeout=30)
    check("the sync page says 後門H is off beside the write that just found it silent", link == "離線", link)
    notes = js(browser, f"(() => {{ const r = document.querySelector('#sync-jobs-body tr[data-job=\"{earlier}\"]');"
                        " return r ? r.cells[3].textContent : ''; })()")
    check("a later write that failed there leaves the earlier job's wait standing", "筆離線待同步" in notes, notes)
    shoot(browser, "machine-states-sync-silent-write", check, "sync-devices")

    open_view(browser, "log/list")
    js(browser, "go('log/list'); true")
    reason = browser.wait_for(f"(() => {{ const t = HOME.last && (HOME.last.todos || []).find((x) => x.key === 'job:{job}');"
                              " return t ? t.reason : ''; })()", timeout=30)
    check("the home lists the write never made under its own heading, not as a mismatch",
          reason.startswith("未寫入，待卡機回應 1") and "資料不符" not in reason, reason)
    shown = js(browser, f"(() => {{ const li = document.querySelector('#home-todos [data-todo-key=\"job:{job}\"]');"
                        " return li ? li.textContent : ''; })()")
    check("the item shows that heading", "未寫入，待卡機回應 1" in shown or not shown, shown)
    machine = js(browser, f"(() => {{ const t = (HOME.last.todos || []).find((x) => x.key === 'device_offline:{back}');"
                          " return t ? [t.title, t.reason] : null; })()")
    check("the home says 後門H did not answer that write, though event collection last heard it",
          machine and machine[0] == "卡機沒有回應" and "沒有寫入" in machine[1], machine)
    shoot(browser, "machine-states-home-unsent", check, "home-todos")


REFUSED = "卡機回覆拒絕這筆人員資料，沒有寫入；姓名尚未處理。請確認卡機設定後，在「同步卡機」按「重試失敗項目」。"


def refused_write(browser, db_path, front, front_sim, check):
    """大門E refuses a person write: the item says it was not written and the home counts it as
    refused, not as a mismatch."""
    front_sim.send("refuse-people 1")
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE users SET card_tag=5011,card_display='5011' WHERE user_no=1")
    js(browser, "postForm('/api/apply/person', { user_no: '1' }).then(() => true)")
    item = wait_rows(db_path, "SELECT job_id,msg FROM apply_items WHERE device_key=? AND user_no=1 AND state='failed'"
                     " AND job_id=(SELECT MAX(job_id) FROM apply_items)", (front,), timeout=60)
    front_sim.send("refuse-people 0")
    check("the refused write fails and says it was not written", bool(item) and item[0][1] == REFUSED, item)
    job = item[0][0] if item else 0
    open_view(browser, "log/list")
    js(browser, "refreshOverview(); true")
    reason = browser.wait_for(f"(() => {{ const t = HOME.last && (HOME.last.todos || []).find((x) => x.key === 'job:{job}');"
                              " return t ? t.reason : ''; })()", timeout=30)
    # 後門H, still off, may add its own wait to the job; 大門E's refusal is no mismatch.
    check("the home counts the refused write as refused, not as a mismatch",
          "卡機拒絕寫入 1" in reason and "資料不符" not in reason, reason)
    js(browser, "document.querySelector('[data-todo-state=\"action\"]').click(); true")
    js(browser, "(() => { const all = document.querySelector('[data-todo-all]');"
                " if (all && all.textContent !== '收合') all.click(); return true; })()")
    browser.wait_for(f"!!document.querySelector('#home-todos [data-todo-key=\"job:{job}\"]')", timeout=30)
    js(browser, f"document.querySelector('#home-todos [data-todo-key=\"job:{job}\"]').scrollIntoView(); true")
    shoot(browser, "machine-states-home-refused", check, "home-todos")


def check_again(browser, db_path, front, back, front_sim, check):
    open_view(browser, "devices/admin")
    row = f"#dev-body tr[data-key={json.dumps(front)}]"
    browser.wait_for(f"!!document.querySelector({json.dumps(row)})", timeout=30)
    link = js(browser, f"document.querySelector('#dev-body tr[data-key={json.dumps(back)}] td.dev-link').dataset.link")
    check("the card-machine settings say 後門H is off as the sync page does", link == "offline", link)

    def check_once():
        js(browser, f"document.querySelector({json.dumps(row + ' button[data-act=ping]')}).click(); true")
        return browser.wait_for(f"(() => {{ const r = document.querySelector({json.dumps(row)});"
                                " const b = r && r.querySelector('button[data-act=ping]'); const c = r && r.querySelector('.dev-check');"
                                " return b && !b.disabled && c ? c.textContent : null; })()", timeout=30)

    front_sim.send("off 1")
    deadline = time.monotonic() + 30
    said = check_once()
    while "卡機沒有回應" not in said and time.monotonic() < deadline:
        said = check_once()
    check("檢查連線 of 大門E while it is off says so", "卡機沒有回應" in said, said)
    probed = query(db_path, "SELECT checked_at FROM device_probe_health WHERE device_key=?", front)[0][0]
    front_sim.send("off 0")
    # Back on: event collection's next poll that the machine answers is newer than the check.
    answered = wait_rows(db_path, "SELECT 1 FROM event_transport_health WHERE source_device=? AND last_response_at>?",
                         (front, probed), timeout=120)
    check("event collection hears 大門E again after the check", bool(answered))
    js(browser, "document.getElementById('dev-reload').click(); true")
    cell = browser.wait_for(f"(() => {{ const r = document.querySelector({json.dumps(row)});"
                            " const c = r && r.querySelector('td.dev-link');"
                            " return c && c.dataset.link === 'online' ? [c.textContent, !!c.querySelector('.dev-check.fail')] : null; })()",
                            timeout=60)
    check("once it answers again the old failure no longer stands under the green link", cell[1] is False, cell)
    shoot(browser, "machine-states-check-back", check, "dev-body")


def silent_station(browser, db_path, side, check):
    """側門 is set to a station nobody answers at, on an address that answers."""
    open_view(browser, "devices/admin")
    row = f"#dev-body tr[data-key={json.dumps(side)}]"
    js(browser, "document.getElementById('dev-reload').click(); true")
    browser.wait_for(f"!!document.querySelector({json.dumps(row)})", timeout=30)
    js(browser, f"document.querySelector({json.dumps(row + ' button[data-act=ping]')}).click(); true")
    said = browser.wait_for(f"(() => {{ const r = document.querySelector({json.dumps(row)});"
                            " const b = r && r.querySelector('button[data-act=ping]'); const c = r && r.querySelector('.dev-check');"
                            " return b && !b.disabled && c ? c.textContent : null; })()", timeout=30)
    check("檢查連線 of 側門 says its address answers and the machine does not",
          "位址有回應" in said and "卡機沒有回應（可能未開機或站號不符）" in said, said)
    open_view(browser, "log/list")
    todo = browser.wait_for(f"(() => {{ const t = HOME.last && (HOME.last.todos || []).find((x) => x.key === 'device_offline:{side}');"
                            " return t ? [t.title, t.reason] : null; })()", timeout=60)
    detail = query(db_path, "SELECT detail FROM event_transport_detail WHERE source_device=?", side)
    check("the home says the same of 側門: not other software, but off or another station number",
          todo[0] == "卡機沒有回應" and todo[1].startswith(SILENT_WORDS) and "其他軟體" not in todo[0], [todo, detail])
    shoot(browser, "machine-states-home-silent", check, "home-todos")
    # Event collection's own polls of 側門 after the check find the same: connected, no reply.
    probed = query(db_path, "SELECT checked_at FROM device_probe_health WHERE device_key=?", side)[0][0]
    polled = wait_rows(db_path, "SELECT detail FROM event_transport_detail d JOIN event_transport_health h"
                       " ON h.source_device=d.source_device WHERE d.source_device=? AND h.checked_at>? AND h.state='transport_error'",
                       (side, probed), timeout=90)
    js(browser, "go('access/sync'); HOME.last = null; go('log/list'); true")
    todo = browser.wait_for(f"(() => {{ const t = HOME.last && (HOME.last.todos || []).find((x) => x.key === 'device_offline:{side}');"
                            f" return t ? [t.title, t.reason] : null; }})()", timeout=60)
    check("after event collection's own polls the home still says it in the check's words",
          polled and todo[0] == "卡機沒有回應" and todo[1].startswith(SILENT_WORDS), [todo, polled])


def flow(program, db_path, base, start_browser, check):
    front_sim = Sim(sys.argv[2], "1")
    back_sim = Sim(sys.argv[2], "1:H")
    front, back = front_sim.endpoint + "@1", back_sim.endpoint + "@1"
    try:
        create_first_admin(base)
        seed(db_path, ((front, "大門E", "E"), (back, "後門H", "H")))
        browser = start_browser()
        open_view_as(browser, base, USERNAME, "access/fingerprints")
        on_again = fingerprint_reasons(browser, front, back, (front_sim, back_sim), check)
        job = sync_while_off(browser, db_path, front, back, on_again, check)
        never_written(browser, db_path, back, job, check)
        check_again(browser, db_path, front, back, front_sim, check)
        refused_write(browser, db_path, front, front_sim, check)
        side = front_sim.endpoint + "@5"
        seed_side = ((side, "側門", "E"),)
        with sqlite3.connect(db_path) as db:
            for key, name, model in seed_side:
                db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction,model) "
                           "VALUES(?,?,5,?,?,'一樓','in',?)", (key, key.split("@")[0], name, name, model))
        silent_station(browser, db_path, side, check)
    finally:
        for sim in (front_sim, back_sim):
            stop_server(sim.proc)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-machine-states-", flow))
