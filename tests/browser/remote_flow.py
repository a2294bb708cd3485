#!/usr/bin/env python3
"""The remote URL end to end: on the cloud service page an administrator switches the remote URL
on; the program asks the stand-in cloud for a tunnel, downloads the signed connector (the fake
one of the tests), starts it and shows the phase until it is connected. Then the administrator
opens the console through the connector's TLS side, as from the internet, and signs in with the
password and the code that the program had the cloud mail.

Usage: remote_flow.py <path of orvi-access> <path of orvi-fake-connector>. Exits 77 (skipped)
when Chromium is not installed.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import free_port, run_flow  # noqa: E402
from login_flow import PASSWORD, USERNAME, create_first_admin, open_view_as, type_into  # noqa: E402
from stand_in_cloud import CloudHandler, start_stand_in_cloud  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LOADED = "Number(document.getElementById('view-system-cloud').dataset.loaded || 0)"
CONNECTOR_DOMAIN = b"Orvi-Access-connector-v1\n"
# The DER head of a PKCS#8 Ed25519 private key; the 32-byte seed follows it.
ED25519_PKCS8_HEAD = bytes.fromhex("302e020100300506032b657004220420")


def development_seed():
    with open(os.path.join(HERE, "..", "support", "development_key.h"), encoding="utf-8") as f:
        return bytes.fromhex(re.search(r'kDevelopmentSeedHex = "([0-9a-f]{64})"', f.read()).group(1))


def sign(work, message):
    """Ed25519 with the development key, through the openssl command."""
    key, data = os.path.join(work, "dev.key"), os.path.join(work, "manifest.msg")
    with open(key, "wb") as f:
        f.write(ED25519_PKCS8_HEAD + development_seed())
    with open(data, "wb") as f:
        f.write(message)
    out = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-keyform", "DER", "-in", data],
                         check=True, capture_output=True).stdout
    return out.hex()


def make_test_certificate(work):
    cert, key = os.path.join(work, "tls.crt"), os.path.join(work, "tls.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost"], check=True, capture_output=True)
    return cert, key


class Cloud(CloudHandler):
    connector = b""
    manifest = ""
    signature = ""
    forward_port = 0
    mailed = []
    paths = []

    def do_POST(self):  # noqa: N802 - the handler's name is fixed
        body = self.read_body()
        Cloud.paths.append(self.path)
        if self.path == "/api/v1/tunnel":
            port = json.loads(body)["port"]
            self.answer({"ok": True, "token": f"fake;listen={Cloud.forward_port};tunnel={port};ready_ms=1500;mode=run",
                         "hostname": f"LocalHost:{Cloud.forward_port}",
                         "connector": {"manifest": Cloud.manifest, "sig": Cloud.signature}})
        elif self.path == "/api/v1/mail-code":
            Cloud.mailed.append(json.loads(body))
            self.answer({"ok": True})
        else:
            self.answer({"ok": True})

    def do_DELETE(self):  # noqa: N802
        Cloud.paths.append("DELETE " + self.path)
        self.answer({"ok": True})

    def do_GET(self):  # noqa: N802
        Cloud.paths.append("GET " + self.path)
        self.send_response(200 if self.path == "/cloudflared" else 404)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(Cloud.connector)))
        self.end_headers()
        self.wfile.write(Cloud.connector)


def before_server(work):
    cloud = start_stand_in_cloud(work, Cloud, {"site_id": "site-9", "secret": "secret-9", "last_ok": 1772600000})
    with open(sys.argv[2], "rb") as f:
        Cloud.connector = f.read()
    Cloud.forward_port = free_port()
    Cloud.manifest = (f"format=1\nproduct=cloudflared-linux-amd64\nversion=2024.6.1\n"
                      f"url=http://127.0.0.1:{cloud.server_address[1]}/cloudflared\n"
                      f"sha256={hashlib.sha256(Cloud.connector).hexdigest()}\nsize={len(Cloud.connector)}\n")
    Cloud.signature = sign(work, CONNECTOR_DOMAIN + Cloud.manifest.encode())
    cert, key = make_test_certificate(work)
    # The server hands its environment to the connector it starts.
    os.environ["ORVI_FAKE_CONNECTOR_TLS"] = f"{cert}:{key}"


def text(browser, element_id):
    return browser.evaluate(f"document.getElementById('{element_id}').textContent")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "system/cloud")
    browser.wait_for(f"{LOADED} > 0")
    check("the remote URL starts off", text(browser, "cl-phase") == "未開啟", text(browser, "cl-phase"))

    browser.evaluate("document.getElementById('cl-remote-toggle').click(); true")
    browser.wait_for("document.getElementById('cl-remote-msg').textContent !== '處理中…'"
                     " && document.getElementById('cl-remote-msg').textContent !== ''")
    check("the switch answers", text(browser, "cl-remote-msg") == "遠端網址開啟中，連線需要幾秒鐘",
          text(browser, "cl-remote-msg"))
    browser.wait_for("document.getElementById('cl-phase').dataset.phase === 'connected'", timeout=90)
    check("the page shows the remote URL connected", text(browser, "cl-phase") == "已連線", text(browser, "cl-phase"))
    check("the tunnel was asked for and the connector fetched",
          "/api/v1/tunnel" in Cloud.paths and "GET /cloudflared" in Cloud.paths, repr(Cloud.paths))
    check("the connector version is shown", text(browser, "cl-connector") == "連線程式版本：2024.6.1",
          text(browser, "cl-connector"))
    check("the public host name is shown", f"localhost:{Cloud.forward_port}" in
          browser.evaluate("document.getElementById('view-system-cloud').textContent"), "")

    # From the internet: the public side of the tunnel, over TLS.
    outside = start_browser()
    outside.call("Security.setIgnoreCertificateErrors", {"ignore": True})
    public = f"https://localhost:{Cloud.forward_port}"
    opened = outside.navigate(public + "/")
    if opened.get("errorText"):  # the page would only wait for a form that never comes
        raise RuntimeError(f"the public side did not answer: {opened['errorText']}")
    outside.wait_for("(() => { const f = document.getElementById('login-form'); return f && !f.hidden; })()", 30)
    type_into(outside, "login-username", USERNAME)
    type_into(outside, "login-password", PASSWORD)
    outside.evaluate("document.getElementById('login-form').requestSubmit(); true")
    outside.wait_for("(() => { const f = document.getElementById('code-form'); return f && !f.hidden; })()", 30)
    check("a manager is asked for the mailed code", bool(Cloud.mailed) and Cloud.mailed[-1].get("email") ==
          "admin@example.com", repr(Cloud.mailed))
    type_into(outside, "login-code", Cloud.mailed[-1]["code"])
    outside.evaluate("document.getElementById('code-form').requestSubmit(); true")
    outside.wait_for(f"document.getElementById('session-info') &&"
                     f" document.getElementById('session-info').textContent === {json.dumps(USERNAME)}", 30)
    check("the manager is signed in through the tunnel", True)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-remote-", flow, before_server))
