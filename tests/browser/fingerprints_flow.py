#!/usr/bin/env python3
"""Headless Chromium on the fingerprint page against the simulator: with no card machine it says
none carries the reader; with two machines carrying it, one without it, an H machine and one whose
link is down, it offers only the first two and tells why the others are not offered. Then the page's jobs, each
checked on the server and on the simulated machines: people's fingers enrolled at one reader are
read and saved (a person without fingers is skipped, and read again once enrolled), the saved
fingers are checked and dispatched to the other reader, a second dispatch over a slow line is
cancelled before it is sent, one person is copied straight from one reader to the other, and a
saved set is deleted.

Usage: fingerprints_flow.py <path of orvi-access> <path of orvi-sim>. Exits 77 (skipped) when
Chromium is not installed.
"""
import json
import os
import re
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import run_flow, stop_server  # noqa: E402
from console_words_flow import TEXTS, avoided_words, raw_records, stray_words  # noqa: E402
from login_flow import create_first_admin, open_view_as  # noqa: E402
from screens import shoot  # noqa: E402

NONE_TEXT = "沒有支援指紋的卡機（需要 Fingerprint 9000 機型）。"
OFFLINE = "192.0.2.1:4001"  # never contacted: its link is already known to be down
PEOPLE = ((1, "王小明", 1001), (2, "陳美麗", 1002), (3, "林大同", 1003))


class Sim:
    """The simulator with commands on its standard input; its output is read all the time (a full
    pipe would stop it), keeping the answers to "fingers" questions."""

    def __init__(self, path, node):
        self.proc = subprocess.Popen([path, "--node", node, "--stdin-events"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.endpoint = None
        for _ in range(20):
            line = self.proc.stdout.readline()
            if line.startswith("tcp endpoint:"):
                self.endpoint = line.split(":", 1)[1].strip()
                break
        if not self.endpoint:
            self.proc.kill()
            raise RuntimeError("the simulator did not start")
        self.answers = {}
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) == 4 and parts[0] == "fingers":
                with self.lock:
                    self.answers[(int(parts[1]), int(parts[2]))] = int(parts[3])

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def fingers(self, user):
        """How many templates node 1 holds at the user position, as the machine itself says."""
        with self.lock:
            self.answers.pop((1, user), None)
        self.send(f"fingers 1 {user}")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with self.lock:
                if (1, user) in self.answers:
                    return self.answers[(1, user)]
            time.sleep(0.05)
        return None


def seed(db_path, machines):
    with sqlite3.connect(db_path) as db:
        for endpoint, name in machines + ((OFFLINE, "倉庫"),):
            db.execute("INSERT INTO configured_devices(device_key,address,node,name,door_name,area) "
                       "VALUES(?,?,1,?,?,'一樓')", (endpoint + "@1", endpoint, name, name))
        db.execute("INSERT INTO event_transport_health(source_device,state,failures) VALUES(?,'transport_error',3)",
                   (OFFLINE + "@1",))


def query(db_path, sql, *args):
    with sqlite3.connect(db_path) as db:
        return db.execute(sql, args).fetchall()


def rows(browser, body):
    return browser.evaluate(f"[...document.querySelectorAll('#{body} tr')].map((r) => [r.dataset.device,"
                            " r.cells[0].textContent, r.cells[1].textContent, r.cells[2].textContent])")


def click(browser, selector):
    browser.evaluate(f"document.querySelector({json.dumps(selector)}).click(); true")


def api(browser, script):
    return browser.evaluate(f"(async () => {{ {script} }})()")


def add_people(browser, check):
    """The people, written to every card machine through the sync job and proven there."""
    for no, name, card in PEOPLE:
        api(browser, f"await postForm('/api/user/save', {{ create_only: '1', user_no: {no}, name: {json.dumps(name)},"
                     f" card: '{card}', access_mode: '1', employment_status: 'active', zone: '0', group_id: '1',"
                     " pin_action: 'clear' }); return true;")
    job = api(browser, "return (await postForm('/api/apply/person', { users: '1,2,3' })).job;")
    done = browser.wait_for(f"(async () => {{ const a = await getJson('/api/apply/run', {{ job: {job} }});"
                            f" const live = a.devices.filter((d) => !d.device.startsWith({json.dumps(OFFLINE)}));"
                            " return live.every((d) => d.verified === d.total) ? live.length : 0; })()", timeout=90)
    check("the people are on the card machines before their fingers are", done == 4, done)


def job_row(browser, contains, words):
    """The jobs list's row whose title holds `contains`, once its words hold `words`."""
    return browser.wait_for(f"(() => {{ const r = [...document.querySelectorAll('#fp-jobs-body tr[data-job]')]"
                            f".find((t) => t.cells[0].textContent.includes({json.dumps(contains)}));"
                            f" return r && r.textContent.includes({json.dumps(words)}) ? r.textContent : ''; }})()",
                            timeout=60)


def items(browser):
    """The open job's items once none is waiting or under way (the list follows the jobs list)."""
    return browser.wait_for("(() => { const r = [...document.querySelectorAll('#fp-items-body tr[data-item]')];"
                            " return r.length && r.every((t) => !['queued', 'running', 'reconcile_queued'].includes(t.dataset.state))"
                            " ? r.map((t) => [t.cells[0].textContent, t.dataset.state, t.cells[3].firstChild.textContent]) : null; })()",
                            timeout=30)


def capture(browser, db_path, reader, sim, check):
    source = reader + "@1"
    browser.evaluate(f"document.getElementById('fp-capture-source').value = {json.dumps(source)}; true")
    click(browser, "#fp-capture-people [data-picker-find]")
    browser.wait_for("document.querySelectorAll('#fp-capture-people input[data-pick]').length === 3")
    click(browser, "#fp-capture")
    asked = browser.wait_for("document.getElementById('fp-capture-msg').textContent")
    check("reading without people chosen asks for them", asked == "請先選擇人員", asked)
    click(browser, "#fp-capture-people [data-picker-all]")
    picked = browser.evaluate("document.querySelector('#fp-capture-people [data-picker-picked]').textContent")
    check("the chosen people are named", picked == "已選 3 位：王小明、陳美麗、林大同", picked)
    click(browser, "#fp-capture")
    made = browser.wait_for("(() => { const m = document.getElementById('fp-capture-msg').textContent;"
                            " return m !== '請先選擇人員' && m; })()")
    check("reading says the job was made", made == "已建立來源讀取與保存工作：3 位人員", made)
    row = job_row(browser, "讀取並保存", "已結束")
    check("the job shows its progress in words to its end", "完成 2／3" in row and "略過 1" in row and "大門" in row, row)
    got = items(browser)
    check("its items say what each person got", got == [
        ["王小明 · #1", "verified", "已保存 2 枚原廠範本"], ["陳美麗 · #2", "verified", "已保存 1 枚原廠範本"],
        ["林大同 · #3", "skipped", "來源卡機沒有指紋範本"]], got)
    saved = query(db_path, "SELECT user_no,source_device,record_lengths FROM biometric_vault ORDER BY user_no")
    check("the server keeps the fingers read", saved == [(1, source, "296,310"), (2, source, "296")], saved)
    browser.wait_for("document.querySelectorAll('#fp-vault-body tr[data-user]').length === 2")

    # Enrolled afterwards, the skipped person is read again by the job's second pass.
    sim.send("finger 1 3 2")
    click(browser, "#fp-jobs-body button[data-job-reconcile]")
    row = job_row(browser, "讀取並保存", "完成 3／3")
    check("reading again fetches the person enrolled since", "已結束" in row, row)
    browser.wait_for("document.querySelectorAll('#fp-vault-body tr[data-user]').length === 3")
    vault = browser.evaluate("[...document.querySelectorAll('#fp-vault-body tr[data-user]')].map((r) => r.textContent)")
    check("the saved fingers are listed by person, count and source", any("林大同 · #3" in v and "2 枚" in v and "大門" in v
                                                                         and "卡號相符" in v for v in vault), vault)


def dispatch(browser, db_path, target, target_sim, check):
    key = target + "@1"
    click(browser, "#fp-preflight")
    asked = browser.wait_for("document.getElementById('fp-batch-msg').textContent")
    check("dispatching without saved people chosen asks for them", "請先在「已保存的指紋」勾選" in asked, asked)
    for no in (1, 2):
        click(browser, f"#fp-vault-body input[data-vault-pick='{no}']")
    click(browser, f"#fp-batch-targets input[value={json.dumps(key)}]")
    click(browser, "#fp-preflight")
    checked = browser.wait_for("(() => { const s = document.getElementById('fp-batch-msg');"
                               " return s.querySelector('.state-loading') ? '' : s.textContent; })()", timeout=30)
    check("the check counts what will be sent", checked == "共 2 位 × 1 台＝2 筆：可派送 2 筆、略過 0 筆", checked)
    click(browser, "#fp-batch")
    started = browser.wait_for("(() => { const s = document.getElementById('fp-batch-msg');"
                               " return s.querySelector('.state-loading') || !s.textContent.includes('批次') ? '' : s.textContent; })()",
                               timeout=30)
    check("dispatching starts the job", started.startswith("批次已建立並開始"), started)
    row = job_row(browser, "批次派送", "已結束")
    check("the dispatch ends with every item proven", "完成 2／2" in row, row)
    got = items(browser)
    check("each item was read back from the target", got == [
        ["王小明 · #1", "verified", "已派送並讀回核對相符（2 枚）"], ["陳美麗 · #2", "verified", "已派送並讀回核對相符（1 枚）"]], got)
    on_target = [target_sim.fingers(1), target_sim.fingers(2), target_sim.fingers(3)]
    check("the target machine holds the dispatched fingers", on_target == [2, 1, 0], on_target)

    # Over a slow line the second dispatch is still waiting when it is cancelled.
    click(browser, "#fp-vault-body input[data-vault-pick='3']")
    target_sim.send("delay 1500")
    click(browser, "#fp-batch")
    browser.wait_for("(() => { const r = [...document.querySelectorAll('#fp-jobs-body tr[data-job]')]"
                     ".find((t) => t.cells[0].textContent.includes('批次派送 · 3 位'));"
                     " return !!r && !!r.querySelector('button[data-job-cancel]'); })()", timeout=30)
    browser.evaluate("window.confirm = () => true; true")
    browser.evaluate("[...document.querySelectorAll('#fp-jobs-body tr[data-job]')].find((t) => t.cells[0].textContent"
                     ".includes('批次派送 · 3 位')).querySelector('button[data-job-cancel]').click(); true")
    said = browser.wait_for("(() => { const t = document.getElementById('toast'); return !t.hidden && t.textContent; })()")
    job = query(db_path, "SELECT MAX(id) FROM fingerprint_jobs")[0][0]
    cancelled = query(db_path, "SELECT user_no,msg FROM fingerprint_job_items WHERE job_id=? AND state='cancelled'"
                      " ORDER BY user_no", job)
    check("cancelling says how many items it withdrew", said == f"已取消 {len(cancelled)} 筆尚未送出的項目"
          and len(cancelled) >= 1 and all(m == "已取消，未傳送" for _, m in cancelled), [said, cancelled])
    row = job_row(browser, "批次派送 · 3 位", "已結束")
    check("the cancelled items are counted in words", f"已取消 {len(cancelled)}" in row, row)
    target_sim.send("delay 0")
    return [no for no, _ in cancelled]


def copy(browser, reader, target, target_sim, withheld, check):
    user = 3 if 3 in withheld else None
    if user is None:
        check("the person to copy was withheld from the target", False, withheld)
        return
    browser.evaluate(f"(() => {{ const s = document.getElementById('fp-copy-source'); s.value = {json.dumps(reader + '@1')};"
                     " s.dispatchEvent(new Event('change')); return true; })()")
    chosen = browser.evaluate("document.getElementById('fp-copy-target').value")
    check("the copy's target is another machine than its source", chosen == target + "@1", chosen)
    click(browser, "#fp-copy-person [data-picker-find]")
    browser.wait_for(f"document.querySelector(\"#fp-copy-person input[data-pick='{user}']\") !== null")
    click(browser, f"#fp-copy-person input[data-pick='{user}']")
    click(browser, "#fp-copy")
    said = browser.wait_for("document.getElementById('fp-copy').getAttribute('aria-busy') !== 'true'"
                            " && document.getElementById('fp-copy-msg').textContent", timeout=30)
    check("the copy is read back and names the person", said == "已複製並逐位元組讀回核對相符：林大同 · #3，2 枚", said)
    check("the target machine holds the copied fingers", target_sim.fingers(user) == 2, target_sim.fingers(user))
    click(browser, "#fp-copy")
    said = browser.wait_for("(() => { const m = document.getElementById('fp-copy-msg');"
                            " return document.getElementById('fp-copy').getAttribute('aria-busy') !== 'true'"
                            " && m.classList.contains('fail') ? m.textContent : ''; })()", timeout=30)
    check("copying onto fingers already there is refused", said == "指紋複製未完成：目標位置已有指紋範本；預設拒絕覆寫", said)


def delete_saved(browser, db_path, check):
    browser.evaluate("window.confirm = () => true; true")
    click(browser, "#fp-vault-body button[data-vault-delete='1']")
    said = browser.wait_for("(() => { const t = document.getElementById('toast');"
                            " return !t.hidden && t.textContent.startsWith('已刪除位置') ? t.textContent : ''; })()")
    check("deleting a saved set says whose", said == "已刪除位置 #1 的保存範本", said)
    browser.wait_for("document.querySelectorAll('#fp-vault-body tr[data-user]').length === 2")
    left = [r[0] for r in query(db_path, "SELECT user_no FROM biometric_vault ORDER BY user_no")]
    check("the server no longer keeps that set", left == [2, 3], left)


def machines_gone(browser, second, sims, check):
    """A capture whose source stops answering midway ends with failures drawn as failures and its
    results in words; with no machine answering, the saved sets and the jobs stay in view."""
    source = second + "@1"
    browser.evaluate(f"document.getElementById('fp-capture-source').value = {json.dumps(source)}; true")
    sims[1].send("delay 1500")
    browser.evaluate("document.getElementById('fp-capture-msg').textContent = ''; true")
    click(browser, "#fp-capture")
    made = browser.wait_for("document.getElementById('fp-capture').getAttribute('aria-busy') !== 'true'"
                            " && document.getElementById('fp-capture-msg').textContent", timeout=60)
    check("reading from the second machine starts", made.startswith("已建立來源讀取與保存工作"), made)
    stop_server(sims[1].proc)
    row = browser.wait_for("(() => { const r = [...document.querySelectorAll('#fp-jobs-body tr[data-job]')]"
                           ".find((t) => t.cells[0].textContent.includes('讀取並保存') && t.textContent.includes('側門'));"
                           " if (!r || r.textContent.includes('進行中')) return null; const p = r.querySelector('progress');"
                           " return [r.textContent, Number(p.value), p.classList.contains('bad'), !!r.querySelector('b.tone-bad')]; })()",
                           timeout=90)
    check("a job whose items failed draws only what succeeded, its state as a failure",
          row[1] < 3 and row[2] is True and row[3] is True and "完成 3／3" not in row[0], row)
    got = items(browser)
    check("its results are said in words, without the machine's command codes",
          got and all(not re.search(r"8F[0-9A-F]{2}", r[2]) for r in got) and any(r[1] != "verified" for r in got), got)
    stop_server(sims[0].proc)
    click(browser, "#fp-refresh")
    still = browser.wait_for("(() => { const n = document.getElementById('fp-work-note');"
                             " return n && !n.hidden ? [!!document.getElementById('fp-vault-box').offsetParent,"
                             " document.querySelectorAll('#fp-jobs-body tr[data-job]').length,"
                             " document.querySelectorAll('#fp-items-body tr[data-item]').length,"
                             " document.getElementById('fp-capture').disabled] : null; })()", timeout=60)
    check("with no machine answering the saved sets, jobs and items stay, the actions locked",
          still[0] is True and still[1] >= 3 and still[2] >= 1 and still[3] is True, still)
    said = browser.evaluate("document.getElementById('fp-status').textContent")
    check("the page does not claim no machine carries the reader when some did not answer",
          said != NONE_TEXT and "台卡機沒有回應" in said, said)


def flow(program, db_path, base, start_browser, check):
    reader_sim = Sim(sys.argv[2], "1:F")
    second_sim = Sim(sys.argv[2], "1:F")
    plain_sim = Sim(sys.argv[2], "1")
    h_sim = Sim(sys.argv[2], "1:H")
    reader, second, plain, h_series = reader_sim.endpoint, second_sim.endpoint, plain_sim.endpoint, h_sim.endpoint
    try:
        create_first_admin(base)
        browser = start_browser()
        open_view_as(browser, base, "admin", "access/fingerprints")
        shown = browser.wait_for("(() => { const s = document.getElementById('fp-status');"
                                 " return !s.querySelector('[role=\"status\"]') && s.textContent; })()")
        check("without card machines the page says none carries the reader", shown == NONE_TEXT, shown)
        # The saved templates and the jobs are this computer's: their panels stay, and the actions
        # that need a machine say why they wait.
        idle = browser.wait_for("(() => { const n = document.getElementById('fp-work-note');"
                                " return n && !n.hidden && [document.getElementById('fp-work').hidden,"
                                " ['fp-vault-box', 'fp-jobs-box'].map((id) => !!document.getElementById(id).offsetParent),"
                                " ['fp-capture', 'fp-batch', 'fp-copy'].map((id) => document.getElementById(id).disabled),"
                                " n.textContent]; })()")
        check("without them every panel stays and the actions are locked with why",
              idle[0] is False and idle[1] == [True, True] and idle[2] == [True, True, True]
              and idle[3].startswith("目前沒有可用的指紋卡機"), idle)
        entry = browser.evaluate("!!document.querySelector('#subnav a[href=\"#access/fingerprints\"]')")
        check("the page has its place in the access navigation", entry)

        seed(db_path, ((reader, "大門"), (second, "側門"), (plain, "後門"), (h_series, "車道")))
        with sqlite3.connect(db_path) as db:
            db.execute("UPDATE configured_devices SET model='H' WHERE address=?", (h_series,))
        add_people(browser, check)
        reader_sim.send("finger 1 1 2")
        reader_sim.send("finger 1 2 1")
        browser.evaluate("document.getElementById('fp-refresh').click(); true")
        browser.wait_for("document.getElementById('fp-work-note').hidden && !document.getElementById('fp-capture').disabled")
        offered = rows(browser, "fp-body")
        check("only the machines with the reader are offered",
              sorted(r[0] for r in offered) == sorted([reader + "@1", second + "@1"])
              and all(r[2] == "Fingerprint 9000" and r[3] == "可讀取與寫入" for r in offered), offered)
        others = {r[0]: r for r in rows(browser, "fp-others")}
        check("a machine with another reader says which",
              others.get(plain + "@1", [None, "", "", ""])[2:] == ["Fingerprint 3DO-1500", "指紋模組不支援（需要 Fingerprint 9000）"], others)
        h_row = others.get(h_series + "@1", [None, "", "", ""])
        check("an H machine is listed as carrying no module, with its series", "車道" in h_row[1] and "H 系列卡機" in h_row[1]
              and h_row[3] == "沒有指紋模組", h_row)
        check("a machine whose link is down is listed as not read",
              others.get(OFFLINE + "@1", [None, "", "", ""])[2:] == ["卡機離線，未讀取", "卡機離線，沒有讀取"], others)
        status = browser.evaluate("document.getElementById('fp-status').textContent")
        check("with a machine offered the none text is gone", status == "", status)
        targets = browser.evaluate("[...document.querySelectorAll('#fp-batch-targets input')].map((b) => b.value)")
        check("only machines with the reader are offered as targets", sorted(targets) == sorted([reader + "@1", second + "@1"]),
              targets)

        capture(browser, db_path, reader, reader_sim, check)
        withheld = dispatch(browser, db_path, second, second_sim, check)
        copy(browser, reader, second, second_sim, withheld, check)
        delete_saved(browser, db_path, check)
        machines_gone(browser, second, (reader_sim, second_sim), check)

        text = browser.evaluate("document.getElementById('view-access-fingerprints').innerText")
        check("machines are named, not shown by their internal key", "@1" not in text, text)
        texts = browser.evaluate(TEXTS)
        found = stray_words(texts) + avoided_words(texts) + raw_records(texts)
        check("the page with its jobs done shows no English, internal or avoided word", not found, found)
        shoot(browser, "fingerprints", check, "view-access-fingerprints")
        shoot(browser, "fingerprints-jobs", check, "fp-jobs-box")
    finally:
        for sim in (reader_sim, second_sim, plain_sim, h_sim):
            stop_server(sim.proc)


if __name__ == "__main__":
    sys.exit(run_flow("orvi-browser-fingerprints-", flow))
