#!/usr/bin/env python3
"""Headless Chromium on the payroll settings pages: the profiles list with its counters, filter,
sort and drawer, the pay profile editor with grade suggestions, manual grades, saving and a
locked date, the recurring items tab, the rules page, the minimum wages and the industry
templates.

Usage: payroll_profiles_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not
installed.
"""
import hashlib
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import PASSWORD, create_first_admin, type_into  # noqa: E402
from roster_flow import add_account  # noqa: E402
from screens import outside_window, resize, shoot  # noqa: E402

USER = "pay"
MONTH = "2024-09"
GRADES = [27470, 28800, 30300, 31800, 33300, 34800, 36300, 38200, 40100, 42000, 43900, 45800]
LOCKED_TEXT = "2024-06-01 的版本已被定稿薪資引用，不能修改；請改用新的生效日。"


def tables():
    labor = json.dumps([{"月投保薪資": g} for g in GRADES], ensure_ascii=False)
    pension = json.dumps([{"月提繳工資金額/月提繳執行業務所得金額": g} for g in [1500] + GRADES], ensure_ascii=False)
    health = "組別級距,投保等級,月投保金額,實際薪資月額\r\n" + "".join(
        f"第1組,{i + 1},\"{g:,}\",\"{g:,}\"\r\n" for i, g in enumerate(GRADES))
    return {"labor_grade": labor, "labor_pension_grade": pension, "health_grade": health}


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "薪資", "payroll")
        for user_no, name in ((1, "王小明"), (2, "陳大文"), (3, "林美華"), (4, "李四")):
            db.execute("INSERT INTO users(user_no,name,emp_id,employment_start) VALUES(?,?,?,'2023-01-01')",
                       (user_no, name, f"E{user_no:03}"))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))
        profile = ("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
                   "disaster_wage,tax_residency,included,exception_note,insured_from,created_by) "
                   "VALUES(?,?,30000,30300,30300,30300,30300,'resident',?,?,?,1)")
        db.execute(profile, (1, "2024-01-01", 1, "", "2024-01-01"))
        db.execute(profile, (3, "2024-01-01", 0, "留職停薪中", "2024-01-01"))
        db.execute(profile, (4, "2024-06-01", 1, "", "2024-06-01"))
        locked = db.execute("SELECT id FROM payroll_profiles WHERE user_no=4").fetchone()[0]
        db.execute("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                   "VALUES('2024-06',1,'approved',?,'',1)", (json.dumps({"people": [{"profile_id": locked}]}),))
        for key, payload in tables().items():
            db.execute("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,"
                       "record_count,applicable_from,status,reviewed_by,reviewed_at) "
                       "VALUES(?,'t','u',?,?,1,'2024-01-01','active',1,'2024-01-01 09:00:00')",
                       (key, payload, hashlib.sha256(payload.encode()).hexdigest()))
        db.execute("INSERT INTO payroll_minimum_wages(effective_from,monthly,hourly,source_note,created_by) "
                   "VALUES('2024-01-01',27470,183,'勞動部公告',1)")


def js(value):
    return json.dumps(value, ensure_ascii=False)


def flow(program, db_path, base, start_browser, check):
    def query(sql, args=()):
        with sqlite3.connect(db_path) as db:
            return db.execute(sql, args).fetchall()

    browser = None

    def ev(expression):
        return browser.evaluate(expression)

    def field(name):
        return f"document.querySelector('#pp-editor [data-f={js(name)}]')"

    def set_field(name, value):
        ev(f"(() => {{ const e = {field(name)}; e.value = {js(value)};"
           f" e.dispatchEvent(new Event('input', {{ bubbles: true }})); return true; }})()")

    def rows():
        return ev("[...document.querySelectorAll('#pp-body tr[data-pp-user]')].map((r) => Number(r.dataset.ppUser))")

    def open_view(view):
        ev(f"location.hash = {js('#' + view + '?month=' + MONTH)}; true")
        browser.wait_for(f"document.body.dataset.currentView === {js(view)}")

    def editor_ready(user_no):
        browser.wait_for(f"{field('save')} && {field('save')}.textContent !== '' &&"
                         f" document.getElementById('pp-drawer-head').textContent.includes('#{user_no}')")

    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    browser.navigate(base + "/")
    browser.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()")
    type_into(browser, "login-username", USER)
    type_into(browser, "login-password", PASSWORD)
    ev("document.getElementById('login-form').requestSubmit(); true")
    browser.wait_for(f"document.getElementById('session-info') &&"
                     f" document.getElementById('session-info').textContent === {js(USER)}")
    # Every POST body is kept so that what the pages send can be checked.
    ev("(() => { window.sentBodies = []; const f = window.fetch; window.fetch = (u, o) => {"
       " if (o && o.body) window.sentBodies.push(String(u) + '?' + String(o.body)); return f(u, o); }; return true; })()")

    # ---- the profiles list ----
    open_view("payroll/profiles")
    browser.wait_for("document.querySelectorAll('#pp-body tr[data-pp-user]').length === 4")
    resize(browser, 390, 844)
    shown = outside_window(browser, "#pp-body td")
    check("on a phone every cell of the list is on the screen, 生效日 and 狀態 too", shown[0] == 28 and shown[1] == [],
          shown)
    shoot(browser, "payroll-profiles-list", check, "pp-body")
    counts = ev("Object.fromEntries([...document.querySelectorAll('[data-pp-count]')]"
                ".map((c) => [c.dataset.ppCount, c.textContent]))")
    check("counters", counts == {"all": "4", "included": "2", "unset": "1", "excluded": "1"}, counts)
    marked = ev("document.querySelector('[data-pp-filter=unset]').classList.contains('src-warn')")
    check("the counter of people without profile is marked", marked, marked)
    check("status sort puts the person without profile first", rows()[0] == 2, rows())
    ev("document.querySelector('[data-pp-sort=status]').click(); true")
    check("pressing the sorted column reverses it", rows()[-1] == 2, rows())
    ev("document.querySelector('[data-pp-filter=excluded]').click(); true")
    status = ev("document.querySelector('#pp-body tr').cells[6].textContent")
    check("the excluded filter", rows() == [3] and status == "排除 留職停薪中", (rows(), status))
    ev("document.querySelector('[data-pp-filter=all]').click(); true")
    ev("(() => { const s = document.getElementById('pp-search'); s.value = 'e004';"
       " s.dispatchEvent(new Event('input')); return true; })()")
    check("the search matches the employee number", rows() == [4], rows())
    ev("(() => { const s = document.getElementById('pp-search'); s.value = '';"
       " s.dispatchEvent(new Event('input')); return true; })()")
    grades = ev("document.querySelector('#pp-body tr[data-pp-user=\"1\"]').cells[3].textContent")
    check("four equal grades", grades == "30,300 四險同額", grades)

    # ---- the drawer ----
    order = rows()
    ev(f"document.querySelector('#pp-body tr[data-pp-user=\"{order[0]}\"]').click(); true")
    editor_ready(order[0])
    check("the first person cannot step back", ev("document.getElementById('pp-prev').disabled"))
    set_field("base_salary", "31000")
    ev("window.confirm = () => false; true")
    ev(f"document.querySelector('#pp-body tr[data-pp-user=\"{order[1]}\"]').click(); true")
    head = ev("document.getElementById('pp-drawer-head').textContent")
    check("declining the question keeps the drawer", f"#{order[0]}" in head, head)
    ev("document.getElementById('pp-close').click(); true")
    check("closing with unsaved changes asks too", not ev("document.getElementById('pp-drawer').hidden"))
    ev("window.confirm = () => true; true")
    ev(f"document.querySelector('#pp-body tr[data-pp-user=\"{order[-1]}\"]').click(); true")
    editor_ready(order[-1])
    at_end = ev("document.getElementById('pp-next').disabled")
    ev("document.getElementById('pp-next').click(); true")
    head = ev("document.getElementById('pp-drawer-head').textContent")
    check("下一位 › stops at the end", at_end and f"#{order[-1]}" in head, head)

    # ---- the editor: a first version with suggested and manual grades ----
    ev("document.querySelector('#pp-body tr[data-pp-user=\"2\"]').click(); true")
    editor_ready(2)
    line = ev(f"{field('version-line')}.textContent")
    check("a person without profile starts the first version", line == "第一個版本", line)
    set_field("base_salary", "30000")
    browser.wait_for(f"{field('labor_wage')}.value === '30300'")
    set_field("labor_wage", "31800")
    summary = ev(f"{field('grade-summary')}.textContent")
    check("a hand-typed grade is marked", "勞保 31,800 手動" in summary, summary)
    set_field("base_salary", "36000")
    browser.wait_for(f"{field('health_wage')}.value === '36300'")
    check("the manual grade survives a new suggestion", ev(f"{field('labor_wage')}.value") == "31800")
    ev(f"{field('grade-auto')}.click(); true")
    browser.wait_for(f"{field('labor_wage')}.value === '36300'")
    summary = ev(f"{field('grade-summary')}.textContent")
    check("全部改回自動 restores the suggestion", summary.endswith("（自動）"), summary)
    # Saved before its residency is chosen: the refusal opens the closed 進階 and lands on the field.
    closed = ev(f"!{field('advanced')}.open")
    ev(f"{field('save')}.click(); true")
    refused = browser.wait_for(f"{field('feedback')}.classList.contains('fail') && {field('feedback')}.textContent")
    landed = ev(f"[{field('advanced')}.open, document.activeElement === {field('tax_residency')}]")
    check("a refusal for the residency opens 進階 at that field",
          closed and "所得稅居住者身分" in refused and landed == [True, True]
          and query("SELECT COUNT(*) FROM payroll_profiles WHERE user_no=2") == [(0,)], (closed, refused, landed))
    shoot(browser, "payroll-profile-residency", check)
    set_field("tax_residency", "resident")
    button = ev(f"{field('save')}.textContent")
    ev(f"{field('feedback')}.textContent = ''; {field('save')}.click(); true")
    saved = browser.wait_for(f"{field('feedback')} && {field('feedback')}.textContent")
    stored = query("SELECT effective_from,base_salary,labor_wage,grade_overrides FROM payroll_profiles WHERE user_no=2")
    check("saves 新增生效版本", button == "新增生效版本" and saved == "薪資設定已新增版本；既有月份與舊版本不變"
          and stored == [("2024-09-01", 36000, 36300, "")], (button, saved, stored))

    # ---- the editor: a locked date ----
    ev("document.querySelector('#pp-body tr[data-pp-user=\"4\"]').click(); true")
    editor_ready(4)
    proposed = ev(f"{field('effective_from')}.value")
    check("a locked newest version proposes the month's first day", proposed == "2024-09-01", proposed)
    set_field("effective_from", "2024-06-01")
    locked = ev(f"[{field('save')}.disabled, {field('version-line')}.textContent]")
    check("saving is disabled on a locked date", locked == [True, LOCKED_TEXT], locked)
    ev("document.getElementById('pp-close').click(); true")

    # ---- the editor: a new version whose grades are left to start next month says so ----
    ev("document.querySelector('#pp-body tr[data-pp-user=\"1\"]').click(); true")
    editor_ready(1)
    set_field("effective_from", MONTH + "-01")
    set_field("base_salary", "36000")
    browser.wait_for(f"{field('labor_wage')}.value === '36300'")
    ev(f"{field('feedback')}.textContent = ''; {field('save')}.click(); true")
    saved = browser.wait_for(f"{field('feedback')} && {field('feedback')}.textContent")
    stored = query("SELECT insured_from FROM payroll_profiles WHERE user_no=1 AND effective_from=?", (MONTH + "-01",))
    check("a version whose grades start next month says what the month keeps and how to change it",
          saved == "薪資設定已新增版本；既有月份與舊版本不變這次的投保級距自 2024-10-01 起才適用，在那之前的保費仍照前一版的級距"
                   "計算；要從 2024-09-01 起就適用，請在「進階」把「級距生效日」填 2024-09-01 後再儲存。"
          and stored == [("2024-10-01",)], (saved, stored))
    lines = ev(f"{field('feedback')}.querySelectorAll('br').length")
    check("the note stands on a line of its own", lines == 1, lines)
    shoot(browser, "payroll-profile-grades-later", check)
    ev("document.getElementById('pp-close').click(); true")

    # ---- the recurring items tab ----
    ev("document.querySelector('[data-pp-tab=recurring]').click(); true")
    ev("document.getElementById('rc-add-open').click(); true")
    browser.wait_for("document.getElementById('rc-dialog').open")
    ev("(() => { const d = document.getElementById('rc-fields'); const l = d.querySelector('[data-rc=label]');"
       " l.value = '伙食津貼'; l.dispatchEvent(new Event('input', { bubbles: true }));"
       " d.querySelector('[data-rc=amount]').value = '2400'; return true; })()")
    kind = ev("document.querySelector('#rc-fields [data-rc=kind]').value")
    check("the suggested label sets its kind", kind == "meal", kind)
    ev("document.getElementById('rc-form').requestSubmit(); true")
    browser.wait_for("!document.getElementById('rc-dialog').open")
    browser.wait_for("document.querySelectorAll('#rc-body tr[data-rc-row]').length === 1")
    item = query("SELECT id,kind,label,amount,from_month,to_month FROM payroll_recurring_items")
    check("recurring add", len(item) == 1 and item[0][1:] == ("meal", "伙食津貼", 2400, MONTH, ""), item)
    item_id = item[0][0]
    ev(f"document.querySelector('#rc-body [data-rc-act=end][data-id=\"{item_id}\"]').click(); true")
    ev("(() => { const m = document.querySelector('#rc-body [data-rc-end-month]'); m.value = ''; return true; })()")
    ev("document.querySelector('#rc-body [data-rc-act=confirm-end]').click(); true")
    refused = ev("document.getElementById('pp-feedback').textContent")
    check("ending without a month is stopped", refused == "請選擇最後一個發放月份。", refused)
    ev("(() => { const m = document.querySelector('#rc-body [data-rc-end-month]'); m.value = '2024-12'; return true; })()")
    ev("document.querySelector('#rc-body [data-rc-act=confirm-end]').click(); true")
    browser.wait_for(f"!!document.querySelector('#rc-body tr[data-rc-row=\"{item_id}\"]') &&"
                     f" document.querySelector('#rc-body tr[data-rc-row=\"{item_id}\"]').textContent.includes('2024-12')")
    check("recurring end", query("SELECT to_month FROM payroll_recurring_items") == [("2024-12",)])
    ev(f"document.querySelector('#rc-body [data-rc-act=delete][data-id=\"{item_id}\"]').click(); true")
    browser.wait_for("document.querySelectorAll('#rc-body tr[data-rc-row]').length === 0")
    check("recurring delete", query("SELECT COUNT(*) FROM payroll_recurring_items") == [(0,)])

    # ---- the rules page ----
    open_view("payroll/rules")
    browser.wait_for("!!document.querySelector('#rules-form [name=affects_annual]')")
    laid_out = ev("[...document.querySelectorAll('#rules-form select, #rules-form input[type=number]')].map((c) => {"
                  " const group = c.closest('fieldset'); const r = document.createRange();"
                  " r.selectNodeContents(c.closest('label')); r.setEndBefore(c);"
                  " return [!!group && !!group.querySelector('legend').textContent,"
                  " r.getBoundingClientRect().bottom <= c.getBoundingClientRect().top + 1]; })")
    check("every rule sits in a titled group with its name above its box",
          len(laid_out) == 8 and all(a and b for a, b in laid_out), laid_out)
    shoot(browser, "payroll-rules", check)
    ev("(() => { const b = document.querySelector('#rules-form [name=affects_annual]'); b.disabled = false;"
       " b.checked = true; return true; })()")
    ev("document.getElementById('rules-form').requestSubmit(); true")
    browser.wait_for("document.getElementById('rules-feedback').classList.contains('ok')")
    sent = ev("window.sentBodies.filter((b) => b.startsWith('/api/payroll/rules/save')).pop()")
    check("the locked leave boxes are sent as 0", "affects_annual=0" in sent and "affects_official=0" in sent
          and "affects_sick=1" in sent, sent)

    # ---- the minimum wages ----
    open_view("payroll/minwage")
    browser.wait_for("document.querySelectorAll('#mw-body tr').length === 1 &&"
                     " document.getElementById('mw-summary').textContent.includes('27,470')")
    ev("document.getElementById('mw-add-toggle').click(); true")
    ev("(() => { document.getElementById('mw-month').value = '2025-01'; document.getElementById('mw-monthly').value = '28590';"
       " document.getElementById('mw-hourly').value = '190'; document.getElementById('mw-note').value = '勞動部勞動條 2 字第 1130000000 號';"
       " return true; })()")
    ev("document.getElementById('mw-form').requestSubmit(); true")
    browser.wait_for("document.querySelectorAll('#mw-body tr').length === 2")
    check("minimum wage add", query("SELECT monthly,hourly FROM payroll_minimum_wages WHERE "
                                    "effective_from='2025-01-01'") == [(28590, 190)])

    # ---- the industry templates ----
    open_view("payroll/templates")
    browser.wait_for("!!document.querySelector('[data-tpl-select=manufacturing_shift]')")
    ev("document.querySelector('[data-tpl-select=manufacturing_shift]').click(); true")
    browser.wait_for("!!document.querySelector('[data-tpl-select=manufacturing_shift]') &&"
                     " document.querySelector('[data-tpl-select=manufacturing_shift]').textContent === '目前選擇'")
    selected = query("SELECT value FROM app_settings WHERE key='industry_template_selection_v1'")
    check("template select", selected == [("manufacturing_shift",)], selected)
    before = query("SELECT COUNT(*) FROM auth_audit WHERE action LIKE '%template_parameters%'")
    ev("(() => { const f = document.querySelector('[data-tpl-form=general_office] [data-tpl-field=salary_rates]');"
       " for (let i = 0; i < 2; i += 1) f.querySelector('[data-tpl-act=add-row]').click();"
       " for (const n of f.querySelectorAll('[data-tpl-name]')) n.value = '加班';"
       " for (const c of f.querySelectorAll('[data-tpl-content]')) c.value = '1';"
       " document.querySelector('[data-tpl-form=general_office]').requestSubmit(); return true; })()")
    message = browser.wait_for("document.getElementById('tpl-feedback').textContent")
    after = query("SELECT COUNT(*) FROM auth_audit WHERE action LIKE '%template_parameters%'")
    check("a duplicate member name is stopped on the page",
          message == "公司薪資基準有重複的項目名稱：加班" and before == after, message)
    ev("(() => { const f = document.querySelector('[data-tpl-form=general_office]');"
       " f.querySelector('[data-tpl-field=late_grace_minutes] [data-tpl-number]').value = '240';"
       " const names = f.querySelectorAll('[data-tpl-field=salary_rates] [data-tpl-name]'); names[1].value = '夜班';"
       " f.requestSubmit(); return true; })()")
    message = browser.wait_for("document.getElementById('tpl-feedback').classList.contains('ok') &&"
                               " document.getElementById('tpl-feedback').textContent")
    stored = query("SELECT value FROM app_settings WHERE key LIKE '%general_office%'")
    check("template parameters save", message == "範本參數已保存；尚未套用薪資公式" and stored
          and '"late_grace_minutes":240' in stored[0][0], (message, stored))

    # ---- the month's checks name the grades below the wage, and why the new version waits ----
    open_view("payroll/calculate")
    item = "document.querySelector('#payroll-health [data-ph-code=insured_below_wage]')"
    browser.wait_for(f"!!{item}")
    head = ev(f"{item}.querySelector('b').textContent")
    person = ev(f"{item}.querySelector('.ph-people li').textContent")
    link = ev(f"{item}.querySelector('.ph-people a').getAttribute('href')")
    check("the grades below the wage are a reminder of the month, with the person and why the new grades wait",
          head == "投保級距低於月工資，本月保費仍照這些級距計算"
          and person == "王小明（月工資 36,000 元；勞保 30,300、職災 30,300、健保 30,300、勞退 30,300；2024-09-01 起那一版的"
                        "級距要到 2024-10-01 才適用，要本月就用，請把那一版的「級距生效日」改為 2024-09-01）"
          and link == f"#payroll/profiles?month={MONTH}&user_no=1", (head, person, link))
    shoot(browser, "payroll-health-grades", check, "payroll-health")

    # ---- a staff of many pages ----
    # 116 more people (a few with one name, some without a profile) make three pages of 50. Page by
    # page the list is the order the page's rule gives (status, then the name in Chinese order,
    # then the position), as the page's own collator works it out from the whole month.
    family, given = "陳林黃張李王吳劉蔡楊許鄭", "志明淑芬家豪雅婷俊傑"
    with sqlite3.connect(db_path) as db:
        for n in range(5, 121):
            name = family[n % 12] + given[(n // 12) % 10] + ("" if n % 7 else "雄")
            db.execute("INSERT INTO users(user_no,name,emp_id,employment_start) VALUES(?,?,?,'2023-01-01')",
                       (n, name if n % 29 else "王小明", f"E{n:03}"))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (n,))
            if n % 9:
                db.execute("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,"
                           "pension_wage,disaster_wage,tax_residency,included,created_by) "
                           "VALUES(?,'2024-01-01',?,30300,30300,30300,30300,'resident',1,1)", (n, 30000 + n * 37 % 500))
    open_view("payroll/profiles")
    ev("document.querySelector('[data-pp-tab=profiles]').click(); true")
    browser.wait_for("document.querySelectorAll('#pp-body tr[data-pp-user]').length === 50 &&"
                     " document.getElementById('pp-page').textContent === '第 1／3 頁，共 120 筆'")
    expected = ("((sort, desc) => { const names = new Intl.Collator('zh-Hant-TW');"
                " const status = (p) => p.profile_id === null ? 0 : p.included ? 2 : 1;"
                " const key = (p) => sort === 'wage' ? (p.pay_type === 'daily' ? p.daily_rate : p.base_salary) : status(p);"
                " return PP.setup.people.slice().sort((a, b) => { let c = key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0;"
                " if (desc) c = -c; return c || names.compare(a.name || '', b.name || '') || a.user_no - b.user_no; })"
                ".map((p) => p.user_no); })")

    def all_pages():
        shown = []
        for page in range(3):
            if page:
                ev("document.getElementById('pp-next').click(); true")
                browser.wait_for(f"document.getElementById('pp-page').textContent.startsWith('第 {page + 1}／3 頁')")
            shown += rows()
        return shown
    order = ev(expected + "(PP.sort, PP.desc)")
    check("three pages hold the whole list in its order", all_pages() == order, order)
    disabled = ev("[document.getElementById('pp-prev').disabled, document.getElementById('pp-next').disabled]")
    check("the last page turns back only", disabled == [False, True], disabled)
    ev("document.querySelector('[data-pp-sort=wage]').click(); document.querySelector('[data-pp-sort=wage]').click(); true")
    browser.wait_for("document.getElementById('pp-page').textContent.startsWith('第 1／3 頁')")
    check("a sort starts on its first page, in its order across the pages",
          all_pages() == ev(expected + "('wage', true)"))
    ev("(() => { const s = document.getElementById('pp-search'); s.value = 'E118';"
       " s.dispatchEvent(new Event('input')); return true; })()")
    check("the search finds a person of a later page", rows() == [118] and
          ev("document.getElementById('pp-page').textContent") == "第 1／1 頁，共 1 筆", rows())
    ev("(() => { const s = document.getElementById('pp-search'); s.value = '';"
       " s.dispatchEvent(new Event('input')); return true; })()")
    shoot(browser, "payroll-profiles-pages", check)
    ev("document.getElementById('pp-next').click(); true")
    ev("document.getElementById('pp-page').scrollIntoView({ block: 'end' }); true")
    shoot(browser, "payroll-profiles-page-two", check)

    # Past 500 people the add dialog's person is found by a search, the choice holding what it finds.
    with sqlite3.connect(db_path) as db:
        for n in range(121, 521):
            db.execute("INSERT INTO users(user_no,name,emp_id,employment_start) VALUES(?,?,?,'2023-01-01')",
                       (n, family[n % 12] + given[(n // 12) % 10] + "華", f"E{n:03}"))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (n,))
    open_view("payroll/minwage")
    open_view("payroll/profiles")
    browser.wait_for("document.getElementById('pp-page').textContent.endsWith('共 520 筆')")
    ev("document.querySelector('[data-pp-tab=recurring]').click(); document.getElementById('rc-add-open').click(); true")
    browser.wait_for("document.getElementById('rc-dialog').open")
    offered = ev("[document.getElementById('rc-person-find').hidden, document.querySelectorAll('#rc-person option').length]")
    check("a large staff's person choice starts with the first 50 and a search", offered == [False, 50], offered)
    ev("(() => { const s = document.getElementById('rc-person-search'); s.value = '#518';"
       " s.dispatchEvent(new Event('input')); return true; })()")
    found = ev("[...document.querySelectorAll('#rc-person option')].map((o) => o.value)")
    check("the search finds the person by number", found == ["518"], found)
    shoot(browser, "payroll-recurring-find", check)
    ev("(() => { const d = document.getElementById('rc-fields'); d.querySelector('[data-rc=label]').value = '交通津貼';"
       " d.querySelector('[data-rc=amount]').value = '1500'; document.getElementById('rc-form').requestSubmit(); return true; })()")
    browser.wait_for("!document.getElementById('rc-dialog').open")
    stored = query("SELECT i.user_no,r.label,r.amount FROM payroll_recurring_items r JOIN person_identity i ON i.id=r.person_id"
                   " WHERE r.label='交通津貼'")
    check("the item is the found person's", stored == [(518, "交通津貼", 1500)], stored)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-payprofile-", flow))
