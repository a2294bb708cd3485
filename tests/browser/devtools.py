"""A small client of Chromium's DevTools protocol over --remote-debugging-pipe (standard library only).

Chromium reads commands from descriptor 3 and writes answers and events to descriptor 4; each
message is one JSON text ended by a NUL byte. A flow starts one Chromium; its first browser is a
tab of the fresh profile, each later one a tab in a browser context of its own (its own cookies,
storage, permissions and downloads, as a fresh profile would have), which costs far less than
starting Chromium again. A new context itself costs a third of a CPU-second: the first tab has none.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Chromium:
    """One headless Chromium process and its pipe."""

    def __init__(self, executable):
        self.profile = tempfile.mkdtemp(prefix="orvi-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        args = [executable, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--remote-debugging-pipe", "--user-data-dir=" + self.profile, "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def wire_pipes():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=wire_pipes,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._closed = False
        self._next_id = 0
        self._buffer = b""
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from the browser")
            chunk = os.read(self._from_browser, 65536)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self._buffer += chunk
        raw, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=None, timeout=20):
        self._next_id += 1
        msg = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self._to_browser, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self.events.append(answer)

    def close(self):
        if self._closed:
            return
        self._closed = True
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)


# Browser-wide commands that act on the default context unless they name one.
_CONTEXT_COMMANDS = ("Browser.setDownloadBehavior", "Browser.grantPermissions", "Browser.resetPermissions")


class Browser:
    """One tab in chromium: in its profile (own_context False), or in a browser context of its own."""

    def __init__(self, chromium, own_context):
        self.chromium = chromium
        self.context = chromium.call("Target.createBrowserContext")["browserContextId"] if own_context else None
        where = {"browserContextId": self.context} if self.context else {}
        self.target = chromium.call("Target.createTarget", {"url": "about:blank", **where})["targetId"]
        self.session = chromium.call("Target.attachToTarget", {"targetId": self.target, "flatten": True})["sessionId"]
        self._closed = False
        self.page("Page.enable")
        self.page("Runtime.enable")

    def call(self, method, params=None, session=None, timeout=20):
        if self.context and method in _CONTEXT_COMMANDS:
            params = {"browserContextId": self.context, **(params or {})}
        return self.chromium.call(method, params, session, timeout)

    def page(self, method, params=None, timeout=20):
        return self.call(method, params, self.session, timeout)

    def evaluate(self, expression):
        result = self.page("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def navigate(self, url):
        """Chromium's answer: it holds errorText when the page could not be had."""
        return self.page("Page.navigate", {"url": url})

    def wait_for(self, expression, timeout=15):
        """Polls a page expression until it is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = self.evaluate(expression)
                if last:
                    return last
            except RuntimeError:
                pass  # the page is between documents
            time.sleep(0.1)
        raise TimeoutError(f"waited for {expression}, last value {last!r}")

    def close(self):
        """Closes this browser's tab (and forgets its context); Chromium stays for the flow's others,
        with the blank tab it started with."""
        if self._closed:
            return  # a flow that closes its browser midway leaves it for the frame to close again
        self._closed = True
        try:
            if self.context:
                self.chromium.call("Target.disposeBrowserContext", {"browserContextId": self.context}, timeout=10)
            else:
                self.chromium.call("Target.closeTarget", {"targetId": self.target}, timeout=10)
        except Exception:
            pass
