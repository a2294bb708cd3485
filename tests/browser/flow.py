"""The frame of a browser flow: the console server on a new database, headless Chromium, checks
printed as PASS or FAIL and a closing "N passed, M failed" line with the exit code.

A flow is a function body(program, db_path, base, start_browser, check); run_flow calls it and
returns the process exit code, 77 (skipped) when Chromium is not installed.

Under CTest the new database is a copy of one built once per run (python3 flow.py template
<program> <path>, named to the flows by $ORVI_FLOW_TEMPLATE_DB): a server under the sanitizers
spends a third of a CPU-second building the schema on an empty file. A flow about what a first
start does asks for an empty file.
"""
import base64
import os
import random
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from devtools import Browser, Chromium, find_chromium

SKIPPED = 77  # the tests' SKIP_RETURN_CODE
TEMPLATE_ENV = "ORVI_FLOW_TEMPLATE_DB"


def free_port(host="127.0.0.1"):
    """A port nothing is bound to, for a program the flow starts later. It comes from below the
    system's range for outgoing connections: a port from that range may be handed to another
    test's connection in the seconds before the program binds it, and the program then cannot."""
    with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
        low = int(f.read().split()[0])
    for _ in range(100):
        port = random.randrange(max(1024, low - 20000), low) if low > 2048 else 0
        with socket.socket() as s:
            try:
                s.bind((host, port))
            except OSError:
                continue  # taken: try another
            return s.getsockname()[1]
    raise RuntimeError("no free port below the range for outgoing connections")


def start_server(program, db_path):
    proc = subprocess.Popen([program, "serve", db_path, "127.0.0.1:0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        at = line.find("http://")
        if at >= 0:
            return proc, line[at:].strip()
    proc.kill()
    raise RuntimeError("the console server did not start")


def drain_output(proc):
    """The simulator prints every frame it sees: its output is read all the time, or a full pipe
    stops it in the middle of an exchange and its card machine looks switched off. The requests
    it has been sent are counted in proc.requests_seen, so a flow can wait for exchanges to end."""
    proc.requests_seen = 0

    def read():
        for line in proc.stdout:
            if line.split()[2:3] == ["in"]:  # "[link 3] in      node   1  7E .."
                proc.requests_seen += 1
    threading.Thread(target=read, daemon=True).start()


def start_simulator(path, node="1", stdin_events=False):
    """Starts the card-machine simulator with one node ("1", or "1:H" for an H machine); returns
    the process and its TCP endpoint. With stdin_events the flow queues events by writing lines
    to the process's standard input (see the simulator's usage)."""
    args = [path, "--node", node] + (["--stdin-events"] if stdin_events else [])
    proc = subprocess.Popen(args, stdin=subprocess.PIPE if stdin_events else None, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    for _ in range(20):
        line = proc.stdout.readline()
        if line.startswith("tcp endpoint:"):
            drain_output(proc)
            return proc, line.split(":", 1)[1].strip()
    proc.kill()
    raise RuntimeError("the simulator did not start")


def check_page_widths(browser, check, shot_name, show_js="true"):
    """At a desktop's width (1366×768) and a phone's (390×844), after show_js has put what is to
    be seen in view: the page must not scroll sideways. With ORVI_FLOW_SCREENSHOTS set to a
    folder, each width is saved there as <shot_name>_<width>.png."""
    shots = os.environ.get("ORVI_FLOW_SCREENSHOTS")
    for width, height in ((1366, 768), (390, 844)):
        browser.page("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 500})
        browser.evaluate(f"{show_js}; true")
        wide = browser.wait_for("new Promise((r) => setTimeout(() => r(document.documentElement.scrollWidth"
                                " - document.documentElement.clientWidth + 1), 50))")
        check(f"the page holds at {width}×{height} without scrolling sideways", wide == 1, wide - 1)
        if shots:
            os.makedirs(shots, exist_ok=True)
            shot = browser.page("Page.captureScreenshot", {"format": "png"})
            with open(os.path.join(shots, f"{shot_name}_{width}.png"), "wb") as f:
                f.write(base64.b64decode(shot["data"]))


def stop_server(server):
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def wait_for_download(folder, name, timeout=20):
    """The path of the file name in folder, once the browser has put it there or timeout seconds
    have gone; the half second after gives the browser time to finish writing it."""
    path = os.path.join(folder, name)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not os.path.exists(path):
        time.sleep(0.2)
    time.sleep(0.5)
    return path


def make_template(program, path):
    """Writes at path a database the program has opened once and nothing else, in one file."""
    for stale in (path, path + "-wal", path + "-shm"):
        if os.path.exists(stale):
            os.remove(stale)
    folder = tempfile.mkdtemp(prefix="orvi-flow-template-", dir=os.path.dirname(os.path.abspath(path)))
    try:
        built = os.path.join(folder, "agent.sqlite")
        subprocess.run([program, "init-db", built], check=True, stdout=subprocess.DEVNULL)
        db = sqlite3.connect(built)
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        db.close()
        os.replace(built, path)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_flow(prefix, body, before_server=None, empty_database=False):
    """Runs body in a temporary folder named from prefix, which holds the database (agent.sqlite)
    and whatever else the flow puts there; the folder goes when the run ends. before_server(work)
    prepares what the server must find when it starts (files, environment). empty_database starts
    the server on no file at all, as a first start does, rather than on the template's copy."""
    program = sys.argv[1]
    chromium_program = find_chromium()
    if not chromium_program:
        print("chromium is not installed; skipped")
        return SKIPPED
    work = tempfile.mkdtemp(prefix=prefix)
    db_path = os.path.join(work, "agent.sqlite")
    template = os.environ.get(TEMPLATE_ENV)
    if template and os.path.exists(template) and not empty_database:
        shutil.copyfile(template, db_path)
    try:
        if before_server:
            before_server(work)
        server, base = start_server(program, db_path)
    except Exception:
        shutil.rmtree(work, ignore_errors=True)  # a server that never started leaves no folder behind
        raise
    chromium = []  # started with the flow's first browser
    browsers = []
    checks = []

    def check(name, ok, detail=""):
        checks.append((name, ok))
        print(("PASS " if ok else "FAIL ") + name + ("" if ok else f": {detail}"))

    def start_browser():
        # Every browser a flow starts is closed at the end, even one it started again midway.
        if not chromium:
            chromium.append(Chromium(chromium_program))
        browsers.append(Browser(chromium[0], own_context=bool(browsers)))
        return browsers[-1]

    try:
        body(program, db_path, base, start_browser, check)
    except Exception as e:  # noqa: BLE001 - any failure of the run is a failed check
        check("the browser run completed", False, repr(e))
    finally:
        for browser in browsers:
            browser.close()
        for process in chromium:
            process.close()
        stop_server(server)
        shutil.rmtree(work, ignore_errors=True)

    failed = sum(1 for _, ok in checks if not ok)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "template":
        sys.exit("usage: flow.py template <path of orvi-access> <database to write>")
    make_template(sys.argv[2], sys.argv[3])
