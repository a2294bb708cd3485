#!/usr/bin/env python3
"""Headless Chromium on the door-group page: a door is ticked for a group, the save asks whether to
write the group's people, and the job that writes them to the simulator is shown to the end on the
sync page; a rename alone asks nothing, and deleting the group moves its member to the built-in
group and offers to write them.

Usage: door_groups_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, start_simulator  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402


def seed(db_path, endpoint):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES(?,?,1,'大門機','大門','一樓','in')", (endpoint + "@1", endpoint))
        db.execute("INSERT INTO access_groups(name) VALUES('行政')")
        group = db.execute("SELECT id FROM access_groups WHERE name='行政'").fetchone()[0]
        db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(7,'陳大文',70001,'1:04465')")
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(7,1,0,?)", (group,))
        return group


def text_of(element_id):
    return f"document.getElementById({json.dumps(element_id)}).textContent"


def flow(program, db_path, base, start_browser, check):
    sim, endpoint = start_simulator(sys.argv[2])
    try:
        create_first_admin(base)
        group = seed(db_path, endpoint)
        browser = start_browser()
        open_view_as(browser, base, "admin", "access/groups")
        browser.evaluate(f"openView('access/groups', new URLSearchParams({{ id: '{group}' }})); true")
        caption = browser.wait_for(f"{text_of('dg-caption')}.includes('行政') && {text_of('dg-caption')}")
        check("the group named in the address is edited", caption == "目前編輯：行政", caption)
        listed = browser.wait_for("document.querySelectorAll('#dg-list button').length > 1"
                                  " && document.getElementById('dg-list').textContent")
        # A pictograph needs an emoji font, which an office computer may lack: it would show as □.
        check("the group list draws no pictographs", not any(ord(c) >= 0x2600 and not 0x3000 <= ord(c) <= 0xFFEF
                                                             for c in listed), listed)
        tile = browser.wait_for("(() => { const t = document.querySelector('#dg-doors [data-door]');"
                                " return t ? t.textContent + '|' + t.getAttribute('aria-pressed') : ''; })()")
        check("the card machine's door is offered unticked and marked as open to no group",
              tile.startswith("大門") and "尚未加入任何門組" in tile and tile.endswith("|false"), tile)

        browser.evaluate("document.querySelector('#dg-doors [data-door]').click(); true")
        state = browser.evaluate(text_of("dg-state"))
        check("ticking the door leaves unsaved work", state == "未儲存變更"
              and browser.evaluate("document.querySelector('#dg-doors [data-door]').getAttribute('aria-pressed')") == "true",
              state)
        browser.evaluate("document.getElementById('dg-save').click(); true")
        question = browser.wait_for("document.getElementById('dg-sync-dialog').open && "
                                    f"{text_of('dg-sync-text')}")
        check("the save asks whether to write the group's people",
              question == "同步這 1 位到卡機？門組「行政」的門有變更，寫入後會讀回核對。", question)
        with sqlite3.connect(db_path) as db:
            bits = db.execute("SELECT door_bits FROM access_group_devices WHERE group_id=?", (group,)).fetchall()
        check("the group now opens every door of the card machine", bits == [(65535,)], bits)

        browser.evaluate("document.getElementById('dg-sync-go').click(); true")
        job = browser.wait_for("(async () => { const a = await (await apiFetch('/api/jobs')).json();"
                               " return (a.jobs || []).length ? a.jobs[0].id : 0; })()", timeout=30)
        check("writing the people creates an apply job", bool(job), job)
        browser.evaluate(f"openView('access/sync', new URLSearchParams({{ job: '{job}' }})); true")
        detail = browser.wait_for("(() => { const d = document.getElementById('sync-detail');"
                                  " const r = document.querySelector('#sync-jobs-body tr[data-job]');"
                                  " return !d.hidden && r && r.textContent.includes('1/1 完成')"
                                  " ? document.getElementById('sync-detail-title').textContent + '|' + r.textContent : ''; })()",
                                  timeout=60)
        check("the sync page shows the job to the end", detail.startswith(f"#{job}") and "1/1 完成" in detail, detail)
        with sqlite3.connect(db_path) as db:
            verified = db.execute("SELECT state FROM apply_items WHERE job_id=?", (job,)).fetchall()
        check("the person was written and read back", verified == [("verified",)], verified)

        # Renaming without touching the doors stores without asking about the card machines.
        browser.evaluate(f"openView('access/groups', new URLSearchParams({{ id: '{group}' }})); true")
        browser.wait_for(f"{text_of('dg-caption')} === '目前編輯：行政'")
        browser.evaluate("(() => { const n = document.getElementById('dg-name'); n.value = '行政部';"
                         " n.dispatchEvent(new Event('input', { bubbles: true })); return true; })()")
        browser.evaluate("document.getElementById('dg-save').click(); true")
        state = browser.wait_for(f"{text_of('dg-caption')} === '目前編輯：行政部' && {text_of('dg-state')} === '已儲存於電腦'"
                                 f" && {text_of('dg-state')}")
        check("a rename alone is stored without the sync question",
              state == "已儲存於電腦" and not browser.evaluate("document.getElementById('dg-sync-dialog').open"), state)

        # Deleting a group with a member says where the member goes and offers to write them.
        browser.evaluate("window.QUESTION = ''; window.confirm = (q) => { QUESTION = q; return true; };"
                         " document.getElementById('dg-delete').click(); true")
        asked = browser.wait_for("document.getElementById('dg-sync-dialog').open && "
                                 f"{text_of('dg-sync-text')}")
        question = browser.evaluate("QUESTION")
        check("the delete question names the member's new group",
              question == "刪除門組「行政部」？\n這 1 位會改成「全部門（ALL）」，可以進所有的門。\n刪除後無法復原。", question)
        check("after the delete the page offers to write the moved member",
              asked == "同步這 1 位到卡機？他們已改成「全部門（ALL）」，寫入後會讀回核對。", asked)
        with sqlite3.connect(db_path) as db:
            left = db.execute("SELECT COUNT(*) FROM access_groups WHERE id=?", (group,)).fetchone()[0]
            moved = db.execute("SELECT g.builtin FROM user_access a JOIN access_groups g ON g.id=a.group_id"
                               " WHERE a.user_no=7").fetchall()
        check("the group is gone and its member is in the built-in group", left == 0 and moved == [("all",)], (left, moved))
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-groups-", flow))
