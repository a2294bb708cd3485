#!/usr/bin/env python3
"""Headless Chromium on the access log page: today's list with names, doors and result classes, asked
for at once beside the filters' options; the explanation of a refusal, filters and paging, the
people picker searching a large register on the server, the options kept by their tag across a
reload, and the Excel export as a downloaded workbook.

Usage: access_log_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys
import time
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, wait_for_download  # noqa: E402
from login_flow import PASSWORD, create_first_admin, type_into  # noqa: E402
from screens import shoot  # noqa: E402

# The page is tried by an access and people manager: the first administrator's start sequence
# also asks for the system pages' state, which is not this page's concern.
USER = "door"
DEVICE = "127.0.0.1:9@1"
EVENTS = 150  # two pages
PEOPLE = 122  # more than the people picker lists at once


def seed(db_path, today):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) "
                   "SELECT ?,password_hash,'viewer','door@example.com' FROM auth_accounts WHERE username='admin'", (USER,))
        db.execute("INSERT INTO auth_groups(name) VALUES('門禁與人員')")
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) "
                   "SELECT id,p FROM auth_groups, (SELECT 'access' AS p UNION SELECT 'people') WHERE name='門禁與人員'")
        db.execute("INSERT INTO auth_account_groups(account_id,group_id) SELECT a.id,g.id FROM auth_accounts a, auth_groups g "
                   "WHERE a.username=? AND g.name='門禁與人員'", (USER,))
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES(?,?,1,'大門機','大門','一樓','in')", (DEVICE, DEVICE.split("@")[0]))
        db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(1,'王小明',70001,'1:04465')")
        db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(2,'陳大文',70002,'1:04466')")
        db.executemany("INSERT INTO users(user_no,name) VALUES(?,?)", [(u, f"員工{u}") for u in range(3, PEOPLE + 1)])
        # Each with the identity the register gives a person, as the options read them.
        db.execute("INSERT INTO person_identity(user_no) SELECT user_no FROM users WHERE user_no NOT IN "
                   "(SELECT user_no FROM person_identity WHERE retired_at IS NULL)")
        db.execute("INSERT INTO access_groups(name) VALUES('行政')")
        group = db.execute("SELECT id FROM access_groups WHERE name='行政'").fetchone()[0]
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(2,1,0,?)", (group,))
        # A disabled person, whose card the card machine no longer knows.
        db.execute("UPDATE users SET name='林停用',card_tag=70003,card_display='1:04467' WHERE user_no=3")
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(3,0,0,?)", (group,))
        db.execute("INSERT INTO hr_departments(id,name) VALUES(7,'總務部')")
        db.execute("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                   "SELECT id,7,'2024-01-01' FROM person_identity WHERE user_no=3 AND retired_at IS NULL")
        for i in range(EVENTS - 2):
            at = f"{today} 08:{i // 60:02d}:{i % 60:02d}"
            db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,"
                       "card_display,source_device,name_snapshot,device_name_snapshot,door_name_snapshot,area_snapshot,"
                       "device_direction_snapshot,port) VALUES(?,?,1,11,'允許｜刷卡',1,70001,'1:04465',?,'王小明',"
                       "'大門機','大門','一樓','in',?)", (at, at, DEVICE, i))
        at = f"{today} 09:00:00"
        db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,"
                   "card_display,source_device,name_snapshot,device_name_snapshot,door_name_snapshot,area_snapshot,"
                   "device_direction_snapshot,port) VALUES(?,?,1,5,'拒絕｜沒有此門權限',2,70002,'1:04466',?,'陳大文',"
                   "'大門機','大門','一樓','in',999)", (at, at, DEVICE))
        at = f"{today} 09:01:00"
        db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,"
                   "card_display,source_device,device_name_snapshot,door_name_snapshot,area_snapshot,"
                   "device_direction_snapshot,port) VALUES(?,?,1,3,'拒絕｜卡片無效',0,70003,'1:04467',?,"
                   "'大門機','大門','一樓','in',998)", (at, at, DEVICE))


def sign_in(browser):
    browser.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
    type_into(browser, "login-username", USER)
    type_into(browser, "login-password", PASSWORD)
    browser.evaluate("document.getElementById('login-form').requestSubmit(); true")


def set_value(browser, element_id, value, event):
    browser.evaluate(f"(() => {{ const e = document.getElementById({json.dumps(element_id)}); e.value = {json.dumps(value)};"
                     f" e.dispatchEvent(new Event({json.dumps(event)})); return true; }})()")


ROWS = "document.querySelectorAll('#log-body tr[data-key]').length"
# The page's requests of the access log, as the browser timed them.
ASKED = ("performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.startsWith('/api/access/log'))"
         ".map((e) => ({ path: new URL(e.name).pathname + new URL(e.name).search, start: e.startTime, end: e.responseEnd,"
         " status: e.responseStatus }))")
PICKED = "[...document.querySelectorAll('#log-pick-people input[type=checkbox]')].map((c) => c.parentElement.textContent.trim())"
NOTE = "document.querySelector('#log-pick-people .log-pick-note').textContent"


def wait_for_paused(browser, timeout=15):
    """The id of the options request that Chromium holds (Fetch.requestPaused), once it is held."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        browser.evaluate("true")  # reads what Chromium sent meanwhile
        for e in browser.chromium.events:
            if e.get("method") == "Fetch.requestPaused" and e.get("sessionId") == browser.session:
                return e["params"]["requestId"]
        time.sleep(0.1)
    return None


def people_picker(browser, today, check):
    """The people picker lists the first people the server finds, a search finds one among them
    all, and ticking that person shows only their records."""
    browser.evaluate("document.getElementById('log-filter-open').click(); true")
    listed = browser.wait_for(f"{PICKED}.length > 0 && {PICKED}")
    note = browser.evaluate(NOTE)
    check("the people picker lists the first fifty and says how many match",
          len(listed) == 50 and listed[0] == "1 王小明" and f"共 {PEOPLE} 位符合，列出前 50 位" in note, [len(listed), note])
    shoot(browser, "log-people-picker", check, "log-filter-panel")
    browser.evaluate("(() => { const s = document.querySelector('#log-pick-people input[type=search]'); s.value = '陳';"
                     " s.dispatchEvent(new Event('input', { bubbles: true })); return true; })()")
    found = browser.wait_for(f"{PICKED}.length === 1 && {PICKED}")
    check("a search finds the person among everybody on the server", found == ["2 陳大文"], found)
    browser.evaluate("(() => { const c = document.querySelector('#log-pick-people input[data-id=\"2\"]'); c.checked = true;"
                     " c.dispatchEvent(new Event('change', { bubbles: true })); return true; })()")
    pager = browser.wait_for(f"{PAGER}.endsWith('共 1 筆') && {PAGER}")
    names = browser.evaluate("[...document.querySelectorAll('#log-body td[data-col=name]')].map((c) => c.textContent)")
    tags = browser.evaluate("document.getElementById('log-tags').textContent")
    check("ticking the person lists only their records", names == ["陳大文"] and "人員：陳大文" in tags, [pager, names, tags])
    server = browser.evaluate(f"(async () => (await apiFetch('/api/access/log?from={today}&to={today}&users=2')).json())()")
    check("the server lists that one record for the person", server.get("total") == 1, server.get("total"))
    browser.evaluate("document.querySelector('#log-pick-people [data-pick=none]').click(); true")
    browser.wait_for(f"{PAGER}.endsWith('共 {EVENTS} 筆')")
    browser.evaluate("document.getElementById('log-filter-open').click(); true")
PAGER = "document.getElementById('log-page').textContent"


def flow(program, db_path, base, start_browser, check):
    downloads = os.path.join(os.path.dirname(db_path), "downloads")
    os.makedirs(downloads)
    create_first_admin(base)
    today = datetime.date.today().isoformat()
    seed(db_path, today)
    browser = start_browser()
    browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    browser.navigate(base + "/#log/list")
    browser.page("Fetch.enable", {"patterns": [{"urlPattern": "*/api/access/log/options*"}]})
    sign_in(browser)

    # The options are held back: the records are asked for all the same, and shown once they come.
    held = wait_for_paused(browser)
    asked = browser.wait_for(f"{ASKED}.some((e) => e.path.startsWith('/api/access/log?')) && {ASKED}")
    check("the records are asked for while the options are still on their way", held is not None
          and not any(e["path"].startswith("/api/access/log/options") for e in asked), asked)
    browser.page("Fetch.continueRequest", {"requestId": held})
    browser.page("Fetch.disable")
    pager = browser.wait_for(f"{ROWS} > 0 && {PAGER}")
    check("today opens on its last page", pager == f"第 2／2 頁 · 共 {EVENTS} 筆", pager)
    options = [e["path"] for e in browser.evaluate(ASKED) if e["path"].startswith("/api/access/log/options")]
    check("the options count the people instead of listing them", options == ["/api/access/log/options?people=count"],
          options)
    check("the last page holds the rest", browser.evaluate(ROWS) == EVENTS - 100, browser.evaluate(ROWS))
    first = browser.evaluate(
        "(() => { const r = document.querySelector('#log-body tr[data-key]');"
        " return ['name','door','result'].map((c) => r.querySelector(`td[data-col=${c}]`).textContent); })()")
    check("rows show the name, the door and the result", first == ["王小明", "大門", "通過"], first)
    good = browser.evaluate("!!document.querySelector('#log-body tr[data-key] .log-result.tone-good')")
    check("an admission carries the good class", good)
    refused = browser.evaluate(
        "(() => { const r = document.querySelector('#log-body tr.refused');"
        " return r ? [r.querySelector('td[data-col=name]').textContent,"
        " r.querySelector('.log-result').className, r.querySelector('td[data-col=result]').textContent] : null; })()")
    check("the refusal is marked refused with the bad class",
          refused is not None and refused[0] == "陳大文" and "tone-bad" in refused[1] and refused[2].startswith("拒絕"),
          refused)

    browser.evaluate("[...document.querySelectorAll('#log-body tr.refused button')]"
                     ".find((b) => b.textContent === '為什麼？').click(); true")
    why = browser.wait_for(
        "(() => { const p = document.querySelector('#log-body tr.log-why');"
        " return p && !p.textContent.includes('唯讀檢查中') ? p.textContent : ''; })()")
    check("the explanation panel tells the missing door",
          "為什麼進不去：陳大文" in why and "陳大文 沒有這扇門的權限：門組「行政」沒有包含「大門」。" in why, why)
    offers = browser.evaluate("[...document.querySelectorAll('#log-body tr.log-why button')].map((b) => b.textContent)")
    check("the panel offers to add the door to the group", "把「大門」加入門組…" in offers, offers)
    browser.evaluate("document.querySelector('#log-body tr.log-why [data-why=close]').click(); true")

    set_value(browser, "log-result", "deny", "change")
    pager = browser.wait_for(f"{PAGER}.endsWith('共 2 筆') && {PAGER}")
    tags = browser.evaluate("document.getElementById('log-tags').textContent")
    check("the result filter leaves the refusals", browser.evaluate(ROWS) == 2 and "結果：拒絕" in tags, f"{pager} {tags}")
    set_value(browser, "log-result", "all", "change")
    browser.wait_for(f"{PAGER}.endsWith('共 {EVENTS} 筆')")

    set_value(browser, "log-q", "陳大文", "input")
    pager = browser.wait_for(f"{PAGER}.endsWith('共 1 筆') && {PAGER}")
    check("the keyword filter finds the person", browser.evaluate(ROWS) == 1, pager)
    # The card machine refused a disabled person's card as unknown; the search finds it by the person,
    # shows whose card it is, numbers it as the first of the search's own records and offers what
    # 為什麼？ says.
    set_value(browser, "log-q", "林停用", "input")
    pager = browser.wait_for(f"{PAGER}.endsWith('共 1 筆')"
                             " && document.querySelector('#log-body tr[data-key]').textContent.includes('林停用')"
                             f" && {PAGER}")
    swipe = browser.evaluate(
        "(() => { const r = document.querySelector('#log-body tr[data-key]'); if (!r) return null;"
        " const cell = (c) => r.querySelector(`td[data-col=${c}]`).textContent;"
        " return { result: cell('result'), seq: cell('seq'), user_no: cell('user_no'), name: cell('name'),"
        " dept: cell('dept'), buttons: [...r.querySelectorAll('button')].map((b) => b.textContent) }; })()")
    check("a search for a disabled person finds the card's refused swipe",
          swipe is not None and swipe["result"].startswith("拒絕"), f"{pager} {swipe}")
    check("the swipe shows the card's owner", swipe is not None and swipe["user_no"] == "3"
          and swipe["name"] == "林停用卡片持有人" and swipe["dept"] == "總務部", swipe)
    check("the swipe is the search's first record", swipe is not None and swipe["seq"] == "1", swipe)
    check("the swipe offers the person's settings, not a sync that cannot let them in",
          swipe is not None and "查看人員設定" in swipe["buttons"] and "同步卡機" not in swipe["buttons"], swipe)
    browser.evaluate("[...document.querySelectorAll('#log-body tr[data-key] button')]"
                     ".find((b) => b.textContent === '為什麼？').click(); true")
    why = browser.wait_for(
        "(() => { const p = document.querySelector('#log-body tr.log-why');"
        " return p && !p.textContent.includes('唯讀檢查中') ? p.textContent : ''; })()")
    check("為什麼？ names the same fix", "林停用 目前設為不可通行（或已離職）。" in why and "查看人員設定" in why, why)
    shoot(browser, "log-owner-search", check)
    browser.evaluate("document.querySelector('#log-body tr.log-why [data-why=close]').click(); true")
    # A search replaced by a newer one is aborted: only the newer one's answer is shown.
    replaced = browser.evaluate(
        "(async () => { const signals = []; const real = window.fetch;"
        " window.fetch = (url, o) => { if (String(url).startsWith('/api/access/log?')) signals.push(o && o.signal); return real(url, o); };"
        " try { LOG.keyword = '王小明'; const first = logReload(); LOG.keyword = '陳大文'; logReload(); await first; }"
        " finally { window.fetch = real; }"
        " return signals.map((s) => !!(s && s.aborted)); })()")
    pager = browser.wait_for(f"{PAGER}.endsWith('共 1 筆') && {PAGER}")
    check("a search replaced by a newer one is aborted", replaced == [True, False], f"{replaced} {pager}")
    set_value(browser, "log-q", "", "input")
    browser.wait_for(f"{PAGER}.endsWith('共 {EVENTS} 筆')")

    label = browser.evaluate("document.getElementById('log-prev').textContent")
    browser.evaluate("document.getElementById('log-prev').click(); true")
    pager = browser.wait_for(f"{PAGER}.startsWith('第 1／') && {PAGER}")
    check("paging back shows the earlier hundred", browser.evaluate(ROWS) == 100 and label == "‹ 較早",
          f"{pager} {label}")

    people_picker(browser, today, check)

    edges = browser.evaluate(
        f"(() => {{ LOG.people = new Set(Array.from({{ length: {PEOPLE} }}, (_, i) => String(i + 1)));"
        " const all = logQuery(1).has('users'); LOG.people = new Set(['1']); const one = logQuery(1).get('users');"
        " LOG.people.clear(); return [all, one, document.getElementById('log-day-next').disabled]; })()")
    check("choosing every person filters nothing, one person filters", edges[:2] == [False, "1"], edges)
    check("the next-day button is off on today", edges[2] is True, edges)
    tomorrow = (datetime.date.today() + datetime.timedelta(days=1)).isoformat()
    set_value(browser, "log-day", tomorrow, "change")
    check("a typed future date falls back to today", browser.evaluate("LOG.day") == today, browser.evaluate("LOG.day"))
    browser.wait_for(f"{PAGER}.endsWith('共 {EVENTS} 筆')")
    browser.evaluate("document.getElementById('log-filter-open').click(); true")
    kinds = browser.evaluate(
        "(() => { for (const k of ['pass', 'remote', 'device', 'system']) {"
        " const c = document.querySelector(`#log-kinds [data-kind=${k}]`); c.checked = false;"
        " c.dispatchEvent(new Event('change', { bubbles: true })); }"
        " return [[...LOG.excluded].sort().join(','), document.querySelector('#log-kinds [data-kind=system]').checked,"
        " document.getElementById('toast').textContent]; })()")
    check("the last shown kind stays on", kinds == ["device,pass,remote", True, "至少要顯示一種事件。"], kinds)
    browser.evaluate("(() => { LOG.excluded.clear(); logRenderKinds();"
                     " document.getElementById('log-filter-open').click(); logReload(); return true; })()")
    browser.wait_for(f"{PAGER}.endsWith('共 {EVENTS} 筆') && !document.getElementById('log-tags').textContent")
    browser.evaluate("(() => { document.getElementById('log-columns-open').click();"
                     " document.getElementById('log-columns-save').click(); return true; })()")
    browser.wait_for("document.getElementById('toast').textContent === '欄位已儲存在你的帳號'")
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT count(*) FROM auth_account_prefs").fetchone()[0]
    check("saving the default columns keeps no preference", stored == 0, stored)
    browser.wait_for(f"{ROWS} === {EVENTS - 100}")  # today's list is back on its last page

    browser.evaluate("document.getElementById('log-export-xlsx').click(); true")
    path = wait_for_download(downloads, f"進出紀錄_{today.replace('-', '')}.xlsx")
    check("the export downloads a workbook named by its day", os.path.exists(path), os.listdir(downloads))
    if os.path.exists(path):
        with zipfile.ZipFile(path) as z:
            check("the workbook opens as a ZIP archive", z.testzip() is None)
            sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
        ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
        rows = sheet.findall(f"{ns}sheetData/{ns}row")
        pane = sheet.find(f"{ns}sheetViews/{ns}sheetView/{ns}pane")
        caption = "".join(t.text or "" for t in rows[0].iter(f"{ns}t")) if rows else ""
        check("the sheet has the caption, the header row and every record, frozen above the data",
              len(rows) == EVENTS + 2 and pane is not None and pane.get("ySplit") == "2"
              and caption.startswith(f"進出紀錄　查詢條件：{today}"), f"{len(rows)} {caption}")

    # A record that arrives while today's last page is read at its bottom appears by itself.
    browser.evaluate("window.scrollTo(0, document.documentElement.scrollHeight); true")
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,source_device,"
                   "name_snapshot,device_name_snapshot,door_name_snapshot,port) VALUES(?,?,1,11,'允許｜刷卡',1,?,"
                   "'王小明','大門機','大門',5000)", (f"{today} 09:30:00", f"{today} 09:30:00", DEVICE))
    arrived = browser.wait_for(f"{PAGER}.endsWith('共 {EVENTS + 1} 筆') && {ROWS} === {EVENTS - 99}"
                               " && !!document.querySelector('#log-body tr.fresh')", timeout=15)
    check("a new record of today appears on its own and is highlighted", arrived is True, arrived)

    # The options unchanged since: a reload of the page gets 304 for them and uses the kept ones.
    # The server's background work (the new record taken in, the daily backup) may have moved
    # what the options' tag watches since the page first read them: the kept ones are read again
    # first, as the page would on its next load.
    browser.evaluate("(async () => { await getJsonKept('/api/access/log/options', { people: 'count' }); return true; })()")
    browser.evaluate("window.__before_reload = true")
    browser.page("Page.reload")
    browser.wait_for(f"!window.__before_reload && {ROWS} > 0 && {PAGER}.endsWith('共 {EVENTS + 1} 筆')")
    again = [e for e in browser.evaluate(ASKED) if e["path"].startswith("/api/access/log/options")]
    check("a reload gets the unchanged options as 304 and keeps their choices",
          [e["status"] for e in again] == [304] and browser.evaluate("logPeopleCount()") == PEOPLE, again)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-log-", flow))
