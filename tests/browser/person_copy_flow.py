#!/usr/bin/env python3
"""Headless Chromium on the person page's copy dialog: it previews by itself while the user types,
keeps only digits in the positions, drops an answer that a newer preview has overtaken, applies
a clean preview and then offers the card-machine sync of the written positions.

Usage: person_copy_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, sign_in, type_into  # noqa: E402
from roster_flow import add_account  # noqa: E402

USER = "keeper"
PREVIEW = "document.getElementById('pc-preview').textContent"

# Requests to the copy route are recorded; one whose end position is 3 waits until the flow opens
# the gate, so that a later preview answers first.
HOLD = """
window.copyCalls = []; window.applyCalls = [];
window.gate = new Promise((r) => { window.openGate = r; });
const realFetch = window.fetch;
window.fetch = async (url, options) => {
  const body = options && options.body ? String(options.body) : '';
  if (String(url) === '/api/user/copy-range') {
    const fields = new URLSearchParams(body);
    const call = { to: fields.get('to'), apply: fields.get('apply'), items: fields.get('items'), done: false };
    window.copyCalls.push(call);
    if (call.to === '3') await window.gate;
    const res = await realFetch(url, options);
    setTimeout(() => { call.done = true; }, 0);
    return res;
  }
  if (String(url) === '/api/apply/person') window.applyCalls.push(new URLSearchParams(body).get('users'));
  return realFetch(url, options);
};
true
"""


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "人員門禁", "people")
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'access' FROM auth_groups WHERE name='人員門禁'")
        db.execute("INSERT INTO users(user_no,name,card_tag,card_display,emp_id) VALUES(1,'王小明',70001,'1:04465','E0099')")
        db.execute("INSERT INTO person_identity(user_no) VALUES(1)")


def click(browser, element_id):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).click(); true")


def tick(browser, item):
    browser.evaluate(f"document.querySelector('#pc-items input[value={json.dumps(item)}]').click(); true")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    browser.navigate(base + "/")
    sign_in(browser, USER)
    browser.wait_for("typeof currentView === 'string' && currentView !== ''")
    browser.navigate(base + "/#people/person?u=1")
    browser.wait_for("document.getElementById('pf-name').value === '王小明' && !document.getElementById('person-copy-range').hidden")
    browser.evaluate(HOLD)
    click(browser, "person-copy-range")
    browser.wait_for("document.getElementById('pc-dialog').open")
    opened = browser.evaluate("[document.getElementById('pc-from').value, document.getElementById('pc-to').value,"
                              f" {PREVIEW}, document.getElementById('pc-go').disabled, document.getElementById('pc-sync').hidden,"
                              " document.activeElement.id]")
    check("the dialog opens on the next position with the focus on the end",
          opened == ["2", "", "請輸入結束位置並勾選要複製的項目。", True, True, "pc-to"], opened)

    type_into(browser, "pc-to", "1a2")
    check("a position keeps only digits", browser.evaluate("document.getElementById('pc-to').value") == "12")
    browser.wait_for(f"{PREVIEW} === '請勾選要複製的項目。'")
    browser.evaluate("document.getElementById('pc-to').value = ''; true")
    tick(browser, "card")
    browser.wait_for(f"{PREVIEW} === '請輸入開始與結束位置。'")
    check("no request goes out without a range and an item", browser.evaluate("window.copyCalls.length") == 0)

    # A held preview for 2..3, then a preview for 2..30 that answers first.
    type_into(browser, "pc-to", "3")
    browser.wait_for("window.copyCalls.length === 1")
    # One step, so that no pause between the tick and the keystroke can send a preview of its own.
    browser.evaluate("document.querySelector('#pc-items input[value=name]').click();"
                     " const e = document.getElementById('pc-to'); e.value = '30'; e.dispatchEvent(new Event('input')); true")
    browser.wait_for(f"{PREVIEW}.startsWith('會設定 29 位') && !document.getElementById('pc-go').disabled")
    browser.evaluate("window.openGate(); true")
    browser.wait_for("window.copyCalls[0].done")
    shown = browser.wait_for(f"window.copyCalls[0].done && {PREVIEW}")
    check("the newer preview stays when an older answer arrives late",
          shown.startswith("會設定 29 位：更新 0 位、新增 29 位（新增的人員只有勾選的項目，姓名留空）。")
          and "卡號 1:04466 ～ 1:04494。" in shown and "工號 E0100 ～ E0128。" in shown, shown)
    calls = browser.evaluate("window.copyCalls.map((c) => [c.to, c.apply, c.items])")
    check("each pause in typing sends one preview with the ticked items in order",
          calls == [["3", "0", "card"], ["30", "0", "name,card"]], calls)

    click(browser, "pc-go")
    browser.wait_for("!document.getElementById('pc-sync').hidden")
    after = browser.evaluate("[document.getElementById('pc-go').hidden, document.getElementById('pc-from').disabled,"
                             " [...document.querySelectorAll('#pc-items input')].every((c) => c.disabled),"
                             " window.copyCalls[window.copyCalls.length - 1].apply]")
    check("the apply hides 確認, locks every input and offers the sync", after == [True, True, True, "1"], after)
    with sqlite3.connect(db_path) as db:
        made = db.execute("SELECT COUNT(*), MIN(card_tag), MAX(card_tag), MAX(emp_id) FROM users WHERE user_no BETWEEN 2 AND 30").fetchone()
    check("the apply writes the range with continued cards and employee numbers",
          made == (29, 70002, 70030, "E0128"), made)

    click(browser, "pc-sync")
    browser.wait_for("window.applyCalls.length === 1")
    check("the sync sends exactly the written positions",
          browser.evaluate("window.applyCalls[0]") == ",".join(str(n) for n in range(2, 31)),
          browser.evaluate("window.applyCalls[0]"))
    browser.wait_for("!document.getElementById('pc-dialog').open")

    click(browser, "person-copy-range")
    browser.wait_for("document.getElementById('pc-dialog').open")
    again = browser.evaluate(f"[{PREVIEW}, document.getElementById('pc-to').disabled, !document.getElementById('pc-go').hidden,"
                             " document.querySelectorAll('#pc-items input:checked').length]")
    check("opening again starts afresh", again == ["請輸入結束位置並勾選要複製的項目。", False, True, 0], again)
    click(browser, "pc-close")

    click(browser, "person-qr-open")
    browser.wait_for("!!document.querySelector('#qr-card svg')")
    card = browser.evaluate("document.querySelector('#qr-card p').textContent")
    check("the person's QR card shows the drawing with the name and card code", card == "王小明 · 1:04465", card)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-copy-", flow))
