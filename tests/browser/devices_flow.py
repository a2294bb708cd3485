#!/usr/bin/env python3
"""Headless Chromium on the card-machine page: the overview lists a configured card machine; a
new one added on the form appears with the door-group hint; a second add of the same endpoint and
station is refused; retiring asks first and marks the row; deleting the retired one names its
safety backup and removes the row.

Usage: devices_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account, set_value, click  # noqa: E402

USER = "installer"
NEW_KEY = "10.0.0.6:1621@2"


def seed(db_path):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "安裝", "devices")
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'access' FROM auth_groups "
                   "WHERE name='安裝'")
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,area) "
                   "VALUES('10.0.0.5:1621@1','10.0.0.5:1621',1,'大門','一樓')")


MSG = "document.getElementById('dev-msg').textContent"


def row_cells(browser, key):
    return browser.evaluate(f"(() => {{ const r = document.querySelector('#dev-body tr[data-key={json.dumps(key)}]');"
                            f" return r ? [...r.cells].map((c) => c.textContent) : null; }})()")


def wait_message(browser, start):
    browser.wait_for(f"{MSG}.startsWith({json.dumps(start)})")
    return browser.evaluate(MSG)


def fill_new_device(browser):
    click(browser, "dev-clear")
    for element_id, value in (("dev-host", "10.0.0.6"), ("dev-node", "2"), ("dev-name", "側門"), ("dev-area", "二樓")):
        set_value(browser, element_id, value, "input")
    browser.evaluate("document.getElementById('dev-form').requestSubmit(); true")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    seed(db_path)
    browser = start_browser()
    open_view_as(browser, base, USER, "devices/admin")
    browser.wait_for("document.querySelector('#dev-body tr[data-key]') !== null")
    cells = row_cells(browser, "10.0.0.5:1621@1")
    check("the overview lists the configured card machine",
          cells is not None and cells[0] == "大門" and cells[1] == "一樓" and cells[3] == "10.0.0.5:1621 #1", cells)

    fill_new_device(browser)
    text = wait_message(browser, "卡機設定已儲存。")
    check("an added card machine gets the door-group hint", text == "卡機設定已儲存。請到「門組」加入這台卡機，再同步通行權限。", text)
    browser.wait_for(f"document.querySelector('#dev-body tr[data-key={json.dumps(NEW_KEY)}]') !== null")
    cells = row_cells(browser, NEW_KEY)
    check("the new card machine is listed with its default port", cells is not None and cells[3] == "10.0.0.6:1621 #2", cells)

    browser.evaluate("document.getElementById('dev-msg').textContent = ''; true")
    fill_new_device(browser)
    text = wait_message(browser, "相同")
    check("the same endpoint and station is refused", text == "相同連線位置與站號已存在", text)

    browser.evaluate("window.confirmAsked = ''; window.confirm = (q) => { window.confirmAsked = q; return true; }; true")
    browser.evaluate(f"document.querySelector('#dev-body tr[data-key={json.dumps(NEW_KEY)}] button[data-act=retire]').click();"
                     " true")
    text = wait_message(browser, "設備已停用")
    check("retiring asks first", "側門" in browser.evaluate("window.confirmAsked"), browser.evaluate("window.confirmAsked"))
    browser.wait_for(f"(() => {{ const r = document.querySelector('#dev-body tr[data-key={json.dumps(NEW_KEY)}] .dev-state');"
                     " return r && r.textContent !== ''; })()")
    cells = row_cells(browser, NEW_KEY)
    check("a retired card machine is marked and offers deletion", cells is not None and "已停用" in cells[8]
          and "刪除" in cells[9], cells)

    browser.evaluate(f"document.querySelector('#dev-body tr[data-key={json.dumps(NEW_KEY)}] button[data-act=delete]').click();"
                     " true")
    text = wait_message(browser, "設備設定已移除")
    # The day's automatic backup may have taken a catalogue id first.
    with sqlite3.connect(db_path) as db:
        guard = db.execute("SELECT MAX(id) FROM migration_backups WHERE label='刪除設備前安全還原點'").fetchone()[0]
    check("the deletion names its safety backup", text.startswith(f"設備設定已移除，刪除前安全還原點編號 {guard}。"), text)
    browser.wait_for(f"document.querySelector('#dev-body tr[data-key={json.dumps(NEW_KEY)}]') === null")
    check("the deleted card machine leaves the list", row_cells(browser, "10.0.0.5:1621@1") is not None)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-devices-", flow))
