#!/usr/bin/env python3
"""Headless Chromium on the members page after a pass was revoked automatically while its card
machine could not be reached: the row says the machine has not taken the revocation yet, and the
page says what that means and what happens next.

Usage: member_revoke_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, start_simulator  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

LIST_LOADED = "Number(document.getElementById('members-table').dataset.loaded || 0)"
ROW = "document.querySelector('#members-body tr[data-user=\"7\"]')"


def seed(db_path, endpoint):
    """A card machine, a door group on it, and a member with a card who may pass."""
    key = endpoint + "@1"
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT OR REPLACE INTO app_settings(key,value) VALUES('module_members','on')")
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,apply_target) "
                   "VALUES(?,?,1,'健身房門','大門',1)", (key, endpoint))
        db.execute("INSERT INTO access_groups(name) VALUES('會員')")
        group = db.execute("SELECT id FROM access_groups WHERE name='會員'").fetchone()[0]
        db.execute("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?,?,1)", (group, key))
        db.execute("INSERT INTO users(user_no,name,card_tag,card_display,person_kind) "
                   "VALUES(7,'林會員',70007,'1:04471','member')")
        db.execute("INSERT INTO person_identity(user_no) VALUES(7)")
        db.execute("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(7,1,0,?)", (group,))
        db.execute("INSERT INTO member_profiles(user_no,plan_name,valid_until) VALUES(7,'計時',"
                   "datetime('now','localtime','+1 hour'))")


def flow(program, db_path, base, start_browser, check):
    sim, endpoint = start_simulator(sys.argv[2])
    try:
        create_first_admin(base)
        seed(db_path, endpoint)
        browser = start_browser()
        open_view_as(browser, base, USERNAME, "members/list")
        job = browser.evaluate("postForm('/api/apply/person', {users: '7'}).then((a) => a.job)")
        browser.wait_for(f"apiFetch('/api/apply/run?job={job}').then((r) => r.json()).then((a) =>"
                         " a.devices.length === 1 && a.devices[0].verified === 1)", timeout=90)
    finally:
        # The card machine goes off the line, holding the pass it was given.
        sim.terminate()
        sim.wait()
    # The pass ends and is revoked as the housekeeping revokes it.
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE user_access SET mode=0 WHERE user_no=7")
        db.execute("UPDATE member_profiles SET valid_until=datetime('now','localtime','-1 minute'),"
                   "auto_revoked_at=datetime('now','localtime') WHERE user_no=7")

    before = browser.evaluate(LIST_LOADED)
    browser.evaluate("document.getElementById('members-refresh').click(); true")
    browser.wait_for(f"{LIST_LOADED} > {before} && !!{ROW}")
    status = browser.evaluate(f"{ROW}.cells[5].textContent")
    check("the revoked pass says its card machine has not taken the revocation yet",
          status == "已停用卡機尚未停用", status)
    note = browser.evaluate("(() => { const n = document.getElementById('members-not-taken');"
                            " return n.hidden ? '' : n.textContent; })()")
    check("the page says the card still opens that machine's door until it does, and what happens next",
          note.startswith("1 位會員的通行證今天已到時間停用，但還有卡機沒有收到停用") and "仍能開門" in note
          and "「同步卡機」" in note, note)
    shoot(browser, "members-revoke-not-taken", check, "members-not-taken")


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-member-revoke-", flow))
