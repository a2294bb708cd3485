#!/usr/bin/env python3
"""Headless Chromium through the administrator's pages: the modules an account may use, a person
saved past a card refusal and applied to the simulator until verified, the card-machine list, an
account in a people-only group signed in from a second browser, the last administrator's refusal,
sign-out, and the frame at a phone's width.

Usage: console_admin_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, start_simulator  # noqa: E402
from login_flow import PASSWORD, USERNAME, create_first_admin, type_into  # noqa: E402

CLERK = "clerk"
CLERK_PASSWORD = "clerk-horse-battery-9"
DOOR_USER = "door"


def seed(db_path, endpoint):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES(?,?,1,'大門機','大門','一樓','in')", (endpoint + "@1", endpoint))
        # A retired card machine whose event queue is still held: nothing is applied to it.
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction,retired_at) "
                   "VALUES('127.0.0.1:9@2','127.0.0.1:9',2,'後門機','後門','一樓','out',datetime('now'))")
        db.execute("INSERT INTO queue_holds(device,reason) VALUES('127.0.0.1:9@2','advance_not_proven')")
        db.execute("INSERT INTO access_groups(name) VALUES('行政')")
        group = db.execute("SELECT id FROM access_groups WHERE name='行政'").fetchone()[0]
        db.execute("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?,?,1)", (group, endpoint + "@1"))
        db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(7,'陳大文',70001,'1:04465')")
        db.execute("INSERT INTO hr_departments(name) VALUES('總務'),('業務')")
        db.execute("INSERT INTO hr_positions(name) VALUES('專員')")
        # An access-only account, for the locked controls.
        db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) "
                   "SELECT ?,password_hash,'viewer','door@example.com' FROM auth_accounts WHERE username='admin'",
                   (DOOR_USER,))
        db.execute("INSERT INTO auth_account_groups(account_id,group_id) SELECT a.id,g.id FROM auth_accounts a, "
                   "auth_groups g WHERE a.username=? AND g.builtin='access'", (DOOR_USER,))
        db.execute("DELETE FROM auth_group_permissions WHERE group_id=(SELECT id FROM auth_groups WHERE builtin='access') "
                   "AND permission='people'")
        db.execute("INSERT INTO auth_group_denied(group_id,item) SELECT id,'access.sync' FROM auth_groups WHERE builtin='access'")


def seed_many(db_path):
    with sqlite3.connect(db_path) as db:
        db.executemany("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(?,?,?,?)",
                       [(n, f"人員{n}", 200000 + n, "") for n in range(100, 10100)])


def sign_in(browser, user, password):
    browser.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
    type_into(browser, "login-username", user)
    type_into(browser, "login-password", password)
    browser.evaluate("document.getElementById('login-form').requestSubmit(); true")
    browser.wait_for("(() => { const s = document.getElementById('session-info');"
                     " return s && s.textContent !== '驗證登入中…' && document.getElementById('modules').children.length; })()")


MODULES = "[...document.querySelectorAll('#modules [data-module]')].map((a) => a.dataset.module)"


def set_field(browser, element_id, value):
    browser.evaluate(f"(() => {{ const e = document.getElementById({json.dumps(element_id)}); e.value = {json.dumps(value)};"
                     " e.dispatchEvent(new Event('input', {bubbles: true}));"
                     " e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()")


def pick(browser, element_id, label):
    browser.evaluate(f"(() => {{ const s = document.getElementById({json.dumps(element_id)}); s.value = [...s.options]"
                     f".find((o) => o.textContent === {json.dumps(label)}).value;"
                     " s.dispatchEvent(new Event('change', {bubbles: true})); return true; })()")


def click(browser, selector):
    browser.evaluate(f"document.querySelector({json.dumps(selector)}).click(); true")


def people_flow(browser, check):
    # A view left unclosed in one views file swallows every later view: they can never show.
    parents = browser.evaluate("[...new Set([...document.querySelectorAll('section.view')]"
                               ".map((s) => s.parentElement.tagName))]")
    check("every view stands directly in the main area", parents == ["MAIN"], parents)
    browser.evaluate("go('people/new'); true")
    browser.wait_for("document.getElementById('person-form').getAttribute('aria-busy') === 'false'"
                     " && document.querySelectorAll('#pf-group_id option').length > 1")
    set_field(browser, "pf-name", "王小明")
    set_field(browser, "pf-card", "1:04465")
    other = browser.evaluate("document.getElementById('pf-card-other').textContent")
    check("the card shows its other writing", other == "＝ 70001", other)
    browser.evaluate("(() => { const s = document.getElementById('pf-group_id'); s.value = [...s.options]"
                     ".find((o) => o.textContent === '行政 · 1 個門').value; s.dispatchEvent(new Event('change', {bubbles: true}));"
                     " return true; })()")
    doors = browser.evaluate("document.getElementById('pf-group-doors').textContent")
    check("the door group shows the doors it opens", doors == "門：大門", doors)
    browser.evaluate("document.getElementById('pf-pin').value = '5831'; true")
    pick(browser, "pf-department_id", "總務")
    pick(browser, "pf-position_id", "專員")
    click(browser, "#person-save")
    refusal = browser.wait_for("(() => { const n = document.querySelector('#pf-card').closest('label').nextElementSibling;"
                               " return n && n.classList.contains('field-error') && !n.hidden ? n.textContent : ''; })()")
    check("a card held by another person is refused beside the card field", refusal == "卡號已屬於 #7 陳大文，未儲存", refusal)
    set_field(browser, "pf-card", "1:04466")
    click(browser, "#person-save")
    saved = browser.wait_for("location.hash.startsWith('#people/person?u=') && document.getElementById('person-msg').textContent")
    check("the save names the new person's position", saved.startswith("已儲存使用者 #"), saved)
    pin_state = browser.evaluate("[document.getElementById('pf-pin').value, document.getElementById('pf-pin-state').textContent]")
    check("the PIN stays masked and set-only", pin_state == ["", "已設定密碼；留空表示不變更"], pin_state)

    click(browser, "#person-apply")
    state = browser.wait_for("(() => { const li = document.querySelector('#person-job li[data-device]');"
                             " return li && li.dataset.state === 'verified' ? li.textContent : ''; })()", timeout=90)
    check("the apply job reaches verified on the simulator", "1/1 完成" in state, state)

    browser.evaluate("go('people/list'); true")
    sync = browser.wait_for("(() => { const r = [...document.querySelectorAll('#people-body tr')]"
                            ".find((t) => t.textContent.includes('王小明'));"
                            " return r ? r.querySelector('td[data-col=sync]').textContent : ''; })()")
    check("the people list shows the person synced", sync == "已同步", sync)
    asked = browser.evaluate(
        "(() => { const s = performance.getEntriesByType('resource').map((e) => new URL(e.name))"
        ".filter((u) => u.pathname === '/api/sync'); const last = s[s.length - 1];"
        " return [s.length, last ? last.searchParams.get('users') : null,"
        " [...document.querySelectorAll('#people-body tr[data-user]')].map((t) => t.dataset.user).join(',')]; })()")
    check("the people list asks the sync states of only the people it shows",
          asked[0] > 0 and asked[1] == asked[2] and asked[2] != "", asked)
    return saved


def resave_keeps_pin(browser, db_path, check):
    with sqlite3.connect(db_path) as db:  # settings that the person form does not show
        db.execute("UPDATE user_access SET antipassback=1, zone2=3 WHERE user_no=(SELECT user_no FROM users WHERE name='王小明')")
    browser.evaluate("document.querySelector('#people-body button[data-open]:not([data-open=\"7\"])').click(); true")
    browser.wait_for("currentView === 'people/person' && document.getElementById('person-form').getAttribute('aria-busy') === 'false'"
                     " && document.getElementById('pf-name').value === '王小明'")
    shown = browser.evaluate("['pf-department_id', 'pf-position_id'].map((id) => { const s = document.getElementById(id);"
                             " return s.options[s.selectedIndex].textContent; })")
    check("the form shows the person's department and title", shown == ["總務", "專員"], shown)
    set_field(browser, "pf-alias", "小明")
    pick(browser, "pf-department_id", "業務")
    click(browser, "#person-save")
    browser.wait_for("document.getElementById('person-msg').classList.contains('ok') && !dirty")
    with sqlite3.connect(db_path) as db:
        row = db.execute("SELECT u.pin, u.alias, a.antipassback, a.zone2 FROM users u JOIN user_access a ON a.user_no=u.user_no"
                         " WHERE u.name='王小明'").fetchone()
        org = db.execute("SELECT d.name, p.name FROM hr_person_assignments a JOIN person_identity i ON i.id=a.person_id"
                         " JOIN users u ON u.user_no=i.user_no LEFT JOIN hr_departments d ON d.id=a.department_id"
                         " LEFT JOIN hr_positions p ON p.id=a.position_id WHERE u.name='王小明'").fetchone()
    check("saving again keeps the PIN and the settings the form does not show", row == (5831, "小明", 1, 3), row)
    check("moving the person to another department keeps the title", org == ("業務", "專員"), org)


def devices_flow(browser, check):
    browser.evaluate("go('devices/list'); true")
    row = browser.wait_for("(() => { const r = document.querySelector('#devices-body tr[data-device]');"
                           " return r && r.querySelector('.link-state').dataset.link === 'online' ? r.textContent : ''; })()")
    check("the card machine on the simulator's endpoint shows online", "大門" in row and "連線中" in row, row)
    hold = browser.evaluate("document.querySelector('#devices-body tr[data-device=\"127.0.0.1:9@2\"] .hold-text').textContent")
    check("a held event queue shows its explanation", hold == "送出移除後，佇列沒有剛好前進一筆（可能指標回繞或有其他程式在讀）", hold)
    browser.evaluate("window.confirm = () => true; document.querySelector('button[data-resolve]').click(); true")
    gone = browser.wait_for("!document.querySelector('#devices-body .hold-text') && document.getElementById('toast').textContent")
    check("resolving the hold resumes collection", gone.startswith("已恢復收取"), gone)


def sync_flow(browser, check):
    browser.evaluate("go('access/sync'); true")
    job = browser.wait_for("(() => { const r = document.querySelector('#sync-jobs-body tr[data-job]');"
                           " return r ? r.textContent : ''; })()")
    check("the sync page lists the person's job as done", "王小明" in job and "1/1 完成" in job, job)
    browser.evaluate("document.querySelector('#sync-jobs-body button[data-items]').click(); true")
    detail = browser.wait_for("!document.getElementById('sync-detail').hidden && document.getElementById('sync-detail-body').textContent")
    check("a job's detail lists its card machines", "大門" in detail, detail)


def press(browser, key, code, vk, text=""):
    for kind in ("keyDown", "keyUp"):
        event = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": vk}
        if text and kind == "keyDown":
            event["text"] = text
        browser.page("Input.dispatchKeyEvent", event)


def keyboard_flow(browser, check):
    browser.evaluate("go('people/list'); document.querySelector('#modules a').focus(); true")
    reached = False
    for _ in range(60):
        press(browser, "Tab", "Tab", 9)
        if browser.evaluate("document.activeElement && document.activeElement.id") == "people-new":
            reached = True
            break
    check("the people list's main action is reached with Tab", reached)
    press(browser, "Enter", "Enter", 13, "\r")
    view = browser.wait_for("currentView === 'people/new' && currentView")
    check("Enter on it opens the person form", view == "people/new", view)


def menu_descriptions(browser, check):
    titles = {}
    for module_view, views in (("access/times", ("access/groups", "access/holidays", "access/lifts")),
                               ("system/accounts", ("system/audit",))):
        browser.evaluate(f"go('{module_view}'); true")
        for view in views:
            link = f"document.querySelector('#subnav a[href=\"#{view}\"]')"
            browser.wait_for(f"!!{link}")
            titles[view] = browser.evaluate(f"{link}.title")
    check("the menu entries carry their descriptions", titles == {
        "access/groups": "門組＝一組可進入的門。", "access/holidays": "假日月曆；之後的年份可以先排好。",
        "access/lifts": "電梯卡機與用戶可搭的樓層。", "system/audit": "登入、權限變更與系統操作稽核紀錄。"}, titles)


def accounts_flow(base, browser, start_browser, check):
    menu_descriptions(browser, check)
    browser.evaluate("go('system/accounts', {tab: 'groups'}); true")
    browser.wait_for("document.querySelectorAll('#grp-body tr').length >= 3")
    click(browser, "#grp-new")
    label = browser.evaluate("document.querySelector('#grp-denied input[data-item=\"log.all\"]')"
                             ".parentElement.textContent.trim()")
    check("the group editor names the access-log item", label == "查看所有人的進出紀錄", label)
    names = browser.evaluate("[[...document.querySelectorAll('#grp-perms input[data-perm]')].map((i) =>"
                             " [i.dataset.perm, i.parentElement.textContent.trim()]),"
                             " document.getElementById('account-btn').title]")
    check("the devices permission is named 裝機 in the group editor and the account button's title",
          dict(names[0]).get("devices") == "裝機" and "裝機" in names[1].split("：")[-1].split("、"), names)
    set_field(browser, "grp-name", "人員組")
    browser.evaluate("document.querySelector('#grp-perms input[data-perm=people]').click(); true")
    click(browser, "#grp-save")
    browser.wait_for("[...document.querySelectorAll('#grp-body tr')].some((r) => r.textContent.includes('人員組'))")

    browser.evaluate("document.querySelector('#access-section-nav [data-tab=accounts]').click(); true")
    click(browser, "#acc-new")
    set_field(browser, "acc-username", CLERK)
    set_field(browser, "acc-password", CLERK_PASSWORD)
    set_field(browser, "acc-email", "clerk@example.com")
    browser.evaluate("document.getElementById('acc-group').value ="
                     " [...document.querySelectorAll('#acc-group option')].find((o) => o.textContent === '人員組').value; true")
    click(browser, "#acc-save")
    browser.wait_for(f"[...document.querySelectorAll('#acc-body tr')].some((r) => r.textContent.includes('{CLERK}'))")

    browser.evaluate("document.querySelector('#acc-body tr[data-account] input[data-pick]').click();"
                     " document.getElementById('acc-batch-action').value = 'disable'; true")
    click(browser, "#acc-batch-go")
    refused = browser.wait_for("document.getElementById('acc-msg').classList.contains('fail') &&"
                               " document.getElementById('acc-msg').textContent")
    still = browser.evaluate("document.querySelector('#acc-body tr[data-account]').textContent.includes('啟用')")
    check("the last administrator cannot be disabled from the page", bool(refused) and still, refused)

    second = start_browser()
    second.navigate(base + "/")
    second.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
    type_into(second, "login-username", CLERK)
    type_into(second, "login-password", CLERK_PASSWORD)
    second.evaluate("document.getElementById('login-form').requestSubmit(); true")
    # An account that an administrator created chooses its own password first.
    second.wait_for("(() => { const d = document.getElementById('password-dialog'); return d && d.open; })()")
    check("the new account must choose its password first", second.evaluate("document.getElementById('modules').children.length") == 0)
    for field, value in (("password-current", CLERK_PASSWORD), ("password-new", CLERK_PASSWORD + "x"),
                         ("password-again", CLERK_PASSWORD + "x")):
        type_into(second, field, value)
    second.evaluate("document.getElementById('password-form').requestSubmit(); true")
    second.wait_for("document.getElementById('modules').children.length", timeout=20)
    mods = second.evaluate(MODULES)
    check("an account of a people-only group sees only the people module", mods == ["log", "people"], mods)


def flow(program, db_path, base, start_browser, check):
    sim, endpoint = start_simulator(sys.argv[2])
    try:
        create_first_admin(base)
        seed(db_path, endpoint)
        door = start_browser()
        door.navigate(base + "/")
        sign_in(door, DOOR_USER, PASSWORD)
        door.evaluate("go('people/list'); true")
        mods = door.evaluate(MODULES)
        check("an access account sees only its modules, less the page its group switched off",
              mods == ["log", "people", "access", "devices", "migration"], mods)  # devices opens the switchover
        lock = door.wait_for("(() => { const b = document.getElementById('people-new');"
                             " const n = b.nextElementSibling; return b.disabled && n && !n.hidden ? n.textContent : ''; })()")
        check("a control the account may not use is locked with its reason", lock == "需要人員權限", lock)
        door.evaluate("go('access/sync'); true")
        lock = door.wait_for("(() => { const b = document.getElementById('sync-clear');"
                             " const n = b.nextElementSibling; return b.disabled && n && !n.hidden ? n.textContent : ''; })()")
        check("a switched-off page reached by its address keeps its actions locked", lock == "群組已關閉這項功能", lock)

        browser = start_browser()
        browser.navigate(base + "/")
        sign_in(browser, USERNAME, PASSWORD)
        mods = browser.evaluate(MODULES)
        check("the administrator sees every module", all(m in mods for m in ["people", "access", "devices", "system"]), mods)
        people_flow(browser, check)
        resave_keeps_pin(browser, db_path, check)
        devices_flow(browser, check)
        sync_flow(browser, check)
        keyboard_flow(browser, check)
        accounts_flow(base, browser, start_browser, check)

        for width, height in ((1280, 800), (390, 844)):
            browser.page("Emulation.setDeviceMetricsOverride",
                         {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 500})
            for view in ("people/list", "people/new", "devices/list", "access/sync", "system/accounts"):
                browser.evaluate(f"go('{view}'); true")
                wide = browser.wait_for("new Promise((r) => setTimeout(() => r(document.documentElement.scrollWidth"
                                        " - document.documentElement.clientWidth + 1), 50))")
                check(f"{view} holds at {width}×{height} without scrolling the frame sideways", wide == 1, wide - 1)

        browser.evaluate("document.getElementById('account-btn').click(); true")
        browser.wait_for("!document.getElementById('account-menu').hidden")
        browser.evaluate("document.getElementById('theme-toggle').click(); true")
        browser.evaluate("window.beforeReload = true; location.reload(); true")
        dark = browser.wait_for("!window.beforeReload && document.getElementById('modules')"
                                " && document.getElementById('modules').children.length && document.documentElement.dataset.theme")
        check("the theme switch holds across a reload", dark == "dark", dark)

        browser.evaluate("document.getElementById('account-btn').click(); true")
        browser.wait_for("!document.getElementById('account-menu').hidden")
        browser.evaluate("document.getElementById('logout').click(); true")
        landed = browser.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
        check("signing out from the account menu ends the session", bool(landed))

        seed_many(db_path)
        drawn = door.evaluate(
            "(async () => { const a = await (await apiFetch('/api/users/page?page=1&sort=reminder')).json();"
            " go('people/list'); const t0 = performance.now(); PEOPLE.rows = a.users; PEOPLE.total = a.total;"
            " PEOPLE.pages = a.pages; renderUsers(); document.body.offsetHeight;"
            " return [performance.now() - t0, document.querySelectorAll('#people-body tr').length, a.total]; })()")
        print(f"first page of {drawn[2]} people drawn in {drawn[0]:.1f} ms")
        # One page of rows, not the whole list: drawing all 10,000 takes seconds; a page stays well
        # under a second even on a busy machine.
        check("the first page of 10,000 people draws within 1,000 ms", drawn[0] < 1000 and drawn[1] == 100, drawn)
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    sys.exit(run_flow("orvi-console-", flow))
