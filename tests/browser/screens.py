"""Screenshots of a page at the two sizes a console page must hold (1366×768 and 390×844), kept in
the folder $ORVI_SCREENSHOT_DIR when it is set, so a person can look at them; and whether the page
then fits its width (a wide table scrolls inside its own box, never the frame).
"""
import base64
import json
import os

SIZES = ((1366, 768), (390, 844))


def resize(browser, width, height):
    browser.page("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 500})


def sideways_overflow(browser):
    """How many pixels the frame scrolls sideways, after the layout has settled."""
    return browser.wait_for("new Promise((r) => setTimeout(() => r(document.documentElement.scrollWidth"
                            " - document.documentElement.clientWidth + 1), 100))") - 1


def overflowing(browser):
    """The innermost visible elements that reach past the frame's right edge, by id or class;
    those clipped by a box that scrolls or hides sideways within the frame do not count."""
    return browser.evaluate(
        "(() => { const w = document.documentElement.clientWidth;"
        " const past = (e) => e.getBoundingClientRect().right > w + 1;"
        " const clipped = (e) => { for (let p = e.parentElement; p && p !== document.body; p = p.parentElement)"
        " if (getComputedStyle(p).overflowX !== 'visible' && !past(p)) return true; return false; };"
        " const out = [...document.querySelectorAll('body *')].filter((e) => e.offsetParent"
        " && past(e) && ![...e.children].some(past) && !clipped(e)).map((e) => e.id || e.className || e.tagName);"
        " return [...new Set(out)].slice(0, 5); })()")


def outside_window(browser, selector):
    """How many shown elements match selector, and the texts of those that reach past the window's
    left or right edge at the browser's present size (in a box scrolled sideways, or cut off)."""
    return browser.evaluate(
        f"(() => {{ const shown = [...document.querySelectorAll({json.dumps(selector)})]"
        ".filter((e) => e.getBoundingClientRect().width > 0);"
        " return [shown.length, shown.filter((e) => { const r = e.getBoundingClientRect();"
        " return r.left < -1 || r.right > document.documentElement.clientWidth + 1; })"
        ".map((e) => e.textContent.trim())]; })()")


def shoot(browser, name, check=None, element_id=None):
    """Takes the page at both sizes, scrolled to element_id when given; with check, also proves it
    holds each width. Leaves the browser at the first size."""
    folder = os.environ.get("ORVI_SCREENSHOT_DIR", "")
    for width, height in SIZES:
        resize(browser, width, height)
        if element_id:
            browser.evaluate(f"document.getElementById('{element_id}').scrollIntoView(); true")
        wide = sideways_overflow(browser)
        if check:
            check(f"{name} holds {width}×{height} without scrolling the frame sideways", wide <= 0,
                  f"{wide} {overflowing(browser) if wide > 0 else ''}")
        if folder:
            os.makedirs(folder, exist_ok=True)
            shot = browser.page("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": False})
            with open(os.path.join(folder, f"{name}-{width}.png"), "wb") as f:
                f.write(base64.b64decode(shot["data"]))
    resize(browser, *SIZES[0])
