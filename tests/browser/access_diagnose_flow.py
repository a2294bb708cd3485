#!/usr/bin/env python3
"""Headless Chromium on the access log: "為什麼？" on a refusal that the log's own explanation
cannot pin down runs the read-only diagnosis, folds its lines and its conclusion one click away
and ends with the cause in words, what to do and the page that does it.

Usage: access_diagnose_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sqlite3  # noqa: E402

from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402

# The card machine has left service since the refusal, so the explanation names no cause.
DEVICE = "127.0.0.1:9@1"
CONCLUSION = "通行設定取自目前主機資料；所選時間用於時段與事件查找。結果只代表主機設定推論，卡機實際判斷與門鎖結果無法由本次唯讀診斷確認"


def seed(db_path, today):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,retired_at) "
                   "VALUES(?,?,1,'舊大門機','大門','2025-01-01 00:00:00')", (DEVICE, DEVICE.split("@")[0]))
        db.execute("INSERT INTO users(user_no,name,card_tag,employment_status) VALUES(3,'林美華',70003,'active')")
        db.execute("INSERT INTO time_zones(idx,name,days) VALUES(1,'白天','0,0,480,1080,480,1080,480,1080,480,1080,"
                   "480,1080,480,1080')")
        group = db.execute("SELECT id FROM access_groups WHERE builtin='all'").fetchone()[0]
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(3,1,1,?)", (group,))
        at = f"{today} 07:30:00"
        db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,"
                   "source_device,name_snapshot,device_name_snapshot,door_name_snapshot,port) "
                   "VALUES(?,?,1,6,'拒絕｜不在通行時段',3,70003,?,'林美華','舊大門機','大門',1)", (at, at, DEVICE))


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    today = datetime.date.today().isoformat()
    seed(db_path, today)
    browser = start_browser()
    open_view_as(browser, base, "admin", "log/list")
    browser.wait_for("!!document.querySelector('#log-body tr.refused')")
    browser.evaluate("[...document.querySelectorAll('#log-body tr.refused button')]"
                     ".find((b) => b.textContent === '為什麼？').click(); true")
    why = browser.wait_for(
        "(() => { const p = document.querySelector('#log-body tr.log-why');"
        " return p && !p.textContent.includes('唯讀檢查中') ? p.textContent : ''; })()")
    check("the panel repeats the card machine's words", "卡機回報：不在通行時段" in why, why)
    check("the diagnosis lines replace the cannot-check line",
          "無法檢查" not in why and "符合｜任職狀態：主機資料為在職" in why
          and "阻擋｜設備：所選設備不存在或已移除" in why, why)
    check("the refusal itself is found as the latest refused event",
          f"無法確認｜最近拒絕事件：{today} 07:30:00：拒絕｜不在通行時段（事件可能不是本次刷卡）" in why, why)
    checks = browser.evaluate("document.querySelector('#log-body tr.log-why details').textContent")
    check("the check lines and their conclusion fold under 逐項檢查", checks.startswith("逐項檢查") and checks.endswith(CONCLUSION),
          checks)
    check("after the folded lines each cause is said in words with what to do",
          why.split(CONCLUSION)[-1].startswith("林美華 的時段「白天 · 01」週")  # the weekday of today
          and "「大門」不在使用中的卡機清單裡。這台卡機已停用或移除時不必處理；若仍在使用，請到「卡機清單」重新加入。" in why, why)
    buttons = browser.evaluate("[...document.querySelectorAll('#log-body tr.log-why .log-why-actions button')].map((b) => b.textContent)")
    check("and the panel ends with a fix for each", buttons == ["修改時段「白天 · 01」", "卡機清單", "查看人員設定"], buttons)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-diagnose-", flow))
