#!/usr/bin/env python3
"""The dealer card that the cloud service pushed: on the login page with its logo and texts (a
name with markup stays text), and in the console header after signing in."""
import hashlib
import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, sign_in  # noqa: E402

DEALER = "好門禁<b>科技</b>"


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"\x00\xff\x00\x00")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def before_server(work):
    png = tiny_png()
    with open(os.path.join(work, "brand-logo.img"), "wb") as f:
        f.write(png)
    state = {"site_id": "site-1", "secret": "secret-1",
             "brand": {"name": DEALER, "phone": "02-1234-5678", "email": "dealer@example.com", "line": "@dealer",
                       "logo": hashlib.sha256(png).hexdigest(), "line_qr": ""}}
    with open(os.path.join(work, "cloud.json"), "w", encoding="utf-8") as f:
        json.dump(state, f, ensure_ascii=False)
    # No heartbeat of the run may reach a real service.
    os.environ["ORVI_ACCESS_CLOUD_URL"] = "http://127.0.0.1:9"


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    browser.navigate(base + "/login")
    name = browser.wait_for(
        "(() => { const c = document.getElementById('dealer-card');"
        " return c && !c.hidden ? document.getElementById('dealer-name').textContent : ''; })()")
    check("the login page shows the dealer's name as text", name == DEALER, name)
    contacts = browser.evaluate("['phone','email','line'].map((k) => document.getElementById('dealer-' + k).textContent)"
                                ".join('|')")
    check("the login page shows the dealer's contacts", contacts == "02-1234-5678|dealer@example.com|@dealer", contacts)
    logo = browser.wait_for(
        "(() => { const i = document.getElementById('dealer-logo');"
        " return !i.hidden && i.complete && i.naturalWidth > 0 ? i.getAttribute('src') : ''; })()")
    check("the dealer logo loads", logo.startswith("/api/brand/image?kind=logo&v="), logo)
    qr_hidden = browser.evaluate("document.getElementById('dealer-line-qr').hidden")
    check("an image without a digest is not asked for", qr_hidden is True, str(qr_hidden))

    sign_in(browser)
    header = browser.wait_for(
        "(() => { const i = document.getElementById('brand-logo');"
        " return i && !i.hidden && i.complete && i.naturalWidth > 0 ?"
        " document.getElementById('brand-name').textContent : ''; })()")
    check("the console header shows the dealer's logo and name", header == DEALER, header)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-dealer-card-", flow, before_server))
