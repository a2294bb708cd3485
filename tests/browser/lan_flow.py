#!/usr/bin/env python3
"""Headless Chromium on the LAN access page: an administrator switches LAN HTTPS on at a free
port, sees the listener come up with the URLs and their QR images and the root's fingerprint,
and opens the certificate help page the card links to; while access is off the card shows
no address, QR code or how-to.

Usage: lan_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import json
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import free_port, run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

VIEW = "system/lan"
LOADED = "document.getElementById('view-system-lan').dataset.loaded === 'true'"
STATE = "document.getElementById('lan-state').textContent"
# What a person sees of the addresses: visible QR images, whether an address or the how-to shows.
SHOWN_ADDRESSES = ("(() => { const seen = (e) => !!e && e.offsetParent !== null;"
                   " const card = document.getElementById('lan-cards');"
                   " return [[...card.querySelectorAll('img')].filter(seen).length,"
                   " card.innerText.includes('https://'), seen(document.getElementById('lan-howto'))]; })()")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, VIEW)
    browser.wait_for(LOADED)
    state = browser.evaluate(STATE)
    check("the card starts switched off", state == "已關閉：只有這台主機能開啟管理頁。", state)
    regenerate_off = browser.evaluate("document.getElementById('lan-regenerate').disabled")
    check("a new server certificate waits until access is on", regenerate_off is True, str(regenerate_off))
    closed = browser.evaluate(SHOWN_ADDRESSES)
    check("while closed the page shows no address, QR code or how-to", closed == [0, False, False], closed)
    shoot(browser, "lan-closed", check)

    port = free_port("0.0.0.0")
    browser.evaluate("window.confirm = () => true; true")
    browser.evaluate("document.getElementById('lan-enabled').checked = true;"
                     f" document.getElementById('lan-port').value = {json.dumps(str(port))}; true")
    browser.evaluate("document.getElementById('lan-form').requestSubmit(); true")
    msg = browser.wait_for("document.getElementById('lan-msg').textContent")
    check("saving answers that access is switched on", msg == "已開啟內網存取；幾秒內生效", msg)

    listening = f"已開啟：內網裝置可用 HTTPS 連線（連接埠 {port}）。"
    state = browser.wait_for(f"(() => {{ const s = {STATE}; return s.startsWith({json.dumps(listening)}) ? s : ''; }})()",
                             timeout=60)
    check("the card shows the listener on the chosen port", state.startswith(listening), state)
    urls = browser.evaluate("Array.from(document.querySelectorAll('#lan-urls figcaption')).map((f) => f.textContent)")
    check("the URLs end with the host name on the chosen port",
          bool(urls) and all(u.startswith("https://") and u.endswith(f":{port}") for u in urls), json.dumps(urls))
    images = browser.evaluate("Array.from(document.querySelectorAll('#lan-urls img.lan-qr'))"
                              ".filter((i) => i.complete && i.naturalWidth > 0).length")
    check("every URL has its QR image drawn", images == len(urls), f"{images} of {len(urls)}")
    opened = browser.evaluate(SHOWN_ADDRESSES)
    check("once open the addresses and the how-to show", opened[0] == len(urls) and opened[1:] == [True, True], opened)
    shoot(browser, "lan-open", check)
    fingerprint = browser.evaluate("document.getElementById('lan-fingerprint').textContent")
    check("the root's fingerprint is shown",
          fingerprint.startswith("安裝時可核對的根憑證指紋：") and fingerprint.count(":") == 31, fingerprint)

    with urllib.request.urlopen(base + "/lan/ca.cer", timeout=20) as res:
        root = res.read()
    check("the root certificate downloads as DER", root[:1] == b"\x30" and len(root) > 100, repr(root[:8]))

    link = browser.evaluate("document.querySelector('#lan-urls a[href=\"/lan/help\"]').target")
    check("the help link opens in a new window", link == "_blank", link)
    browser.navigate(base + "/lan/help")
    title = browser.wait_for("document.title")
    check("the help page explains how to install the root", title == "安裝 Orvi Access 憑證", title)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-lan-flow-", flow))
