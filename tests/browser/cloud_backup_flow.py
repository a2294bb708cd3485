#!/usr/bin/env python3
"""The cloud backup card of the backup page against a small stand-in cloud service: the copies
at the service are listed with their sizes and the installer's downloads, switching on asks for
consent first, a keep count outside the service's range is refused before anything is sent, an
immediate upload reaches the service as gzip, and the copy fetched back becomes a restore point."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import USERNAME, create_first_admin, open_view_as  # noqa: E402
from stand_in_cloud import CloudHandler, start_stand_in_cloud  # noqa: E402

LISTING = {"ok": True, "keep_default": 3, "keep_max": 5, "max_mb": 200,
           "backups": [{"day": "2026-03-04", "uploaded_at": 1772600000, "size": 1572864,
                        "plain_size": 6291456, "version": ""}],
           "downloads": [{"at": 1772700000, "day": "2026-03-04"}]}
CARD_LOADED = "Number(document.getElementById('cb-card').dataset.loaded || 0)"


class FakeCloud(CloudHandler):
    # The last upload, served back as the copy of any day.
    uploaded = {}

    def do_PUT(self):  # noqa: N802
        body = self.read_body()
        FakeCloud.uploaded = {"body": body, "sha": self.headers.get("X-Backup-Sha256", ""),
                              "plain_sha": self.headers.get("X-Backup-Plain-Sha256", "")}
        self.answer({"ok": True})

    def do_GET(self):  # noqa: N802
        copy = FakeCloud.uploaded
        if not copy:
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/gzip")
        self.send_header("Content-Length", str(len(copy["body"])))
        self.send_header("X-Backup-Sha256", copy["sha"])
        self.send_header("X-Backup-Plain-Sha256", copy["plain_sha"])
        self.end_headers()
        self.wfile.write(copy["body"])

    def do_POST(self):  # noqa: N802 - the handler's name is fixed
        self.read_body()
        self.answer(LISTING if self.path == "/api/v1/backups" else {"ok": True})

    def do_DELETE(self):  # noqa: N802
        self.answer({"ok": True})

def before_server(work):
    start_stand_in_cloud(work, FakeCloud, {"site_id": "site-1", "secret": "secret-1"})


def text(browser, element_id):
    return browser.evaluate(f"document.getElementById('{element_id}').textContent")


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    browser = start_browser()
    open_view_as(browser, base, USERNAME, "system/backup")
    browser.wait_for(f"{CARD_LOADED} > 0 && !document.getElementById('cb-body').hidden")
    check("a site that is off shows so", text(browser, "cb-badge") == "未開啟", text(browser, "cb-badge"))
    check("the status line says the local backup goes on",
          text(browser, "cb-status") == "尚未開啟。本機每日備份不受影響。", text(browser, "cb-status"))
    state = browser.evaluate("(() => { const k = document.getElementById('cb-keep');"
                             " return [k.max, k.value, k.disabled, document.getElementById('cb-upload').disabled].join('|'); })()")
    check("the keep field takes the service's range and default and waits for the switch",
          state == "5|3|true|true", state)
    listing = text(browser, "cb-list")
    check("the copy at the service is listed with both sizes", "2026-03-04" in listing and
          "1.5 MB（原始 6.0 MB）" in listing and "—" in listing and "下載到這台" in listing, listing)
    check("the installer's download is shown", "廠商下載紀錄：" in listing and " 下載了 2026-03-04 的備份" in listing,
          listing)

    browser.evaluate("window.__asked = []; window.confirm = (t) => { window.__asked.push(t); return false; }; true")
    browser.evaluate("document.getElementById('cb-toggle').click(); true")
    asked = browser.evaluate("window.__asked.join('~')")
    check("switching on asks for consent first", asked.startswith("開啟雲端備份？\n\n") and
          asked.endswith("\n\n按「確定」表示同意上傳。"), asked)
    check("a refused consent leaves the switch off", text(browser, "cb-badge") == "未開啟", text(browser, "cb-badge"))

    loads = browser.evaluate(CARD_LOADED)
    browser.evaluate("window.confirm = () => true; document.getElementById('cb-toggle').click(); true")
    browser.wait_for(f"{CARD_LOADED} > {loads}")
    check("a given consent switches on", text(browser, "cb-badge") == "已開啟", text(browser, "cb-badge"))
    status = text(browser, "cb-status")
    check("the consent is shown with its account", status.startswith("已開啟，幾分鐘內會上傳最近一份每日備份。\u3000"
                                                                  + USERNAME + " 於 ") and status.endswith(" 同意上傳。"),
          status)
    check("the switch now offers to turn off", text(browser, "cb-toggle") == "關閉雲端備份…", text(browser, "cb-toggle"))

    loads = browser.evaluate(CARD_LOADED)
    browser.evaluate("document.getElementById('cb-keep').value = '6'; document.getElementById('cb-save').click(); true")
    msg = text(browser, "cb-msg")
    check("a keep count over the service's highest is refused on the page", msg == "保留份數請輸入 1～5", msg)
    check("nothing was sent for it", browser.evaluate(CARD_LOADED) == loads, str(browser.evaluate(CARD_LOADED)))

    browser.evaluate("document.getElementById('cb-upload').click(); true")
    busy = text(browser, "cb-upload")
    check("the upload button shows it is busy", busy == "正在上傳…", busy)
    browser.wait_for(f"{CARD_LOADED} > {loads}", timeout=60)
    msg = text(browser, "cb-msg")
    check("the upload reports its size", msg.startswith("已上傳到雲端（") and msg.endswith("）"), msg)
    body = FakeCloud.uploaded.get("body", b"")
    check("the service received a gzip file", body[:3] == b"\x1f\x8b\x08", repr(body[:10]))

    loads = browser.evaluate(CARD_LOADED)
    browser.evaluate("document.querySelector('#cb-list .cb-fetch').click(); true")
    browser.wait_for(f"{CARD_LOADED} > {loads}", timeout=60)
    msg = text(browser, "cb-msg")
    check("the fetched copy becomes a restore point", msg.startswith("已下載到這台，還原點 #"), msg)
    label = browser.wait_for("Array.from(document.querySelectorAll('#bk-rows .bk-label'))"
                             ".map((e) => e.textContent).find((t) => t.includes('雲端備份-2026-03-04')) || ''")
    check("the restore points list it under the cloud day", label.endswith("雲端備份-2026-03-04.sqlite"), label)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-cloud-backup-", flow, before_server))
