#!/usr/bin/env python3
"""Headless Chromium where the libraries below our own words speak: an administrator loads a file
that is no database on the backup page, syncs the official rate tables from a catalogue whose
certificate the server cannot verify, and meets the refusals of the JSON readers that the
workbench and the time-zone editor pass on. Each is said in our words, with the library's own
text in small print after them, and the English stays in the small print; the sync, whose
failure the server says in words of its own, says it once and without the English.

Usage: library_texts_flow.py <path of orvi-access> <path of orvi-fake-catalogue>. Exits 77
(skipped) when Chromium is not installed.
"""
import base64
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from backup_flow import choose_file  # noqa: E402
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from payroll_sources_flow import (click_text, save_catalogue, start_catalogue, stop_catalogue,  # noqa: E402
                                  without_catalogue)
from screens import shoot  # noqa: E402

ENGLISH = re.compile(r"[A-Za-z]{3,}")

# Our words and the small print of each piece of a message shown in the element.
PIECES = """((id) => { const el = document.getElementById(id); if (!el || !el.querySelector('small.system-text')) return null;
  const small = [...el.querySelectorAll('small.system-text')].map((s) => s.textContent);
  const copy = el.cloneNode(true); copy.querySelectorAll('small.system-text').forEach((s) => s.remove());
  return { words: copy.textContent, small }; })"""


def open_view(browser, base, view):
    """Opens another view of the signed-in console by its address."""
    browser.navigate(base + "/#" + view)
    browser.wait_for(f"(() => {{ const v = document.querySelector('section[data-view=\"{view}\"]');"
                     f" return !!v && !v.hidden; }})()")


def pieces(browser, element_id):
    return browser.wait_for(f"{PIECES}({json.dumps(element_id)})", timeout=90)


def said_in_words(check, what, shown, words, system):
    """The words hold no English and say `words`; the small print holds the library's text."""
    check(f"{what}: our words, without English", shown and words in shown["words"]
          and not ENGLISH.search(shown["words"]), shown)
    check(f"{what}: the library's text in small print", shown and any(system in s for s in shown["small"]), shown)


def backup_file_is_no_database(browser, check):
    choose_file(browser, base64.b64encode(b"these are notes, not a database\n" * 200).decode(), "notes.sqlite")
    shown = pieces(browser, "bk-msg")
    said_in_words(check, "a file that is no database", shown, "檔案不是資料庫，或已經損壞", "file is not a database")
    shoot(browser, "library-texts-backup", check, "bk-msg")


def catalogue_certificate_unverified(browser, catalogue_url, check):
    # The address without the file of the catalogue's certificate authority: the server cannot
    # verify whom it talks to, and refuses.
    saved = save_catalogue(browser, catalogue_url, "")
    check("the catalogue address is saved", saved == "政府資料目錄設定已儲存", saved)
    browser.wait_for("!document.getElementById('src-sync-all').disabled")
    click_text(browser, "#src-sync-all", "同步全部 7 項")
    said = browser.wait_for("!document.getElementById('src-sync-all').disabled"
                            " && document.getElementById('src-feedback').textContent.startsWith('沒有')"
                            " && document.getElementById('src-feedback').textContent", timeout=120)
    host = catalogue_url.split("//", 1)[1].rsplit(":", 1)[0]
    small = browser.evaluate("document.querySelectorAll('#src-feedback small.system-text').length")
    check("a catalogue whose certificate cannot be verified: said once, in words naming the host, without English",
          said == "沒有取得任何官方資料，既有版本照舊使用。原因：官方來源連線失敗：" + host
          + " 的憑證無法驗證：網路若經過會檢查加密連線的代理伺服器，請在政府資料目錄的設定加上它的憑證檔"
          and small == 0 and not ENGLISH.search(said), (said, small))
    shoot(browser, "library-texts-sources", check, "src-feedback")


def reader_refusals(browser, base, check):
    """What the workbench and the time-zone editor answer to documents their readers refuse,
    shown where those pages show a refusal."""
    open_view(browser, base, "attendance/workbench")
    cases = [
        ("a batch of the wrong length", {"data": "[0]"}, "資料格式不符", "invalid length 1"),
        ("a revision that is no whole number", {"data": '{"revision":1e400,"edits":[],"reason":""}'}, "資料格式不符",
         "floating point `1e400`"),
    ]
    for what, fields, words, system in cases:
        browser.evaluate("document.getElementById('wb-msg').textContent = ''; true")
        browser.evaluate(f"post('/api/attendance/workbench/draft', {json.dumps(fields)})"
                         ".then((a) => { setFeedback('wb-msg', a.msg, a.ok === true); return true; })")
        said_in_words(check, what, pieces(browser, "wb-msg"), words, system)
    shoot(browser, "library-texts-workbench", check, "wb-msg")

    open_view(browser, base, "access/times")
    # The page's own first load selects a zone and clears the editor's error line: wait for it.
    browser.wait_for("typeof TZ === 'object' && typeof tzDraw === 'function'"
                     " && document.getElementById('tz-list').dataset.loaded === '1'", timeout=90)
    browser.evaluate("post('/api/timezones/edit', {}).then((a) => { TZ.error = a.msg; tzDraw(); return true; })")
    said_in_words(check, "an empty edit of the time zones", pieces(browser, "tz-error"), "資料是空的或不完整",
                  "unexpected end of input")


def flow(catalogue_url):
    def body(program, db_path, base, start_browser, check):
        create_first_admin(base)
        browser = start_browser()
        open_view_as(browser, base, USERNAME, "system/backup")
        browser.wait_for("Number(document.getElementById('view-system-backup').dataset.loaded || 0) > 0")
        backup_file_is_no_database(browser, check)
        open_view(browser, base, "payroll/sources")
        browser.wait_for("document.getElementById('src-cat-state').textContent.includes('尚未設定')")
        catalogue_certificate_unverified(browser, catalogue_url, check)
        reader_refusals(browser, base, check)

    return without_catalogue, body


def main():
    catalogue, catalogue_url, _ = start_catalogue(sys.argv[2])
    try:
        before_server, body = flow(catalogue_url)
        return run_flow("orvi-browser-library-texts-", body, before_server)
    finally:
        stop_catalogue(catalogue)


if __name__ == "__main__":
    sys.exit(main())
