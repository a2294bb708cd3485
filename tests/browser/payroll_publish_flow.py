#!/usr/bin/env python3
"""Headless Chromium through a payroll month from calculation to the employee's payslip: payroll
manager A sees the month ready, answers an item of unknown origin, adds a bonus and removes an
allowance, calculates, corrects one person in the detail dialog (each correction recalculates)
and may not approve the own version; manager B approves, records the sign-off, publishes and
exports the CSV; employee C opens the own payslip, which becomes read, and prints it; the
administrator reopens the published version.

Usage: payroll_publish_flow.py <path of orvi-access> <path of orvi-payroll-month>. Exits 77
(skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import check_page_widths, run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account  # noqa: E402

MONTH = "2026-02"
VIEW = f"payroll/calculate?month={MONTH}"  # opened by its address
SLOW = 90  # a recalculation under a loaded machine


def js(value):
    return json.dumps(value, ensure_ascii=False)


def shown_time(stored):
    """A time the server stored in its own local time, as the page shows it: as written."""
    day, clock = stored.split(" ")
    y, m, d = day.split("-")
    return f"{int(y)}/{int(m)}/{int(d)} {clock}"


def seed(seeder, db_path):
    ids = subprocess.run([seeder, db_path, MONTH], check=True, capture_output=True, text=True, timeout=120).stdout.split()
    with sqlite3.connect(db_path) as db:
        add_account(db, "pay-a", "薪資甲", "payroll")
        add_account(db, "pay-b", "薪資乙", "payroll")
        db.execute("INSERT INTO auth_accounts(username,password_hash,role,email) "
                   "SELECT 'emp-c',password_hash,'viewer','c@example.com' FROM auth_accounts WHERE username='admin'")
        db.execute("INSERT INTO auth_account_people(account_id,user_no,person_id) "
                   "SELECT id,1,? FROM auth_accounts WHERE username='emp-c'", (int(ids[0]),))


# A version of a thousand people drawn on the page's own state: the table comes in slices and
# ends whole, each person's change against the previous month is the one the rule gives (by
# identity when both sides have one, else by position, the first match counting), and the box
# that shows only big changes hides the same rows in every batch. The page is drawn again as it
# was afterwards.
BIG_TABLE = """(async () => {
  const run = prChosen();
  const kept = { snapshot: run.snapshot, previous: PR.previous, bigOnly: PR.bigOnly };
  const people = [], before = [];
  for (let i = 0; i < 1000; i++) {
    people.push({ user_no: i + 1, person_id: i % 3 ? 5000 + i : 0, name: 'p' + i, gross: 30000, net: 30000 + (i % 7) * 1000 });
    if (i % 10 === 9) continue;  // first this month
    before.push({ user_no: i % 4 === 0 ? i + 2 : i + 1, person_id: i % 5 ? 5000 + i : 0, net: 30000 });
  }
  before.push({ user_no: 1, person_id: 0, net: 1 });  // a later entry of a position never counts
  const rule = (p) => before.find((q) => (p.person_id && q.person_id ? Number(q.person_id) === Number(p.person_id)
    : Number(q.user_no) === Number(p.user_no))) || null;
  run.snapshot = { totals: run.snapshot.totals, people };
  PR.previous = { month: '2026-01', version: 1, people: before };
  PR.previousIndex = null;
  const mismatched = people.filter((p) => prPrevious(p) !== rule(p)).length;
  const bigs = people.filter((p) => prChange(p)[1]).length;
  PR.bigOnly = true;
  const drawing = renderReview();
  const firstPass = document.querySelectorAll('.pr-people tbody tr').length;
  await drawing;
  const rows = document.querySelectorAll('.pr-people tbody tr');
  const shown = [...rows].filter((r) => !r.hidden).length;
  const ordered = [...rows].every((r, i) => Number(r.dataset.prPerson) === i);
  run.snapshot = kept.snapshot;
  PR.previous = kept.previous;
  PR.previousIndex = null;
  PR.bigOnly = kept.bigOnly;
  await renderReview();
  return { rows: rows.length, firstPass, shown, bigs, mismatched, ordered,
           after: document.querySelectorAll('.pr-people tbody tr').length };
})()"""


def big_table(browser, check):
    drawn = browser.evaluate(BIG_TABLE)
    check("a thousand people's table starts with a slice of its rows and ends whole and in order",
          0 < drawn["firstPass"] < 1000 and drawn["rows"] == 1000 and drawn["ordered"], drawn)
    check("each person is compared with the previous entry the matching rule picks", drawn["mismatched"] == 0, drawn)
    check("only big changes show, in every batch", 0 < drawn["bigs"] < 1000 and drawn["shown"] == drawn["bigs"], drawn)
    check("the version's own table is drawn again afterwards", drawn["after"] < 1000, drawn)


# The payslip frame's print, counted instead of run: headless Chromium renders a print in a
# nested loop in which a click the flow sends next is dropped without an event, so the flow
# takes the print over (the frame's window stays the same from its blank start to its page) and
# checks that it was asked for.
CATCH_PRINTS = """(() => {
  window.flowPrints = 0;
  new MutationObserver(() => {
    const f = document.getElementById('pay-print-frame');
    if (f && !f.dataset.flowCaught) {
      f.dataset.flowCaught = '1';
      f.contentWindow.print = () => { window.flowPrints += 1; };
    }
  }).observe(document.body, { childList: true });
  return true;
})()"""


def printed_payslip(browser, button):
    """Presses a payslip's print button; the page it printed once it asked to print it."""
    browser.evaluate(CATCH_PRINTS)
    browser.evaluate(f"document.querySelector({js(button)}).click(); true")
    return browser.wait_for("window.flowPrints > 0 && document.getElementById('pay-print-frame').srcdoc", timeout=SLOW)


def open_month(browser, base, username):
    """Signs in, opens the month page on the flow's month and waits for the month's newest load
    (the review and the items list drawn from it)."""
    open_view_as(browser, base, username, "payroll/calculate")
    browser.navigate(base + "/#" + VIEW)
    browser.wait_for(f"PR.overview && PR.overview.month === {js(MONTH)}"
                     " && !!document.getElementById('view-payroll-calculate').dataset.prLoaded", timeout=SLOW)


def shows(browser, expression):
    """Waits until the page shows what an action leads to; each action's reload draws it."""
    return browser.wait_for(expression, timeout=SLOW)


def asked(browser):
    """The page's reads of the month's versions so far, as paths with their queries."""
    return browser.evaluate("performance.getEntriesByType('resource').map((e) => new URL(e.name))"
                            ".filter((u) => u.pathname.startsWith('/api/payroll/runs'))"
                            ".map((u) => u.pathname + u.search)")


def confirm_yes(browser):
    browser.evaluate("window.confirm = () => true; true")


def as_manager_a(browser, base, check, query):
    ev = browser.evaluate
    open_month(browser, base, "pay-a")
    ready = ev("document.getElementById('pr-ready').textContent")
    badge = ev("document.getElementById('pr-sources-badge').textContent")
    check("the month is ready to calculate", "考勤月結已鎖定" in ready and badge == "官方費率與稅表：7/7 已核准", (ready, badge))

    # The item of unknown origin gets its answer in the items panel.
    unknown = "document.querySelector('[data-pi-origin=manual]')"
    answers = ev("['legacy_import', 'manual'].map((o) => document.querySelector(`[data-pi-origin=${o}]`).textContent)")
    check("the two answers say what each does to the month", answers == ["是舊考勤帶入（不計入）", "是人工項目（照算）"],
          answers)
    ev(f"{unknown}.click(); true")
    shows(browser, f"!{unknown}")
    origins = query("SELECT origin FROM payroll_items WHERE label='舊系統津貼'")
    check("the unknown item is marked as entered by hand", origins == [("manual",)], origins)

    # A bonus through the dialog: the withholding follows the kind.
    ev("document.getElementById('pi-add-open').click(); true")
    ev("(() => { const k = document.getElementById('pi-kind'); k.value = 'bonus';"
       " k.dispatchEvent(new Event('change')); return true; })()")
    switches = ev("[document.getElementById('pi-withholding').value, document.getElementById('pi-withholding').disabled,"
                  " document.getElementById('pi-bonus').disabled, document.getElementById('pi-date').value]")
    check("a bonus withholds 5 % and may count as a personal bonus",
          switches == ["nonmonthly_5", True, False, f"{MONTH}-01"], switches)
    ev("(() => { const v = (id, x) => { document.getElementById(id).value = x; };"
       " v('pi-person', '1'); v('pi-label', '春節獎金'); v('pi-amount', '6000'); v('pi-note', '春節績效獎金');"
       " document.getElementById('pi-bonus').checked = true;"
       " document.getElementById('pi-form').requestSubmit(); return true; })()")
    outcome = browser.wait_for("!document.getElementById('pi-dialog').open ? 'closed'"
                               " : document.getElementById('pi-dialog-msg').textContent", timeout=SLOW)
    check("the dialog closes on success", outcome == "closed", outcome)
    shows(browser, "document.getElementById('pi-body').textContent.includes('春節獎金')")
    bonus = query("SELECT kind,withholding_method,nhi_employee_bonus,payment_date FROM live_payroll_items WHERE label='春節獎金'")
    check("the bonus is saved as a 5 % payment", bonus == [("bonus", "nonmonthly_5", 1, f"{MONTH}-01")], bonus)

    confirm_yes(browser)
    allowance = query("SELECT id FROM live_payroll_items WHERE label='交通津貼'")[0][0]
    ev(f"document.querySelector('[data-pi-remove=\"{allowance}\"]').click(); true")
    gone = shows(browser, f"!document.querySelector('[data-pi-item=\"{allowance}\"]')")
    check("the removed allowance leaves the list", gone and not query("SELECT id FROM live_payroll_items WHERE label='交通津貼'"))

    ev("document.getElementById('pr-calc').click(); true")
    version = shows(browser, "document.getElementById('pr-version-badge') && document.getElementById('pr-version-badge').textContent")
    check("the calculation gives the first preview", version == "v1 · 待覆核", version)
    created = query("SELECT created_at FROM payroll_runs")[0][0]
    head = ev("document.querySelector('.pr-head').textContent")
    check("the calculation's time is the local time it was stored in", f"建立 {shown_time(created)}" in head, [created, head])
    reads = asked(browser)
    check("the page reads the versions' review form and the shown version's table, never every snapshot",
          reads and all(r.startswith(("/api/payroll/runs/review?", "/api/payroll/runs/people?id=")) for r in reads)
          and any(r.startswith("/api/payroll/runs/people?id=") for r in reads), reads)
    rows = ev("document.querySelectorAll('.pr-people tbody tr').length")
    people = query("SELECT json_array_length(snapshot_json,'$.people') FROM payroll_runs")[0][0]
    check("the table has a row per person of the version", rows == people, [rows, people])
    check_page_widths(browser, check, "payroll_review", "document.getElementById('pr-steps').scrollIntoView()")
    check_page_widths(browser, check, "payroll_review_people", "document.querySelector('.pr-people').scrollIntoView()")
    big_table(browser, check)

    # The payslip button prints the person's whole entry, read when it is asked for.
    digest = query("SELECT snapshot_sha256 FROM payroll_runs")[0][0]
    page = printed_payslip(browser, '[data-pr-print="0"]')
    check("the review's payslip is printed with the pay lines, the net and the digest",
          "本薪" in page and "實發金額" in page and "試算預覽" in page and digest in page, page[:300])
    check("the printed payslip names the card machines' number as the position, not as an employee number",
          "用戶位置 1" in page and "員工編號" not in page, page[:400])
    # The printed page itself, shown in place of the console for a look at both widths.
    ev("(() => { const f = document.getElementById('pay-print-frame'); f.hidden = false;"
       " f.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;background:#fff;z-index:9999'; return true; })()")
    check_page_widths(browser, check, "payroll_payslip_print")
    ev("document.getElementById('pay-print-frame').hidden = true; true")
    check("the payslip's entry is read on its own",
          any(r.startswith("/api/payroll/runs/person?") and "index=0" in r for r in asked(browser)), asked(browser))

    # The person dialog: an override, then a correction, each recalculating the month.
    ev("document.querySelector('[data-pr-detail=\"0\"]').click(); true")
    title = browser.wait_for("document.getElementById('pd-dialog').open && document.getElementById('pd-title').textContent", timeout=SLOW)
    check("the dialog names the person and the version", title == f"王小明 · {MONTH} v1", title)
    digest = query("SELECT snapshot_sha256 FROM payroll_runs")
    ev("(() => { document.getElementById('pd-start').value = '2026-02-03';"
       " document.getElementById('pd-override').requestSubmit(); return true; })()")
    browser.wait_for("document.getElementById('pd-feedback').textContent === '已儲存並重新試算'", timeout=SLOW)
    days = ev("document.getElementById('pd-body').textContent")
    check("the override recalculates the preview and the dialog shows it",
          "2026-02-03 加保" in days and query("SELECT snapshot_sha256 FROM payroll_runs") != digest, days[:300])
    ev("(() => { const o = document.getElementById('pd-option'); o.value = 'overtime';"
       " document.getElementById('pd-amount').value = '-500'; document.getElementById('pd-reason').value = '加班時數誤植更正';"
       " document.getElementById('pd-correction').requestSubmit(); return true; })()")
    browser.wait_for("document.getElementById('pd-feedback').textContent === '已新增並重新試算'", timeout=SLOW)
    sent = query("SELECT kind,adjustment_target,label,payment_date,withholding_method,amount,nhi_company_salary "
                 "FROM live_payroll_items WHERE note='加班時數誤植更正'")
    check("the correction goes in as an overtime adjustment on the month's last day",
          sent == [("adjustment", "overtime", "更正加班費", f"{MONTH}-28", "monthly_table", -500, 1)], sent)
    body = ev("document.getElementById('pd-body').textContent")
    check("the correction recalculates too", "更正加班費" in body and ev("document.getElementById('pd-amount').value") == "",
          body[:300])
    check_page_widths(browser, check, "payroll_person_pay", "document.getElementById('pd-feedback').scrollIntoView()")
    ev("document.getElementById('pd-close').click(); true")

    approve = ev("(() => { const b = document.getElementById('pr-approve');"
                 " return [b.disabled, document.querySelector('.lock-note[data-for=pr-approve]').textContent]; })()")
    check("the creator may not approve the own version",
          approve == [True, "試算人不能自己覆核，須由另一位薪資管理者定稿（或至「考勤設定」開啟單人兼任自審）"], approve)


def as_manager_b(browser, base, check, query):
    ev = browser.evaluate
    open_month(browser, base, "pay-b")
    confirm_yes(browser)
    check("another manager may approve", ev("!document.getElementById('pr-approve').disabled"))
    ev("document.getElementById('pr-approve').click(); true")
    shows(browser, "document.getElementById('pr-version-badge').textContent !== 'v1 · 待覆核'")
    check("the version is approved", ev("document.getElementById('pr-version-badge').textContent") == "v1 · 已定稿")
    publish = ev("[document.getElementById('pr-publish').disabled,"
                 " document.querySelector('.lock-note[data-for=pr-publish]').textContent]")
    check("publishing waits for the sign-off", publish == [True, "尚未簽認「核定與真實月份逐人對帳已完成」，不能發布"], publish)

    ev("document.querySelector('[data-pr-detail=\"0\"]').click(); true")
    locked = browser.wait_for("document.getElementById('pd-dialog').open && [document.querySelector('#pd-correction button').disabled,"
                              " document.querySelector('#pd-override button').disabled,"
                              " document.getElementById('pd-feedback').textContent]")
    check("the approved version's dialog is locked",
          locked == [True, True, "這個版本已定稿或不是最新試算，不能在這裡新增項目。"], locked)
    ev("document.getElementById('pd-close').click(); true")

    ev("(() => { document.getElementById('pr-signoff').open = true;"
       " document.getElementById('pr-signer').value = '陳會計'; document.getElementById('pr-sign-date').value = '2026-03-02';"
       " document.getElementById('pr-sign-confirm').checked = true;"
       " document.getElementById('pr-signoff-form').requestSubmit(); return true; })()")
    line = shows(browser, "document.getElementById('pr-signoff-line') && document.getElementById('pr-signoff-line').textContent")
    check("the sign-off is recorded", line == "發布門檻已簽認：陳會計 · 2026-03-02", line)

    ev("document.getElementById('pr-publish').click(); true")
    step = shows(browser, "document.getElementById('pr-published')"
                          " && document.querySelector('[data-pr-step=\"5\"] span').textContent")
    check("the step bar counts the readers", step == "已發布 · 已讀 0/2 人", step)
    published = query("SELECT published_at FROM payroll_runs WHERE published_at IS NOT NULL")[0][0]
    said = ev("document.getElementById('pr-published').textContent")
    check("the publishing time is the local time it was stored in", shown_time(published) in said, [published, said])

    ev("(() => { window.csvText = null; const make = URL.createObjectURL; URL.createObjectURL = (blob) => {"
       " blob.arrayBuffer().then((b) => { const u = new Uint8Array(b);"
       " window.csvBom = u[0] === 0xef && u[1] === 0xbb && u[2] === 0xbf;"
       " window.csvText = new TextDecoder('utf-8', { ignoreBOM: true }).decode(u.slice(3)); }); return make(blob); };"
       " return true; })()")
    ev("document.getElementById('pr-csv').click(); true")
    text = browser.wait_for("window.csvText")
    lines = text.split("\r\n")
    check("the CSV starts with the byte-order mark and guards a formula name",
          ev("window.csvBom") and text.startswith('"月份"') and any(l.startswith(f'"{MONTH}","v1","\'=SUM(A1)"') for l in lines), lines[:3])
    row = next((l for l in lines if '"王小明"' in l), "")
    check("a plain name and the amounts get no guard", row and "'" not in row, row)


def as_employee_c(browser, base, check, query):
    ev = browser.evaluate
    open_view_as(browser, base, "emp-c", "self/payslips")
    browser.wait_for("!!document.getElementById('view-self-payslips').dataset.spLoaded")
    nav = ev("[...document.querySelectorAll('#modules [data-module]')].map((a) => a.dataset.module)")
    check("the employee's navigation offers the own pages", "self" in nav, nav)
    status = ev("document.querySelector('#sp-body tr td:nth-child(4)').textContent")
    check("the new payslip is unread", status == "未讀", status)
    before = ev("document.getElementById('view-self-payslips').dataset.spLoaded")
    ev("document.querySelector('#sp-body tr').click(); true")
    browser.wait_for(f"!document.getElementById('sp-detail').hidden"
                     f" && document.getElementById('view-self-payslips').dataset.spLoaded !== {js(before)}", timeout=SLOW)
    status = ev("document.querySelector('#sp-body tr td:nth-child(4)').textContent")
    check("after opening it the list shows it read", status == "已讀", status)
    detail = ev("document.getElementById('sp-detail').textContent")
    check("the detail shows the net without the employer's cost", "實發" in detail and "公司成本" not in detail, detail[:200])
    published = query("SELECT published_at FROM payroll_runs WHERE published_at IS NOT NULL")[0][0]
    check("the payslip's publishing time is the local time it was stored in", shown_time(published) in detail,
          [published, detail[:200]])

    digest = query("SELECT snapshot_sha256 FROM payroll_runs WHERE published_at IS NOT NULL")[0][0]
    page = printed_payslip(browser, "#sp-print")
    check("the print prints the payslip with the net and the digest", "實發金額" in page and digest in page, page[:200])


def as_administrator(browser, base, check, query):
    ev = browser.evaluate
    open_month(browser, base, "admin")
    ev("document.getElementById('pr-reopen').click(); true")
    browser.wait_for("document.getElementById('pr-reopen-dialog').open")
    ev("(() => { const r = document.getElementById('pr-reopen-reason'); r.value = '修正';"
       " r.dispatchEvent(new Event('input')); return true; })()")
    short = ev("[document.getElementById('pr-reopen-submit').disabled, document.getElementById('pr-reopen-hint').textContent]")
    check("a reason of two characters cannot be sent", short == [True, "還差 3 個字（至少 5 個字）"], short)
    ev("(() => { const r = document.getElementById('pr-reopen-reason'); r.value = '加班費計算有誤';"
       " r.dispatchEvent(new Event('input')); document.getElementById('pr-reopen-form').requestSubmit(); return true; })()")
    shows(browser, "document.getElementById('pr-version-badge').textContent !== 'v1 · 已定稿'")
    state = ev("[document.getElementById('pr-version-badge').textContent,"
               " document.querySelector('[data-pr-step=\"5\"] span').textContent]")
    check("the reopened published version waits for a corrected one",
          state == ["v1 · 已重開", "已重開，更正版定稿後重新發布"], state)

    # A corrected version; the older one is read when it is chosen, with its own table.
    before = len(asked(browser))
    ev("document.getElementById('pr-calc').click(); true")
    shows(browser, "document.getElementById('pr-version-badge').textContent === 'v2 · 待覆核'")
    first, second = [r[0] for r in query("SELECT id FROM payroll_runs ORDER BY version")]
    reads = asked(browser)[before:]
    check("only the shown version's table is read",
          f"/api/payroll/runs/people?id={second}" in reads and f"/api/payroll/runs/people?id={first}" not in reads, reads)
    ev(f"document.querySelector('[data-pr-version=\"{first}\"]').click(); true")
    shows(browser, "document.getElementById('pr-version-badge').textContent === 'v1 · 已重開'")
    check("the older version's table is read when it is chosen",
          f"/api/payroll/runs/people?id={first}" in asked(browser)[before:], asked(browser)[before:])
    older = ev("[document.querySelector('#pr-review .src-notice').textContent, document.querySelectorAll('.pr-people tbody tr').length,"
               " document.getElementById('pr-fig-net').textContent]")
    people, net = query("SELECT json_array_length(snapshot_json,'$.people'), (SELECT SUM(json_extract(e.value,'$.net')) FROM "
                        "json_each(snapshot_json,'$.people') e WHERE json_extract(e.value,'$.excluded') IS NOT 1) "
                        "FROM payroll_runs WHERE id=?", (first,))[0]
    check("the older version shows as history with its own people and net",
          older[0] == "目前檢視歷史版本 v1（唯讀）；最新試算為 v2。" and older[1] == people
          and older[2] == f"{net:,} 元", [older, people, net])
    check_page_widths(browser, check, "payroll_review_history", "document.querySelector('.pr-versions').scrollIntoView()")


def flow(program, db_path, base, start_browser, check):
    def query(sql, args=()):
        with sqlite3.connect(db_path) as db:
            return db.execute(sql, args).fetchall()

    create_first_admin(base)
    seed(sys.argv[2], db_path)
    as_manager_a(start_browser(), base, check, query)
    as_manager_b(start_browser(), base, check, query)
    as_employee_c(start_browser(), base, check, query)
    as_administrator(start_browser(), base, check, query)


def in_taipei(work):
    os.environ["TZ"] = "Asia/Taipei"  # the server's and the browser's zone: local times must not move


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-paypublish-", flow, before_server=in_taipei))
