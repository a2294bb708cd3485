#!/usr/bin/env python3
"""Headless Chromium on person photos: the access log shows avatars from the thumbnails, asked for
once; a picture chosen on the person page is shrunk in the browser and uploaded as a photo and a
thumbnail of the right sizes; a file that is no picture is refused without a request; with the
photos switched off the person page says so and links to the switch.

Usage: person_photo_flow.py <path of orvi-access>. Exits 77 (skipped) when Chromium is not installed.
"""
import datetime
import os
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow  # noqa: E402
from login_flow import create_first_admin, sign_in  # noqa: E402
from people_pages import screenshot, set_size  # noqa: E402
from roster_flow import add_account  # noqa: E402
from screens import shoot  # noqa: E402

USER = "door"
DEVICE = "127.0.0.1:9@1"
MINIMAL_JPEG = bytes([0xFF, 0xD8, 0xFF, 0xD9])
HINT = "document.getElementById('person-photo-hint').textContent"

# Counts the thumbnail and upload requests of the page.
COUNT = """
window.thumbCalls = []; window.uploads = 0; window.uploadSizes = [];
const realFetch = window.fetch;
window.fetch = (url, options) => {
  if (String(url).startsWith('/api/people/photos?')) window.thumbCalls.push(String(url));
  if (String(url) === '/api/people/photo' && options && options.method === 'POST') {
    window.uploads += 1;
    window.uploadSizes.push(new TextEncoder().encode(String(options.body)).length);
  }
  return realFetch(url, options);
};
true
"""


def choose(kind):
    """Script that puts a file into the person form's file input as a user's choice would: a plain
    picture, a detailed one (noise, which compresses worst) or a file that is no picture."""
    paint = {
        "picture": "c.width = 400; c.height = 300; g.fillStyle = '#36c'; g.fillRect(0, 0, 400, 300);",
        "detailed": ("c.width = 800; c.height = 800; const d = g.createImageData(800, 800);"
                     " for (let i = 0; i < d.data.length; i += 1) d.data[i] = i % 4 === 3 ? 255 : Math.random() * 256;"
                     " g.putImageData(d, 0, 0);"),
    }
    make = ("await new Promise((done) => { const c = document.createElement('canvas'); const g = c.getContext('2d'); "
            + paint[kind] + " c.toBlob((b) => done(new File([b], 'face.png', { type: 'image/png' })), 'image/png'); })"
            if kind in paint else "new File(['%PDF-1.4'], 'paper.pdf', { type: 'application/pdf' })")
    return ("(async () => { const file = " + make + "; window.chosenFile = file; const t = new DataTransfer(); t.items.add(file);"
            " const input = document.getElementById('person-photo-file'); input.files = t.files;"
            " input.dispatchEvent(new Event('change', { bubbles: true })); return true; })()")


def jpeg_size(data):
    """(width, height) from the first start-of-frame marker of a JPEG."""
    at = 2
    while at + 9 < len(data):
        if data[at] != 0xFF:
            return None
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[at + 5:at + 9])
            return width, height
        at += 2 + length
    return None


def seed(db_path, today):
    with sqlite3.connect(db_path) as db:
        add_account(db, USER, "門禁與人員", "people")
        db.execute("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'access' FROM auth_groups WHERE name='門禁與人員'")
        db.execute("INSERT INTO app_settings(key,value) VALUES('photos_enabled','1')")
        db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
                   "VALUES(?,?,1,'大門機','大門','一樓','in')", (DEVICE, DEVICE.split("@")[0]))
        for user_no, name in ((1, "王小明"), (2, "陳大文")):
            db.execute("INSERT INTO users(user_no,name,card_tag,card_display) VALUES(?,?,?,?)",
                       (user_no, name, 70000 + user_no, f"1:0446{user_no}"))
            at = f"{today} 08:00:0{user_no}"
            db.execute("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,"
                       "card_display,source_device,name_snapshot,device_name_snapshot,door_name_snapshot,area_snapshot,"
                       "device_direction_snapshot,port) VALUES(?,?,1,11,'允許｜刷卡',?,?,?,?,?,'大門機','大門','一樓','in',?)",
                       (at, at, user_no, 70000 + user_no, f"1:0446{user_no}", DEVICE, name, user_no))
        db.execute("INSERT INTO person_photos(user_no,photo,thumb) VALUES(1,?,?)", (MINIMAL_JPEG, MINIMAL_JPEG))


def flow(program, db_path, base, start_browser, check):
    create_first_admin(base)
    today = datetime.date.today().isoformat()
    seed(db_path, today)
    browser = start_browser()
    browser.navigate(base + "/")
    sign_in(browser, USER)
    browser.wait_for("typeof currentView === 'string' && currentView !== ''")
    browser.evaluate(COUNT)
    browser.navigate(base + "/#log/list")
    browser.wait_for("document.querySelectorAll('#log-body [data-avatar]').length === 2"
                     " && !!document.querySelector('#log-body [data-avatar=\"1\"] img')")
    avatars = browser.evaluate("[...document.querySelectorAll('#log-body [data-avatar]')].map((a) =>"
                               " [a.dataset.avatar, a.querySelector('img') ? a.querySelector('img').src.slice(0, 23) : a.textContent])")
    check("the access log shows a thumbnail, or the name's first letter without one",
          sorted(avatars) == [["1", "data:image/jpeg;base64,"], ["2", "陳"]], avatars)

    browser.navigate(base + "/#people/person?u=2")
    browser.wait_for(f"!document.getElementById('person-photo-box').hidden && {HINT}.startsWith('尚無照片')")
    check("a person without a photo shows the letter and no delete button",
          browser.evaluate("[document.getElementById('person-photo-img').textContent,"
                           " document.getElementById('person-photo-delete').hidden]") == ["陳", True])

    browser.evaluate(choose("paper"))
    browser.wait_for(f"{HINT} === '請選擇圖片檔'")
    check("a file that is no picture is refused without a request", browser.evaluate("window.uploads") == 0)

    browser.evaluate(choose("picture"))
    browser.wait_for(f"{HINT}.startsWith('更新於')")
    with sqlite3.connect(db_path) as db:
        photo, thumb = db.execute("SELECT photo,thumb FROM person_photos WHERE user_no=2").fetchone()
    check("a chosen picture uploads as a 256 by 192 photo and a 64 by 48 thumbnail",
          jpeg_size(photo) == (256, 192) and jpeg_size(thumb) == (64, 48), (jpeg_size(photo), jpeg_size(thumb)))
    shown = browser.evaluate("[!!document.querySelector('#person-photo-img img'), document.getElementById('person-photo-delete').hidden]")
    check("the box shows the new photo with its delete button", shown == [True, False], shown)
    check("choosing a file is no change of the person", browser.evaluate("dirty") is False)

    browser.navigate(base + "/#log/list")
    browser.wait_for("!!document.querySelector('#log-body [data-avatar=\"2\"] img')")
    # The first view after signing in is the access log itself, which may have asked for both people
    # before the counter was in place; after that it asks only for the person whose photo changed.
    calls = browser.evaluate("window.thumbCalls.map((u) => decodeURIComponent(u.split('users=')[1]))")
    check("the log asks once for the people it does not know yet", calls in (["1,2", "2"], ["2"]),
          browser.evaluate("window.thumbCalls"))

    # A detailed picture (noise compresses worst) fits the router's 65536 bytes at the first
    # quality; a photo that would not is made again smaller before it is sent. The encoder is
    # made to give an oversized first photo here, as a larger picture format might.
    browser.navigate(base + "/#people/person?u=2")
    browser.wait_for(f"!document.getElementById('person-photo-box').hidden && {HINT}.startsWith('更新於')")
    browser.evaluate(choose("detailed"))
    browser.wait_for(f"window.uploads === 2 && {HINT}.startsWith('更新於')")
    first_try = browser.evaluate("(async () => formBody({ user_no: 2, photo: await jpegFromFile(window.chosenFile, 256, 0.85),"
                                 " thumb: await jpegFromFile(window.chosenFile, 64, 0.8) }).length)()")
    with sqlite3.connect(db_path) as db:
        detailed = db.execute("SELECT photo FROM person_photos WHERE user_no=2").fetchone()[0]
    check("a detailed picture is sent whole within the router's limit",
          first_try <= 65536 and browser.evaluate("window.uploadSizes[1]") == first_try, first_try)
    check("the detailed picture is stored as a 256 by 256 photo", jpeg_size(detailed) == (256, 256), jpeg_size(detailed))
    browser.evaluate("window.encoded = []; const realJpeg = jpegFromFile;"
                     " jpegFromFile = async (file, longest, quality) => { const b64 = await realJpeg(file, longest, quality);"
                     " window.encoded.push([longest, quality]);"
                     " return longest === 256 && quality === 0.85 ? b64 + 'A'.repeat(70000) : b64; }; true")
    browser.evaluate(choose("detailed"))
    browser.wait_for(f"window.uploads === 3 && {HINT}.startsWith('更新於')")
    with sqlite3.connect(db_path) as db:
        smaller = db.execute("SELECT photo FROM person_photos WHERE user_no=2").fetchone()[0]
    encoded, sent = browser.evaluate("[window.encoded, window.uploadSizes[2]]")
    check("a photo too large for the router is made again at a lower quality and then fits",
          encoded == [[256, 0.85], [64, 0.8], [256, 0.7]] and sent <= 65536 and smaller != detailed
          and jpeg_size(smaller) == (256, 256), (encoded, sent))
    for width, height, tag in ((1366, 768, "wide"), (390, 844, "phone")):
        set_size(browser, width, height)
        browser.wait_for("!!document.querySelector('#person-photo-img img')")
        browser.evaluate("document.getElementById('person-photo-box').scrollIntoView({ block: 'center' }); true")
        screenshot(browser, f"person_photo_{tag}")
    # With the switch off the person page says so, and its link leads to the switch.
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE app_settings SET value='0' WHERE key='photos_enabled'")
    browser.evaluate("PHOTO.at = 0; go('people/person', {u: '2'}); true")
    note = browser.wait_for("!document.getElementById('person-photo-off').hidden"
                            " && document.getElementById('person-photo-off').textContent.replace(/\\s+/g, ' ').trim()")
    check("the person page says the photo is switched off and where to switch it on",
          note == "人員照片功能目前關閉，這裡不顯示照片。 到「人員設定 → 人員照片」開啟"
          and browser.evaluate("document.getElementById('person-photo-box').hidden"), note)
    browser.evaluate("window.scrollTo(0, 0); true")
    shoot(browser, "person-photo-off", check)
    browser.evaluate("document.getElementById('person-photo-switch').click(); true")
    browser.wait_for("currentView === 'people/photos' && document.getElementById('photos-switch').checked === false")
    browser.evaluate("document.getElementById('photos-switch').click(); true")
    browser.wait_for("document.getElementById('photos-msg').classList.contains('ok')")
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT value FROM app_settings WHERE key='photos_enabled'").fetchone()[0]
    check("the link's page switches the photos on", stored == "1", stored)
    browser.evaluate("go('people/person', {u: '2'}); true")
    browser.wait_for("!document.getElementById('person-photo-box').hidden")
    check("back on the person page the photo shows and the note is gone",
          browser.evaluate("document.getElementById('person-photo-off').hidden") is True)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-photo-", flow))
