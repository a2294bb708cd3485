#!/usr/bin/env python3
"""The online update page against a small stand-in cloud service that offers one signed release:
a fresh site shows the defaults, a window outside the day is refused and a good one kept, a check
brings the offered version and its notes, and in console mode the install is refused."""
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from stand_in_cloud import CloudHandler, start_stand_in_cloud  # noqa: E402
from screens import shoot  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DOMAIN_LINE = b"Orvi-Access-update-v1\n"
VIEW_LOADED = "Number(document.getElementById('view-system-updates').dataset.loaded || 0)"
OFFERED = "9.0.0"


def development_seed():
    with open(os.path.join(HERE, "..", "support", "development_key.h"), encoding="utf-8") as f:
        return bytes.fromhex(re.search(r'kDevelopmentSeedHex = "([0-9a-f]{64})"', f.read()).group(1))


def sign(message):
    """The development key's Ed25519 signature over message, by the openssl command."""
    der = bytes.fromhex("302e020100300506032b657004220420") + development_seed()
    with tempfile.TemporaryDirectory() as folder:
        key = os.path.join(folder, "key.der")
        data = os.path.join(folder, "message")
        with open(key, "wb") as f:
            f.write(der)
        with open(data, "wb") as f:
            f.write(message)
        out = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-keyform", "DER", "-rawin", "-in", data],
                             capture_output=True, check=True)
    return out.stdout.hex()


class FakeCloud(CloudHandler):
    def do_POST(self):  # noqa: N802 - the handler's name is fixed
        asked = json.loads(self.read_body() or b"{}")
        manifest = (f"format=1\nproduct=orvi-access\nplatform={asked.get('platform', '')}\nversion={OFFERED}\n"
                    f"url=https://dl.example.com/orvi-{OFFERED}\nsha256={'ab' * 32}\nsize=4096\n"
                    "notes=新增線上更新 <b>測試</b>\n")
        doc = {"ok": True}
        if self.path == "/api/v1/update":
            doc = {"ok": True, "available": True, "manifest": manifest, "sig": sign(DOMAIN_LINE + manifest.encode())}
        self.answer(doc)


def before_server(work):
    start_stand_in_cloud(work, FakeCloud, {"site_id": "site-1", "secret": "secret-1"})


def text(browser, element_id):
    return browser.evaluate(f"document.getElementById('{element_id}').textContent")


def click_and_wait(browser, element_id):
    loads = browser.evaluate(VIEW_LOADED)
    browser.evaluate(f"document.getElementById('{element_id}').click(); true")
    browser.wait_for(f"{VIEW_LOADED} > {loads}", timeout=60)


# The button's fill and text colour as the person sees them.
LOOK = ("(() => { const s = getComputedStyle(document.getElementById('up-install'));"
        " return [s.backgroundColor, s.color, s.cursor]; })()")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "system/updates")
    browser.wait_for(f"{VIEW_LOADED} > 0 && !document.getElementById('up-body').hidden")
    check("the running version is shown", text(browser, "up-version").startswith("目前版本 "), text(browser, "up-version"))
    settings = browser.evaluate("document.getElementById('up-mode').value + '|' + document.getElementById('up-window').value")
    check("a fresh site installs automatically at 03:00", settings == "auto|03:00", settings)
    check("nothing is offered before a check", text(browser, "up-latest") == "尚未取得版本資訊，可按「立即檢查」。",
          text(browser, "up-latest"))
    check("install waits for an offered release", browser.evaluate("document.getElementById('up-install').disabled"))
    waiting = browser.evaluate(LOOK)
    check("the waiting install button looks disabled, not like the blue action",
          waiting[0] != "rgb(37, 99, 235)" and waiting[1] != "rgb(255, 255, 255)" and waiting[2] == "not-allowed",
          waiting)
    check("console mode is said", text(browser, "up-console-note") == "目前不是以系統服務執行，只能檢查，不能在這裡安裝。",
          text(browser, "up-console-note"))

    browser.evaluate("document.getElementById('up-mode').value = 'manual';"
                     " document.getElementById('up-window').value = '24:00'; true")
    click_and_wait(browser, "up-save")
    check("a window outside the day is refused", text(browser, "up-msg") == "更新時段格式須為 HH:MM", text(browser, "up-msg"))
    settings = browser.evaluate("document.getElementById('up-mode').value + '|' + document.getElementById('up-window').value")
    check("and nothing of it was stored", settings == "auto|03:00", settings)
    browser.evaluate("document.getElementById('up-mode').value = 'manual';"
                     " document.getElementById('up-window').value = '23:30'; true")
    click_and_wait(browser, "up-save")
    check("good settings are saved", text(browser, "up-msg") == "更新設定已儲存", text(browser, "up-msg"))
    settings = browser.evaluate("document.getElementById('up-mode').value + '|' + document.getElementById('up-window').value")
    check("and read back", settings == "manual|23:30", settings)

    click_and_wait(browser, "up-check")
    check("the check finds the offered release", text(browser, "up-msg") == f"已取得版本資訊：最新版本 {OFFERED}",
          text(browser, "up-msg"))
    check("the page offers it", text(browser, "up-latest") == f"最新版本 {OFFERED}：可以更新", text(browser, "up-latest"))
    check("its notes are shown as text", text(browser, "up-notes") == "新增線上更新 <b>測試</b>", text(browser, "up-notes"))
    check("the check time is shown", text(browser, "up-checked").startswith("上次檢查："), text(browser, "up-checked"))
    check("no error is left", browser.evaluate("document.getElementById('up-error').hidden"))
    check("install is now possible", not browser.evaluate("document.getElementById('up-install').disabled"))
    ready = browser.evaluate(LOOK)
    check("and the button takes the blue action look", ready[:2] == ["rgb(37, 99, 235)", "rgb(255, 255, 255)"], ready)
    shoot(browser, "updates", check)

    # A download that was cut: the library's English after our words, in small print.
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT OR REPLACE INTO app_settings(key,value) VALUES('update_last_error',"
                   "'下載更新中斷（已收 3000／4096 位元組，下次接著下載）：Transferred a partial file')")
    loads = browser.evaluate(VIEW_LOADED)
    browser.evaluate("openView('system/updates'); true")
    browser.wait_for(f"{VIEW_LOADED} > {loads} && !document.getElementById('up-error').hidden")
    shown = browser.evaluate("(() => { const el = document.getElementById('up-error');"
                             " const small = el.querySelector('small.system-text'); const copy = el.cloneNode(true);"
                             " copy.querySelectorAll('small').forEach((s) => s.remove());"
                             " return [copy.textContent.trim(), small ? small.textContent : null]; })()")
    check("the last error is said in words, the download library's text in small print",
          shown == ["上次錯誤：下載更新中斷（已收 3000／4096 位元組，下次接著下載）：連線中斷", "Transferred a partial file"], shown)
    shoot(browser, "updates-last-error", check, "up-error")

    click_and_wait(browser, "up-install")
    check("in console mode the install is refused", text(browser, "up-msg") == "只有以系統服務執行時才能自動更新",
          text(browser, "up-msg"))
    check("and nothing runs", browser.evaluate("document.getElementById('up-progress').hidden"))
    check("no run was recorded", text(browser, "up-runs") == "還沒有更新紀錄。", text(browser, "up-runs"))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-updates-", flow, before_server))
