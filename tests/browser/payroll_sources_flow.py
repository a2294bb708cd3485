#!/usr/bin/env python3
"""Headless Chromium on the official rate tables page against the fake open-data catalogue: a fresh
install without a catalogue address, which a system account then sets on the page; syncing all
seven tables from an address that takes no connection says once that nothing was fetched and why;
syncing all seven tables, the activation dialog with a refused month, the "7/7 使用中" summary and a
revocation with the default reason.

Usage: payroll_sources_flow.py <path of orvi-access> <path of orvi-fake-catalogue>. Exits 77
(skipped) when Chromium is not installed.
"""
import json
import os
import socket
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as, sign_in  # noqa: E402
from screens import shoot  # noqa: E402
from roster_flow import add_account  # noqa: E402

# A payroll manager: the first administrator's start sequence also asks for the system pages.
USER = "pay"

SUMMARY = "document.getElementById('src-summary').textContent"
FEEDBACK = "document.getElementById('src-feedback').textContent"
DIALOG_OPEN = "document.getElementById('src-dialog').open"
DIALOG_MSG = "document.getElementById('src-dialog-msg').textContent"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "薪資", "payroll")


def start_catalogue(program):
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2:
        proc.kill()
        raise RuntimeError("the fake catalogue did not start")
    return proc, line[0], line[1]


def stop_catalogue(proc):
    try:
        proc.stdin.close()
        proc.wait(timeout=10)
    except (subprocess.TimeoutExpired, OSError):
        proc.kill()
        proc.wait()


def click_text(browser, selector, text):
    return browser.evaluate(
        f"(() => {{ const b = [...document.querySelectorAll({json.dumps(selector)})]"
        f".find((x) => x.textContent.trim() === {json.dumps(text)}); if (!b) return false; b.click(); return true; }})()")


def set_month(browser, value):
    browser.evaluate(f"(() => {{ document.getElementById('src-dialog-month').value = {json.dumps(value)}; return true; }})()")


CAT_STATE = "document.getElementById('src-cat-state').textContent"
CAT_MSG = "document.getElementById('src-cat-msg').textContent"


def save_catalogue(browser, address, ca):
    browser.evaluate(f"(() => {{ document.getElementById('src-cat-msg').textContent = '';"
                     f" document.getElementById('src-cat-base').value = {json.dumps(address)};"
                     f" document.getElementById('src-cat-ca').value = {json.dumps(ca)};"
                     " document.getElementById('src-cat-save').click(); return true; })()")
    return browser.wait_for(CAT_MSG)


def set_catalogue_as_admin(browser, base, start_browser, check, catalogue_url, ca_file):
    """Without an address the payroll page says who sets it and waits; an account with the system
    permission sets it there (an address that is not https is refused), and the page then syncs."""
    told = browser.wait_for(f"{CAT_STATE}.includes('尚未設定') && {CAT_STATE}")
    check("without an address the page says who sets it",
          told == "尚未設定政府資料目錄位址，所以還不能同步。請具系統權限的管理者開啟這一頁，在「政府資料目錄」填入位址。", told)
    locked = browser.evaluate("[document.getElementById('src-sync-all').disabled,"
                              " document.getElementById('src-cat-save').disabled]")
    check("the syncs wait and the payroll account cannot set the address", locked == [True, True], locked)
    shoot(browser, "payroll-sources-unset", check, "src-catalogue")

    admin = start_browser()
    open_view_as(admin, base, USERNAME, "payroll/sources")
    told = admin.wait_for(f"{CAT_STATE}.includes('尚未設定') && {CAT_STATE}")
    check("the administrator is told what to enter", "https://" in told, told)
    refused = save_catalogue(admin, catalogue_url.replace("https://", "http://"), "")
    check("an address that is not https is refused", refused == "政府資料目錄位址需以 https:// 開頭，後接主機名稱", refused)
    saved = save_catalogue(admin, catalogue_url, ca_file)
    check("the address and the certificate file are saved", saved == "政府資料目錄設定已儲存", saved)
    shown = admin.wait_for(f"{CAT_STATE}.startsWith('同步時讀取') && {CAT_STATE}")
    check("the page shows the address in use", shown == f"同步時讀取：{catalogue_url}另外信任的憑證檔：{ca_file}", shown)
    shoot(admin, "payroll-sources-set", check, "src-catalogue")
    admin.close()

    browser.evaluate("location.reload(); true")
    browser.wait_for(f"{CAT_STATE}.startsWith('同步時讀取') && !document.getElementById('src-sync-all').disabled")


def catalogue_as_admin(base, start_browser, address, ca):
    admin = start_browser()
    open_view_as(admin, base, USERNAME, "payroll/sources")
    admin.wait_for(f"{CAT_STATE}.startsWith('同步時讀取')")
    saved = save_catalogue(admin, address, ca)
    admin.close()
    return saved


def sync_unreachable(browser, base, start_browser, check, catalogue_url, ca_file):
    """With the catalogue's address on a loopback port that takes no connection, syncing all seven
    tables fetches nothing: the page says so once, and why, in words."""
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))  # bound, never listening: a connection is refused
    address = f"https://127.0.0.1:{closed.getsockname()[1]}"
    try:
        check("an address without a catalogue behind it is saved",
              catalogue_as_admin(base, start_browser, address, ca_file) == "政府資料目錄設定已儲存")
        browser.evaluate("location.reload(); true")
        browser.wait_for(f"{CAT_STATE}.includes({json.dumps(address)}) && !document.getElementById('src-sync-all').disabled")
        click_text(browser, "#src-sync-all", "同步全部 7 項")
        said = browser.wait_for(f"!document.getElementById('src-sync-all').disabled && {FEEDBACK}.startsWith('沒有') && {FEEDBACK}",
                                timeout=90)
    finally:
        closed.close()
    check("a sync that fetched nothing says so once, and why, in words",
          said == "沒有取得任何官方資料，既有版本照舊使用。原因：官方來源連線失敗：連不上 127.0.0.1：對方沒有接受連線；"
                  "請確認這台電腦能連上網際網路，防火牆沒有擋下", said)
    shoot(browser, "payroll-sources-nothing-fetched", check, "src-feedback")
    check("the catalogue's address is set back",
          catalogue_as_admin(base, start_browser, catalogue_url, ca_file) == "政府資料目錄設定已儲存")
    browser.evaluate("location.reload(); true")
    browser.wait_for(f"{CAT_STATE}.includes({json.dumps(catalogue_url)}) && !document.getElementById('src-sync-all').disabled")


def without_catalogue(work):
    """A fresh install: no catalogue address until someone sets it on the page."""
    registry = os.path.join(work, "registry.json")
    with open(registry, "w", encoding="utf-8") as f:
        json.dump({}, f)
    os.environ["ORVI_ACCESS_REGISTRY_FILE"] = registry


def flow(catalogue_url, ca_file):
    before_server = without_catalogue

    def body(program, db_path, base, start_browser, check):
        def versions():
            with sqlite3.connect(db_path) as db:
                return db.execute("SELECT id,source_key,status,applicable_from FROM payroll_source_versions "
                                  "ORDER BY id").fetchall()

        create_first_admin(base)
        seed(db_path)
        browser = start_browser()
        browser.navigate(base + "/#payroll/sources")
        sign_in(browser, USER)

        # The sign-in comes back to the start page; the address then opens this one.
        browser.wait_for("document.body.dataset.currentView")
        browser.evaluate("location.hash = '#payroll/sources'; true")
        summary = browser.wait_for(f"{SUMMARY} && {SUMMARY}")
        check("nothing synced yet", summary == "0/7 使用中 · 7 尚未同步", summary)
        set_catalogue_as_admin(browser, base, start_browser, check, catalogue_url, ca_file)
        sync_unreachable(browser, base, start_browser, check, catalogue_url, ca_file)
        empty = browser.evaluate("document.getElementById('src-body').textContent")
        check("the empty list says so", empty == "尚未同步官方資料。", empty)

        click_text(browser, "#src-sync-all", "同步全部 7 項")
        done = browser.wait_for(f"{FEEDBACK}.startsWith('七項') || {FEEDBACK}.startsWith('同步完成') ? {FEEDBACK} : ''",
                                timeout=90)
        check("all seven tables sync", done == "七項官方資料同步完成；新版本仍待逐項核對並手動啟用。", done)
        rows = browser.evaluate("document.querySelectorAll('#src-body tr[data-id]').length")
        check("seven pending versions are listed", rows == 7 and len(versions()) == 7, f"{rows} {versions()}")
        summary = browser.evaluate(SUMMARY)
        check("the summary counts them as pending", summary == "0/7 使用中 · 7 待確認", summary)

        browser.evaluate("document.querySelector('.src-card[data-key=labor_grade] [data-src-act=activate]').click(); true")
        browser.wait_for(DIALOG_OPEN)
        name = browser.evaluate("document.getElementById('src-dialog-name').textContent")
        check("the dialog names the table and the action", name == "勞保投保薪資分級表 · 核准新版本", name)
        submit = browser.evaluate("document.getElementById('src-dialog-submit').textContent")
        check("the submit button fits a pending version", submit == "核准並啟用此版本", submit)
        for bad in ["", "2026-13"]:
            set_month(browser, bad)
            browser.evaluate("document.getElementById('src-dialog-submit').click(); true")
            refused = browser.wait_for(f"{DIALOG_MSG}")
            check(f"a bad month ({bad!r}) is refused in the dialog",
                  refused == "請選擇有效的適用月份。" and browser.evaluate(DIALOG_OPEN)
                  and all(v[2] == "pending" for v in versions()), refused)
        set_month(browser, "2026-01")
        browser.evaluate("document.getElementById('src-dialog-submit').click(); true")
        browser.wait_for(f"!{DIALOG_OPEN}")
        message = browser.wait_for(f"{FEEDBACK}.startsWith('已將') && {FEEDBACK}")
        check("the approval is confirmed on the page", message == "已將此官方資料版本設為待薪資計算使用；舊版本保留", message)
        labor = [v for v in versions() if v[1] == "labor_grade"][0]
        check("the version is active from the first of the month", labor[2:] == ("active", "2026-01-01"), labor)

        for key in ["labor_share", "labor_disaster_rate", "labor_pension_grade", "health_grade", "health_share",
                    "withholding_table"]:
            browser.evaluate(f"document.querySelector('.src-card[data-key={key}] [data-src-act=activate]').click(); true")
            browser.wait_for(DIALOG_OPEN)
            set_month(browser, "2026-01")
            browser.evaluate("document.getElementById('src-dialog-submit').click(); true")
            browser.wait_for(f"!{DIALOG_OPEN} && !document.querySelector('.src-card[data-key={key}] [data-src-act=activate]')")
        summary = browser.wait_for(f"{SUMMARY} === '7/7 使用中' && {SUMMARY}")
        check("every table in use", summary == "7/7 使用中", summary)

        # A newer download beside the version in use.
        with sqlite3.connect(db_path) as db:
            db.execute("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count)"
                       " SELECT source_key,source_title,source_url,payload||'x',sha256,record_count"
                       " FROM payroll_source_versions WHERE source_key='health_grade'")
            newer = db.execute("SELECT MAX(id) FROM payroll_source_versions").fetchone()[0]
        browser.evaluate("srcReload(); true")
        detail = browser.wait_for(
            "(() => { const d = document.querySelector('.src-card[data-key=health_grade] .src-card-detail').textContent;"
            " return d.includes('待核准') ? d : ''; })()")
        check("a card shows the pending version beside the month in use", detail == f"#{newer} 待核准（目前使用 2026-01 起）",
              detail)
        summary = browser.evaluate(SUMMARY)
        check("the summary counts the pending version", summary == "7/7 使用中 · 1 待確認", summary)

        browser.evaluate("(() => { window.confirm = (m) => { window.srcAsked = m; return true; };"
                         " window.prompt = (m, d) => { window.srcPrompt = [m, d]; return '  '; }; return true; })()")
        clicked = browser.evaluate(
            f"(() => {{ const b = document.querySelector('#src-body tr[data-id=\"{labor[0]}\"] [data-src-act=revoke]');"
            " if (!b) return false; b.click(); return true; })()")
        message = browser.wait_for(f"{FEEDBACK}.startsWith('已撤銷') && {FEEDBACK}")
        check("the revocation is confirmed", clicked and message == "已撤銷此官方資料版本；未定稿月份不再使用此版本", message)
        asked = browser.evaluate("[window.srcAsked, window.srcPrompt]")
        check("the questions name the version and offer the default reason",
              asked[0] == f"確定要撤銷「勞保投保薪資分級表 #{labor[0]}」？撤銷後此版本不能再啟用或回復。"
              and asked[1] == ["請輸入撤銷原因（選填）：", "承辦手動撤銷"], asked)
        with sqlite3.connect(db_path) as db:
            target = db.execute("SELECT target FROM auth_audit WHERE action='payroll_source_revoke'").fetchone()
        check("a blank reason is sent as the default", target == (f"labor_grade;version={labor[0]};reason=承辦手動撤銷",),
              target)
        summary = browser.wait_for(f"{SUMMARY}.startsWith('6/7') && {SUMMARY}")
        check("the summary misses the revoked table", summary == "6/7 使用中 · 1 待確認 · 1 尚未同步", summary)
        browser.evaluate("document.querySelector('[data-src-filter=all]').click(); true")
        archived = browser.evaluate(
            f"document.querySelector('#src-body tr[data-id=\"{labor[0]}\"] td:last-child').textContent")
        check("the revoked version stays listed without actions", archived == "已撤銷（封存保留）", archived)

    return before_server, body


def main():
    catalogue, catalogue_url, ca_file = start_catalogue(sys.argv[2])
    try:
        before_server, body = flow(catalogue_url, ca_file)
        return run_flow("orvi-browser-sources-", body, before_server)
    finally:
        stop_catalogue(catalogue)


if __name__ == "__main__":
    sys.exit(main())
