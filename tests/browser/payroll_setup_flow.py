#!/usr/bin/env python3
"""Headless Chromium on setting up payroll as a new administrator finds it: thirty people and no
official table approved yet. A profile save with empty grades says why and what to do; the
official tables are approved from a card and from the table (one dialog, the table's actions in
view at 1366); the advanced fields keep each name whole; a company occupational-accident rate
serves every profile without its own; several people are left out of payroll at once; the
month's checks list the people by what they miss, each a link; and the running month says from
when it can be tried.

Usage: payroll_setup_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not
installed.
"""
import datetime
import hashlib
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from payroll_profiles_flow import tables  # noqa: E402
from roster_flow import add_account  # noqa: E402
from screens import SIZES, resize, shoot  # noqa: E402

USER = "pay"
FAMILY = "王陳林李張黃吳劉蔡楊許鄭謝郭洪曾邱廖賴周"
GIVEN = ["小明", "大文", "美華", "志豪", "淑芬", "建宏", "宜君", "雅婷", "俊傑", "佳玲"]
PEOPLE = 30
# The official tables as the catalogue titles them, with the edition each says it is.
SOURCES = [
    ("labor_grade", "勞保投保薪資分級表", "民國115年1月1日起適用"),
    ("labor_share", "勞就保保險費分擔金額表", "民國115年1月1日起適用"),
    ("labor_disaster_rate", "職災保險行業別基礎費率表", "民國114年1月1日起適用"),
    ("labor_pension_grade", "勞工退休金月提繳分級表", "民國115年1月1日起適用"),
    ("health_grade", "健保投保金額分級表", "民國115年1月1日起適用"),
    ("health_share", "有一定雇主受僱者健保費負擔金額表", "民國115年1月1日起適用"),
    ("withholding_table", "薪資所得扣繳稅額表", "民國115年度適用"),
]


def this_month():
    return datetime.date.today().strftime("%Y-%m")


def month_before(month):
    y, m = int(month[:4]), int(month[5:])
    return f"{y - 1}-12" if m == 1 else f"{y}-{m - 1:02}"


def month_after_first(month):
    y, m = int(month[:4]), int(month[5:])
    return f"{y + 1}-01-01" if m == 12 else f"{y}-{m + 1:02}-01"


def name_of(user_no):
    return FAMILY[(user_no - 1) % len(FAMILY)] + GIVEN[(user_no - 1) % len(GIVEN)]


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "薪資", "payroll")
        for user_no in range(1, PEOPLE + 1):
            db.execute("INSERT INTO users(user_no,name,emp_id,employment_start) VALUES(?,?,?,?)",
                       (user_no, name_of(user_no), f"E{user_no:03}", None if user_no == PEOPLE else "2024-01-01"))
            db.execute("INSERT INTO person_identity(user_no) VALUES(?)", (user_no,))
        for key, title, edition in SOURCES:
            payload = tables().get(key, "[]")
            db.execute("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,"
                       "record_count,effective_from,status) VALUES(?,?,?,?,?,?,?,'pending')",
                       (key, title, "https://data.gov.tw/dataset/" + key, payload,
                        hashlib.sha256(payload.encode()).hexdigest(), 48, edition))


def js(value):
    return json.dumps(value, ensure_ascii=False)


def flow(program, db_path, base, start_browser, check):
    month = this_month()
    first_day = month + "-01"

    def query(sql, args=()):
        with sqlite3.connect(db_path) as db:
            return db.execute(sql, args).fetchall()

    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    ev = browser.evaluate

    def field(name):
        return f"document.querySelector('#pp-editor [data-f={js(name)}]')"

    def set_value(selector, value, event="input"):
        ev(f"(() => {{ const e = {selector}; e.value = {js(value)};"
           f" e.dispatchEvent(new Event({js(event)}, {{ bubbles: true }})); return true; }})()")

    def open_view(view, params=""):
        ev(f"location.hash = {js('#' + view + ('?' + params if params else ''))}; true")
        browser.wait_for(f"document.body.dataset.currentView === {js(view)}")

    def open_drawer(user_no):
        ev(f"document.querySelector('#pp-body tr[data-pp-user=\"{user_no}\"] td:nth-child(2)').click(); true")
        browser.wait_for(f"{field('save')} && {field('save')}.textContent !== '' &&"
                         f" document.getElementById('pp-drawer-head').textContent.includes('#{user_no} ')")

    def fill_first_profile(salary):
        set_value(field("base_salary"), salary)
        set_value(field("tax_residency"), "resident", "change")
        browser.wait_for(f"{field('notes')}.textContent !== ''")

    open_view_as(browser, base, USER, "payroll/profiles")
    browser.wait_for(f"document.querySelectorAll('#pp-body tr[data-pp-user]').length === {PEOPLE}")

    # ---- a save whose grades could not be looked up says why and what to do ----
    # Every answer the page gets is noted, so that a question refused is seen.
    ev("window.flowAnswers = []; const ask = window.fetch; window.fetch = (...a) => ask(...a)"
       ".then((r) => { window.flowAnswers.push([String(a[0]), r.status]); return r; }); true")
    open_drawer(1)
    fill_first_profile("32000")
    asked = ev("window.flowAnswers")
    notes = ev(f"{field('notes')}.textContent")
    check("typing a salary asks no question the official tables cannot answer, and says why",
          not [a for a in asked if a[1] >= 400 or "grade-suggest" in a[0]]
          and notes.startswith("官方資料「勞保投保薪資分級表」尚無已核准且適用於") and notes.endswith("前往「官方費率與稅表」"),
          (asked, notes))
    ev(f"{field('save')}.click(); true")
    told = browser.wait_for(f"{field('feedback')}.classList.contains('fail') && {field('feedback')}.textContent")
    check("an empty grade is refused on the page with its reason and what to do",
          told.startswith("勞保、職災、健保、勞退的投保金額是空的，所以不能儲存。級距沒有自動帶出：官方資料「勞保投保薪資分級表」尚無已核准")
          and told.endswith("請按「修改」自行填寫；不在本公司投保的人，請在「進階」改投保身分。 前往「官方費率與稅表」"), told)
    shown = ev(f"!{field('grade-fields')}.hidden && document.activeElement === {field('labor_wage')}")
    check("the grade fields open with the first empty one in focus", shown)
    check("nothing was stored", query("SELECT COUNT(*) FROM payroll_profiles") == [(0,)])
    shoot(browser, "payroll-setup-grades-refused", check, "pp-editor")
    ev("window.confirm = () => true; true")
    ev(f"{field('go-sources')}.click(); true")
    browser.wait_for("document.body.dataset.currentView === 'payroll/sources'")

    # ---- the official tables: one action from a card and from the table, the table's actions in view ----
    browser.wait_for("document.querySelectorAll('#src-body tr[data-id]').length === 7")
    wrap_ok = ev("(() => { const w = document.querySelector('#view-payroll-sources .log-table-wrap').getBoundingClientRect();"
                 " return [...document.querySelectorAll('#src-body td:last-child button')].every((b) => {"
                 " const r = b.getBoundingClientRect(); return r.right <= w.right + 1 && r.left >= w.left; }); })()")
    fits = ev("(() => { const w = document.querySelector('#view-payroll-sources .log-table-wrap');"
              " return w.scrollWidth <= w.clientWidth; })()")
    check("every action of the version table is in view at 1366, and the table fits", wrap_ok and fits, (wrap_ok, fits))
    shoot(browser, "payroll-sources-table", check, "src-body")
    card = ev("document.querySelector('.src-card[data-key=labor_grade] [data-src-act=activate]').textContent")
    row = ev("document.querySelector('#src-body tr[data-status=pending] [data-src-act=activate]').textContent")
    check("the card and the table keep their own labels for the approval", card == "核准並啟用" and row == "核准並確認適用日",
          (card, row))
    submits = []
    for key, via in (("labor_grade", "card"), ("health_grade", "table"), ("labor_pension_grade", "card")):
        ident = query("SELECT id FROM payroll_source_versions WHERE source_key=?", (key,))[0][0]
        button = (f"document.querySelector('.src-card[data-key={key}] [data-src-act=activate]')" if via == "card" else
                  f"document.querySelector('#src-body tr[data-id=\"{ident}\"] [data-src-act=activate]')")
        ev(f"{button}.click(); true")
        browser.wait_for("document.getElementById('src-dialog').open")
        submits.append(ev("[document.querySelector('#src-dialog h3').textContent,"
                          " document.getElementById('src-dialog-submit').textContent]"))
        ev(f"document.getElementById('src-dialog-month').value = {js(month)}; true")
        ev("document.getElementById('src-dialog-submit').click(); true")
        browser.wait_for(f"!document.getElementById('src-dialog').open &&"
                         f" !!document.querySelector('#src-body tr[data-id=\"{ident}\"][data-status=active]')")
    check("both buttons open the one approval with the same words",
          submits == [["確認計薪適用起日", "核准並啟用此版本"]] * 3, submits)
    active = query("SELECT source_key,applicable_from FROM payroll_source_versions WHERE status='active' ORDER BY source_key")
    check("the three tables are approved from the month", active == [
        ("health_grade", first_day), ("labor_grade", first_day), ("labor_pension_grade", first_day)], active)

    # ---- with the grade tables approved the same save goes through ----
    open_view("payroll/profiles", "month=" + month)
    browser.wait_for(f"document.querySelectorAll('#pp-body tr[data-pp-user]').length === {PEOPLE}")
    open_drawer(1)
    fill_first_profile("32000")
    browser.wait_for(f"{field('labor_wage')}.value === '33300'")
    ev(f"{field('save')}.click(); true")
    saved = browser.wait_for(f"{field('feedback')}.classList.contains('ok') && {field('feedback')}.textContent")
    stored = query("SELECT effective_from,base_salary,labor_wage,disaster_rate_bp FROM payroll_profiles WHERE user_no=1")
    check("the save goes through once the grades are looked up",
          saved == "薪資設定已新增版本；既有月份與舊版本不變" and stored == [(first_day, 32000, 33300, 0)], (saved, stored))

    # ---- the advanced fields: every name on one line, above its box ----
    ev(f"{field('advanced')}.open = true; true")
    for width, height in SIZES:
        resize(browser, width, height)
        broken = ev("[...document.querySelectorAll('#pp-editor .ppe-fields label')].filter((l) => {"
                    " const t = [...l.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim());"
                    " if (!t) return false; const r = document.createRange(); r.selectNodeContents(t);"
                    " return [...r.getClientRects()].filter((x) => x.width > 0).length > 1; }).map((l) => l.textContent.trim())")
        check(f"no advanced field's name breaks at {width}", broken == [], broken)
    shoot(browser, "payroll-setup-advanced", check, "pp-editor")

    # ---- the company's occupational-accident rate ----
    ev("document.getElementById('pp-close').click(); true")
    set_value("document.getElementById('pp-rate')", "0.21")
    ev("document.getElementById('pp-rate-form').requestSubmit(); true")
    said = browser.wait_for("document.getElementById('pp-rate-msg').classList.contains('ok') &&"
                            " document.getElementById('pp-rate-msg').textContent")
    note = browser.wait_for("document.getElementById('pp-rate-note').textContent.includes('目前') &&"
                            " document.getElementById('pp-rate-note').textContent")
    check("the company rate is saved once for everybody",
          query("SELECT value FROM app_settings WHERE key='payroll_company_disaster_rate_bp'") == [("21",)]
          and said.startswith("公司核定職災費率已儲存") and "目前 1 位" in note, (said, note))
    open_drawer(1)
    hint = ev(f"{field('disaster_rate')}.value + '|' + {field('disaster_rate')}.nextElementSibling.textContent")
    check("a profile without its own rate says it takes the company's", hint == "|留空＝用公司核定費率 0.21%", hint)
    ev("document.getElementById('pp-close').click(); true")

    # ---- several people left out at once ----
    set_value("document.getElementById('pp-search')", "E02")
    browser.wait_for("document.querySelectorAll('#pp-body tr[data-pp-user]').length === 10")
    ev("document.getElementById('pp-pick-all').click(); true")
    set_value("document.getElementById('pp-search')", "")
    browser.wait_for(f"document.querySelectorAll('#pp-body tr[data-pp-user]').length === {PEOPLE}")
    ev("document.querySelector('#pp-body [data-pp-pick=\"20\"]').click(); true")  # ticked again: off
    picked = ev("document.getElementById('pp-pick-count').textContent")
    check("picking every listed person, then one off", picked == "已勾選 9 位", picked)
    ev("document.getElementById('pp-exclude-open').click(); true")
    browser.wait_for("document.getElementById('pp-exclude-dialog').open")
    who = ev("[document.getElementById('pp-exclude-who').textContent, document.getElementById('pp-exclude-submit').textContent,"
             " document.getElementById('pp-exclude-date').value]")
    check("the dialog names whom and from when", who[0].endswith("等（共 9 位）") and who[1] == "排除 9 位"
          and who[2] == first_day, who)
    set_value("document.getElementById('pp-exclude-note')", "外包")
    ev("document.getElementById('pp-exclude-form').requestSubmit(); true")
    short = ev("document.getElementById('pp-exclude-msg').textContent")
    check("a short reason is stopped in the dialog", short == "請填寫至少 5 個字的原因。"
          and query("SELECT COUNT(*) FROM payroll_profiles WHERE included=0") == [(0,)], short)
    set_value("document.getElementById('pp-exclude-note')", "由關係企業發薪")
    shoot(browser, "payroll-setup-exclude", check)
    ev("document.getElementById('pp-exclude-form').requestSubmit(); true")
    done = browser.wait_for("!document.getElementById('pp-exclude-dialog').open &&"
                            " document.getElementById('pp-feedback').textContent")
    left_out = query("SELECT user_no,exception_note FROM payroll_profiles WHERE included=0 AND effective_from=? "
                     "ORDER BY user_no", (first_day,))
    check("nine people are left out with the reason", done == f"已將 9 位人員排除計薪（{first_day} 起）；既有月份與舊版本不變"
          and left_out == [(n, "由關係企業發薪") for n in range(21, 30) if n != 20], (done, left_out))
    counted = browser.wait_for("document.querySelector('[data-pp-count=excluded]').textContent === '9' &&"
                               " document.getElementById('pp-pick-bar').hidden")
    check("the list counts them as left out and the picks are cleared", counted)
    shoot(browser, "payroll-setup-excluded", check)

    # ---- the month's checks: grouped by what is missing, each person a link ----
    last = month_before(month)
    # The person without a hire date gets a pay set-up, so the month leaves them out.
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
                   "created_by) VALUES(?,?,30000,30300,30300,30300,1)", (PEOPLE, first_day))
    open_view("payroll/calculate", "month=" + month)
    browser.wait_for("!!document.querySelector('#payroll-health [data-ph-code=missing_profile] .ph-people')")
    group = ev("(() => { const g = document.querySelector('#payroll-health [data-ph-code=missing_profile]');"
               " return [g.querySelector('b').textContent + g.querySelector('b').nextSibling.textContent.trim(),"
               " g.querySelectorAll('.ph-people a').length]; })()")
    check("the people without a profile are one list with their count", group == ["尚未設定本月薪資（19 人）", 19], group)
    sources = ev("document.querySelectorAll('#payroll-health [data-ph-code=source_missing]').length + '|' +"
                 " document.querySelector('#payroll-health [data-ph-code=source_missing] b').textContent + '|' +"
                 " document.querySelectorAll('#payroll-health [data-ph-code=source_missing] .ph-sources li').length")
    check("the tables still to approve are one matter listed table by table", sources == "1|官方費率與稅表還不能用（4 項）|4",
          sources)
    hire = ev("document.querySelector('#payroll-health [data-ph-code=missing_hire_date] .ph-people a').getAttribute('href')")
    check("a person without a hire date leads to the person's page", hire == f"#people/person?u={PEOPLE}", hire)
    later = browser.wait_for("document.getElementById('pr-not-over') && document.getElementById('pr-not-over').textContent")
    check("the running month says from when it can be tried",
          later == f"{month} 還沒過完：考勤要到 {month_after_first(month)} 起才能月結，月結後才能試算這個月的薪資。"
                   f" 改看上個月（{last}）", later)
    reason = ev("document.querySelector('.lock-note[data-for=pr-calc]') ?"
                " document.querySelector('.lock-note[data-for=pr-calc]').textContent : ''")
    check("the calculate button waits with its reason", ev("document.getElementById('pr-calc').disabled") and reason != "",
          reason)
    shoot(browser, "payroll-month-checks", check)
    shoot(browser, "payroll-month-not-over", check, "pr-ready-title")
    ev("document.querySelector('#payroll-health [data-ph-code=missing_profile] .ph-people a').click(); true")
    browser.wait_for("document.body.dataset.currentView === 'payroll/profiles'")
    head = browser.wait_for("!document.getElementById('pp-drawer').hidden &&"
                            " document.getElementById('pp-drawer-head').textContent")
    check("a listed person opens on their profile", f"適用月份 {month} · #2 " in head + " ", head)
    ev("location.hash = " + js(f"#payroll/calculate?month={month}") + "; true")
    browser.wait_for("!!document.getElementById('pr-not-over')")
    ev("document.querySelector('#pr-not-over a').click(); true")
    browser.wait_for(f"document.getElementById('ph-month').value === {js(last)}")
    gone = browser.wait_for("!document.getElementById('pr-ready').textContent.includes('讀取中') &&"
                            " !document.getElementById('pr-not-over')")
    check("the last month is offered and has no such line", gone)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-payroll-setup-", flow))
