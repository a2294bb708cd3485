// The shared console helpers of ui/js/01_core.js, run under Node.js against a small stand-in
// for the page. Skipped where Node.js is not installed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "console/node_run.h"
#include "support/temp_dir.h"
#include "console/ui_files.h"

namespace {

constexpr const char* kHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const assert = require('assert');

class El {
  constructor(tag) {
    this.tagName = tag; this.id = ''; this.dataset = {}; this.attrs = {}; this.hidden = false;
    this.disabled = false; this.textContent = ''; this.innerHTML = ''; this.parent = null; this.children = [];
    this._cls = new Set();
    const self = this;
    this.classList = {
      add: (c) => self._cls.add(c), remove: (c) => self._cls.delete(c), contains: (c) => self._cls.has(c),
      toggle: (c, on) => { if (on === undefined ? !self._cls.has(c) : on) self._cls.add(c); else self._cls.delete(c); },
    };
  }
  set className(v) { this._cls = new Set(String(v).split(' ').filter(Boolean)); }
  get className() { return [...this._cls].join(' '); }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  getAttribute(k) { return this.attrs[k]; }
  removeAttribute(k) { delete this.attrs[k]; }
  append(el) { el.parent = this; this.children.push(el); return el; }
  get nextElementSibling() { const s = this.parent.children; return s[s.indexOf(this) + 1] || null; }
  insertAdjacentElement(pos, el) { const s = this.parent.children; s.splice(s.indexOf(this) + 1, 0, el); el.parent = this.parent; }
}
const body = new El('body');
const all = () => { const out = []; const walk = (e) => { for (const c of e.children) { out.push(c); walk(c); } }; walk(body); return out; };
const document = {
  body,
  getElementById: (id) => all().find((e) => e.id === id) || null,
  querySelectorAll: (sel) => {
    assert.strictEqual(sel, '.lock-note[data-for]');
    return all().filter((e) => e.classList.contains('lock-note') && e.dataset.for !== undefined);
  },
  createElement: (tag) => new El(tag),
};
const timers = [];
const fetchCalls = [];
let nextAnswer = null;
const location = { pathname: '/x', search: '?y=1', hash: '#log/list', href: '' };
const ctx = vm.createContext({
  document, location, URLSearchParams, console, Date, Promise, encodeURIComponent,
  setTimeout: (fn, ms) => { timers.push(ms); return timers.length; }, clearTimeout: () => {},
  fetch: async (path, options) => { fetchCalls.push({ path, options }); return nextAnswer; },
});
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), ctx);
const run = (code) => vm.runInContext(code, ctx);
const answer = (status, type) => ({ status, headers: { get: (k) => (k.toLowerCase() === 'content-type' ? type : null) }, json: async () => ({ ok: false, msg: 'm' }) });

let passed = 0;
async function check(name, fn) {
  try { await fn(); passed++; } catch (e) { console.log('FAILED ' + name + ': ' + e.message); process.exitCode = 1; }
}

(async () => {
  await check('esc', () => {
    assert.strictEqual(run('esc(null)') + run('esc(undefined)'), '');
    assert.strictEqual(run(`esc('<a href="x">\\'&')`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;');
    assert.strictEqual(run('esc(12)'), '12');
  });
  await check('localTimestamp', () => {
    assert.strictEqual(run("localTimestamp('')"), '—');
    assert.strictEqual(run('localTimestamp(null)'), '—');
    assert.strictEqual(run("localTimestamp('2024-01-02 03:04:05 utc')"), run("localTimestamp('2024-01-02 03:04:05')"));
    assert.ok(run("localTimestamp('2024-01-02 03:04:05')").includes('11:04:05'));
    assert.ok(run("localTimestamp('2024-01-02T03:04:05+08:00')").includes('03:04:05'));
    assert.strictEqual(run("localTimestamp(' not a time ')"), 'not a time');
  });
  await check('deviceDisplayLabel', () => {
    run(`var one = [{key:'192.168.1.5:4001@3', address:'192.168.1.5:4001', node:3, name:'大門', retired_at:null},
                    {key:'COM3@3', address:'COM3', node:3, name:'', retired_at:'2024-01-01 00:00:00'}]`);
    assert.strictEqual(run('deviceDisplayLabel(one[0], one)'), '3-大門');
    assert.strictEqual(run('deviceDisplayLabel(one[1], one)'), '3-未命名卡機（COM3）');
    run(`var two = [{key:'192.168.1.5:4001@3', address:'192.168.1.5:4001', node:3, name:'大門'},
                    {key:'COM3@3', node:3, name:'側門'}]`);
    assert.strictEqual(run('deviceDisplayLabel(two[0], two)'), '3-大門（192.168.1.5:4001）');
    assert.strictEqual(run('deviceDisplayLabel(two[1], two)'), '3-側門（COM3）');
    assert.strictEqual(run("deviceDisplayLabel('COM3@3', two)"), '3-側門（COM3）');
    assert.strictEqual(run("deviceDisplayLabel('COM9@1', two)"), 'COM9@1');
  });
  await check('zoneName', () => {
    run(`CATALOG.zones = [{idx:2, name:'<辦公>'}, {idx:4, name:'舊', retired:true}]`);
    assert.strictEqual(run('zoneName(0)'), '全天');
    assert.strictEqual(run('zoneName(2)'), '&lt;辦公&gt; · 02');
    assert.strictEqual(run('zoneName(4)'), '已移除時段 04');
    assert.strictEqual(run('zoneName(9)'), '卡機既有時段 09');
  });
  await check('post carries the CSRF value, empty before sign-in', async () => {
    nextAnswer = answer(403, 'application/json');
    const got = await run("post('/api/users/save', {name: 'A B', note: null, n: 3})");
    assert.deepStrictEqual(got, { ok: false, msg: 'm' });
    const call = fetchCalls.pop();
    assert.strictEqual(call.options.method, 'POST');
    assert.strictEqual(call.options.headers['X-CSRF-Token'], '');
    assert.strictEqual(call.options.headers['Content-Type'], 'application/x-www-form-urlencoded');
    assert.strictEqual(call.options.body, 'name=A+B&note=&n=3');
    run("AUTH = {csrf: 'c1', permissions: ['people'], denied: ['people.delete']}");
    await run("post('/api/x', {})");
    assert.strictEqual(fetchCalls.pop().options.headers['X-CSRF-Token'], 'c1');
    assert.strictEqual(run("hasPermission('people')"), true);
    assert.strictEqual(run("hasPermission('system')"), false);
    assert.strictEqual(run("itemDenied('people.delete')"), true);
  });
  await check('apiFetch', async () => {
    nextAnswer = answer(401, 'application/json');
    await assert.rejects(run("apiFetch('/api/users')"), { message: '登入已失效' });
    assert.strictEqual(location.href, '/login?return=' + encodeURIComponent('/x?y=1#log/list'));
    nextAnswer = answer(200, 'Text/HTML; charset=utf-8');
    await assert.rejects(run("apiFetch('/api/users')"), { message: '連不到這台主機（HTTP 200）：遠端連線可能暫時中斷。請稍後重試，或在主機上改用本機網址操作。' });
    nextAnswer = answer(522, 'application/json');
    await assert.rejects(run("apiFetch('/api/users')"), /HTTP 522/);
    nextAnswer = answer(200, 'text/html');
    assert.strictEqual((await run("apiFetch('/login')")).status, 200);
    nextAnswer = answer(403, 'application/json');
    assert.strictEqual((await run("apiFetch('/api/users')")).status, 403);
  });
  await check('toast', () => {
    const t = body.append(new El('div')); t.id = 'toast'; t.hidden = true;
    run("toast('已儲存', true)");
    assert.strictEqual(timers.pop(), 3000);
    assert.strictEqual(t.getAttribute('role'), 'status');
    assert.strictEqual(t.hidden, false);
    run("toast('失敗', false)");
    assert.strictEqual(timers.pop(), 5200);
    assert.strictEqual(t.getAttribute('role'), 'alert');
    assert.strictEqual(t.textContent, '失敗');
  });
  await check('stateMessage and setFeedback', () => {
    assert.strictEqual(run("stateMessage('error', '<x>', 'd')"), '<div class="state state-error" role="alert" aria-live="assertive"><b>&lt;x&gt;</b><p>d</p></div>');
    assert.strictEqual(run("stateMessage('other', 't')"), '<div class="state state-neutral"><b>t</b></div>');
    const f = body.append(new El('p')); f.id = 'fb';
    run("setFeedback('fb', '<b>', false)");
    assert.strictEqual(f.innerHTML, '&lt;b&gt;');
    assert.ok(f.classList.contains('fail'));
  });
  await check('system errors in words, the system text in small print', () => {
    const cases = [
      ['無法寫入備份資料夾：Permission denied', '無法寫入備份資料夾：沒有權限', 'Permission denied'],
      ['Connection refused (os error 111)', '對方拒絕連線', 'Connection refused (os error 111)'],
      ['Failed to fetch', '連不到主機，請檢查網路後重試', 'Failed to fetch'],
      ['讀取失敗：Something odd happened', '讀取失敗：系統回報錯誤', 'Something odd happened'],
      ['卡號已屬於 #7 陳大文，未儲存', '卡號已屬於 #7 陳大文，未儲存', ''],
      ['Edit 密碼須為數字', 'Edit 密碼須為數字', ''],
      ['卡機 127.0.0.1:1621 無回應', '卡機 127.0.0.1:1621 無回應', ''],
    ];
    for (const [message, words, system] of cases)
      assert.deepStrictEqual(JSON.parse(run(`JSON.stringify(systemErrorSplit(${JSON.stringify(message)}))`)), { words, system }, message);
    assert.strictEqual(run("stateMessage('error', 'x：No space left on device')"),
      '<div class="state state-error" role="alert" aria-live="assertive"><b>x：磁碟空間不足</b> <small class="system-text">No space left on device</small></div>');
    const t = body.append(new El('div'));
    ctx.el = t;
    run("showMessage(el, '已儲存')");
    assert.strictEqual(t.textContent, '已儲存');
    run("showMessage(el, '開啟 D:\\\\備份 失敗：Access is denied.')");
    assert.strictEqual(t.innerHTML, '開啟 D:\\備份 失敗：沒有權限 <small class="system-text">Access is denied.</small>');
  });
  await check('lockCtl', () => {
    const btn = body.append(new El('button')); btn.id = 'save';
    assert.strictEqual(run("lockCtl('save', '需要考勤權限')"), true);
    assert.strictEqual(btn.disabled, true);
    assert.strictEqual(btn.hidden, false);
    const note = btn.nextElementSibling;
    assert.ok(note && note.classList.contains('lock-note'));
    assert.strictEqual(note.textContent, '需要考勤權限');
    run("lockCtl('save', '群組已關閉這項功能')");
    assert.strictEqual(body.children.filter((e) => e.classList.contains('lock-note')).length, 1);
    assert.strictEqual(run("lockCtl('save', '')"), false);
    assert.strictEqual(btn.disabled, false);
    assert.strictEqual(note.hidden, true);
    const other = body.append(new El('button')); other.id = 'other'; other.disabled = true;
    run("lockCtl('other', '')");
    assert.strictEqual(other.disabled, true);  // not locked by lockCtl, left alone
    run("lockHide('save')");
    assert.strictEqual(btn.hidden, true);
    assert.strictEqual(run("lockedBtnHtml('刪除', '需要人員權限')"), '<button type="button" disabled data-locked="1" aria-disabled="true">刪除</button><span class="lock-note">需要人員權限</span>');
  });
  console.log(`${passed} passed, ${process.exitCode ? 1 : 0} failed`);
})();
)JS";

TEST(ConsoleCoreScript, SharedHelpersBehaveAsTheConsoleExpects) {
  if (!console_test::node_installed()) GTEST_SKIP() << "Node.js is not installed";
  testing_support::TempDir dir;
  const auto run = console_test::run_harness(dir, kHarness, {"ui/js/01_core.js"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("passed, 0 failed"), std::string::npos) << run.output;
}

}  // namespace
