#!/usr/bin/env python3
"""The cloud notification page against a small stand-in cloud service: switching notifications
on with an optional alarm code, a bad address refused with the server's text, a test notice that
reaches the service, and the recent notices listed from the outbox."""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from stand_in_cloud import CloudHandler, start_stand_in_cloud  # noqa: E402

LOADED = "Number(document.getElementById('view-system-notify').dataset.loaded || 0)"
MSG = "document.getElementById('nt-msg').textContent"


class FakeCloud(CloudHandler):
    notices = []

    def do_POST(self):  # noqa: N802 - the handler's name is fixed
        body = self.read_body()
        if self.path == "/api/v1/notify":
            FakeCloud.notices.append(json.loads(body))
        self.answer({"ok": True})


def before_server(work):
    start_stand_in_cloud(work, FakeCloud, {"site_id": "site-1", "secret": "secret-1", "email": "owner@example.com"})


def setting(db_path, key):
    with sqlite3.connect(db_path) as db:
        row = db.execute("SELECT value FROM app_settings WHERE key=?", (key,)).fetchone()
    return row[0] if row else None


def click(browser, selector):
    browser.evaluate(f"document.querySelector({json.dumps(selector)}).click(); true")


def submit_and_wait(browser, button_id):
    browser.evaluate("document.getElementById('nt-msg').textContent = ''; true")
    browser.evaluate(f"document.getElementById({json.dumps(button_id)}).click(); true")
    browser.wait_for(f"{MSG} !== '' && !document.getElementById({json.dumps(button_id)}).disabled")
    return browser.evaluate(MSG)


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO notify_outbox(key,kind,body,created_at,status,error) VALUES"
                   "('offline:a@1:3','offline','{\"device\":\"大門機\",\"at\":1,\"minutes\":10}',1772600000,"
                   "'sent','')")
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "system/notify")
    browser.wait_for(f"{LOADED} > 0")
    check("the page shows the registered site's default address",
          "owner@example.com" in browser.evaluate("document.getElementById('nt-status').textContent"))
    check("the recent notices list the outbox row",
          "大門機" in browser.evaluate("document.getElementById('nt-rows').textContent"))
    check("fixed alarm codes cannot be unticked",
          browser.evaluate("document.querySelector('.nt-code[value=\"9\"]').disabled") is True)

    click(browser, "#nt-enabled")
    click(browser, ".nt-code[value=\"22\"]")
    click(browser, ".nt-kind[value=\"backup\"]")
    browser.evaluate("document.getElementById('nt-recipients').value = 'ops@example.com, bad@nodot'; true")
    message = submit_and_wait(browser, "nt-save")
    check("a bad address is refused with its text", message == "Email 格式不正確：bad@nodot", message)
    check("a refused save stores nothing", setting(db_path, "notify_enabled") is None)
    check("a refused save keeps what was typed",
          browser.evaluate("document.getElementById('nt-recipients').value") == "ops@example.com, bad@nodot")

    loads = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('nt-recipients').value = 'Ops@Example.com'; true")
    message = submit_and_wait(browser, "nt-save")
    check("the save succeeds", message == "已儲存", message)
    browser.wait_for(f"{LOADED} > {loads}")
    check("notifications are on", setting(db_path, "notify_enabled") == "1")
    check("the chosen code and the switched-off kind are stored",
          setting(db_path, "notify_alarm_extra") == "22" and setting(db_path, "notify_off") == "backup",
          f"{setting(db_path, 'notify_alarm_extra')} {setting(db_path, 'notify_off')}")
    check("the page shows the stored, lower-cased recipient",
          browser.evaluate("document.getElementById('nt-recipients').value") == "ops@example.com")
    check("the page shows the code as chosen",
          browser.evaluate("document.querySelector('.nt-code[value=\"22\"]').checked") is True)

    message = submit_and_wait(browser, "nt-test")
    check("the test reports its recipients", message == "測試通知已寄到 ops@example.com", message)
    sent = FakeCloud.notices[-1] if FakeCloud.notices else {}
    check("the test notice reached the service",
          sent.get("kind") == "test" and sent.get("to") == ["ops@example.com"], json.dumps(sent))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-notify-flow-", flow, before_server))
