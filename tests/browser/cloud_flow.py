#!/usr/bin/env python3
"""The cloud service page against a small stand-in cloud service: it shows the registration,
the last sync and the support switches the server holds; saving the switches stores them and
tells the service at once; a manual sync and a feedback message reach the service."""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as, type_into  # noqa: E402
from screens import shoot  # noqa: E402

DEALER = "好安裝有限公司"
LOADED = "Number(document.getElementById('view-system-cloud').dataset.loaded || 0)"


class FakeCloud(BaseHTTPRequestHandler):
    paths = []

    def do_POST(self):  # noqa: N802 - the handler's name is fixed
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        FakeCloud.paths.append(self.path)
        body = json.dumps({"ok": True, "msg": "已收到"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # noqa: N802 - the handler's name is fixed
        found = self.path == "/api/v1/dealer?code=ABC123"
        body = json.dumps({"ok": True, "name": DEALER} if found else {"ok": False, "msg": "not found"}).encode()
        self.send_response(200 if found else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def before_server(work):
    cloud = ThreadingHTTPServer(("127.0.0.1", 0), FakeCloud)
    threading.Thread(target=cloud.serve_forever, daemon=True).start()
    os.environ["ORVI_ACCESS_CLOUD_URL"] = f"http://127.0.0.1:{cloud.server_address[1]}"
    with open(os.path.join(work, "cloud.json"), "w", encoding="utf-8") as f:
        json.dump({"site_id": "site-7", "secret": "secret-7", "last_ok": 1772600000, "brand": {"name": DEALER}}, f,
                  ensure_ascii=False)


def text(browser, element_id):
    return browser.evaluate(f"document.getElementById('{element_id}').textContent")


def checked(browser, element_id):
    return browser.evaluate(f"document.getElementById('{element_id}').checked")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "system/cloud")
    browser.wait_for(f"{LOADED} > 0")
    check("the site's registration is shown", text(browser, "cl-site") == "案場代碼：site-7", text(browser, "cl-site"))
    dealer = browser.wait_for("document.getElementById('cl-dealer').textContent")
    check("the dealer is shown beside the site", dealer == f"安裝商：{DEALER}", dealer)
    for code, expected in (("XYZ999", "查不到這個代碼"), ("ABC123", f"安裝商：{DEALER}")):
        browser.evaluate("document.getElementById('cl-dealer-found').textContent = ''; true")
        type_into(browser, "cl-dealer-code", code)
        found = browser.wait_for("document.getElementById('cl-dealer-found').textContent")
        check(f"the dealer code {code} is looked up as it is typed", found == expected, found)
        browser.evaluate("document.getElementById('cl-dealer-code').value = ''; true")
    shoot(browser, "cloud-dealer", check)
    check("the last sync is shown", text(browser, "cl-sync-state").startswith("最近同步："), text(browser, "cl-sync-state"))
    check("the remote URL is off", text(browser, "cl-phase") == "未開啟", text(browser, "cl-phase"))
    check("vendor support starts on with all permissions",
          checked(browser, "cl-support-enabled") is True and checked(browser, "cl-support-lan") is False
          and browser.evaluate("document.getElementById('cl-support-group').value") == "", "")

    loads = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('cl-support-enabled').checked = false;"
                     "document.getElementById('cl-support-lan').checked = true;"
                     "document.getElementById('cl-support').requestSubmit(); true")
    browser.wait_for(f"{LOADED} > {loads}")
    msg = text(browser, "cl-support-msg")
    check("the switches are saved", msg == "廠商遠端協助設定已儲存", msg)
    check("the page reads them back", checked(browser, "cl-support-enabled") is False
          and checked(browser, "cl-support-lan") is True, "")
    check("the save told the service at once", "/api/v1/heartbeat" in FakeCloud.paths, repr(FakeCloud.paths))

    loads = browser.evaluate(LOADED)
    FakeCloud.paths.clear()
    browser.evaluate("document.getElementById('cl-sync').click(); true")
    browser.wait_for(f"{LOADED} > {loads}")
    check("a manual sync reaches the service", FakeCloud.paths == ["/api/v1/heartbeat"], repr(FakeCloud.paths))
    check("and says so", text(browser, "cl-sync-msg") == "已和雲端服務同步", text(browser, "cl-sync-msg"))

    loads = browser.evaluate(LOADED)
    browser.evaluate("document.getElementById('cl-fb-subject').value = '門禁問題';"
                     "document.getElementById('cl-fb-message').value = '二樓的卡機今天早上無法刷卡，請協助檢查。';"
                     "document.getElementById('cl-feedback').requestSubmit(); true")
    browser.wait_for(f"{LOADED} > {loads}")
    check("the feedback reaches the service", any(p.startswith("/api/v1/feedback") for p in FakeCloud.paths),
          repr(FakeCloud.paths) + " " + text(browser, "cl-fb-msg"))


if __name__ == "__main__":
    sys.exit(run_flow("orvi-cloud-", flow, before_server))
