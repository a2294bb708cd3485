#!/usr/bin/env python3
"""Headless Chromium through every page of the navigation, as an administrator and as an employee,
and through the pages the home page leads to (this flow the administrator's first half of them,
console_words_more_flow.py the rest): no page shows an English or internal word (an ASCII
word of three letters or more outside the short list below) nor a word the glossary does not use, no
page shows a raw record, each page is titled as its navigation names it, and no page is wider than the
window at 1366×768 or at 390×844.

Usage: console_words_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not
installed.
"""
import datetime
import json
import os
import re
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from screens import SIZES, overflowing, resize, shoot, sideways_overflow  # noqa: E402

EMPLOYEE = "emp"

# Words a page may show: the brand, units and protocol names people meet on the card machines and
# their own network, the sample texts fixed for fields, and the names of the accounts this flow
# signs in with (data, not words of ours).
ALLOWED = {
    "Orvi", "Access", "admin", EMPLOYEE,  # the brand; the accounts' names
    "TCP", "USB", "COM", "LAN", "DHCP", "HTTPS", "HTTP", "LINE", "PIN", "Email", "CSV", "Excel", "Cloudflare",
    "xlsx", "csv", "txt", "dat", "zip", "ZIP", "PDF", "pdf", "png", "jpg", "cer", "pem",  # file kinds
    "usr", "zon", "hol", "msg", "dut",  # the older software's file kinds
    "UTF", "GPS", "App", "iOS", "Android", "Windows", "Chrome", "Edge", "Safari",
    "kbps", "bps", "MHz", "KB", "MB", "GB",  # units
}

# Texts a page must show exactly as they are written, English and all: the time-zone chain's ends,
# the card machine's refusals and model names, the industry templates' notes about stored values,
# the older software's programs and files, and the names of formats and addresses.
FIXED_TEXTS = (
    "FREE", "END", "Edit 密碼", "JSON", "null", "701Client", "701Server", "Default.zon", "Default.hol",
    "Default.usr", "SpecialHoliday.hol", "Fingerprint 9000", "Fingerprint 3DO-1500", "其他 UART2 功能", "保留的 UART2 模式",
    "全部門（ALL）", "QR Code", "QR code", "SHA-256", "SQLite", "/lan/help",
    "Apollo", "UNC", "PUNCH.TXT", "C:\\Program Files (x86)\\", "C:\\Program Files\\",
)

# Words the glossary (docs/glossary.md) does not use, and the fixed texts that still hold them.
AVOIDED = ("卡機同步", "產業範本", "假別餘額", "打卡匯出", "單向", "使用者", "你",
           "套用到卡機", "套用至卡機", "套用工作", "待套用", "設定待寫入", "待寫入卡機", "全部待寫入", "待寫入／", "考勤覆核", "關帳", "開帳",
           "待審單據", "待審核", "儲存薪資資料")
AVOIDED_IN_FIXED_TEXTS = ("之後由你選擇卡機同步並讀回核對。", "指定卡機同步", "帶入前會先列給你確認", "欄位已儲存在你的帳號",
                          "你的帳號沒有門禁權限", "已儲存使用者 #", "找不到該使用者", "找不到使用者", "｜使用者密碼",
                          "台離線待套用", "卡機離線／待套用", "（待套用）", "時段／假日待套用", "樓層待套用",
                          "位待套用", "請再按「套用至卡機」", "須套用至卡機", "無法建立卡機套用工作", "已建立套用工作 #",
                          "有未完成的套用工作", "卡機套用工作", "套用工作 #", "套用工作失敗（",
                          "橘點＝尚有待審單據")
# 待核 alone for a request that waits for its review (待核對 and 待核准 are other ideas).
AVOIDED_PATTERNS = (re.compile(r"待核(?![對准])"),)

# A page's title is its navigation label or the label of its tab, except these fixed headings that
# say more than the label does.
FIXED_TITLES = ("官方費率與級距來源", "月薪試算與定稿", "備份、還原與案場", "內網存取與連接埠", "今日出勤狀態", "人員照片權限")
# The title of the page on screen, its navigation label and its chosen tab; the holiday page's year
# picker is no title.
TITLE = r"""(() => {
  const section = [...document.querySelectorAll('section.view')].find((s) => !s.hidden);
  const heads = section ? [...section.querySelectorAll('h1, h2')].filter((h) => h.id !== 'hol-year' && h.checkVisibility()) : [];
  const text = (e) => (e ? e.textContent.trim() : '');
  const entry = visibleModules().flatMap((m) => m.pages).find((p) => entryHolds(p[0], currentView));
  return [text(heads[0]), entry ? entry[1] : '',
          text(document.querySelector('#access-section-nav .page-tab[aria-pressed="true"]'))];
})()"""

URLISH = re.compile(r"(https?://\S*|[\w.+-]+@[\w-]+(\.[\w-]+)+|\b[\w-]+(\.[\w-]+)+\.(com|tw|net|org|local)\b"
                    r"|\b\d{1,3}(\.\d{1,3}){3}(:\d+)?\b|\b[0-9a-f]{16,}\b)")  # and file digests
# An ASCII word of three letters or more, or one of the short stored words that pass for words.
WORD = re.compile(r"[A-Za-z]{3,}|(?<![A-Za-z])(?:ok|id)(?![A-Za-z])")
RAW_RECORD = re.compile(r"[{\[]\s*\"[^\"]+\"\s*:|\"\w+\"\s*:\s*[\[{\"\d]|\b\w+=\w+;\w+=")

# Every visible text node of the page, with the id or class of its element: options of a visible
# choice count as visible; a closed <details> (a raw record one click away) hides its body; the
# operating system's own text, kept in small print after our words, is left out.
TEXTS = r"""(() => {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.nodeValue.trim();
    if (!text) continue;
    const el = n.parentElement;
    if (!el || ['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT'].includes(el.tagName)) continue;
    if (el.closest('.system-text')) continue;  // the system's own text, kept in small print after our words
    const holder = el.tagName === 'OPTION' || el.tagName === 'OPTGROUP' ? el.closest('select') : el;
    if (!holder || !holder.checkVisibility({ visibilityProperty: true })) continue;
    if (holder !== el ? false : el.getClientRects().length === 0) continue;
    out.push([text, el.id || String(el.className || '') || el.tagName]);
  }
  for (const e of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (e.checkVisibility({ visibilityProperty: true })) out.push([e.placeholder, e.id || 'placeholder']);
  }
  return out;
})()"""


def seed(db_path):
    today = datetime.date.today().isoformat()
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES('127.0.0.1:9@1','127.0.0.1:9',1,'大門機','大門','一樓','in')")
        db.execute("INSERT INTO access_groups(name) VALUES('行政')")
        # The employee manages the department, so the approving manager's pages are visited too.
        db.execute("INSERT INTO hr_departments(name,manager_user_no) VALUES('總務',12)")
        db.execute("INSERT INTO hr_positions(name) VALUES('專員')")
        for user_no, name in ((12, "王小明"), (13, "陳大文")):
            db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(?,?,?,'')", (user_no, name, 70000 + user_no))
            db.execute("INSERT INTO person_identity(user_no,created_at) VALUES(?,'2000-01-01 00:00:00')", (user_no,))
        for at, source in (("08:01", "live"), ("12:00", "mobile_gps"), ("18:02", "manual")):
            db.execute("INSERT INTO punches(user_no,date,time,source) VALUES(12,?,?,?)", (today, at, source))
        # A request that waits for its review, so the pages show how they name that state.
        db.execute("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,stage,"
                   "requested_by) VALUES(12,?,'18:00','20:00','盤點','pending',1,1)", (today,))
        # A fetched official table: its row names the table, never its stored key.
        db.execute("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count)"
                   " VALUES('labor_grade','勞保投保薪資分級表（115 年）','https://example.gov.tw/a.csv','[]',?,1)", ("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",))
        db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) SELECT ?,password_hash,'viewer',? "
                   "FROM auth_accounts WHERE username='admin'", (EMPLOYEE, f"{EMPLOYEE}@example.com"))
        db.execute("INSERT INTO auth_account_people(account_id,user_no) SELECT id,12 FROM auth_accounts WHERE username=?",
                   (EMPLOYEE,))


def settle(browser):
    """Waits until the page has fetched what its view asked for: nothing fetched and nothing busy
    anew for 0.6 s, within a deadline. The page watches itself, so the wait ends with the quiet."""
    browser.evaluate(
        "new Promise((done) => { const count = () => performance.getEntriesByType('resource').length"
        " + document.querySelectorAll('[aria-busy=\"true\"]').length * 1000;"
        " const end = performance.now() + 15000; let last = count(), since = performance.now();"
        " const look = () => { const now = performance.now(), c = count();"
        " if (c !== last) { last = c; since = now; }"
        " if (now - since >= 600 || now > end) done(true); else setTimeout(look, 50); };"
        " setTimeout(look, 50); })")


def nav_views(browser):
    return browser.evaluate("visibleModules().flatMap((m) => m.pages.map((p) => p[0]))")


def home_views(browser):
    """The views the home page's own links and buttons lead to."""
    return browser.evaluate(
        "(() => { const s = document.querySelector('section[data-view=\"log/list\"]');"
        " const go = [...s.querySelectorAll('[data-go]')].map((e) => e.dataset.go.split('/').slice(0, 2).join('/'));"
        " const links = [...s.querySelectorAll('a[href^=\"#\"]')].map((a) => parseViewAddress(a.getAttribute('href')).view);"
        " return [...new Set(go.concat(links).filter(Boolean))]; })()")


def stray_words(texts):
    found = []
    for text, where in texts:
        plain = URLISH.sub(" ", text)
        for fixed in FIXED_TEXTS:
            plain = plain.replace(fixed, " ")
        for word in WORD.findall(plain):
            if word not in ALLOWED:
                found.append(f"{word} in “{text[:60]}” ({where})")
    return found


def avoided_words(texts):
    found = []
    for text, where in texts:
        plain = text
        for fixed in AVOIDED_IN_FIXED_TEXTS:
            plain = plain.replace(fixed, " ")
        found += [f"{word} in “{text[:60]}” ({where})" for word in AVOIDED if word in plain]
        found += [f"{m.group()} in “{text[:60]}” ({where})" for p in AVOIDED_PATTERNS for m in p.finditer(plain)]
    return found


def raw_records(texts):
    return [f"“{text[:80]}” ({where})" for text, where in texts if RAW_RECORD.search(text)]


def visit(browser, who, view, check):
    browser.evaluate(f"go({json.dumps(view)}); true")
    settle(browser)
    shown = browser.evaluate("currentView")
    texts = browser.evaluate(TEXTS)
    words = stray_words(texts)
    check(f"{who}: {view} shows no English or internal word", shown == view and not words,
          f"opened {shown}; " + "; ".join(words[:8]))
    avoided = avoided_words(texts)
    check(f"{who}: {view} follows the glossary", not avoided, "; ".join(avoided[:6]))
    raw = raw_records(texts)
    check(f"{who}: {view} shows no raw record", not raw, "; ".join(raw[:4]))
    title, label, tab = browser.evaluate(TITLE)
    check(f"{who}: {view} is titled as its navigation names it", not title or title in (label, tab) or title in FIXED_TITLES,
          f"title {title}, navigation {label}, tab {tab}")
    for width, height in SIZES:
        resize(browser, width, height)
        wide = sideways_overflow(browser)
        check(f"{who}: {view} fits {width}×{height}", wide <= 0, f"{wide} px past the edge: {overflowing(browser) if wide > 0 else ''}")
    resize(browser, *SIZES[0])
    if os.environ.get("ORVI_SCREENSHOT_DIR"):
        shoot(browser, f"{who}-{view.replace('/', '-')}")


def system_error_in_words(browser, check):
    """The card machine on a closed port: the page reads the system's refusal in words, with the
    system's own text after them in small print."""
    browser.evaluate("go('devices/tables'); true")
    shown = browser.wait_for("(() => { const box = document.querySelector('#ao-status .state-error');"
                             " const small = box && box.querySelector('small.system-text');"
                             " return small ? [box.querySelector('b').textContent, small.textContent] : null; })()")
    check("a system error is said in words with the system's text in small print",
          shown[0] == "對方拒絕連線" and shown[1].startswith("Connection refused"), shown)


def review_and_pay_words(browser, db_path, check):
    """A request that waits for its review is 待審 wherever it is counted, listed or shown (the month
    report's list, the leave balances' column, the request list), and saving one person's pay set-up
    is named with 人員薪資 in the audit log, as the row it writes is."""
    browser.evaluate("post('/api/payroll/profile/save', { user_no: '13' }).then(() => true, () => true)")
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO auth_audit(actor_id,action,target,outcome) SELECT id,'payroll_profile_save',"
                   "'user_no=13;effective=2026-01-01','ok' FROM auth_accounts WHERE username='admin'")
    pages = (
        ("attendance/month", "mr-pending", "the month report lists its waiting requests as 待審申請",
         "(() => { const body = document.getElementById('mr-pending');"
         " return body && body.querySelector('td[colspan]') === null && body.rows.length"
         " ? [body.closest('.table-wrap').previousElementSibling.textContent, body.rows[0].cells[0].textContent] : null; })()",
         lambda got: got[0] == "待審申請" and got[1] != ""),
        ("attendance/leave-balances", "lb-body", "the leave balances count a waiting request's days as 待審",
         "(() => { const h = document.querySelector('.lb-table thead'); return h && h.textContent; })()",
         lambda got: "特休（額度／已用／待審／剩餘）" in got),
        ("attendance/requests", "rq-ot-body", "the request list shows a waiting request as 待審",
         "(() => { const s = document.querySelector('#rq-ot-body .rq-status'); return s && s.textContent; })()",
         lambda got: got == "待審"),
        ("system/audit", "audit-rows", "the audit log names a pay set-up save 儲存人員薪資 beside the 新增人員薪資 it wrote",
         "AUDIT.rows.length && [...document.querySelectorAll('#audit-rows tr')].map((r) => r.cells[2] && r.cells[2].textContent)",
         lambda got: "儲存人員薪資" in got and "新增人員薪資" in got and not any("薪資資料" in (r or "") for r in got)),
    )
    for view, scroll_to, name, shown, holds in pages:
        browser.evaluate(f"go({json.dumps(view)}); true")
        got = browser.wait_for(shown)
        check(name, holds(got), got)
        shoot(browser, f"words-{view.replace('/', '-')}", check, scroll_to)


def tour(browser, base, who, username, check, before=None, half=None):
    """Visits the pages of the navigation and those the home page leads to; half 0 or 1 visits
    only that half of them, so that two flows share a long tour."""
    open_view_as(browser, base, username, "log/list")
    settle(browser)
    if before:
        before(browser)
    views = nav_views(browser)
    check(f"{who}: the navigation lists pages", len(views) > 0, views)
    extra = [v for v in home_views(browser) + ["overview/todo"] if v not in views]
    visits = views + extra
    if half is not None:
        cut = (len(visits) + 1) // 2
        visits = visits[:cut] if half == 0 else visits[cut:]
    for view in visits:
        visit(browser, who, view, check)
    return views


def administrator_tour(admin, base, check, half):
    # A recorded change first, so the audit page has a call to show in words.
    admin_views = tour(admin, base, "administrator", "admin", check, half=half, before=lambda b: check(
        "a department saved through the console", b.evaluate(
            "post('/api/hr/department/save', { id: '', name: '業務', active: '1', parent_id: '' }).then((a) => a.ok)")))
    check("the administrator's navigation holds the system pages", "system/audit" in admin_views, admin_views)


def employee_tour(employee, base, check):
    employee_views = tour(employee, base, "employee", EMPLOYEE, check)
    check("the employee's navigation holds the own and the team's pages",
          "attendance/my-month" in employee_views and "attendance/team-queue" in employee_views, employee_views)


def flow(program, db_path, base, start_browser, check):
    """The administrator's first half of the pages; console_words_more_flow.py, beside it, has the
    other half and the employee's."""
    create_first_admin(base)
    seed(db_path)
    admin = start_browser()
    administrator_tour(admin, base, check, 0)
    system_error_in_words(admin, check)
    review_and_pay_words(admin, db_path, check)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-words-", flow))
