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

// The script named by process.argv[2] is loaded into a vm context whose globals are the fakes
// built here, and run() evaluates code in that same context, so names such as CATALOG and AUTH
// keep their values from one check to the next. An El is found by getElementById once it hangs
// below body and has its id. The fake setTimeout records the delay and never calls back. check()
// catches a failure, prints its name and sets the exit code to 1, so the later checks still run.
// The raw string passes backslashes to Node.js as written.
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
  closest() { return null; }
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
  XMLHttpRequest: class { open() {} send() {} },  // the sign-in read never answers here
  setImmediate,
});
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), ctx);
const run = (code) => vm.runInContext(code, ctx);
const answer = (status, type) => ({ status, headers: { get: (k) => (k.toLowerCase() === 'content-type' ? type : null) }, json: async () => ({ ok: false, msg: 'm' }) });
const reply = (status, body) => ({ status, headers: { get: () => 'application/json' },
  json: async () => { if (body === undefined) throw new SyntaxError('not JSON'); return body; } });
// Requests that wait until the test answers them, in any order.
const held = [];
const holdFetch = () => { ctx.fetch = (path, options) => new Promise((resolve) => held.push({ path, options, resolve })); };
const settle = () => new Promise((r) => setImmediate(r));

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
  await check('getJson and postForm return ok answers and throw the refusal with its message', async () => {
    const cases = [
      [reply(200, { ok: true, rows: [1] }), { rows: [1] }, null],
      [reply(200, { people: 2 }), { people: 2 }, null],  // a bare record of a reading route
      [reply(409, { ok: false, msg: '卡號已被使用' }), null, '卡號已被使用'],
      [reply(200, { ok: false }), null, '主機的回覆無法讀取，請稍後重試。'],
      [reply(500, { people: 2 }), null, '主機的回覆無法讀取，請稍後重試。'],
      [reply(502), null, '主機的回覆無法讀取，請稍後重試。'],
    ];
    for (const [res, want, refusal] of cases) {
      nextAnswer = res;
      for (const call of ["getJson('/api/x', {q: 'a b', empty: '', none: null})", "postForm('/api/x', {a: 1})"]) {
        if (refusal) {
          const e = await run(call).then(() => null, (err) => err);
          assert.ok(e && e.constructor === run('ApiError'), call);
          assert.strictEqual(e.message, refusal, call);
          assert.strictEqual(e.status, res.status, call);
        } else {
          const got = await run(call);
          for (const [k, v] of Object.entries(want)) assert.deepStrictEqual(got[k], v, call);
        }
      }
    }
    nextAnswer = reply(200, { ok: true });
    await run("getJson('/api/x', {q: 'a b', empty: '', none: null})");
    assert.strictEqual(fetchCalls.pop().path, '/api/x?q=a+b');
    await run("postForm('/api/x?y=1', {a: 1})");
    const sent = fetchCalls.pop();
    assert.strictEqual(sent.path, '/api/x?y=1');
    assert.strictEqual(sent.options.body, 'a=1');
    assert.strictEqual(sent.options.headers['Content-Type'], 'application/x-www-form-urlencoded');
    assert.strictEqual(run("failureText(new ApiError('拒絕', {ok: false, msg: '拒絕'}), '儲存失敗')"), '拒絕');
    assert.strictEqual(run("failureText(new Error('Failed to fetch'), '儲存失敗')"), '儲存失敗：Failed to fetch');
  });
  await check('the list loader keeps only the newest answer and reports in its own state line', async () => {
    const statusEl = body.append(new El('div')); statusEl.id = 'L-status';
    const rowsEl = body.append(new El('tbody')); rowsEl.id = 'L-body';
    const pageEl = body.append(new El('span')); pageEl.id = 'L-page';
    const prevEl = body.append(new El('button')); prevEl.id = 'L-prev';
    const nextEl = body.append(new El('button')); nextEl.id = 'L-next';
    holdFetch();
    run("var L = listLoader({ prefix: 'L', path: '/api/list', params: (page) => ({ page }), columns: 3, empty: '沒有人', failed: '無法讀取', row: (r) => `<tr><td>${esc(r)}</td></tr>` })");
    const first = run('L.load(1)');
    const second = run('L.load(2)');
    assert.ok(statusEl.innerHTML.includes('讀取中'));
    assert.deepStrictEqual(held.map((h) => h.path), ['/api/list?page=1', '/api/list?page=2']);
    held[1].resolve(reply(200, { ok: true, rows: ['B'], page: 2, total: 120, page_size: 50 }));
    await second;
    held[0].resolve(reply(200, { ok: true, rows: ['A'], page: 1, total: 120, page_size: 50 }));
    await first;
    assert.strictEqual(rowsEl.innerHTML, '<tr><td>B</td></tr>');
    assert.strictEqual(statusEl.innerHTML, '');
    assert.strictEqual(pageEl.textContent, '第 2／3 頁，共 120 筆');
    assert.strictEqual(prevEl.disabled, false);
    assert.strictEqual(nextEl.disabled, false);
    held.length = 0;
    const empty = run('L.load(3)');
    held[0].resolve(reply(200, { ok: true, rows: [], page: 3, total: 120, page_size: 50 }));
    await empty;
    assert.strictEqual(rowsEl.innerHTML, '<tr class="empty"><td colspan="3">沒有人</td></tr>');
    assert.strictEqual(nextEl.disabled, true);
    held.length = 0;
    const failed = run('L.load(1)');
    held[0].resolve(reply(403, { ok: false, msg: '需要人員權限' }));
    await failed;
    assert.ok(statusEl.innerHTML.includes('state-error') && statusEl.innerHTML.includes('無法讀取') && statusEl.innerHTML.includes('需要人員權限'));
    assert.strictEqual(rowsEl.innerHTML, '<tr class="empty"><td colspan="3">沒有人</td></tr>');  // the last rows stay
    held.length = 0;
    ctx.fetch = async (path, options) => { fetchCalls.push({ path, options }); return nextAnswer; };
  });
  await check('a busy button is disabled and marked until its work ends, however it ends', async () => {
    const b = body.append(new El('button')); b.id = 'busy';
    const work = run("busyWhile('busy', () => new Promise((r) => { globalThis.releaseBusy = r; }))");
    await settle();
    assert.strictEqual(b.disabled, true);
    assert.strictEqual(b.getAttribute('aria-busy'), 'true');
    assert.strictEqual(await run("busyWhile('busy', async () => 'again')"), undefined);  // a second press starts nothing
    ctx.releaseBusy('done');
    assert.strictEqual(await work, 'done');
    assert.strictEqual(b.disabled, false);
    assert.strictEqual(b.getAttribute('aria-busy'), undefined);
    await assert.rejects(run("busyWhile('busy', async () => { throw new Error('x'); })"), { message: 'x' });
    assert.strictEqual(b.disabled, false);
    assert.strictEqual(b.getAttribute('aria-busy'), undefined);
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
      // The database's own refusals of a write.
      ['事件尚未保存：disk I/O error', '事件尚未保存：磁碟讀寫失敗', 'disk I/O error'],
      ['事件尚未保存：database or disk is full', '事件尚未保存：磁碟空間不足', 'database or disk is full'],
      ['事件尚未保存：attempt to write a readonly database', '事件尚未保存：資料庫檔案無法寫入', 'attempt to write a readonly database'],
      // Another program holding the database's lock past the wait, answered alone as the routes do.
      ['database is locked', '資料庫正忙，請稍後重試', 'database is locked'],
      // A file the database could not open at its first read (a copy left with a journal it cannot roll back).
      ['unable to open database file', '無法開啟資料庫檔案', 'unable to open database file'],
      ['卡號已屬於 #7 陳大文，未儲存', '卡號已屬於 #7 陳大文，未儲存', ''],
      ['Edit 密碼須為數字', 'Edit 密碼須為數字', ''],
      ['卡機 127.0.0.1:1621 無回應', '卡機 127.0.0.1:1621 無回應', ''],
      // The libraries below our words: the JSON readers naming a member and quoting a value, the
      // database, the secure connection.
      ['invalid length 1, expected struct Batch with 3 elements', '資料格式不符',
       'invalid length 1, expected struct Batch with 3 elements'],
      ['revision: invalid type: floating point `1e400`, expected i64', '資料格式不符',
       'revision: invalid type: floating point `1e400`, expected i64'],
      ['unexpected end of input at byte 0', '資料是空的或不完整', 'unexpected end of input at byte 0'],
      ['檔案不是可用的系統資料庫備份：file is not a database', '檔案不是可用的系統資料庫備份：檔案不是資料庫，或已經損壞',
       'file is not a database'],
      ['官方來源連線失敗：SSL certificate problem: unable to get local issuer certificate', '官方來源連線失敗：對方的憑證無法驗證',
       'SSL certificate problem: unable to get local issuer certificate'],
      ['連線失敗：https://10.0.0.5/x connection refused', '連線失敗：對方拒絕連線', 'https://10.0.0.5/x connection refused'],
      ['已寫入 3 個檔至 C:\\Program Files\\Orvi', '已寫入 3 個檔至 C:\\Program Files\\Orvi', ''],
      // The download library's words after a cut or refused download, and a folder below a file.
      ['下載更新中斷（已收 3000／5000 位元組，下次接著下載）：Transferred a partial file',
       '下載更新中斷（已收 3000／5000 位元組，下次接著下載）：連線中斷', 'Transferred a partial file'],
      ['下載更新中斷（已收 0／5000 位元組，下次接著下載）：Failure when receiving data from the peer',
       '下載更新中斷（已收 0／5000 位元組，下次接著下載）：連線中斷', 'Failure when receiving data from the peer'],
      ['下載更新失敗：Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server',
       '下載更新失敗：連不到主機', 'Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server'],
      ['下載更新失敗：The requested URL returned error: 416', '下載更新失敗：伺服器拒絕了這個要求',
       'The requested URL returned error: 416'],
      ['備份失敗：2026-03-02 · 無法建立第二份備份資料夾：Not a directory',
       '備份失敗：2026-03-02 · 無法建立第二份備份資料夾：路徑不是所需的檔案或資料夾', 'Not a directory'],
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
    // The pieces of a run's failures, joined by "；", each keep their own small print.
    run("showMessage(el, '2/3 完成；甲：Connection refused；乙：Permission denied')");
    assert.strictEqual(t.innerHTML, '2/3 完成；甲：對方拒絕連線 <small class="system-text">Connection refused</small>；'
      + '乙：沒有權限 <small class="system-text">Permission denied</small>');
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
  await check('sortedRows', () => {
    // Words in Chinese order with their digits as numbers, numbers by value, empty values last either
    // way, equal rows in their order; the order is the same at every sort of the page.
    const rows = JSON.stringify([{ v: '第10班', n: 1 }, { v: '', n: 2 }, { v: '第2班', n: 3 }, { v: '第2班', n: 4 }, { v: 9, n: 5 }, { v: 10, n: 6 }]);
    const order = (desc) => JSON.parse(run(`JSON.stringify(sortedRows(${rows}, { sort: 'v', desc: ${desc} }, (r, k) => r[k]).map((r) => r.n))`));
    const cases = [[false, [5, 6, 3, 4, 1, 2]], [true, [1, 3, 4, 6, 5, 2]], [false, [5, 6, 3, 4, 1, 2]]];
    for (const [desc, want] of cases) assert.deepStrictEqual(order(desc), want, String(desc));
  });
  await check('sortedRowsInSlices', async () => {
    // A whole staff's list put in order a slice at a time: the same order as sortedRows in either
    // direction, across more blocks than one slice sorts, with names, repeats and empty values.
    ctx.setTimeout = setTimeout;
    ctx.performance = require('perf_hooks').performance;
    try {
      run(`globalThis.staff = Array.from({ length: 2500 }, (_, i) => ({ n: i,
        v: i % 11 === 0 ? '' : '陳林黃張李王吳劉'[i % 8] + '志明淑芬家豪'[(i * 7) % 6] + (i % 4 ? '' : String(i % 50)) }))`);
      for (const desc of [false, true]) {
        const want = run(`sortedRows(staff, { sort: 'v', desc: ${desc} }, (r, k) => r[k]).map((r) => r.n).join()`);
        const got = await run(`sortedRowsInSlices(staff, { sort: 'v', desc: ${desc} }, (r, k) => r[k]).then((l) => l.map((r) => r.n).join())`);
        assert.strictEqual(got, want, String(desc));
      }
      const numbers = await run('sortedInSlices(staff.map((r) => r.n * 7919 % 2003), (a, b) => a - b).then((l) => l.join())');
      assert.strictEqual(numbers, run('staff.map((r) => r.n * 7919 % 2003).sort((a, b) => a - b).join()'));
    } finally {
      ctx.setTimeout = (fn, ms) => { timers.push(ms); return timers.length; };
    }
  });
  await check('parseJsonInSlices', async () => {
    // A long answer parsed a slice at a time gives what JSON.parse gives: long arrays of records
    // whose texts hold quotes, backslashes, brackets and commas, a nested member, spaces between
    // tokens (each in slices: the page is let in between them); a text with anything after its
    // object is refused as JSON.parse refuses it.
    let slices = 0;
    ctx.setTimeout = (fn, ms) => { slices++; return setTimeout(fn, ms); };
    ctx.performance = require('perf_hooks').performance;
    try {
      const texts = ['x', 'a"b', 'c\\', '}],{[:', 'd\\"e', '陳"大\\文'];
      const people = Array.from({ length: 40000 }, (_, i) => ({ user_no: i, name: texts[i % texts.length] + i,
        note: i % 3 ? null : [i, { deep: texts[i % 4] }], ok: i % 2 === 0 }));
      for (const text of [JSON.stringify({ month: '2024-03', people, empty: [], nested: { a: [1, [2, 3]], b: '"]' }, tail: 'z' }),
        JSON.stringify({ people, sources: { x: true } }, null, 1)]) {
        slices = 0;
        const got = await run(`parseJsonInSlices(${JSON.stringify(text)}).then((v) => JSON.stringify(v))`);
        assert.strictEqual(got, JSON.stringify(JSON.parse(text)));
        assert.ok(slices >= 3, `${slices} slices`);
      }
      const spoiled = JSON.stringify({ people }) + ' 1';
      await assert.rejects(run(`parseJsonInSlices(${JSON.stringify(spoiled)})`), { name: 'SyntaxError' });
    } finally {
      ctx.setTimeout = (fn, ms) => { timers.push(ms); return timers.length; };
    }
  });
  await check('dayPunchPair', () => {
    // A day's only punch stands once, where the day took it; two punches, or a direction mode's
    // in and out, stand as they are.
    const cases = [
      ['08:03', '08:03', '缺下班卡', ['08:03', ''], '上班 08:03'],
      ['08:03', '08:03', '進行中', ['08:03', ''], '上班 08:03'],
      ['20:37', '20:37', '未排班有打卡', ['20:37', ''], '上班 20:37'],
      ['17:58', '17:58', '缺上班卡', ['', '17:58'], '下班 17:58'],
      ['', '17:58', '缺上班卡', ['', '17:58'], '下班 17:58'],
      ['08:58', '18:02', '已打卡', ['08:58', '18:02'], '08:58–18:02'],
      ['', '', '未打卡', ['', ''], ''],
    ];
    for (const [first, last, status, pair, words] of cases) {
      const args = [first, last, status].map((a) => JSON.stringify(a)).join(', ');
      assert.deepStrictEqual(JSON.parse(run(`JSON.stringify(dayPunchPair(${args}))`)), pair, `${first} ${last} ${status}`);
      assert.strictEqual(run(`dayPunchWords(${args})`), words, `${first} ${last} ${status}`);
    }
  });
  console.log(`${passed} passed, ${process.exitCode ? 1 : 0} failed`);
})();
)JS";

// The checks run one after another and share one context, so their order matters. The empty CSRF
// header is asserted before AUTH gets 'c1', which then stays set. The list loader check holds its
// requests to answer page 2 before page 1, then puts the recording fetch back. The toast check
// pops the delay pushed last, 3000 or 5200, and so needs the recording setTimeout. The slice
// checks need real timers to go on, and restore the recording one in a finally block. The lock
// check expects one lock-note below body, so an earlier check must leave none there.
TEST(ConsoleCoreScript, SharedHelpersBehaveAsTheConsoleExpects) {
  // GTEST_SKIP returns from the test body, so nothing is written or started on a machine without
  // Node.js. Without this test the shell would fail to find the command, and its nonzero status
  // would be reported below as a failure of the helpers.
  if (!console_test::node_installed()) GTEST_SKIP() << "Node.js is not installed";
  // Holds the two files Node.js reads, harness.js and 01_core.js. run_harness keeps the part of a
  // console file's name after the last slash, so "ui/js/01_core.js" lands directly in this
  // directory, and two console files with the same last part would overwrite each other. The
  // directory has to exist until the call below has returned, because Node.js opens the files
  // while that call waits for it.
  testing_support::TempDir dir;
  // The harness path comes first on the command line, so the core script is process.argv[2], after
  // node and the harness itself; a second console file would be argv[3]. Both files are closed
  // before Node.js starts, as each is written through a temporary stream that ends with its
  // statement. The run uses the Asia/Taipei time zone, on which the timestamp check depends:
  // '2024-01-02 03:04:05' is taken as UTC and must show 11:04:05, while the same time marked
  // +08:00 must show 03:04:05. In another zone both would come out differently.
  const auto run = console_test::run_harness(dir, kHarness, {"ui/js/01_core.js"});
  // The status is what pclose returns, not the bare exit code, so a failed check, which exits with
  // 1, arrives here as another nonzero number. It stays -1 if the console file is not found or the
  // command cannot be started, and the output then says which. An error thrown while the core
  // script loads ends Node.js before the first check, also with a nonzero status. Error output is
  // merged into run.output, so the message printed here holds the stack trace as well as the
  // FAILED lines.
  EXPECT_EQ(run.status, 0) << run.output;
  // A zero status alone does not prove that the checks ran to the end. If a promise never settles,
  // for example because code waits on the recording setTimeout, Node.js runs out of work and exits
  // with 0 in the middle of the list. The summary is printed after the last check, so finding it
  // shows that each check was reached. The number before "passed" is left out of the search, so
  // adding a check needs no change here. The number after it is 1 for one or more failures, not a
  // count.
  EXPECT_NE(run.output.find("passed, 0 failed"), std::string::npos) << run.output;
}

}  // namespace
