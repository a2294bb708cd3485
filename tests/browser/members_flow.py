#!/usr/bin/env python3
"""The members page: a pass issued with its QR code, the search by "#number", a filter, an
extension, a share link shown once and opening the member's page, a reissue showing the new QR,
a revocation and the recycling of the revoked member, a batch previewed and applied, the
settings saved and refused, and an account with the people permission reading the settings
without being able to change them."""
import json
import os
import re
import socket
import sqlite3
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import free_port, run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from roster_flow import add_account, click, set_value  # noqa: E402

CLERK = "clerk"
LIST_LOADED = "Number(document.getElementById('members-table').dataset.loaded || 0)"
SETTINGS_LOADED = "document.getElementById('members-settings').dataset.loaded === '1'"
ROWS = "[...document.querySelectorAll('#members-body tr[data-user]')]"
NAMES = f"{ROWS}.map((r) => r.cells[1].textContent)"


def text_of(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def reload_list(browser, action):
    """Runs `action` (script) and waits for the list reading that follows it."""
    before = browser.evaluate(LIST_LOADED)
    browser.evaluate(action + "; true")
    browser.wait_for(f"{LIST_LOADED} > {before}")


def answer_in(browser, element_id, action):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent = ''; true")
    browser.evaluate(action + "; true")
    return browser.wait_for(f"document.getElementById({json.dumps(element_id)}).textContent")


def row_action(user_no, act):
    return f"document.querySelector('#members-body tr[data-user=\"{user_no}\"] button[data-act=\"{act}\"]').click()"


def wait_listening(port, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2):
                return True
        except OSError:
            time.sleep(0.2)
    return False


def card_of(db_path, user_no):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT card_tag FROM users WHERE user_no=?", (user_no,)).fetchone()[0]


def member_row(db_path, name):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT u.user_no, a.mode, a.expire_y, a.expire_m, a.expire_d FROM users u "
                          "LEFT JOIN user_access a ON a.user_no=u.user_no WHERE u.name=?", (name,)).fetchone()


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT OR REPLACE INTO app_settings(key,value) VALUES('module_members','on')")
        add_account(db, CLERK, "櫃台", "people")
    browser = start_browser()
    browser.evaluate("window.confirm = () => true; true")
    open_view_as(browser, base, USERNAME, "members/list")
    browser.evaluate("window.confirm = () => true; true")
    browser.wait_for(f"{SETTINGS_LOADED} && {LIST_LOADED} > 0")
    check("the plan choice lists the active plans",
          browser.evaluate("document.getElementById('members-issue-plan').options.length") > 0)

    set_value(browser, "members-issue-name", "王小明", "input")
    set_value(browser, "members-issue-phone", "0912345678", "input")
    message = answer_in(browser, "members-issue-result", "document.getElementById('members-issue-go').click()")
    check("the issue answers who got the pass", message.startswith("已發給"), message)
    check("with no card machine ticked the answer says so", "尚未寫入卡機" in message, message)
    first_qr = browser.wait_for("document.querySelector('#members-qr svg') &&"
                                " document.querySelector('#members-qr').innerHTML")
    browser.wait_for(f"{NAMES}.includes('王小明')")
    issued = member_row(db_path, "王小明")
    check("the member is stored with an end date", issued is not None and issued[1] == 1 and issued[2] is not None,
          str(issued))
    user_no = issued[0]

    set_value(browser, "members-issue-name", "陳大文", "input")
    set_value(browser, "members-issue-phone", "", "input")
    answer_in(browser, "members-issue-result", "document.getElementById('members-issue-go').click()")
    browser.wait_for(f"{ROWS}.length === 2")

    reload_list(browser, f"document.getElementById('members-q').value = '#{user_no}';"
                         " document.getElementById('members-q').dispatchEvent(new Event('input'))")
    check("a search by #number finds that member alone", browser.evaluate(NAMES) == ["王小明"], str(browser.evaluate(NAMES)))
    reload_list(browser, "document.getElementById('members-q').value = '';"
                         " document.getElementById('members-q').dispatchEvent(new Event('input'))")

    reload_list(browser, "document.querySelector('#members-filters button[data-filter=\"expired\"]').click()")
    check("the expired filter lists none of the new passes", browser.evaluate(f"{ROWS}.length") == 0)
    check("the counters stay whole under a filter",
          "2" in browser.evaluate("document.querySelector('#members-filters button[data-filter=\"\"]').textContent"))
    reload_list(browser, "document.querySelector('#members-filters button[data-filter=\"\"]').click()")

    browser.evaluate(row_action(user_no, "extend") + "; true")
    browser.wait_for("!!document.getElementById('members-extend-until')")
    set_value(browser, "members-extend-until", "2030-05-06")
    # The extension reads the list again after its answer; the next step must start after that.
    before = browser.evaluate(LIST_LOADED)
    message = answer_in(browser, "members-extend-result", "document.getElementById('members-extend-go').click()")
    browser.wait_for(f"{LIST_LOADED} > {before}")
    extended = member_row(db_path, "王小明")
    check("the extension stores the new end date", extended[2:] == (30, 5, 6), f"{message} {extended}")

    # A link needs an address to share: LAN access on a free port, up before the share.
    port = free_port("0.0.0.0")
    saved = browser.evaluate(f"post('/api/lan/save', {{enabled: '1', port: '{port}'}}).then((a) => a.ok)")
    check("LAN access is switched on for sharing", saved is True and wait_listening(port), str(saved))
    url = browser.wait_for(
        "(() => { const u = document.getElementById('members-share-url');"
        " if (u) return u.value;"
        f" if (!window.__shareAsked) {{ window.__shareAsked = true; {row_action(user_no, 'share')}; }}"
        " return ''; })()", timeout=60)
    token = re.fullmatch(r"https://.+/q/([0-9a-f]{32})", url)
    check("the share shows the link on the LAN address", token is not None and f":{port}/" in url, url)
    with urllib.request.urlopen(f"{base}/q/{token.group(1) if token else 'x'}", timeout=20) as res:
        page = res.read().decode()
    check("the link opens the member's page with the masked name", "王＊明" in page, page[:200])
    reload_list(browser, "document.getElementById('members-action-close').click(); membersLoad()")
    check("the link is shown only once", url not in browser.evaluate("document.documentElement.innerHTML"))

    before = card_of(db_path, user_no)
    browser.evaluate(row_action(user_no, "reissue") + "; true")
    new_qr = browser.wait_for(f"(() => {{ const q = document.querySelector('#members-qr');"
                              f" return q && q.querySelector('svg') && q.innerHTML !== {json.dumps(first_qr)}"
                              " ? q.innerHTML : ''; })()")
    after = card_of(db_path, user_no)
    check("a reissue stores a new QR-only card", after != before and after >= (65000 << 16), f"{before} {after}")
    browser.evaluate(f"document.getElementById('members-qr').innerHTML = ''; {row_action(user_no, 'qr')}; true")
    shown = browser.wait_for("document.querySelector('#members-qr svg') && document.getElementById('members-qr').innerHTML")
    check("the QR after the reissue is the new card's", shown == new_qr and shown != first_qr)

    reload_list(browser, row_action(user_no, "revoke"))
    check("a revoked member reads as revoked", browser.evaluate(
        f"document.querySelector('#members-body tr[data-user=\"{user_no}\"]').cells[5].textContent") == "已停用")
    check("revoking writes mode 0", member_row(db_path, "王小明")[1] == 0)
    reload_list(browser, row_action(user_no, "recycle"))
    check("a revoked member is recycled at once", "王小明" not in browser.evaluate(NAMES), str(browser.evaluate(NAMES)))
    check("the recycled member is gone", member_row(db_path, "王小明") is None)

    set_value(browser, "members-batch-text", "姓名,電話,方案\n林美華,0922000111,月會員\n張志明,,月會員\n", "input")
    click(browser, "members-batch-preview")
    summary = browser.wait_for("document.getElementById('members-batch-summary') &&"
                               " document.getElementById('members-batch-summary').textContent")
    check("the preview counts the good rows", summary == "可發 2 筆，有問題 0 筆", summary)
    check("nothing is created by the preview", member_row(db_path, "林美華") is None)
    browser.wait_for("!document.getElementById('members-batch-apply').disabled")
    reload_list(browser, "document.getElementById('members-batch-apply').click()")
    summary = text_of(browser, "members-batch-summary")
    check("the apply reports two created", summary.startswith("已建立 2 位"), summary)
    check("the batch members are listed", {"林美華", "張志明"} <= set(browser.evaluate(NAMES)),
          str(browser.evaluate(NAMES)))

    set_value(browser, "members-set-recycle", "400", "input")
    message = answer_in(browser, "members-settings-status", "document.getElementById('members-settings-save').click()")
    check("an out-of-range recycle period is refused", message == "可回收天數要在 0～365 天", message)
    set_value(browser, "members-set-recycle", "10", "input")
    message = answer_in(browser, "members-settings-status", "document.getElementById('members-settings-save').click()")
    check("the settings are saved", message == "會員設定已儲存", message)
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT value FROM app_settings WHERE key='member_settings_v1'").fetchone()
    check("the stored settings hold the new period", stored is not None and json.loads(stored[0])["recycle_days"] == 10,
          str(stored))

    clerk = start_browser()
    open_view_as(clerk, base, CLERK, "members/list")
    clerk.wait_for(f"{SETTINGS_LOADED} && {LIST_LOADED} > 0")
    check("a people account cannot save the settings",
          clerk.evaluate("document.getElementById('members-settings-save').hidden") is True)
    check("a people account sees the settings locked",
          clerk.evaluate("document.getElementById('members-set-recycle').disabled") is True
          and clerk.evaluate("document.getElementById('members-set-recycle').value") == "10")
    check("a people account still lists the members", clerk.evaluate(f"{ROWS}.length") == 3)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-members-flow-", flow))
