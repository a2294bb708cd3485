"""Small steps shared by the people-page flows: setting fields, clicking, answering the browser's
own questions, reading what the server holds, and screenshots for a person to look at."""
import base64
import json
import os


def set_value(browser, element_id, value):
    browser.evaluate(f"(() => {{ const e = document.getElementById({json.dumps(element_id)}); e.value = {json.dumps(value)};"
                     " e.dispatchEvent(new Event('input', {bubbles: true}));"
                     " e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()")


def pick_label(browser, element_id, label):
    browser.evaluate(f"(() => {{ const s = document.getElementById({json.dumps(element_id)}); s.value = [...s.options]"
                     f".find((o) => o.textContent === {json.dumps(label)}).value;"
                     " s.dispatchEvent(new Event('change', {bubbles: true})); return true; })()")


def click(browser, element_id):
    browser.evaluate(f"document.getElementById({json.dumps(element_id)}).click(); true")


def answer_questions(browser, yes=True):
    """The browser's confirm boxes answer yes (or no); the questions asked are kept in order."""
    browser.evaluate(f"window.asked = []; window.confirm = (q) => {{ window.asked.push(q); return {json.dumps(yes)}; }}; true")


def text_of(browser, element_id):
    return browser.evaluate(f"document.getElementById({json.dumps(element_id)}).textContent")


def api_get(browser, path):
    """A console GET made by the signed-in page, answered as JSON."""
    return browser.evaluate(f"apiFetch({json.dumps(path)}).then((r) => r.json())")


def field_error(browser, element_id):
    return browser.evaluate(f"(() => {{ const n = document.getElementById({json.dumps(element_id)}).closest('label')"
                            ".nextElementSibling; return n && n.classList.contains('field-error') && !n.hidden ? n.textContent : ''; })()")


def set_size(browser, width, height):
    browser.page("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 500})


def screenshot(browser, name):
    """Saves a PNG of the page into ORVI_SHOTS when that folder is named (for looking at the pages
    by hand); a run without it takes none."""
    folder = os.environ.get("ORVI_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    shot = browser.page("Page.captureScreenshot", {"format": "png"})
    with open(os.path.join(folder, name + ".png"), "wb") as out:
        out.write(base64.b64decode(shot["data"]))


def frame_overflow(browser):
    """How far the page itself scrolls sideways (0 when only boxes inside it scroll)."""
    return browser.wait_for("new Promise((r) => setTimeout(() => r(document.documentElement.scrollWidth"
                            " - document.documentElement.clientWidth + 1), 50))") - 1
