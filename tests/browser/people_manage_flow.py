#!/usr/bin/env python3
"""Headless Chromium through an administrator's work on many people: a card text that is no card,
or whose part the card machines cannot hold, refused on an edit with nothing stored, an employee
number another person holds refused beside its own field, the access log's new-person remedy carrying its card,
the list's selection with a batch edit that reaches the simulator and reads back verified, the
ended apply progress gone on the next visit, stopping cards, the delayed deletion taken back
with the undo bar and carried out after the wait, the person page's own delete, and the list
at a phone's width scrolling inside its box.

Usage: people_manage_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, start_simulator  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from people_pages import (answer_questions, api_get, click, field_error, frame_overflow, pick_label,  # noqa: E402
                          screenshot, set_size, set_value, text_of)
from screens import shoot  # noqa: E402

LIST_NAMES = "[...document.querySelectorAll('#people-body button[data-open]')].map((b) => b.textContent)"


def seed(db_path, endpoint):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES(?,?,1,'大門機','大門','一樓','in')", (endpoint + "@1", endpoint))
        db.execute("INSERT INTO access_groups(name) VALUES('行政')")
        group = db.execute("SELECT id FROM access_groups WHERE name='行政'").fetchone()[0]
        db.execute("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?,?,1)", (group, endpoint + "@1"))
        db.executemany("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(?,?,?,?)",
                       [(1, "王小明", 70001, "1:04465"), (2, "李美玲", 70002, "1:04466"), (3, "陳志強", 70003, "1:04467")])
        db.executemany("INSERT INTO person_identity(user_no) VALUES(?)", [(1,), (2,), (3,)])
        db.execute("UPDATE users SET emp_id='A002' WHERE user_no=2")
        db.execute("INSERT INTO hr_departments(name) VALUES('總務')")


def person(browser, user_no):
    return browser.evaluate(f"loadPerson({user_no})")


def tick(browser, user_no):
    browser.evaluate(f"document.querySelector('#people-body input[data-pick=\"{user_no}\"]').click(); true")


def open_list(browser):
    browser.evaluate("go('log/list'); go('people/list'); true")
    browser.wait_for("document.querySelectorAll('#people-body input[data-pick]').length > 0")


def card_steps(browser, check):
    browser.evaluate("go('people/person', {u: '1'}); true")
    browser.wait_for("document.getElementById('pf-name').value === '王小明'")
    forms = text_of(browser, "pf-card-forms")
    check("the card field says which forms it takes", "1:04465" in forms and "70001" in forms, forms)
    label = browser.evaluate("document.getElementById('pf-position_id').closest('label').firstChild.textContent.trim()")
    check("the form names the position 職務 as the organisation page does", label == "職務", label)
    pick_label(browser, "pf-group_id", "行政 · 1 個門")
    set_value(browser, "pf-card", "abc")
    click(browser, "person-save")
    refusal = browser.wait_for("(() => { const n = document.getElementById('pf-card').closest('label').nextElementSibling;"
                               " return n && n.classList.contains('field-error') && !n.hidden ? n.textContent : ''; })()")
    check("a card text that is no card is refused beside the card field", refusal == "卡號無效", refusal)
    stored = person(browser, 1)
    check("the refused card stores nothing", stored["card"] == "1:04465" and not stored["group_id"], stored)
    # A part above 65535 would reach the card machines as another card: the page shows no other
    # writing for it, and the save refuses it beside the field.
    set_value(browser, "pf-card", "2:70000")
    check("a card part above 65535 gets no other writing", text_of(browser, "pf-card-other") == "",
          text_of(browser, "pf-card-other"))
    browser.evaluate("clearFieldErrors(); true")
    click(browser, "person-save")
    refusal = browser.wait_for("(() => { const n = document.getElementById('pf-card').closest('label').nextElementSibling;"
                               " return n && n.classList.contains('field-error') && !n.hidden ? n.textContent : ''; })()")
    check("a card part above 65535 is refused beside the card field", refusal == "卡號無效", refusal)
    shoot(browser, "person-card-out-of-range", element_id="pf-name")
    stored = person(browser, 1)
    check("the out-of-range card stores nothing", stored["card"] == "1:04465", stored)
    set_value(browser, "pf-card", "1:04465")
    # The refusal names the input it is about: an employee number another person holds is marked
    # beside its own field, which takes the focus, and no other field is marked.
    browser.evaluate("clearFieldErrors(); true")
    set_value(browser, "pf-emp_id", "A002")
    click(browser, "person-save")
    refusal = browser.wait_for("(() => { const n = document.getElementById('pf-emp_id').closest('label').nextElementSibling;"
                               " return n && n.classList.contains('field-error') && !n.hidden ? n.textContent : ''; })()")
    check("an employee number another person holds is refused beside its field",
          refusal == "工號已被其他人員使用，請確認後再儲存", refusal)
    marked = browser.evaluate("[...document.querySelectorAll('#person-form [aria-invalid]')].map((e) => e.id)"
                              ".concat([document.activeElement.id])")
    check("only the employee number is marked, and it takes the focus", marked == ["pf-emp_id", "pf-emp_id"], marked)
    shoot(browser, "person-emp-id-taken", check, element_id="pf-emp_id")
    # On a phone the save button stands far below the refused input: the refusal brings it on screen.
    set_size(browser, 390, 844)
    browser.evaluate("clearFieldErrors(); window.scrollTo(0, document.body.scrollHeight); true")
    click(browser, "person-save")
    shown = browser.wait_for("(() => { const r = document.getElementById('pf-emp_id').getBoundingClientRect();"
                             " return document.activeElement.id === 'pf-emp_id' && r.top >= 0 && r.bottom <= innerHeight; })()")
    check("on a phone the refused input is brought on screen", bool(shown))
    screenshot(browser, "person-emp-id-taken-phone")
    set_size(browser, 1366, 768)
    check("the refused employee number stores nothing", not person(browser, 1)["emp_id"], person(browser, 1))
    set_value(browser, "pf-emp_id", "")
    browser.evaluate("dirty = false; true")

    browser.evaluate("go('people/new', new URLSearchParams({card: '99:54321', time: '2026-12-01 08:00'})); true")
    card = browser.wait_for("document.getElementById('person-form').getAttribute('aria-busy') === 'false'"
                            " && document.getElementById('pf-card').value")
    check("the access log's new-person remedy fills 卡號", card == "99:54321", card)
    check("the other writing of that card is shown", text_of(browser, "pf-card-other") == "＝ 6542385", text_of(browser, "pf-card-other"))


def batch_steps(browser, db_path, check):
    open_list(browser)
    for n in (1, 2, 3):
        tick(browser, n)
    check("the selection shows how many are picked",
          text_of(browser, "people-batch-count") == "已選 3 位" and browser.evaluate("!document.getElementById('people-batch').hidden"))
    # An access change that leaves a person without a door group is refused: the HR part is stored,
    # the access part is refused, and the page says both.
    click(browser, "people-batch-edit")
    browser.wait_for("document.getElementById('people-batch-dialog').open && document.querySelectorAll('#pb-group option').length > 1")
    pick_label(browser, "pb-department", "總務")
    pick_label(browser, "pb-mode", "讀卡即可")
    click(browser, "pb-next")
    click(browser, "pb-go")
    partial = browser.wait_for("document.getElementById('pb-msg').classList.contains('fail') && document.getElementById('pb-msg').textContent")
    check("a batch whose access part is refused says the HR part was stored",
          partial == "部門與任職已儲存；位置 #1 尚未設定有效門組；請選擇門組後再套用，整批未修改", partial)
    stored = [person(browser, n) for n in (1, 2, 3)]
    check("the HR part stands and the access part left nothing",
          all(p["department"] == "總務" and p["access_mode"] is None for p in stored),
          [(p.get("department"), p.get("access_mode")) for p in stored])
    click(browser, "pb-back")
    pick_label(browser, "pb-department", "不變更")
    pick_label(browser, "pb-group", "行政")
    set_value(browser, "pb-zone", "0")
    screenshot(browser, "batch_dialog_1366")
    click(browser, "pb-next")
    question = browser.evaluate("[document.getElementById('pb-question').textContent,"
                                " [...document.querySelectorAll('#pb-lines li')].map((l) => l.textContent),"
                                " document.getElementById('pb-closing').textContent]")
    check("the batch asks first, one line per changed field",
          question[0] == "一次儲存 3 位人員？" and question[1][0] == "通行狀態：讀卡即可" and "門組：行政" in question[1]
          and question[2] == "其他項目不變。只存電腦，卡機要再按「同步卡機」。", question)
    click(browser, "pb-go")
    browser.wait_for("!document.getElementById('people-batch-dialog').open", timeout=20)
    said = browser.evaluate("document.getElementById('toast').textContent")
    check("the saved batch points to the button that exists", said.startswith("已一次儲存 3 位人員的通行設定")
          and "「同步卡機」" in said and "套用至卡機" not in said, said)
    people = [person(browser, n) for n in (1, 2, 3)]
    check("the batch edit is stored for every picked person",
          all(p["department"] == "總務" and p["group_name"] == "行政" and p["access_mode"] == 1 for p in people),
          [(p.get("department"), p.get("group_name"), p.get("access_mode")) for p in people])
    check("the selection is cleared after the save", browser.evaluate("document.getElementById('people-batch').hidden"))

    open_list(browser)
    click(browser, "people-apply")
    states = browser.wait_for("(() => { const li = [...document.querySelectorAll('#people-job li[data-device]')];"
                              " return li.length && li.every((x) => x.dataset.state === 'verified') ? li.map((x) => x.textContent) : ''; })()",
                              timeout=90)
    check("the batch edit reaches the simulator and reads back verified", "3/3 完成" in states[0], states)
    job = browser.evaluate("document.querySelector('#people-job b').textContent.replace(/\\D/g, '')")
    run = api_get(browser, f"/api/apply/run?job={job}")
    device = run["devices"][0]
    check("the server's record of the job has every person verified on the card machine",
          int(device.get("verified", 0)) + int(device.get("unchanged", 0)) == int(device.get("total", -1)) == 3, device)
    # The page ends its apply a moment after drawing the last state; on a loaded machine the next
    # visit could come first and rightly keep a running apply's progress.
    browser.wait_for("!PEOPLE_APPLY.running")
    open_list(browser)
    check("the ended apply progress is gone on the next visit", browser.evaluate("document.getElementById('people-job').innerHTML") == "")

    answer_questions(browser)
    tick(browser, 3)
    browser.evaluate("window.toasts = []; const said = toast; toast = (m, ok) => { window.toasts.push(m); said(m, ok); }; true")
    click(browser, "people-batch-disable")
    asked = browser.wait_for("document.getElementById('people-disable-dialog').open"
                             " && document.getElementById('people-disable-question').textContent")
    check("stopping cards asks first in the console's own dialog, naming the person",
          asked == "停用 #3 陳志強 的卡片？這位人員會改成不可通行，並寫入卡機。" and browser.evaluate("window.asked.length") == 0,
          [asked, browser.evaluate("window.asked")])
    shoot(browser, "people-disable-ask", check, "people-disable-dialog")
    click(browser, "people-disable-cancel")
    browser.wait_for("!document.getElementById('people-disable-dialog').open")
    check("taking the question back stops nothing", person(browser, 3)["access_mode"] != 0, person(browser, 3).get("access_mode"))
    click(browser, "people-batch-disable")
    browser.wait_for("document.getElementById('people-disable-dialog').open")
    click(browser, "people-disable-go")
    browser.wait_for("document.getElementById('people-batch').hidden", timeout=90)
    said = browser.evaluate("window.toasts.join(' / ')")
    check("its result names the person, not the position", "已停用 #3 陳志強 的卡片" in said and "位置 3" not in said, said)
    check("the stopped person cannot pass", person(browser, 3)["access_mode"] == 0, person(browser, 3).get("access_mode"))


def delete_steps(browser, db_path, check):
    open_list(browser)
    tick(browser, 2)
    click(browser, "people-batch-delete")
    first = browser.evaluate("[document.getElementById('people-delete-question').textContent,"
                             " document.getElementById('people-delete-go').disabled, document.getElementById('people-delete-go').textContent]")
    check("the delete asks with its warning and holds the confirm button",
          first == ["刪除 1 位？會從所有卡機移除；離線的卡機恢復連線後，按「同步卡機」就會移除。", True, "確定刪除（3）"], first)
    browser.wait_for("!document.getElementById('people-delete-go').disabled", timeout=10)
    check("the confirm button opens after the wait", text_of(browser, "people-delete-go") == "確定刪除")
    shoot(browser, "delete_dialog", check)
    click(browser, "people-delete-go")
    bar = browser.wait_for("!document.getElementById('people-undo').hidden && document.getElementById('people-undo-text').textContent")
    check("the undo bar counts down the wait", bar.startswith("已刪除 1 位，") and bar.endswith("秒內可復原"), bar)
    names = browser.wait_for(f"(() => {{ const n = {LIST_NAMES}; return n.includes('李美玲') ? '' : n; }})()")
    check("the waiting person leaves the list at once", "李美玲" not in names, names)
    screenshot(browser, "undo_bar_1366")
    click(browser, "people-undo-go")
    browser.wait_for("document.getElementById('people-undo').hidden")
    names = browser.wait_for(f"(() => {{ const n = {LIST_NAMES}; return n.includes('李美玲') ? n : ''; }})()")
    check("the undo brings the person back", "李美玲" in names, names)
    browser.evaluate("new Promise((r) => setTimeout(r, 12000))")  # past the deletion's time
    check("a person kept by the undo is still there after the wait", person(browser, 2) is not None)

    # The person page deletes its own person; nothing takes it back this time.
    browser.evaluate("go('people/person', {u: '2'}); true")
    browser.wait_for("document.getElementById('pf-name').value === '李美玲' && !document.getElementById('person-delete').hidden")
    click(browser, "person-delete")
    browser.wait_for("!document.getElementById('people-delete-go').disabled", timeout=10)
    click(browser, "people-delete-go")
    browser.wait_for("currentView === 'people/list' && !document.getElementById('people-undo').hidden")
    browser.wait_for("document.getElementById('people-undo').hidden", timeout=20)
    gone = browser.wait_for("loadPerson(2).then((p) => p === null ? 'gone' : '')", timeout=30)
    check("the deleted person is gone after the wait", gone == "gone")
    page = api_get(browser, "/api/users/page?page=1")
    check("the people list of the server no longer holds the person",
          [u["user_no"] for u in page["users"]] == [1, 3], [u["user_no"] for u in page["users"]])


def phone_steps(browser, check):
    for width, height, tag in ((1366, 768, "1366"), (390, 844, "390")):
        set_size(browser, width, height)
        open_list(browser)
        tick(browser, 1)
        screenshot(browser, f"people_list_{tag}")
        check(f"the people list at {width} px does not scroll the page sideways", frame_overflow(browser) == 0)
        # A name that wraps makes its cell taller than the one-line cell beside it: the position
        # in the wide table, the access state on the first line of a folded row.
        other = "position" if width > 760 else "access"
        heights = browser.evaluate(f"['{other}', 'name'].map((k) => Math.round(document.querySelector("
                                   "`#people-body td[data-col=${k}]`).getBoundingClientRect().height))")
        check(f"names stay on one line at {width} px", heights[0] == heights[1], heights)
        tick(browser, 1)
        browser.evaluate("go('people/person', {u: '1'}); true")
        browser.wait_for("document.getElementById('pf-name').value === '王小明' && !document.getElementById('person-login').hidden")
        screenshot(browser, f"person_{tag}")
    # At a phone's width each row folds: the name and the states stay on its first line, in view.
    shown = browser.evaluate("(() => { go('people/list'); const row = document.querySelector('#people-body tr');"
                             " const top = row.querySelector('td[data-col=name]').getBoundingClientRect().top;"
                             " return ['name', 'access', 'sync'].map((k) => { const r = row.querySelector(`td[data-col=${k}]`)"
                             ".getBoundingClientRect(); return r.left >= 0 && r.right <= innerWidth && Math.abs(r.top - top) < 4; }); })()")
    check("at a phone's width a person's name and states stay in view on the row's first line", shown == [True, True, True], shown)
    set_size(browser, 1366, 768)


def flow(program, db_path, base, start_browser, check):
    sim, endpoint = start_simulator(sys.argv[2])
    try:
        create_first_admin(base)
        seed(db_path, endpoint)
        browser = start_browser()
        set_size(browser, 1366, 768)
        open_view_as(browser, base, USERNAME, "people/list")
        card_steps(browser, check)
        batch_steps(browser, db_path, check)
        delete_steps(browser, db_path, check)
        phone_steps(browser, check)
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    sys.exit(run_flow("orvi-people-manage-", flow))
