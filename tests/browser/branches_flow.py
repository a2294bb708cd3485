#!/usr/bin/env python3
"""The branches page of a head office: a new branch shows its one-time pairing code and the
pairing text with the remote host, its row waits for pairing with the code's validity. The link
switch turned on in the page makes the program serve the tunnel port (the stand-in cloud hands out
the tunnel); a scripted branch host pairs with the shown text on that port and links, and the row
comes online with the host's version. Fifty wrong codes from strangers before it make the page say
that attempts are being slowed, and the host still pairs with the right code at once. Disabling it
drops the link and shows in the list and in the database.

Usage: branches_flow.py <path of orvi-access> <path of orvi-scripted-branch-host>. Exits 77
(skipped) when Chromium is not installed.
"""
import hashlib
import json
import os
import queue
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as, type_into  # noqa: E402
from screens import shoot  # noqa: E402
from stand_in_cloud import CloudHandler, start_stand_in_cloud  # noqa: E402

VIEW = "access/branches"
LOADED = "Number(document.getElementById('view-access-branches').dataset.loaded || 0)"
# An action's answer is shown (the message is "處理中…" while it runs).
ANSWERED = ("(() => { const m = document.getElementById('br-msg').textContent;"
            " return m !== '' && m !== '處理中…'; })()")
ROW_STATE = ("(() => { const c = document.querySelector('#br-rows tr .br-state');"
             " return c ? c.firstChild.textContent : ''; })()")
HOST = "hq.example.net"
HOST_VERSION = "0.2.192"  # what the scripted branch host reports in its hello


class Cloud(CloudHandler):
    """Hands out the tunnel under HOST; no connector is offered, so none runs, and the scripted
    branch host stands where the connector would deliver its requests: on the tunnel port."""

    def do_POST(self):  # noqa: N802 - the handler's name is fixed
        self.read_body()
        if self.path == "/api/v1/tunnel":
            self.answer({"ok": True, "token": "tunnel-token-7", "hostname": HOST})
        else:
            self.answer({"ok": True})

    def do_DELETE(self):  # noqa: N802
        self.answer({"ok": True})


def before_server(work):
    start_stand_in_cloud(work, Cloud, {"site_id": "site-7", "secret": "secret-7", "remote_host": HOST})


def tunnel_port(work, timeout=60):
    """The loopback port the program serves the tunnel on, once the cloud has handed it out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(os.path.join(work, "cloud.json"), encoding="utf-8") as f:
                state = json.load(f)
            if state.get("tunnel_ready") and state.get("tunnel_port"):
                return int(state["tunnel_port"])
        except (OSError, ValueError):
            pass  # being rewritten
        time.sleep(0.2)
    raise TimeoutError("the tunnel port was never served")


class BranchHost:
    """The scripted branch host program, its output lines read as they come."""

    def __init__(self, path, port, pairing):
        self.process = subprocess.Popen([path, str(port), pairing], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def wait_line(self, prefix, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                return None
            if line.startswith(prefix):
                return line

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def wrong_codes(port, count):
    """What the head office answers a guesser: wrong pairing codes from strangers the tunnel names,
    five from each, one after another."""
    body = json.dumps({"code": "ZZZZ-ZZZZ"})
    answers = []
    for i in range(count):
        request = (f"POST /branch/v1/pair HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/json\r\n"
                   f"Content-Length: {len(body)}\r\ncf-connecting-ip: 203.0.113.{i // 5 + 1}\r\n\r\n{body}")
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(request.encode())
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
        answers.append(reply.decode("utf-8", "replace"))
    return answers


def text(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def row_cell(browser, cls):
    return browser.evaluate(f"(() => {{ const c = document.querySelector('#br-rows tr .{cls}');"
                            " return c ? c.textContent : ''; })()")


def row_state(browser):
    return browser.evaluate(ROW_STATE)


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, VIEW)
    browser.wait_for(f"{LOADED} > 0")
    check("an empty register says so", "尚未新增分店" in text(browser, "br-empty"), text(browser, "br-empty"))
    check("the link switch shows off", text(browser, "br-link-state") == "分店連線：關閉", text(browser, "br-link-state"))

    loads = browser.evaluate(LOADED)
    type_into(browser, "br-name", "台中分店")
    browser.evaluate("document.getElementById('br-create').requestSubmit(); true")
    browser.wait_for(f"{LOADED} > {loads} && !document.getElementById('br-code-box').hidden")
    code = text(browser, "br-code")
    check("the pairing code is shown in its display form", re.fullmatch(r"[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}", code), code)
    check("the pairing text carries the remote host", text(browser, "br-pair") == f"{HOST}/{code}", text(browser, "br-pair"))
    check("the create says what to do", text(browser, "br-msg") == "分店已新增，請在 30 分鐘內到分店主機輸入配對碼",
          text(browser, "br-msg"))
    check("the new branch waits for pairing", row_state(browser) == "尚未配對", row_state(browser))
    check("with its code's validity", "配對碼有效至" in browser.evaluate(
        "document.querySelector('#br-rows tr .br-state .muted').textContent"), "")
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT pair_hash FROM branches WHERE name='台中分店'").fetchone()[0]
    check("only the code's hash is stored", stored == hashlib.sha256(code.replace("-", "").encode()).hexdigest(), stored)

    # The link switch on: the program asks the cloud for the tunnel and serves its port.
    browser.evaluate("document.getElementById('br-link-toggle').click(); true")
    browser.wait_for(f"{ANSWERED} && document.getElementById('br-link-toggle').dataset.enabled === '1'", timeout=30)
    check("the switch answers", text(browser, "br-msg") == "分店連線開啟中，連線需要幾秒鐘", text(browser, "br-msg"))
    work = os.path.dirname(db_path)
    port = tunnel_port(work)
    check("the page says nothing of slowed attempts yet", text(browser, "br-slowed") == "", text(browser, "br-slowed"))
    refused = wrong_codes(port, 50)
    check("strangers' wrong codes are refused as wrong",
          all(r.startswith("HTTP/1.1 403 ") and "配對碼錯誤或已過期" in r for r in refused), refused[-1])
    # The page reads the list again every few seconds.
    browser.wait_for("document.getElementById('br-slowed').textContent !== ''", timeout=30)
    slowed = text(browser, "br-slowed")
    check("the page says attempts are being slowed", slowed.startswith("配對嘗試正在放慢"), slowed)
    check("until when, and that the right code still pairs", "到 " in slowed and "仍會立即完成配對" in slowed, slowed)
    shoot(browser, "branches_slowed", check, "br-slowed")
    host = BranchHost(sys.argv[2], port, text(browser, "br-pair"))
    try:
        check("the branch host pairs with the shown text, strangers' guesses or not",
              host.wait_line("paired") is not None, "")
        check("and links", host.wait_line("linked") is not None, "")
        # The page reads the list again every few seconds.
        browser.wait_for("(() => { const c = document.querySelector('#br-rows tr .br-state');"
                         " return !!c && c.dataset.online === '1'; })()", timeout=60)
        check("the row comes online", row_state(browser) == "在線", row_state(browser))
        check("with the host's version", row_cell(browser, "br-version") == HOST_VERSION,
              row_cell(browser, "br-version"))
        check("the link is served", "正在服務分店主機" in text(browser, "br-link-state"), text(browser, "br-link-state"))

        browser.evaluate("window.confirm = () => true;"
                         "document.querySelector('#br-rows button[data-act=\"enable\"]').click(); true")
        browser.wait_for(f"{ANSWERED} && {ROW_STATE} === '已停用'", timeout=30)
        check("disabling is confirmed", text(browser, "br-msg") == "已停用，分店主機已斷線", text(browser, "br-msg"))
        check("the row shows it disabled", row_state(browser) == "已停用", row_state(browser))
        check("the branch host is dropped", host.wait_line("closed") is not None, "")
        # Within the page's next reading of the list.
        check("and the row goes offline", browser.wait_for(
            "document.querySelector('#br-rows tr .br-state').dataset.online === '0'", timeout=30), "")
    finally:
        host.end()
    with sqlite3.connect(db_path) as db:
        enabled, version = db.execute("SELECT enabled, app_version FROM branches WHERE name='台中分店'").fetchone()
    check("the register keeps it disabled", enabled == 0, str(enabled))
    check("and the version the host reported", version == HOST_VERSION, version)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-branches-", flow, before_server))
