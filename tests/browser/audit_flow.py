#!/usr/bin/env python3
"""Headless Chromium on the audit log view: pages of 100 rows under the filters as they stood when
"搜尋" was pressed, shown action names, and the export of every matching row as a CSV file in
requests of 500, with line breaks folded and formula-like cells defused.

Usage: audit_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import base64
import csv
import datetime
import json
import os
import re
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, wait_for_download  # noqa: E402
from login_flow import create_first_admin, sign_in  # noqa: E402
from screens import shoot  # noqa: E402
from roster_flow import add_account  # noqa: E402

USER = "auditor"
VIEW = "system/audit"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "稽核", "system")
        # The auditor may save people too, and is a person of the company.
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'people' FROM auth_groups WHERE name='稽核'")
        db.execute("INSERT INTO users(user_no,name) VALUES(90,'林稽核')")
        db.execute("INSERT INTO auth_account_people(account_id,user_no) SELECT id,90 FROM auth_accounts WHERE username=?",
                   (USER,))
        actor = db.execute("SELECT id FROM auth_accounts WHERE username='admin'").fetchone()[0]
        # Backups made from the console: each call is a row before it and a row after it.
        rows = [(actor, action, "/api/legacy/backups/create", outcome) for _ in range(150)
                for action, outcome in (("request", "started"), ("result", "ok"))]
        rows += [(actor, "account_save", f"甲-{i:03d}", "ok") for i in range(250)]
        rows += [(actor, "logout", "乙-登出", "ok") for _ in range(3)]
        rows += [(actor, "group_save", f"丙-{i:04d}", "denied") for i in range(1199)]
        rows.append((actor, "group_save", "=丙\r\n第二行", "ok"))
        # One recorded call: the router's row before it, what it wrote itself, the router's row after.
        rows += [(actor, "request", "/api/payroll/approve", "started"),
                 (actor, "payroll_approve", "month=2026-03;run=7", "approved"),
                 (actor, "result", "/api/payroll/approve", "ok")]
        db.executemany("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?,?,?,?)", rows)
        # Stamped in UTC: 07:30 of the 2nd in Taipei, where the flow's server and browser run.
        db.execute("INSERT INTO auth_audit(actor_id,action,target,outcome,created_at) "
                   "VALUES(?,'setup','時區-早班','ok','2026-03-01 23:30:00')", (actor,))
        db.execute("INSERT INTO auth_audit(actor_id,action,target,outcome) "
                   "VALUES(?,'legacy_install_collection_pause','global','paused_before_import')", (actor,))
        # A refused read, whose route has no name of its own.
        db.execute("INSERT INTO auth_audit(actor_id,action,target,outcome) "
                   "VALUES(?,'permission_denied','/api/members/settings','denied')", (actor,))
        # Payroll rows: an approved leave (approved in words, by whose request it was), an official
        # table by its key, a rate in basis points, and an item of a person named by position alone.
        db.execute("INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,"
                   "requested_by) VALUES(5,90,'2026-03-02','2026-03-02','annual','','approved',90)")
        db.execute("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?,'attendance_leave_review','id=5','approved')",
                   (actor,))
        # The payroll rules saved from their page, stored whole as their text; the parameters read
        # from every card machine, which records the row before the read alone.
        db.executemany("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?,?,?,?)", [
            (actor, "request", "/api/payroll/rules/save", "started"),
            (actor, "payroll_rules_save", '{"absent_bonus_method":"none","attendance_bonus_amount":2000}', "saved"),
            (actor, "result", "/api/payroll/rules/save", "ok"),
            (actor, "request", "/api/params", "started")])
        db.execute("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?,'payroll_source_activate',"
                   "'labor_grade;version=3;applicable_from=2026-01-01','ok')", (actor,))
        db.execute("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?,'payroll_company_disaster_rate_save',"
                   "'rate_bp=21','saved')", (actor,))
        db.execute("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?,'payroll_item_save',"
                   "'month=2026-03;user_no=90;kind=allowance;label=交通津貼;amount=1200','saved')", (actor,))
        # A long account change, which once left its outcome one character a line.
        db.execute("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?,'account_save',"
                   "'clerk;person=none;departments=3;team=12;exclude=0;groups=人事,會計,總務,業務,研發,客服,倉儲,門市,"
                   "北區業務,南區業務,中區業務,東區業務,稽核,資訊,法務,採購,品管','ok')", (actor,))


# The visible text of each cell of the table (a closed raw record left out), per line.
LINES = ("[...document.querySelectorAll('#audit-rows tr')].map((r) => [...r.cells].map((c) => [...c.childNodes]"
         ".filter((n) => n.nodeName !== 'DETAILS').map((n) => n.textContent).join('')))")
ENGLISH = re.compile(r"[A-Za-z]{3,}")


def words_step(browser, db_path, check):
    """A person saved through the console reads on the audit page as who saved whom, in words, and
    is found by a search in those words."""
    saved = browser.evaluate("postForm('/api/user/save', { user_no: '8', name: '張志明', access_mode: '1', zone: '0',"
                             " group_id: '1' }).then((a) => a.ok)")
    check("a person is saved through the console", saved is True, saved)
    with sqlite3.connect(db_path) as db:
        row = db.execute("SELECT target,outcome FROM auth_audit WHERE action='person_save'").fetchall()
    check("the audit table names the person saved", row == [("user_no=8;name=張志明", "saved")], row)
    set_value(browser, "audit-q", "儲存人員")
    found = search_and_wait(browser, "第 1／1 頁 · 共 1 筆紀錄")
    check("a search in the operation's words finds the save as one line: who, what, whom, its outcome",
          [r[1:] for r in found["rows"]] == [["林稽核（auditor）", "儲存人員", "人員 #8 張志明", "已儲存"]], found)
    set_value(browser, "audit-q", "張志明")
    check("the person's name finds it", [r[3] for r in search_and_wait(browser, "第 1／1 頁 · 共 1 筆紀錄")["rows"]]
          == ["人員 #8 張志明"])
    set_value(browser, "audit-q", "事件收取")
    paused = search_and_wait(browser, "第 1／1 頁 · 共 1 筆紀錄")
    check("a stored key reads as what it stands for", [r[2:] for r in paused["rows"]]
          == [["舊系統匯入前暫停事件收取", "事件收取", "匯入前已暫停"]], paused)
    set_value(browser, "audit-q", "會員資料")
    refused = search_and_wait(browser, "第 1／1 頁 · 共 1 筆紀錄")
    check("a refused read names the part of the system it asked for, and is found by it",
          [r[2:] for r in refused["rows"]] == [["權限拒絕", "會員資料", "拒絕"]], refused)
    set_value(browser, "audit-q", "核准")
    approved = search_and_wait(browser, "第 1／1 頁 · 共 2 筆紀錄")
    check("a search finds the words the rows show: an approval by its outcome too, each line counted once",
          sorted(r[2] for r in approved["rows"]) == ["審核請假申請", "核准薪資"], approved)
    review = [r for r in approved["rows"] if r[2] == "審核請假申請"]
    check("a review says whose request it decided", [r[3] for r in review] == ["人員 #90 林稽核的請假申請 #5"], review)
    set_value(browser, "audit-q", "薪資規則")
    rules = search_and_wait(browser, "第 1／1 頁 · 共 1 筆紀錄")
    check("the payroll rules save is one line under one name, by what it saved, not its stored text",
          [r[2:] for r in rules["rows"]] == [["儲存薪資規則", "薪資規則", "已儲存"]], rules)
    set_value(browser, "audit-q", "讀取卡機參數")
    read = search_and_wait(browser, "第 1／1 頁 · 共 1 筆紀錄")
    check("a read of every card machine's parameters says so", [r[2:4] for r in read["rows"]] == [["讀取卡機參數", "全部卡機"]],
          read)
    set_value(browser, "audit-q", "建立備份")
    backups = search_and_wait(browser, "第 1／2 頁 · 共 150 筆紀錄")
    check("the pages and the total count the lines shown, a hundred a page",
          len(backups["rows"]) == 100 and all(r[2:4] == ["建立備份", "資料庫"] for r in backups["rows"]), backups["page"])
    rest = next_and_wait(browser, "第 2／2 頁 · 共 150 筆紀錄")
    check("the last page holds the rest", len(rest["rows"]) == 50 and rest["next"], rest["page"])
    shoot(browser, "audit-lines", check, "audit-page")
    set_value(browser, "audit-q", "費率")
    rates = {r[2]: r[3] for r in search_and_wait(browser, "第 1／1 頁 · 共 2 筆紀錄")["rows"]}
    check("an official table reads by its title and a rate as a percentage",
          rates == {"啟用官方費率與稅表版本": "勞保投保薪資分級表、版本 3、適用日 2026-01-01",
                    "儲存公司核定職災費率": "費率 0.21 %"}, rates)
    set_value(browser, "audit-q", "交通津貼")
    item = search_and_wait(browser, "第 1／1 頁 · 共 1 筆紀錄")["rows"]
    check("a payroll row names its person", bool(item) and "人員 #90 林稽核" in item[0][3], item)
    set_value(browser, "audit-q", "")
    browser.evaluate("document.getElementById('audit-page').textContent = ''; true")
    click(browser, "audit-search")
    browser.wait_for("document.getElementById('audit-page').textContent.startsWith('第 1／')")
    everything = page_state(browser)
    english = sorted({w for line in everything["rows"] for cell in line[1:] for w in ENGLISH.findall(cell)}
                     - {"admin", "clerk", USER})  # account names are data
    check("no line shows a stored word", not english, english)
    # At 1366 every outcome stays on one line beside its raw record.
    wrapped = browser.evaluate(
        "[...document.querySelectorAll('#audit-rows tr')].filter((r) => { const t = r.cells[4].firstChild;"
        " if (!t || t.nodeType !== 3) return false; const range = document.createRange(); range.selectNodeContents(t);"
        " return range.getClientRects().length > 1; }).length")
    check("no outcome wraps at 1366", wrapped == 0, wrapped)
    shoot(browser, "audit-words", check)


def posted(browser, script):
    """What a console call made from the page answered: its message, or the refusal's."""
    return browser.evaluate(f"({script}).then((a) => a.msg, (e) => e.message)")


def lines_now(browser):
    set_value(browser, "audit-q", "")
    set_value(browser, "audit-action", "")
    browser.evaluate("document.getElementById('audit-page').textContent = ''; true")
    click(browser, "audit-search")
    browser.wait_for("document.getElementById('audit-page').textContent.startsWith('第 1／')")
    return page_state(browser)["rows"]


def denied_photo(db_path):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT COUNT(*) FROM auth_audit WHERE action='permission_denied'"
                          " AND target='/api/self/photo'").fetchone()[0] > 0


def calls_step(browser, base, db_path, start_browser, check):
    """Calls made through the console name what they touched, a backup made and restored from
    reads as done, and the restore's line is as old as the restore."""
    with sqlite3.connect(db_path) as db:
        db.executemany("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,? FROM auth_groups WHERE name='稽核'",
                       [("attendance",), ("payroll",)])
    said = [
        posted(browser, "postForm('/api/attendance/shift/save', { name: '早班', start: '08:00', end: '17:00',"
                        " late_grace: '0', early_grace: '0' })"),
        posted(browser, "postForm('/api/attendance/roster/save', { id: '', name: '標準週', work_1: '1' })"),
        posted(browser, "postForm('/api/attendance/shift/delete', { id: '99' })"),
        posted(browser, "postForm('/api/payroll/sources/catalogue', { base: '', ca_file: '' })"),
        posted(browser, "postForm('/api/payroll/profile/save', { user_no: '90' })"),
        posted(browser, "postForm('/api/self/punch', { kind: 'in', lat: '25', lng: '121', accuracy: '10' })"),
        posted(browser, "postBody('/api/legacy/backups/import', new Uint8Array([1, 2, 3]), 'application/octet-stream',"
                        " { 'x-backup-filename': 'x.sqlite' })"),
    ]
    check("the calls were answered", len(said) == 7 and all(said), said)
    # The administrator, who is no employee, opens the page that shows one's own photo.
    admin = start_browser()
    admin.navigate(base + "/")
    sign_in(admin)
    admin.wait_for("typeof currentView === 'string' && currentView !== ''")
    admin.evaluate("go('self/attendance'); true")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not denied_photo(db_path):
        time.sleep(0.1)
    check("the page asked for the own photo and was refused", denied_photo(db_path))
    made = posted(browser, "postForm('/api/legacy/backups/create', {})")
    with sqlite3.connect(db_path) as db:
        backup, path = db.execute("SELECT id,path FROM migration_backups ORDER BY id DESC LIMIT 1").fetchone()
    check("a backup is made", made == f"已建立並驗證手動安全備份 #{backup}。", made)
    with open(path, "rb") as f:
        copy = base64.b64encode(f.read()).decode()
    imported = posted(browser, f"postBody('/api/legacy/backups/import', Uint8Array.from(atob('{copy}'), (c) => c.charCodeAt(0)),"
                               " 'application/octet-stream', { 'x-backup-filename': 'copy.sqlite' })")
    check("an outside backup is taken in", imported.startswith("外部備份已載入"), imported)

    rows = {}
    for r in lines_now(browser):
        rows.setdefault(r[2], r[3:])  # the newest line of each operation
    expected = {"儲存班別": ["班別", "成功"], "儲存週班表": ["週班表", "成功"], "刪除班別": ["班別", "未完成"],
                "儲存費率表來源設定": ["官方費率與稅表來源", "成功"], "儲存人員薪資": ["人員薪資", "未完成"],
                "手機打卡": ["自己的出勤", "未完成"], "權限拒絕": ["自己的照片", "拒絕"], "建立備份": ["資料庫", "成功"]}
    check("each call names what it touched and how it ended",
          {op: rows.get(op) for op in expected} == expected, {op: rows.get(op) for op in expected})
    imports = [r[3:] for r in lines_now(browser) if r[2] == "匯入備份檔"][:2]
    check("an outside backup taken in is done, one refused names what was sent",
          imports == [["備份 " + str(backup + 1), "成功"], ["外部備份檔", "已送出"]], imports)

    browser.evaluate(f"postForm('/api/legacy/backups/restore', {{ id: '{backup}' }}).then(() => true, () => true)")
    browser.wait_for("fetch('/api/auth/me').then((r) => r.ok)")
    with sqlite3.connect(db_path) as db:
        restored_at = db.execute("SELECT created_at FROM auth_audit WHERE action='database_restore'").fetchone()
    check("the backup is restored", restored_at is not None, restored_at)
    lines = lines_now(browser)
    restore = [r for r in lines if r[2] == "還原備份"]
    stamp = datetime.datetime.strptime(restored_at[0], "%Y-%m-%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    local = stamp.astimezone().strftime("%Y/%-m/%-d %H:%M:%S")
    check("right after the restore its line reads the time of the restore",
          len(restore) == 1 and restore[0][0] == local and restore[0][4] == "成功", [restore, local])
    made_line = [r[3:] for r in lines if r[2] == "建立備份"]
    check("the backup the data came from reads as made", made_line[:1] == [["資料庫", "成功"]], made_line)
    shoot(browser, "audit-restored", check)


def set_value(browser, element_id, value):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).value = {json.dumps(value)}; true")


def click(browser, element_id):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).click(); true")


def page_state(browser):
    return browser.evaluate(
        "({ rows: [...document.querySelectorAll('#audit-rows tr')].map((r) => [...r.cells].map((c) => [...c.childNodes]"
        ".filter((n) => n.nodeName !== 'DETAILS').map((n) => n.textContent).join(''))),"
        " page: document.getElementById('audit-page').textContent,"
        " prev: document.getElementById('audit-prev').disabled, next: document.getElementById('audit-next').disabled })")


def search_and_wait(browser, expected_page):
    browser.evaluate("document.getElementById('audit-page').textContent = ''; true")
    click(browser, "audit-search")
    browser.wait_for(f"document.getElementById('audit-page').textContent === {json.dumps(expected_page)}")
    return page_state(browser)


def next_and_wait(browser, expected_page):
    click(browser, "audit-next")
    browser.wait_for(f"document.getElementById('audit-page').textContent === {json.dumps(expected_page)}")
    return page_state(browser)


def flow(program, db_path, base, start_browser, check):
    downloads = os.path.join(os.path.dirname(db_path), "downloads")
    os.makedirs(downloads)
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    # A system account's start sequence reads more before it opens its first view; the view is
    # opened only once that has happened, so the start cannot replace it.
    browser.navigate(base + "/")
    sign_in(browser, USER)
    browser.wait_for("typeof currentView === 'string' && currentView !== ''")
    browser.navigate(base + "/#" + VIEW)
    browser.wait_for("document.getElementById('audit-page').textContent.startsWith('第 1／')")
    check("the view opens on the first page of everything", page_state(browser)["prev"], page_state(browser))
    # The auditor's own sign-in may be recorded above it.
    calls = [r for r in page_state(browser)["rows"] if "核准薪資" in r]
    check("a recorded call is one line in words: who, its name, on what, its outcome",
          [c[1:] for c in calls] == [["admin", "核准薪資", "月份 2026-03、批次 7", "已核准"]], calls)
    stored = browser.evaluate("document.getElementById('audit-rows').textContent")
    check("the page holds no stored word until a raw record is opened",
          "/api/payroll/approve" not in stored and "started" not in stored, stored[:300])
    line = "[...document.querySelectorAll('#audit-rows tr')].find((r) => r.cells[2].textContent === '核准薪資')"
    browser.evaluate(f"{line}.querySelector('details summary').click(); true")
    raw = browser.wait_for(f"(() => {{ const d = {line}.querySelector('details');"
                           f" return d.open && d.querySelector('pre').checkVisibility() ? d.querySelector('pre').textContent : ''; }})()")
    lines = raw.split("\n")
    check("the line's raw rows are one click away, oldest first", len(lines) == 3
          and "request · /api/payroll/approve" in lines[0] and "month=2026-03;run=7" in lines[1]
          and "result" in lines[2], raw)

    words_step(browser, db_path, check)

    # Times are read in local time, and the days asked for are local days.
    set_value(browser, "audit-q", "時區")
    set_value(browser, "audit-from", "2026-03-02")
    set_value(browser, "audit-to", "2026-03-02")
    local = search_and_wait(browser, "第 1／1 頁 · 共 1 筆紀錄")
    check("a row shows its local time and counts for its local day",
          local["rows"] == [["2026/3/2 07:30:00", "admin", "首次設定", "時區-早班", "成功"]], local)
    shoot(browser, "audit-local-time", check)
    set_value(browser, "audit-from", "2026-03-01")
    set_value(browser, "audit-to", "2026-03-01")
    check("its UTC day does not list it", search_and_wait(browser, "第 1／1 頁 · 共 0 筆紀錄")["rows"] == [["沒有符合的紀錄。"]])
    set_value(browser, "audit-from", "")
    set_value(browser, "audit-to", "")

    set_value(browser, "audit-q", "  甲-  ")
    first = search_and_wait(browser, "第 1／3 頁 · 共 250 筆紀錄")
    check("a search shows a first page of 100 with the shown action name",
          first["prev"] and not first["next"] and first["rows"][0][2] == "帳號設定" and first["rows"][0][4] == "成功",
          first)
    second = next_and_wait(browser, "第 2／3 頁 · 共 250 筆紀錄")
    check("the second page keeps both buttons", not second["prev"] and not second["next"], second)
    third = next_and_wait(browser, "第 3／3 頁 · 共 250 筆紀錄")
    check("the third page holds the rest with 下一頁 disabled", third["next"] and len(third["rows"]) == 50, third)

    set_value(browser, "audit-q", "")
    set_value(browser, "audit-action", "logout")
    browser.evaluate("document.getElementById('audit-action').dispatchEvent(new Event('change')); true")
    check("a filter alone does not reload", page_state(browser)["page"] == "第 3／3 頁 · 共 250 筆紀錄", page_state(browser))
    logouts = search_and_wait(browser, "第 1／1 頁 · 共 3 筆紀錄")
    check("the action filter lists only its rows", all(r[2] == "登出" for r in logouts["rows"]), logouts)

    set_value(browser, "audit-action", "")
    set_value(browser, "audit-q", "無此對象")
    empty = search_and_wait(browser, "第 1／1 頁 · 共 0 筆紀錄")
    check("no match shows one row across the columns", empty["rows"] == [["沒有符合的紀錄。"]], empty)

    # Every request of the export is counted; the filters are read when the button is pressed.
    browser.evaluate("window.auditRequests = []; const f = window.fetch; window.fetch = (u, o) => {"
                     " if (String(u).startsWith('/api/auth/audit')) window.auditRequests.push(String(u)); return f(u, o); }; true")
    set_value(browser, "audit-q", "丙")
    click(browser, "audit-export")
    browser.wait_for("document.getElementById('audit-feedback').textContent.startsWith('已匯出')")
    feedback = browser.evaluate("document.getElementById('audit-feedback').textContent")
    asked = browser.evaluate("window.auditRequests.map((u) => new URLSearchParams(u.split('?')[1]))"
                             ".map((q) => [q.get('limit'), q.get('offset'), q.get('q')])")
    check("an export of 1200 rows asks three times and reports the count",
          feedback == "已匯出 1200 筆符合條件的紀錄。"
          and asked == [["500", "0", "丙"], ["500", "500", "丙"], ["500", "1000", "丙"]], [feedback, asked])
    path = wait_for_download(downloads, "操作紀錄.csv")
    raw = open(path, "rb").read() if os.path.exists(path) else b""
    lines = raw.decode("utf-8-sig").split("\r\n")
    parsed = list(csv.reader(lines))
    check("the CSV has a byte order mark, the header and one line per row",
          raw.startswith(b"\xef\xbb\xbf") and parsed[0] == ["時間", "操作者", "操作", "對象", "結果"]
          and len(parsed) == 1201, len(parsed))
    special = [r for r in parsed[1:] if "第二行" in r[3]]
    check("a line break folds to a blank and a formula gets an apostrophe, stored words kept",
          special == [[special[0][0], "admin", "group_save", "'=丙 第二行", "ok"]] if special else False, special)
    check("the export button is enabled again", not browser.evaluate("document.getElementById('audit-export').disabled"))

    browser.evaluate("window.fetch = () => Promise.reject(new Error('offline')); true")
    click(browser, "audit-export")
    browser.wait_for("document.getElementById('audit-feedback').textContent === '匯出失敗，請稍後重試。'")
    browser.wait_for("!document.getElementById('audit-export').disabled")
    check("a failed export reports the fixed text and enables the button again", True)

    # A page loaded anew has its own fetch again.
    browser.navigate(base + "/?again#" + VIEW)
    browser.wait_for("document.getElementById('audit-page').textContent.startsWith('第 1／')")
    # The auditor holds the system permission without access, which reading the branch link needs:
    # the start does not ask, so it shows no failure and records no refusal.
    toast = browser.evaluate("(() => { const t = document.getElementById('toast'); return t.hidden ? '' : t.textContent; })()")
    with sqlite3.connect(db_path) as db:
        refused = db.execute("SELECT COUNT(*) FROM auth_audit WHERE action='permission_denied'"
                             " AND target='/api/branch-host'").fetchone()[0]
    check("a start that may not read the branch link neither asks for it nor says it failed",
          toast == "" and refused == 0, [toast, refused])
    calls_step(browser, base, db_path, start_browser, check)


def in_taipei(work):
    os.environ["TZ"] = "Asia/Taipei"  # the server's and the browser's zone


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-audit-", flow, before_server=in_taipei))
