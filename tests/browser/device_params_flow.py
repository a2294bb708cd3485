#!/usr/bin/env python3
"""Headless Chromium on the card-machine parameter form against the simulator (an E machine and an
H machine on one line), as an administrator meets it: the form opens with the values read from the
machine; ticking one door option and writing it, then ticking another and writing that, leaves the
first on and every other setting of the block as it was on the simulator itself; a value out of
range is refused naming its field and sends nothing; nothing changed sends nothing; on the H
machine a new main-door time keeps the alarm time. The form is shown at 1366 and 390 pixels
without scrolling the page sideways; with ORVI_SHOTS set to a folder it is saved as pictures. The
timed tables page says the H machine has none of them, offers only the E machine, and edits a
weekday's duty periods as times and codes, sending the sections left alone as the machine had them.

Usage: device_params_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import base64
import json
import os
import queue
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402

E_NAME = "大門機"
H_NAME = "側門機"
PARAM_READ = 0x12
PARAM_WRITE = 0x20


class SimLine:
    """The simulator with an E machine at station 1 and an H machine at station 2; every frame it
    prints is read as it comes, each reply paired with the request it answers on its link."""

    def __init__(self, path):
        self.process = subprocess.Popen([path, "--node", "1", "--node", "2:H"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.endpoint = None
        for _ in range(20):
            line = self.process.stdout.readline()
            if line.startswith("tcp endpoint:"):
                self.endpoint = line.split(":", 1)[1].strip()
                break
        if not self.endpoint:
            self.end()
            raise RuntimeError("the simulator did not start")
        self.lock = threading.Lock()
        self.pairs = []  # (request bytes, reply bytes)
        self.requests = []
        self.ready = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        last_in = {}
        for line in self.process.stdout:
            # "[link 3] in      node   1  7E 05 01 12 00 .."
            parts = line.split()
            if len(parts) < 5 or not parts[0] == "[link":
                continue
            link, kind = parts[1].rstrip("]"), parts[2]
            frame = bytes(int(b, 16) for b in parts[5:])
            with self.lock:
                if kind == "in":
                    last_in[link] = frame
                    self.requests.append(frame)
                elif kind == "out" and link in last_in:
                    self.pairs.append((last_in.pop(link), frame))

    def writes(self, node):
        with self.lock:
            return [f for f in self.requests if len(f) > 4 and f[2] == node and f[3] == PARAM_WRITE]

    def last_reply(self, node, request_data):
        """The data (station first) of the newest reply to a read of this node with this data."""
        with self.lock:
            for request, reply in reversed(self.pairs):
                if len(request) > 4 and request[2] == node and request[3] == PARAM_READ and request[4:-2] == request_data:
                    return reply[4:-2]
        return None

    def option_block(self):
        data = self.last_reply(1, bytes([0x00]))
        return data[1:] if data else None

    def h_memory(self):
        data = self.last_reply(2, bytes([0x00, 0x00, 0x20]))
        return data[1:] if data else None

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


def seed(db_path, endpoint):
    with sqlite3.connect(db_path) as db:
        db.executemany("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,model) VALUES(?,?,?,?,?,?,?)",
                       [(endpoint + "@1", endpoint, 1, E_NAME, "大門", "一樓", "E"),
                        (endpoint + "@2", endpoint, 2, H_NAME, "側門", "一樓", "H")])


def js(value):
    return json.dumps(value)


def post(browser, path, fields):
    return browser.evaluate(f"post({js(path)}, {js(fields)})")


def field_state(browser, name):
    return browser.evaluate(f"(() => {{ const e = document.querySelector('#prm-fields [data-field={js(name)}]');"
                            " return e ? (e.type === 'checkbox' ? e.checked : e.value) : null; })()")


def choose(browser, device, kind, check_name):
    """Opens the form of one group of one machine once the page has read the machines."""
    browser.wait_for(f"document.querySelector('#prm-device option[value={js(device)}]') !== null", timeout=60)
    browser.evaluate(f"(() => {{ const d = document.getElementById('prm-device'); d.value = {js(device)};"
                     " d.dispatchEvent(new Event('change')); const k = document.getElementById('prm-kind');"
                     f" k.value = {js(kind)}; k.dispatchEvent(new Event('change')); return true; }})()")
    shown = browser.wait_for("document.querySelectorAll('#prm-fields [data-field]').length")
    return shown


def reload_page(browser):
    browser.evaluate("document.getElementById('prm-msg').textContent = ''; document.getElementById('prm-reload').click(); true")
    browser.wait_for("!document.querySelector('#prm-status .state-loading')", timeout=60)


def write_form(browser):
    """Presses the write button; the button is held while it runs; returns the message at the end."""
    held = browser.evaluate("(() => { document.getElementById('prm-msg').textContent = '';"
                            " document.getElementById('prm-write').click(); return document.getElementById('prm-write').disabled; })()")
    msg = browser.wait_for("(() => { const t = document.getElementById('prm-msg').textContent;"
                           " return t && !t.startsWith('寫入中') ? t : ''; })()", timeout=60)
    return held, msg


def wait_written(browser):
    # After a verified write the page reads the machines again and the form opens with that.
    browser.wait_for("!document.querySelector('#prm-status .state-loading') && !document.getElementById('prm-write').disabled",
                     timeout=60)


def tick(browser, name, on=True):
    browser.evaluate(f"(() => {{ const e = document.querySelector('#prm-fields [data-field={js(name)}]');"
                     f" e.checked = {js(on)}; e.dispatchEvent(new Event('change', {{ bubbles: true }})); return true; }})()")


def type_value(browser, name, value):
    browser.evaluate(f"(() => {{ const e = document.querySelector('#prm-fields [data-field={js(name)}]');"
                     f" e.value = {js(value)}; e.dispatchEvent(new Event('input', {{ bubbles: true }})); return true; }})()")


def option_flow(browser, sim, key, check):
    # Settings someone made earlier, written straight to the machine.
    earlier = post(browser, "/api/params/apply", {"device": key, "kind": "options", "main_close_delay": "7",
                                                   "wg_close_delay": "9", "wg_auto_lock": "1", "main_egress_beep": "1"})
    check("the earlier settings are on the machine", earlier.get("ok") is True, earlier)
    reload_page(browser)
    choose(browser, key, "options", "options")
    opened = [field_state(browser, n) for n in ("main_close_delay", "wg_close_delay", "wg_auto_lock", "main_egress_beep",
                                                "main_egress_button", "main_attendance")]
    check("the option form opens with the values read from the machine", opened == ["7", "9", True, True, False, False], opened)
    note = browser.evaluate("document.getElementById('prm-form-note').textContent")
    check("the form says that only the changed fields are written", "只會寫入您改過的欄位" in note, note)

    tick(browser, "main_egress_button")
    held, msg = write_form(browser)
    check("the write button is held while it writes", held is True, held)
    check("writing 主門：啟用開門按鈕 is read back", msg == "已讀回核對相符", msg)
    wait_written(browser)
    check("the form opens again with the button on", field_state(browser, "main_egress_button") is True,
          field_state(browser, "main_egress_button"))

    writes = len(sim.writes(1))
    tick(browser, "main_attendance")
    held, msg = write_form(browser)
    check("writing 主門：納入考勤 alone is read back", msg == "已讀回核對相符", msg)
    wait_written(browser)
    check("one write was sent for it", len(sim.writes(1)) == writes + 1, len(sim.writes(1)) - writes)
    block = sim.option_block()
    facts = block and {"byte 31": block[31], "byte 32": block[32], "byte 33": block[33], "main close": block[35],
                       "wg close": block[36]}
    check("on the simulator both main-door options are on and the other settings stayed",
          facts == {"byte 31": 0x11, "byte 32": 0x02, "byte 33": 0x01, "main close": 7, "wg close": 9}, facts)
    shown = [field_state(browser, n) for n in ("main_egress_button", "main_attendance", "wg_auto_lock", "main_close_delay")]
    check("the form shows what the machine now holds", shown == [True, True, True, "7"], shown)

    # A value out of range is refused by its field's name, and nothing is sent.
    writes = len(sim.writes(1))
    type_value(browser, "arm_delay", "300")
    _, msg = write_form(browser)
    check("a refusal names its field", msg == "警戒延遲（秒）：關門延遲／警戒／警報延遲須為 0~255 秒", msg)
    marked = browser.evaluate("(() => { const e = document.querySelector('#prm-fields [data-field=arm_delay]');"
                              " return [e.getAttribute('aria-invalid'), document.activeElement === e,"
                              " (e.closest('label').nextElementSibling || {}).textContent]; })()")
    check("the field is marked, focused and says why", marked == ["true", True, "關門延遲／警戒／警報延遲須為 0~255 秒"], marked)
    check("a refused value sends nothing", len(sim.writes(1)) == writes, len(sim.writes(1)) - writes)
    shot(browser, "devices_params_refusal")
    type_value(browser, "arm_delay", "0")
    _, msg = write_form(browser)
    check("nothing changed writes nothing and says so", msg == "沒有改過的欄位，未寫入卡機。" and len(sim.writes(1)) == writes, msg)


def h_flow(browser, sim, key, check):
    earlier = post(browser, "/api/params/apply", {"device": key, "kind": "relay", "main": "3", "alarm": "2.5"})
    check("the H machine holds its earlier times", earlier.get("ok") is True, earlier)
    reload_page(browser)
    choose(browser, key, "relay", "relay")
    kinds = browser.evaluate("[...document.querySelectorAll('#prm-kind option')].map((o) => o.value)")
    check("the H machine offers its two groups", kinds == ["relay", "closedelay"], kinds)
    opened = [field_state(browser, n) for n in ("main", "alarm", "wg")]
    check("the H relay form opens with the times read", opened == ["3.0", "2.5", None], opened)
    type_value(browser, "main", "1.5")
    _, msg = write_form(browser)
    check("the H main-door time is written and read back", msg.endswith("已讀回核對相符") and "原值 開門3.0s／警報2.5s" in msg, msg)
    wait_written(browser)
    shot(browser, "devices_params_h")
    memory = sim.h_memory()
    times = memory and [memory[18] << 8 | memory[19], memory[20] << 8 | memory[21]]
    check("on the simulator the alarm time stayed", times == [150, 250], times)


def tables_flow(browser, sim, e_key, h_key, check):
    """The timed tables page says what each machine has and edits duty periods as times."""
    browser.evaluate("go('log/list'); go('devices/tables'); true")
    support = browser.wait_for(f"(() => {{ const r = document.querySelector('#tbl-support-body tr[data-key={js(h_key)}]');"
                               " return r ? r.textContent : ''; })()", timeout=60)
    check("the H machine is listed with what it lacks", H_NAME in support and "H 系列卡機沒有這三種時段表" in support, support)
    e_row = browser.evaluate(f"document.querySelector('#tbl-support-body tr[data-key={js(e_key)}]').textContent")
    check("the E machine is listed with its three tables", E_NAME in e_row and e_row.count("可設定") == 3, e_row)
    offered = browser.evaluate("[...document.querySelectorAll('#tbl-device option')].map((o) => o.value)")
    check("only the E machine is offered for its tables", offered == [e_key], offered)
    browser.wait_for("document.querySelectorAll('#duty-body tr[data-weekday]').length === 7", timeout=60)
    monday = "#duty-body tr[data-weekday='1']"
    browser.evaluate(f"document.querySelector({js(monday + ' button[data-duty-edit]')}).click(); true")
    title = browser.wait_for("!document.getElementById('duty-editor').hidden && document.getElementById('duty-editor-title').textContent")
    check("a weekday opens as its eight sections", title == "星期一的值班時段"
          and browser.evaluate("document.querySelectorAll('#duty-sections tr').length") == 8, title)
    # Section 1 becomes 08:00-12:00 with workday code 1, section 2 is cleared; the rest is untouched.
    browser.evaluate("(() => { const r = document.querySelectorAll('#duty-sections tr');"
                     " const set = (tr, f, v) => { tr.querySelector(`[data-f=${f}]`).value = v; };"
                     " set(r[0], 'start', '08:00'); set(r[0], 'end', '12:00'); set(r[0], 'workday', '1'); set(r[0], 'holiday', '0');"
                     " set(r[1], 'start', ''); set(r[1], 'end', ''); return true; })()")
    before = len(sim.writes(1))
    browser.evaluate("document.getElementById('duty-msg').textContent = ''; document.getElementById('duty-save').click(); true")
    msg = browser.wait_for("document.getElementById('duty-save').getAttribute('aria-busy') !== 'true'"
                           " && document.getElementById('duty-msg').textContent", timeout=30)
    check("the day is written and read back", msg == "已讀回核對相符", msg)
    written = [f[4:-2] for f in sim.writes(1)[before:] if f[4:7] == bytes([0x03, 0x01, 0x01])]
    expected = (bytes([8, 0, 12, 0]) + bytes([0xFF] * 4) + bytes(24) + bytes([0x01, 0xFF]) + bytes(6))
    check("the machine got the times and codes, the untouched sections as read",
          len(written) == 1 and written[0][3:] == expected, [w.hex() for w in written])
    summary = browser.wait_for(f"(() => {{ const c = document.querySelector({js(monday + ' td.duty-day')});"
                               " return c && c.textContent.startsWith('08:00') ? c.textContent : ''; })()", timeout=30)
    check("the week reads the day back as times", summary == "08:00–12:00（上班日代碼 1、假日代碼 0）、"
          "00:00–00:00（上班日代碼 0、假日代碼 0） × 6 段", summary)
    browser.evaluate("document.querySelectorAll('#duty-sections tr')[2].querySelector('[data-f=workday]').value = '16';"
                     " document.getElementById('duty-save').click(); true")
    refused = browser.wait_for("document.getElementById('duty-msg').classList.contains('fail')"
                               " && [document.getElementById('duty-msg').textContent,"
                               " document.querySelectorAll('#duty-sections tr')[2].querySelector('[data-f=workday]').getAttribute('aria-invalid')]")
    check("a code out of range is refused at its field and sends nothing",
          refused == ["值班代碼請填 0～15 的整數", "true"] and len(sim.writes(1)) == before + 1, refused)
    both_widths(browser, "the timed tables", "devices_tables_duty", check, "duty-editor")
    browser.page("Emulation.setDeviceMetricsOverride", {"width": 1366, "height": 768, "deviceScaleFactor": 1, "mobile": False})


def shot(browser, name, element_id=None):
    folder = os.environ.get("ORVI_SHOTS", "")
    if folder:
        where = f"document.getElementById({js(element_id)})" if element_id else "document.querySelector('#view-devices-params h3')"
        browser.evaluate(f"{where}.scrollIntoView(); true")
        picture = browser.page("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": False})
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(base64.b64decode(picture["data"]))


def both_widths(browser, what, name, check, element_id=None):
    """At 1366 and at 390 pixels the page holds its width; each is shot as name_width."""
    for width, height in ((1366, 768), (390, 844)):
        browser.page("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 500})
        wide = browser.wait_for("new Promise((r) => setTimeout(() => r(document.documentElement.scrollWidth"
                                " - document.documentElement.clientWidth + 1), 300))")
        check(f"{what} holds at {width}×{height} without scrolling sideways", wide == 1, wide - 1)
        shot(browser, f"{name}_{width}", element_id)


def shots_flow(browser, key, check):
    choose(browser, key, "options", "options")
    both_widths(browser, "the parameter form", "devices_params_form", check)


def flow(program, db_path, base, start_browser, check):
    sim = SimLine(sys.argv[2])
    try:
        create_first_admin(base)
        seed(db_path, sim.endpoint)
        browser = start_browser()
        open_view_as(browser, base, "admin", "devices/params")
        option_flow(browser, sim, sim.endpoint + "@1", check)
        h_flow(browser, sim, sim.endpoint + "@2", check)
        shots_flow(browser, sim.endpoint + "@1", check)
        tables_flow(browser, sim, sim.endpoint + "@1", sim.endpoint + "@2", check)
    finally:
        sim.end()


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-device-params-", flow))
