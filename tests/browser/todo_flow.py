#!/usr/bin/env python3
"""Headless Chromium on the home page's to-do bar: the counts and kind labels, the state filters
with their fall-back, showing every item, a snooze with its reason and taking it back, deleting a
warning after its question, retiring an offline card machine, resuming held collection, opening
"#overview/todo" with every item shown, and the note of a source that could not be read.

Usage: todo_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402

OFFLINE = "127.0.0.1:9@1"
HELD = "127.0.0.1:7@1"
LAST = "(typeof HOME !== 'undefined' && HOME.last ? HOME.last : null)"


def seed(db_path):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO app_settings(key,value) VALUES('switchover_done_at','2026-01-01 00:00:00')")
        # A second backup location, so that no waiting item of the backups joins the list.
        db.execute("INSERT OR REPLACE INTO app_settings(key,value) VALUES('scheduled_backup_secondary_dir',?)",
                   (os.path.dirname(db_path),))
        db.execute("INSERT INTO legacy_unbound_controllers(area,node,name) VALUES(0,3,'舊控制器')")
        db.execute("INSERT INTO users(user_no,name) VALUES(10,'缺密碼')")
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(10,3,0,1)")
        for i, pin in enumerate((1111, 1111, 2222, 2222, 3333, 3333)):
            db.execute("INSERT INTO users(user_no,name,pin) VALUES(?,?,?)", (21 + i, f"同密碼{i}", pin))
        db.execute("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?,'127.0.0.1:9',1,'舊門機')",
                   (OFFLINE,))
        db.execute("INSERT INTO event_transport_health(source_device,state,failures,checked_at) "
                   "VALUES(?,'transport_error',3,?)", (OFFLINE, now))
        db.execute("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?,'127.0.0.1:7',1,'側門機')",
                   (HELD,))
        db.execute("INSERT INTO queue_holds(device,reason) VALUES(?,'head_changed')", (HELD,))


def query(db_path, sql, args=()):
    with sqlite3.connect(db_path) as db:
        return db.execute(sql, args).fetchall()


def item_button(key, selector):
    return (f"document.querySelector('#home-todos [data-todo-key=\"' + {json.dumps(key)} + '\"] {selector}')")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    b = start_browser()
    open_view_as(b, base, USERNAME, "log/list")
    b.wait_for("!document.getElementById('home-todos').hidden && " + LAST + " !== null", timeout=30)

    counts = b.evaluate(f"(() => {{ const a = {LAST}; return [a.todos.length, a.ingestion.queue_model.holds.length,"
                        " document.querySelector('#home-todos h3').textContent,"
                        " document.querySelector('#home-todos p.muted').textContent]; })()")
    todos, holds, title, summary = counts
    check("the bar counts the items and the holds", title == f"待處理 {todos + holds} 件", counts)
    check("the summary names each kind and the holds",
          all(label in summary for label in ("卡機", "人員同步", "事件收取", "收取暫停 1")), summary)

    b.evaluate("document.querySelector('[data-todo-state=\"waiting\"]').click(); true")
    pressed = b.evaluate("document.querySelector('[data-todo-state=\"action\"]').getAttribute('aria-pressed')")
    check("a filter without items falls back to the first state that has some", pressed == "true", pressed)

    actions = b.evaluate(f"{LAST}.todos.filter((t) => t.state === 'action').length")
    toggle = b.evaluate("document.querySelector('[data-todo-all]') ? document.querySelector('[data-todo-all]').textContent : ''")
    check("more than five items offer to show all", actions > 5 and toggle == f"顯示全部（共 {actions} 筆）", toggle)
    b.evaluate("document.querySelector('[data-todo-all]').click(); true")
    shown = b.evaluate("document.querySelectorAll('#home-todos li.home-todo').length")
    check("showing all lists every item of the state", shown == actions, shown)

    b.evaluate("window.prompt = () => '等廠商回覆'; window.confirmAsked = '';"
               " window.confirm = (q) => { window.confirmAsked = q; return true; }; true")
    b.evaluate(f"(() => {{ const s = {item_button('switch_pending', 'select')}; s.value = '7';"
               " s.dispatchEvent(new Event('change', { bubbles: true })); return true; })()")
    b.wait_for(f"{LAST}.snoozed.length === 1", timeout=20)
    check("a snooze keeps its reason", query(db_path, "SELECT reason FROM todo_snoozes") == [("等廠商回覆",)])
    line = b.evaluate("document.querySelector('.home-snoozed span').textContent")
    check("the snoozed line counts it", line == "已暫緩 1", line)
    b.evaluate("document.querySelector('[data-todo-snoozed]').click(); true")
    b.evaluate("document.querySelector('[data-todo-unsnooze]').click(); true")
    b.wait_for(f"{LAST}.snoozed.length === 0 && {LAST}.todos.some((t) => t.key === 'switch_pending')", timeout=20)
    check("恢復提醒 takes the snooze back", query(db_path, "SELECT COUNT(*) FROM todo_snoozes") == [(0,)])

    b.evaluate(f"{item_button('people_cleanup:pin_missing', '[data-todo-dismiss]')}.click(); true")
    b.wait_for(f"!{LAST}.todos.some((t) => t.key === 'people_cleanup:pin_missing')", timeout=20)
    asked = b.evaluate("window.confirmAsked")
    check("dismissing asks first", asked == "刪除這項首頁警告？工作紀錄保留，狀況改變時會重新提醒。", asked)
    check("the dismissal is stored", query(db_path, "SELECT todo_key FROM todo_dismissals") ==
          [("people_cleanup:pin_missing",)])

    b.evaluate(f"{item_button('device_offline:' + OFFLINE, '[data-todo-retire]')}.click(); true")
    b.wait_for(f"!{LAST}.todos.some((t) => t.key === 'device_offline:{OFFLINE}')", timeout=20)
    retired = query(db_path, "SELECT retired_at IS NOT NULL FROM configured_devices WHERE device_key=?", (OFFLINE,))
    check("這台已拆除？停用 retires the offline card machine", retired == [(1,)], retired)

    b.evaluate("document.querySelector('[data-hold-resume]').click(); true")
    b.wait_for(f"{LAST}.ingestion.queue_model.holds.length === 0", timeout=20)
    check("確認後恢復收取 resumes the held collection", query(db_path, "SELECT COUNT(*) FROM queue_holds") == [(0,)])

    other = start_browser()
    open_view_as(other, base, USERNAME, "log/list")
    other.navigate(base + "/#overview/todo")
    other.wait_for(f"{LAST} !== null && HOME.all === true && document.querySelectorAll('#home-todos li.home-todo').length"
                   f" === {LAST}.todos.filter((t) => t.state === HOME.state).length", timeout=20)
    check("#overview/todo opens the bar with every item shown",
          other.evaluate("!document.querySelector('[data-todo-all]') ||"
                         " document.querySelector('[data-todo-all]').textContent === '收合'"))

    # A source whose table reads with an error: the note, and the items of the other sources.
    with sqlite3.connect(db_path) as db:
        db.execute("DROP TABLE pending_clear")
        db.execute("CREATE VIEW pending_clear AS SELECT json_extract('not json', '$') AS device_key, 1 AS user_no,"
                   " 'pending' AS state")
    b.evaluate("refreshOverview(); true")
    note = b.wait_for("(() => { const n = document.querySelector('#home-todos .feedback.fail');"
                      " return n ? n.textContent : ''; })()", timeout=20)
    check("a failed source shows its note", note.startswith("部分來源暫時無法更新：待移除人員：") and
          note.endswith("。已顯示成功讀取的資料，不代表沒有待辦。"), note)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-todo-", flow))
