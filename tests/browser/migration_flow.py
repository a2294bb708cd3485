#!/usr/bin/env python3
"""Headless Chromium on the migration page, on the takeover tests' older installation (people,
zones, holidays, a door group, events and punches; one person above the site's capacity).

First site: an administrator of people and access who also holds the system permission previews
the folders, saves the suggested capacity, previews again, makes a backup, applies with the
preview's fingerprint, reads both backup numbers and confirms collection; the same people file
picked in the browser then previews the same people as the folder.
Second site: an administrator of people and access alone previews the folders, then the same
zone, holiday and event files and a punch table picked in the browser, applies, and sees the
capacity, backup and collection steps as text, with no button the server would refuse; a people
table picked in the people card is previewed and imported.

Usage: migration_flow.py <path of orvi-access> <path of orvi-legacy-install>.
Exits 77 (skipped) when Chromium is not installed.
"""
import base64
import json
import os
import re
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screens import shoot  # noqa: E402
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account  # noqa: E402

VIEW = "system/switch"
LOADED = "Number(document.getElementById('view-system-switch').dataset.loaded || 0)"
MSG = "document.getElementById('mg-msg').textContent"
FIRST_LINE = "(() => { const t = document.querySelector('#mg-result .mg-counts li'); return t ? t.textContent : ''; })()"
FAR_POSITION = "1200"
MANAGER = "mover"
PORTER = "porter"


def write_installation(work):
    subprocess.run([sys.argv[2], work, FAR_POSITION], check=True)
    os.environ["ORVI_ACCESS_USER_REGISTRY_FILE"] = os.path.join(work, "user_registry.json")


def seed(db_path, username, permissions):
    """The account, a person holding the card 65538 of position 1, and a site of 1,023 positions."""
    with sqlite3.connect(db_path) as db:
        add_account(db, username, "移轉", permissions[0])
        for permission in permissions[1:]:
            db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,? FROM auth_groups "
                       "WHERE name='移轉'", (permission,))
        db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(50,'張五十',65538,'65538')")
        db.execute("INSERT INTO person_identity(user_no) VALUES(50)")
        db.execute("INSERT INTO app_settings(key,value) VALUES('user_capacity','1023') "
                   "ON CONFLICT(key) DO UPDATE SET value=excluded.value")


def set_value(browser, element_id, value):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).value = {json.dumps(value)}; true")


def click(browser, element_id):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).click(); true")


def shown(browser, element_id):
    return browser.evaluate(f"(() => {{ const e = document.getElementById({json.dumps(element_id)});"
                            " return !!e && !e.hidden; })()")


def preview(browser):
    """Previews and answers the people line, or the refusal."""
    browser.evaluate("document.querySelector('#mg-result').innerHTML = ''; true")
    click(browser, "mg-preview")
    browser.wait_for(f"!!{FIRST_LINE} || !!document.querySelector('#mg-result .state-error')")
    return browser.evaluate(FIRST_LINE) or browser.evaluate("document.getElementById('mg-result').textContent")


def pick(browser, input_id, path, name):
    """Puts the file at path into the file field as if picked by hand, under the given name."""
    with open(path, "rb") as f:
        b64 = base64.b64encode(f.read()).decode()
    browser.evaluate(
        "(() => {"
        f" const bytes = Uint8Array.from(atob({json.dumps(b64)}), (c) => c.charCodeAt(0));"
        f" const t = new DataTransfer(); t.items.add(new File([bytes], {json.dumps(name)}));"
        f" const input = document.getElementById({json.dumps(input_id)}); input.files = t.files;"
        " input.dispatchEvent(new Event('change')); return true; })()")


def open_page(browser, base, username, work):
    open_view_as(browser, base, username, VIEW)
    browser.wait_for(f"{LOADED} > 0")
    set_value(browser, "mg-client-dir", os.path.join(work, "701Client"))
    set_value(browser, "mg-server-dir", os.path.join(work, "701Server"))


def apply(browser):
    browser.wait_for("!document.getElementById('mg-apply').disabled")
    browser.evaluate("window.confirm = () => true; true")
    click(browser, "mg-apply")
    return browser.wait_for("document.getElementById('mg-collection').hidden === false && " + MSG)


def stored(db_path):
    with sqlite3.connect(db_path) as db:
        one = lambda sql: db.execute(sql).fetchone()[0]  # noqa: E731
        return {
            "people": one("SELECT group_concat(user_no) FROM (SELECT user_no FROM users ORDER BY user_no)"),
            "events": one("SELECT COUNT(*) FROM access_events"),
            "punches": one("SELECT group_concat(source || ' ' || n) FROM (SELECT source, COUNT(*) n FROM punches "
                           "GROUP BY source ORDER BY source)"),
            "zones": one("SELECT group_concat(name, ',') FROM (SELECT name FROM time_zones ORDER BY idx)"),
            "machines": one("SELECT group_concat(device_key || ' ' || (retired_at IS NOT NULL), ',') FROM "
                            "(SELECT * FROM configured_devices ORDER BY device_key)"),
            "backups": [r[0] for r in db.execute("SELECT id FROM migration_backups "
                                                  "WHERE kind IN ('import_before','import_after') ORDER BY id")],
        }


HELD_TEXT = ("事件收取已暫停（匯入舊系統資料時暫停），重新啟動後仍會暫停；卡機會先保存通行紀錄。確認 701Server 沒有在執行後，"
             "到「701 資料移轉」頁按「已停止 701Server，恢復事件收取」。")


def paused_words(browser, check):
    """While the import holds collection, the collection status and the home say so and how to
    lift it; the page comes back to the switch page afterwards."""
    status = browser.evaluate("fetch('/api/ingestion').then((r) => r.json())")
    held = [w for w in status.get("warnings", []) if w.get("kind") == "collection_held_legacy"]
    check("the collection status warns that collection is paused, and how to resume it",
          status.get("ok") is True and [w.get("detail") for w in held] == [HELD_TEXT], status.get("warnings"))
    browser.evaluate("go('log/list'); true")
    home = browser.wait_for("(() => { const t = document.querySelector('#home-todos [data-todo-key=\"collection_held\"]');"
                            " return t ? [document.getElementById('home-status').textContent, t.textContent] : null; })()",
                            timeout=30)
    check("the home says collection is paused and its to-do how to resume it",
          "事件收取已暫停" in home[0] and "事件收取正常" not in home[0] and HELD_TEXT in home[1], home)
    shoot(browser, "home-collection-held", check, "home-todos")
    browser.evaluate(f"go('{VIEW}'); true")
    browser.wait_for(f"document.body.dataset.currentView === '{VIEW}' && !document.getElementById('mg-collection').hidden")


def first_site(program, db_path, base, start_browser, check):
    work = os.path.dirname(db_path)
    create_first_admin(base)
    seed(db_path, MANAGER, ["people", "access", "system"])
    browser = start_browser()
    open_page(browser, base, MANAGER, work)
    check("the backup and confirmation are buttons for the system permission",
          shown(browser, "mg-backup") and not shown(browser, "mg-backup-note"))

    # A folder that holds nothing of the older software previews as nothing, and is not offered.
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    set_value(browser, "mg-client-dir", empty)
    set_value(browser, "mg-server-dir", empty)
    preview(browser)
    said = browser.evaluate("[document.getElementById('mg-apply').disabled,"
                            " document.getElementById('mg-result').textContent]")
    check("a preview with nothing to import says so and offers no import",
          said[0] is True and "這份預覽沒有可匯入的資料" in said[1], said)
    # The folder holds no Default.usr: why, in words, the system's own English after it in small print.
    usr = browser.evaluate("[...document.querySelectorAll('#mg-result li')].filter((l) => l.textContent.includes('Default.usr'))"
                           ".map((l) => [[...l.childNodes].filter((n) => !(n.classList && n.classList.contains('system-text')))"
                           ".map((n) => n.textContent).join(''), (l.querySelector('small.system-text') || {}).textContent || ''])")
    check("the missing people file is said in words, the system's text in small print",
          len(usr) == 1 and usr[0][0].endswith("Default.usr：找不到檔案或資料夾 ；人員略過")
          and usr[0][1] == "No such file or directory", usr)
    shoot(browser, "migration-nothing", check, "mg-result")
    set_value(browser, "mg-client-dir", os.path.join(work, "701Client"))
    set_value(browser, "mg-server-dir", os.path.join(work, "701Server"))

    set_value(browser, "mg-date-from", "2024-02-01")
    set_value(browser, "mg-date-to", "2024-01-31")
    refused = preview(browser)
    check("a reversed date range is refused on the page", "開始日期不能晚於結束日期" in refused, refused)
    set_value(browser, "mg-date-from", "")
    set_value(browser, "mg-date-to", "")

    # Position 1200 is above the 1,023 positions: left out, and a larger capacity offered.
    people = preview(browser)
    check("the folder preview leaves out the person above the capacity", people.startswith("人員：共 4，新增 4"), people)
    result = browser.evaluate("document.getElementById('mg-result').textContent")
    check("the preview lists the events, zones and the unbound card machine last",
          "歷史事件：共 4，新增 4" in result and "時段 2 個" in result
          and re.search(r"#5：新增（停用，不送資料）.*#6：新增.*#7：找不到連線", result) is not None, result)
    browser.wait_for("!!document.getElementById('mg-capacity-save')")
    offer = browser.evaluate("document.getElementById('mg-capacity').textContent")
    check("the capacity offer suggests 5000", "超過目前容量 1023" in offer and "5000" in offer, offer)
    click(browser, "mg-capacity-save")
    people = browser.wait_for(f"(() => {{ const t = {FIRST_LINE}; return t.startsWith('人員：共 5') ? t : ''; }})()")
    check("after the capacity is saved the preview takes all five", people.startswith("人員：共 5，新增 5"), people)
    check("the offer is gone", not shown(browser, "mg-capacity"))

    click(browser, "mg-backup")
    made = browser.wait_for(f"!document.getElementById('mg-backup').disabled && /#\\d+/.test({MSG}) && {MSG}")
    check("the backup before the import is made", "#" in made, made)

    done = apply(browser)
    check("the apply reports the paused collection", "事件收取已暫停" in done, done)
    after = stored(db_path)
    ids = after["backups"]
    check("both import backups were made", len(ids) == 2, after)
    check("the message names both backups", all(re.search(rf"#{i}\b", done) for i in ids), done)
    check("people, events, punches and zones are stored",
          after["people"] == "1,2,3,12,50,1200" and after["events"] == 4
          and after["punches"] == "701Server.dut 2,701Server.msg 3" and after["zones"] == "701 時段 01,701 時段 02",
          after)
    check("the new card machines are retired",
          after["machines"] == "192.168.1.50:1621@5 1,192.168.1.50:1621@6 1", after)

    paused_words(browser, check)
    click(browser, "mg-confirm")
    confirmed = browser.wait_for("document.getElementById('mg-collection').hidden === true && " + MSG)
    check("the confirmation resumes collection", bool(confirmed), browser.evaluate(MSG))

    # The same question with the people file picked in the browser instead of read from the folder.
    folder = preview(browser)
    folder_result = browser.evaluate("document.getElementById('mg-result').textContent")
    folder_print = browser.evaluate("MG.fingerprint")
    pick(browser, "mg-users-file", os.path.join(work, "701Client", "Default.usr"), "DEFAULT.USR")
    picked = preview(browser)
    picked_result = browser.evaluate("document.getElementById('mg-result').textContent")
    check("the picked file, not the folder's, was previewed", browser.evaluate("MG.fingerprint") not in ("", folder_print))
    check("the picked file previews the same people as the folder, now present",
          picked == folder and "新增 0" in picked and picked_result == folder_result, (folder_result, picked_result))


def second_site(program, db_path, base, start_browser, check):
    work = os.path.dirname(db_path)
    create_first_admin(base)
    seed(db_path, PORTER, ["people", "access"])
    browser = start_browser()
    open_page(browser, base, PORTER, work)
    check("the migration page is in the navigation",
          browser.evaluate(f"!!document.querySelector('a[href=\"#{VIEW}\"]')"))
    note = browser.evaluate("document.getElementById('mg-backup-note').textContent")
    check("the backup is a note, not a button", not shown(browser, "mg-backup") and "系統權限" in note, note)

    people = preview(browser)
    check("the folder preview leaves out the person above the capacity", people.startswith("人員：共 4，新增 4"), people)
    folder_result = browser.evaluate("document.getElementById('mg-result').textContent")

    # The binary files picked in the browser travel as hexadecimal text and read as the folder's
    # did; the folder no longer holds them, so only the picked copies can give the same preview.
    picked = os.path.join(work, "picked")
    os.makedirs(picked)
    for input_id, folder, name in (("mg-zones-file", "701Client", "Default.zon"),
                                   ("mg-holidays-file", "701Client", "Default.hol"),
                                   ("mg-special-file", "701Client", "SpecialHoliday.hol"),
                                   ("mg-messages-file", "701Server", "20240105.msg")):
        os.rename(os.path.join(work, folder, name), os.path.join(picked, name))
        pick(browser, input_id, os.path.join(picked, name), name)
        if name == "SpecialHoliday.hol":
            preview(browser)
            picked_result = browser.evaluate("document.getElementById('mg-result').textContent")
            check("the picked zone and holiday files preview as the folder's", picked_result == folder_result,
                  (folder_result, picked_result))
    # Picked events and punches leave the card machines out, as they need not match the folder's;
    # the punch at 08:03 is covered by a function-11 event of the picked history.
    with open(os.path.join(picked, "punches.csv"), "w", encoding="utf-8") as f:
        f.write("date,user_no,time\r\n2024-01-05,12,08:03\r\n2024-01-06,2,09:00\r\n")
    pick(browser, "mg-punches-file", os.path.join(picked, "punches.csv"), "punches.csv")
    preview(browser)
    lines = browser.evaluate("[...document.querySelectorAll('#mg-result .mg-counts li')].map((l) => l.textContent)")
    titles = browser.evaluate("[...document.querySelectorAll('#mg-result h4')].map((h) => h.textContent)")
    check("the picked events and punches preview, with no card machine",
          lines[1] == "打卡：共 2，新增 1，已存在 1，未知人員 0" and lines[2] == "歷史事件：共 4，新增 4，已存在 0"
          and "卡機" not in titles, (lines, titles))
    browser.wait_for("!document.getElementById('mg-capacity').hidden")
    offer = browser.evaluate("document.getElementById('mg-capacity').textContent")
    check("the capacity offer is text with its note",
          browser.evaluate("!document.getElementById('mg-capacity-save')") and "系統權限" in offer, offer)

    done = apply(browser)
    after = stored(db_path)
    check("the apply goes through without the system permission",
          "事件收取已暫停" in done and len(after["backups"]) == 2 and after["people"] == "1,2,3,12,50", (done, after))
    check("the picked files were imported, without card machines",
          after["events"] == 4 and after["zones"] == "701 時段 01,701 時段 02" and after["machines"] is None
          and after["punches"] == "701Server.dut 1,701Server.msg 3", after)
    note = browser.evaluate("document.getElementById('mg-confirm-note').textContent")
    check("the confirmation is a note, not a button", not shown(browser, "mg-confirm") and "系統權限" in note, note)

    # The people card: a table picked alone goes through the people import.
    with open(os.path.join(picked, "people.csv"), "w", encoding="utf-8") as f:
        f.write("user_no,name\r\n30,新同事\r\n")
    pick(browser, "mg-people-file", os.path.join(picked, "people.csv"), "people.csv")
    browser.wait_for("document.getElementById('mg-people-msg').textContent === '' && MGP.csv !== ''")
    click(browser, "mg-people-preview")
    summary = browser.wait_for("!document.getElementById('mg-people-apply').disabled && "
                               "document.getElementById('mg-people-summary').textContent")
    check("the people card previews the picked table", summary.startswith("共 1 列：新增 1"), summary)
    click(browser, "mg-people-apply")
    said = browser.wait_for("document.getElementById('mg-people-msg').textContent")
    with sqlite3.connect(db_path) as db:
        name = db.execute("SELECT name FROM users WHERE user_no=30").fetchone()
    check("the people card imports the person", name == ("新同事",), (name, said))


if __name__ == "__main__":
    # The takeover happens on a system met for the first time: each site starts on no file.
    first = run_flow("orvi-browser-migration-", first_site, write_installation, empty_database=True)
    sys.exit(first if first == 77 else max(
        first, run_flow("orvi-browser-migration-", second_site, write_installation, empty_database=True)))
