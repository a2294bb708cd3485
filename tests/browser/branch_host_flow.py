#!/usr/bin/env python3
"""A PC becomes a branch host from the setup wizard's pairing field: a stand-in head office answers
the pairing and refuses the link (no branch link there), so the full-window branch-host screen
shows its rows and the refused badge with its reason; a reload keeps the screen; unpairing asks
its question, removes the pairing file and reloads into the ordinary console.

Usage: branch_host_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not
installed.
"""
import http.server
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as, type_into  # noqa: E402

TOKEN = "t" * 64
NAME = "台中店"
PANEL_SHOWN = "!document.getElementById('branch-host-panel').hidden && !!document.getElementById('bh-name')"


class HeadOffice(http.server.BaseHTTPRequestHandler):
    """Pairs any code; the link upgrade gets 404, as from a head office with the link off."""

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):  # noqa: N802 - the handler's name is fixed
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        if self.path == "/branch/v1/pair":
            self.answer(200, {"ok": True, "proto": 1, "token": TOKEN, "branch_id": 3, "name": NAME})
        else:
            self.answer(404, {"ok": False})

    def do_GET(self):  # noqa: N802
        self.answer(404, {"ok": False})

    def log_message(self, *args):
        pass


def text(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def flow(program, db_path, base, start_browser, check):
    head_office = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HeadOffice)
    threading.Thread(target=head_office.serve_forever, daemon=True).start()
    hq = f"http://127.0.0.1:{head_office.server_address[1]}"
    state_file = os.path.join(os.path.dirname(db_path), "branch_host.json")
    try:
        create_first_admin(base)
        browser = start_browser()
        open_view_as(browser, base, USERNAME, "system/wizard")
        browser.wait_for("!document.getElementById('wiz-step-1').hidden")
        # The pairing box is folded under its question; the person opens it first.
        browser.evaluate("document.querySelector('#wiz-branch-box summary').click(); true")
        browser.wait_for("document.getElementById('wiz-branch-box').open")
        type_into(browser, "wiz-branch-text", f"{hq}/abcd-efgh")
        browser.evaluate("document.getElementById('wiz-branch-pair').click(); true")
        browser.wait_for(PANEL_SHOWN, timeout=30)
        check("the pairing answer is shown", text(browser, "wiz-branch-msg") == f"已和總公司配對為「{NAME}」，正在連線",
              text(browser, "wiz-branch-msg"))
        check("the screen names the branch", text(browser, "bh-name") == NAME, text(browser, "bh-name"))
        check("and the head office", text(browser, "bh-hq") == hq, text(browser, "bh-hq"))
        check("the pairing time is shown", text(browser, "bh-paired-at") not in ("", "—"), text(browser, "bh-paired-at"))
        with open(state_file, encoding="utf-8") as f:
            stored = json.load(f)
        check("the pairing file holds the five members", list(stored) == ["hq", "token", "branch_id", "branch_name",
                                                                          "paired_at"], stored)

        browser.wait_for("document.getElementById('bh-badge').textContent === '總公司不接受'", timeout=60)
        reason = "總公司沒有開啟分店連線（或網址不是總公司）（60 秒後再試）"
        browser.wait_for(f"document.querySelector('#bh-state strong') &&"
                         f" document.querySelector('#bh-state strong').textContent === {json.dumps(reason)}",
                         timeout=30)
        check("a refused link shows its reason in bold", True)

        browser.navigate(base + "/")
        browser.wait_for(PANEL_SHOWN, timeout=30)
        check("a reload opens the branch-host screen again", text(browser, "bh-name") == NAME)

        browser.evaluate("window.confirm = (q) => { sessionStorage.setItem('asked', q); return true; };"
                         " window.__before_reload = 1; document.getElementById('bh-unpair').click(); true")
        browser.wait_for("window.__before_reload === undefined && !!document.body.dataset.currentView"
                         " && document.getElementById('branch-host-panel').hidden", timeout=30)
        check("unpairing reloads into the ordinary console", True)
        asked = browser.evaluate("sessionStorage.getItem('asked')")
        check("unpairing asks first", asked == "解除配對？這台會立刻和總公司斷線，要重新配對才能再連。", asked)
        check("the pairing file is gone", not os.path.exists(state_file))
    finally:
        head_office.shutdown()


if __name__ == "__main__":
    sys.exit(run_flow("orvi-branch-host-flow-", flow))
