#!/usr/bin/env python3
"""Headless Chromium on 為什麼？ under refusals of people written to the simulator and read back:
the people list says 已同步 and the explanation agrees; a refusal outside the person's time zone
names the zone and its hours, ends with what to do and opens that zone; a person set to no access
is offered no 加入門組, and the explanation offers the person's settings instead; where the system
traced the refusal to the door group, the row's 加入門組 goes straight to adding the card machine
to the group, and the server holds it after.

Usage: refusal_why_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import datetime
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, start_simulator  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from people_pages import api_get  # noqa: E402
from screens import shoot  # noqa: E402

# Zone 2: Monday to Friday 08:00-18:00, closed at the weekend.
OFFICE = "0,0,480,1080,480,1080,480,1080,480,1080,480,1080,0,0"
PANEL = "document.querySelector('#log-body tr.log-why')"
# What the panel shows without its folded check lines, once the checks have answered.
SHOWN = (f"(() => {{ const p = {PANEL}; if (!p || p.textContent.includes('唯讀檢查中')) return '';"
         " return [...p.querySelectorAll('.log-why-line')].filter((e) => !e.closest('details')).map((e) => e.textContent); })()")
BUTTONS = f"[...{PANEL}.querySelectorAll('.log-why-actions button')].map((b) => b.textContent)"


def seed(db_path, endpoint):
    key = endpoint + "@1"
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES(?,?,1,'大門機','大門','一樓','in')", (key, endpoint))
        db.execute("INSERT INTO time_zones(idx,name,days) VALUES(2,'上班時間',?)", (OFFICE,))
        db.execute("INSERT INTO access_groups(name) VALUES('行政'),('倉庫')")
        office = db.execute("SELECT id FROM access_groups WHERE name='行政'").fetchone()[0]
        store = db.execute("SELECT id FROM access_groups WHERE name='倉庫'").fetchone()[0]
        db.execute("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?,?,1)", (office, key))
        db.executemany("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(?,?,?,?)",
                       [(1, "王小明", 70001, "1:04465"), (2, "李美玲", 70002, "1:04466"), (3, "陳志強", 70003, "1:04467")])
        db.executemany("INSERT INTO person_identity(user_no) VALUES(?)", [(1,), (2,), (3,)])
        db.executemany("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?,?,?,?)",
                       [(1, 1, 2, office), (2, 0, 0, office), (3, 1, 0, store)])
    return key, store


def refusals(db_path, key, day):
    """A refusal of each person, as the card machine reported them; the third one the system traced
    to a group without that door."""
    with sqlite3.connect(db_path) as db:
        for time, code, name, user_no, reason in (("07:30:00", 4, "拒絕｜不在通行時段", 1, None),
                                                  ("07:40:00", 5, "拒絕｜沒有此門權限", 2, None),
                                                  ("07:50:00", 3, "拒絕｜卡片無效", 3, "no_door")):
            at = f"{day} {time}"
            db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,"
                       "source_device,name_snapshot,device_name_snapshot,door_name_snapshot,port,deny_reason_snapshot) "
                       "VALUES(?,?,1,?,?,?,?,?,?,'大門機','大門',1,?)",
                       (at, at, code, name, user_no, 70000 + user_no, key, ("王小明", "李美玲", "陳志強")[user_no - 1],
                        reason))


def open_log(browser, day):
    """The access log on the day, once its newest load has answered: an older answer arriving later
    would redraw the table without an open panel."""
    browser.evaluate(f"go('log/list'); logSetDay('{day}'); true")
    browser.wait_for("document.querySelectorAll('#log-body tr.refused').length === 3"
                     " && !document.getElementById('log-status').textContent.includes('讀取中')")


def row_of(name):
    return f"[...document.querySelectorAll('#log-body tr.refused')].find((r) => r.textContent.includes('{name}'))"


def open_panel(browser, name, button="為什麼？"):
    browser.evaluate(f"[...{row_of(name)}.querySelectorAll('button')].find((b) => b.textContent === '{button}').click(); true")
    return browser.wait_for(SHOWN)


def flow(program, db_path, base, start_browser, check):
    sim, endpoint = start_simulator(sys.argv[2])
    try:
        create_first_admin(base)
        key, store = seed(db_path, endpoint)
        browser = start_browser()
        open_view_as(browser, base, "admin", "people/list")
        job = browser.evaluate("postForm('/api/apply/person', {users: '1,2,3'}).then((a) => a.job)")
        browser.wait_for(f"apiFetch('/api/apply/run?job={job}').then((r) => r.json()).then((a) =>"
                         " a.devices.length === 1 && a.devices[0].verified === 3)", timeout=90)
        browser.evaluate("SYNC_STATUS.at = 0; go('log/list'); go('people/list'); true")
        synced = browser.wait_for("(() => { const s = [...document.querySelectorAll('#people-body .sync')].map((e) => e.textContent);"
                                  " return s.length === 3 && s.every((t) => t === '已同步') ? s : ''; })()")
        check("the people list says the three are written to the card machine", synced == ["已同步"] * 3, synced)

        # A Tuesday: open from eight.
        day = datetime.date.today()
        day -= datetime.timedelta(days=(day.weekday() - 1) % 7)
        refusals(db_path, key, day.isoformat())
        open_log(browser, day.isoformat())

        shown = open_panel(browser, "王小明")
        check("the refusal outside the zone names the zone and its hours, and ends with what to do",
              "王小明 的時段「上班時間 · 02」週二只在 08:00–18:00 開放，07:30 不在其中。" in shown
              and shown[-1].startswith("要讓王小明在這時間進出：到「時段」頁修改時段「上班時間 · 02」")
              and shown[-1].endswith("改好後按「同步卡機」。"), shown)
        checks = browser.evaluate(f"{PANEL}.querySelector('details').textContent")
        check("the check lines, one click away, agree that the card machine read the person back",
              "卡機資料一致性：最近一次人員讀回記錄為 相符（" in checks and "沒有此人員的讀回記錄" not in checks, checks)
        buttons = browser.evaluate(BUTTONS)
        check("the fixes are the zone and the person's own settings", buttons == ["修改時段「上班時間 · 02」", "查看人員設定"],
              buttons)
        shoot(browser, "why-zone", check, "log-body")
        browser.evaluate(f"{PANEL}.querySelector('.log-why-actions button').click(); true")
        opened = browser.wait_for("currentView === 'access/times' && TZ.doc && document.getElementById('tz-name').value")
        check("the zone's button opens that zone", opened == "上班時間" and browser.evaluate("TZ.doc.root") == 2, opened)
        browser.evaluate("history.back(); true")
        back = browser.wait_for("currentView === 'log/list' && location.hash.startsWith('#log/list') && location.hash")
        check("the browser's Back returns from the zone to the access log", bool(back), back)

        open_log(browser, day.isoformat())
        offered = browser.evaluate(f"[...{row_of('李美玲')}.querySelectorAll('button')].map((b) => b.textContent)")
        check("a person set to no access is not offered 加入門組", offered == ["為什麼？"], offered)
        shown = open_panel(browser, "李美玲")
        check("the explanation says the person is set to no access and what to do about it",
              "李美玲 目前設為不可通行（或已離職）。" in shown and shown[-1].startswith("按「查看人員設定」")
              and browser.evaluate(BUTTONS) == ["查看人員設定"], shown)
        shoot(browser, "why-disabled", check, "log-body")
        browser.evaluate(f"{PANEL}.querySelector('.log-why-actions button').click(); true")
        person = browser.wait_for("currentView === 'people/person' && document.getElementById('pf-user_no').value"
                                  " && [location.hash, document.getElementById('pf-user_no').value]")
        check("查看人員設定 opens the person's own page", person == ["#people/person?u=2", "2"], person)
        shoot(browser, "why-person-page", check)
        browser.evaluate("history.back(); true")
        browser.wait_for("currentView === 'log/list'")
        open_log(browser, day.isoformat())

        offered = browser.evaluate(f"[...{row_of('陳志強')}.querySelectorAll('button')].map((b) => b.textContent)")
        check("a refusal traced to the group offers 加入門組", "加入門組" in offered, offered)
        open_panel(browser, "陳志強", "加入門組")
        buttons = browser.evaluate(BUTTONS)
        check("加入門組 goes straight to adding the card machine to the group",
              buttons == ["加入並同步到這台卡機", "只加入門組", "改這個人的門組"]
              and "「大門」將開放給門組「倉庫」共 1 人，不只這一位。" in browser.evaluate(f"{PANEL}.textContent"), buttons)
        shoot(browser, "why-add-group", check, "log-body")
        browser.evaluate(f"{PANEL}.querySelector('.log-why-actions button').click(); true")
        browser.wait_for(f"!!{PANEL}.querySelector('.log-why-result .tone-good')", timeout=30)
        with sqlite3.connect(db_path) as db:
            rows = db.execute("SELECT door_bits FROM access_group_devices WHERE group_id=? AND device_key=?",
                              (store, key)).fetchall()
        check("the server holds the card machine in the group", len(rows) == 1 and rows[0][0] != 0, rows)
        why = api_get(browser, "/api/access/why?id=3")
        check("and the explanation of that refusal has moved on from the group", why.get("case") != "no_door", why)
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-why-", flow))
