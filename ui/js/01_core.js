'use strict';
// Shared helpers of every console script: requests, escaping, messages, permission locks and
// the small display rules that several views use.

// Reads started before their page asks for them, by address: the start sequence's own first read
// goes out here, before the rest of the console's scripts are read, and the start sequence adds
// the reads it and its view are about to make. A page's GET of the same address takes the started
// answer, once; the start sequence drops what is left when its view has opened, so that nothing
// later is answered from an older read.
const SIGN_IN_PATH = '/api/auth/me';
let signInHeard = null;  // the start's look at the sign-in record, set by the start sequence

// The sign-in record is read by XMLHttpRequest: its whole answer is in hand in the one task in
// which it arrives, so the start's other reads can go out before the page has finished loading
// (a fetch answer's body would be read in later tasks, after the page's own). The start takes it
// as the fetch answer it would have had.
function askSignIn() {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', SIGN_IN_PATH);
    xhr.onload = () => {
      const headers = new Headers();
      for (const line of xhr.getAllResponseHeaders().trim().split(/[\r\n]+/)) {
        const at = line.indexOf(':');
        if (at > 0) headers.append(line.slice(0, at).trim(), line.slice(at + 1).trim());
      }
      const bodyless = [204, 205, 304].includes(xhr.status);
      try {
        resolve(new Response(bodyless ? null : xhr.responseText, { status: xhr.status, statusText: xhr.statusText, headers }));
      } catch (e) {
        reject(e);  // a status no answer can carry
        return;
      }
      if (signInHeard && xhr.status === 200) {
        let record = null;
        try { record = JSON.parse(xhr.responseText); } catch (e) { record = null; }
        if (record && typeof record === 'object') signInHeard(record);
      }
    };
    xhr.onerror = () => reject(new TypeError('Failed to fetch'));
    xhr.send();
  });
}

const READS_AHEAD = new Map([[SIGN_IN_PATH, askSignIn()]]);

function readAhead(path) {
  if (!READS_AHEAD.has(path)) READS_AHEAD.set(path, fetch(path));
}

function dropReadsAhead() {
  // The answers are read to their end so that their connections serve the next requests.
  for (const asked of READS_AHEAD.values()) asked.then((res) => res.arrayBuffer()).catch(() => {});
  READS_AHEAD.clear();
}

function fetchOrTake(path, options) {
  const asked = options === undefined ? READS_AHEAD.get(path) : undefined;
  if (!asked) return fetch(path, options);
  READS_AHEAD.delete(path);
  return asked;
}

let AUTH = null;  // the answer of GET /api/auth/me, kept for the life of the page
const CATALOG = { groups: [], devices: [], zones: [] };

const PERMISSION_NAMES = { system: '系統', people: '人員', attendance: '考勤', access: '門禁', payroll: '薪資', devices: '裝機', remote: '遠端開門' };
const ACCESS_MODE_NAMES = ['不可通行', '讀卡即可', '讀卡或密碼', '讀卡加密碼'];
const SESSION_LOST_TEXT = '登入已失效';
const TUNNEL_ERROR_TEXT = '連不到這台主機（HTTP {}）：遠端連線可能暫時中斷。請稍後重試，或在主機上改用本機網址操作。';
const TOAST_OK_MS = 3000;
const TOAST_FAIL_MS = 5200;

function permissionName(p) { return PERMISSION_NAMES[p] || String(p); }

// A 401 sends the browser to the login page, which comes back here after sign-in. An HTML
// answer (or 520 to 530) under /api/ comes from the remote tunnel, never from the console.
async function apiFetch(path, options) {
  const res = await fetchOrTake(path, options);
  if (res.status === 401) {
    const here = location.pathname + location.search + location.hash;
    location.href = '/login?return=' + encodeURIComponent(here);
    throw new Error(SESSION_LOST_TEXT);
  }
  if (String(path).startsWith('/api/')) {
    const type = (res.headers.get('content-type') || '').toLowerCase();
    if (type.includes('text/html') || (res.status >= 520 && res.status <= 530))
      throw new Error(TUNNEL_ERROR_TEXT.replace('{}', String(res.status)));
  }
  return res;
}

// Every POST of the console carries the session's CSRF value.
function csrfHeaders(extra) {
  return Object.assign({ 'X-CSRF-Token': (AUTH && AUTH.csrf) || '' }, extra || {});
}

function formBody(fields) {
  const body = new URLSearchParams();
  for (const [k, v] of Object.entries(fields || {})) body.append(k, v === null || v === undefined ? '' : String(v));
  return body.toString();
}

function formRequest(fields) {
  return { method: 'POST', headers: csrfHeaders({ 'Content-Type': 'application/x-www-form-urlencoded' }), body: formBody(fields) };
}

// The form POST as it comes back: pages use postForm, which also judges the answer.
async function post(path, fields) {
  return (await apiFetch(path, formRequest(fields))).json();
}

// ---- Loading and reporting --------------------------------------------------------------------
// Every page loads and reports one way:
// - getJson, postForm, postJson and postBody return the answer when its `ok` is true and
//   otherwise throw an ApiError with the server's `msg` (the whole answer and the status ride
//   along for pages that show more of a refusal); a page never checks `ok` itself.
// - Where a failure shows: a failed load in the list's own state line (listLoader, or
//   stateMessage in the box the data would fill); a failed save beside the form (saveForm, or
//   setFeedback on the form's message line); background work (timers, quick actions in a row,
//   work that goes on after the person moved on) as a toast (toastWork).
const ANSWER_UNREADABLE_TEXT = '主機的回覆無法讀取，請稍後重試。';
const LIST_TEXT = { loading: '讀取中…', empty: '沒有資料', failed: '讀取失敗' };

class ApiError extends Error {
  constructor(message, answer, status) {
    super(message);
    this.answer = answer || null;
    this.status = status || 0;
  }
}

function byId(id) { return document.getElementById(id); }

// path with the parameters (a record or URLSearchParams) as its query; empty values stay out of
// a record, so a filter left blank is not sent.
function pathWith(path, params) {
  if (!params) return path;
  let query = params;
  if (!(params instanceof URLSearchParams)) {
    query = new URLSearchParams();
    for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== '') query.append(k, String(v));
  }
  const text = query.toString();
  return text ? path + (path.includes('?') ? '&' : '?') + text : path;
}

// A JSON answer is a success when its `ok` is true, or when it carries no `ok` at all and came
// with a success status (a few reading routes answer a bare record).
async function answerOf(res, read = (r) => r.json()) {
  const answer = await read(res).catch(() => null);
  const bare = answer !== null && typeof answer === 'object' && !('ok' in answer) && res.status >= 200 && res.status <= 299;
  if (!bare && (!answer || answer.ok !== true)) throw new ApiError((answer && answer.msg) || ANSWER_UNREADABLE_TEXT, answer, res.status);
  return answer;
}

async function getJson(path, params) { return answerOf(await apiFetch(pathWith(path, params))); }

// A JSON answer of many megabytes read without holding the page: the body is decoded bit by bit
// as it comes and parsed in slices (parseJsonInSlices), the page let in between them. Reading such
// an answer at once (a whole staff's records) holds the page for longer than a page may be held.
const JSON_READ_BYTES = 4 << 20;
async function readJsonInSlices(res) {
  if (!res.body || typeof TextDecoder === 'undefined') return res.json();
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const parts = [];
  let since = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(decoder.decode(value, { stream: true }));
    since += value.length;
    if (since >= JSON_READ_BYTES) { since = 0; await nextTask(); }
  }
  parts.push(decoder.decode());
  await nextTask();
  return parseJsonInSlices(parts.join(''));
}

// The value JSON.parse gives for `text`, worked out in slices when the text is an object of long
// arrays: one pass finds, outside strings, where each member's value and each element of an array
// member ends, and the members (a long array a few thousand elements at a time) are then parsed
// one slice after another. Any other text, or a pass that does not end where an object ends, is
// parsed at once, so that what it gives or refuses is JSON.parse's.
const JSON_SLICE_CHARS = 2 << 20;
const JSON_SLICE_ELEMENTS = 4000;
async function parseJsonInSlices(text) {
  const start = text.search(/\S/);
  if (text.length < JSON_SLICE_CHARS || text.charCodeAt(start) !== 123) return JSON.parse(text);
  const members = [];  // [key start, key end, value start, value end, element ends of an array value]
  let depth = 0;
  let member = null;
  let started = performance.now();
  let steps = 0;
  for (let i = start; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 34) {  // a string, skipped whole; a key is a string that opens a member at depth 1
      let j = i + 1;
      for (;;) {
        const q = text.indexOf('"', j);
        if (q < 0) return JSON.parse(text);
        let slashes = 0;
        for (let k = q - 1; text.charCodeAt(k) === 92; k--) slashes++;
        j = q + 1;
        if (slashes % 2 === 0) break;
      }
      if (depth === 1 && !member) member = [i, j, -1, -1, null];
      i = j - 1;
    } else if (c === 123 || c === 91) {
      if (depth === 1 && member && c === 91) member[4] = [];
      depth++;
    } else if (c === 125 || c === 93) {
      depth--;
      if (depth === 0) {
        if (member) { member[3] = i; members.push(member); }
        if (text.slice(i + 1).trim()) return JSON.parse(text);
        break;
      }
      if (depth === 1 && member && member[4] && c === 93) member[4].push(i);
    } else if (c === 58 && depth === 1 && member && member[2] < 0) {
      member[2] = i + 1;
    } else if (c === 44) {
      if (depth === 1 && member) { member[3] = i; members.push(member); member = null; }
      else if (depth === 2 && member && member[4]) member[4].push(i);
    }
    if ((++steps & 0x3fff) === 0 && performance.now() - started > SLICE_MS) { await nextTask(); started = performance.now(); }
  }
  if (depth !== 0) return JSON.parse(text);
  const value = {};
  for (const [keyStart, keyEnd, valueStart, valueEnd, ends] of members) {
    const key = JSON.parse(text.slice(keyStart, keyEnd));
    if (key === '__proto__' || valueStart < 0) return JSON.parse(text);
    if (!ends || ends.length <= JSON_SLICE_ELEMENTS) {
      value[key] = JSON.parse(text.slice(valueStart, valueEnd));
    } else {
      // Elements from the array's "[" to its "]", a batch at a time; a batch is parsed as an array.
      const open = text.indexOf('[', valueStart);
      const list = [];
      for (let at = 0, from = open + 1; at < ends.length; at += JSON_SLICE_ELEMENTS) {
        const to = ends[Math.min(at + JSON_SLICE_ELEMENTS, ends.length) - 1];
        const batch = JSON.parse('[' + text.slice(from, to) + ']');
        for (let k = 0; k < batch.length; k++) list.push(batch[k]);
        from = to + 1;
        await nextTask();
      }
      value[key] = list;
    }
    await nextTask();
  }
  return value;
}
async function getJsonInSlices(path, params) { return answerOf(await apiFetch(pathWith(path, params)), readJsonInSlices); }

// getJson of a reading whose answers carry an entity tag (ETag): the answer and its tag are kept
// for the tab's life and the tag sent back as If-None-Match, so that an unchanged answer comes as
// 304 without a body and the kept one serves. The tag differs per account and form of the answer.
const KEPT_ANSWER_PREFIX = 'orvi-kept:';
async function getJsonKept(path, params) {
  const url = pathWith(path, params);
  let kept = null;
  try { kept = JSON.parse(sessionStorage.getItem(KEPT_ANSWER_PREFIX + url) || 'null'); } catch (e) { kept = null; }
  const res = await apiFetch(url, kept && kept.tag ? { headers: { 'If-None-Match': kept.tag } } : undefined);
  if (res.status === 304 && kept) return kept.answer;
  const answer = await answerOf(res);
  const tag = res.headers.get('ETag');
  try {
    if (tag) sessionStorage.setItem(KEPT_ANSWER_PREFIX + url, JSON.stringify({ tag, answer }));
    else sessionStorage.removeItem(KEPT_ANSWER_PREFIX + url);
  } catch (e) { /* storage full or off: the next read asks again */ }
  return answer;
}
async function postForm(path, fields) { return answerOf(await apiFetch(path, formRequest(fields))); }

// A POST whose body is not a form (CSV or Base64 text, a file, JSON), with any extra headers.
async function postBody(path, body, type, headers) {
  return answerOf(await apiFetch(path, { method: 'POST', headers: csrfHeaders(Object.assign({ 'Content-Type': type }, headers || {})), body }));
}
async function postJson(path, value) { return postBody(path, JSON.stringify(value), 'application/json'); }

// A file the server sends (a download): the response when the file came; a JSON answer in its
// place is a refusal, thrown like any other.
async function getFile(path, params) {
  const res = await apiFetch(pathWith(path, params));
  const type = (res.headers.get('content-type') || '').toLowerCase();
  if (res.status >= 200 && res.status <= 299 && !type.includes('application/json')) return res;
  const answer = await res.json().catch(() => null);
  throw new ApiError((answer && answer.msg) || ANSWER_UNREADABLE_TEXT, answer, res.status);
}

// A button whose work takes time is disabled and marked busy until the work ends, however it ends,
// reading busyText meanwhile when one is given. A second press meanwhile starts nothing.
async function busyWhile(button, work, busyText) {
  const el = controlOf(button);
  if (!el) return work();
  if (el.getAttribute('aria-busy') === 'true') return undefined;
  const was = el.disabled;
  const label = el.textContent;
  el.disabled = true;
  el.setAttribute('aria-busy', 'true');
  if (busyText) el.textContent = busyText;
  try {
    return await work();
  } finally {
    el.removeAttribute('aria-busy');
    if (busyText) el.textContent = label;
    if (el.dataset.locked !== '1') el.disabled = was;
  }
}

// What a failure says: a refusal of the server as it is; any other failure (no answer, an answer
// that cannot be read) after the page's words for what failed.
function failureText(e, failedText) {
  const refused = e instanceof ApiError && e.answer && e.answer.msg;
  return refused || !failedText ? e.message : `${failedText}：${e.message}`;
}

// A save from a form: the button busy meanwhile, the answer's words (or okText) or the failure
// beside the form. The answer, or null when it failed.
async function saveForm(msgId, button, send, okText, failedText) {
  try {
    const answer = await busyWhile(button, send);
    if (answer === undefined) return null;
    if (msgId) setFeedback(msgId, answer.msg || okText || '', true);
    return answer;
  } catch (e) {
    if (msgId) setFeedback(msgId, failureText(e, failedText), false);
    return null;
  }
}

// Background work and quick actions: the outcome as a toast. The answer, or null when it failed.
async function toastWork(button, send, okText, failedText) {
  try {
    const answer = await busyWhile(button, send);
    if (answer === undefined) return null;
    if (answer.msg || okText) toast(answer.msg || okText, true);
    return answer;
  } catch (e) {
    toast(failureText(e, failedText), false);
    return null;
  }
}

// The pager, one for every paged list: the markup is one element <nav class="pager"
// data-pager="x"></nav>, filled below with x-prev, x-page and x-next. pagerOn names what turns
// the page; pagerShow draws it, with the page's own words where its page fixes them.
const PAGER_TEXT = { label: '換頁', prev: '上一頁', next: '下一頁', page: (page, pages, total) => `第 ${page}／${pages} 頁，共 ${total} 筆` };
const PAGERS = {};

function pagerMarkup(prefix) {
  return `<button type="button" id="${esc(prefix)}-prev" data-page-step="-1">${esc(PAGER_TEXT.prev)}</button>` +
    `<span id="${esc(prefix)}-page" aria-live="polite"></span>` +
    `<button type="button" id="${esc(prefix)}-next" data-page-step="1">${esc(PAGER_TEXT.next)}</button>`;
}

function pagerFill(root) {
  for (const nav of (root || document).querySelectorAll('[data-pager]')) {
    if (nav.childElementCount) continue;
    nav.classList.add('pager');
    nav.setAttribute('aria-label', PAGER_TEXT.label);
    nav.innerHTML = pagerMarkup(nav.dataset.pager);
  }
}

function pagerOn(prefix, go) {
  PAGERS[prefix] = Object.assign(PAGERS[prefix] || { page: 1 }, { go });
}

// view: { page, pages } or { page, last } for a list that only knows whether more follows;
// text, prev and next replace the pager's words.
function pagerShow(prefix, view) {
  const pager = PAGERS[prefix] || (PAGERS[prefix] = { page: 1 });
  pager.page = view.page || 1;
  const pages = Math.max(1, view.pages || 1);
  const last = view.last !== undefined ? !!view.last : pager.page >= pages;
  const text = byId(prefix + '-page');
  if (text) text.textContent = view.text !== undefined ? view.text : PAGER_TEXT.page(pager.page, pages, view.total || 0);
  const prev = byId(prefix + '-prev');
  const next = byId(prefix + '-next');
  if (prev) { prev.disabled = pager.page <= 1; if (view.prev) prev.textContent = view.prev; }
  if (next) { next.disabled = last; if (view.next) next.textContent = view.next; }
}

function pagerClick(ev) {
  const b = ev.target.closest && ev.target.closest('[data-page-step]');
  const nav = b && b.closest('[data-pager]');
  const pager = nav && PAGERS[nav.dataset.pager];
  if (!pager || !pager.go || b.disabled) return;
  pager.go(pager.page + Number(b.dataset.pageStep));
}

// A list the server answers page by page: one state line, its rows or one empty row, one pager,
// and only the newest answer fills it. o: path, params(page) (the query, none when absent) or
// fetch(page) (the answer, for a list that reads more than one route), row(r) (a row's HTML),
// columns (of the empty row), rows(answer) (default answer.rows), paging(answer) (default
// { page, total, page_size } of the answer), pageText, empty (a text or (answer) => text),
// failed (the state line's title) or failure(error) (its [title, detail]), fill(answer, rows, how)
// in place of the body's rows, shown(answer, rows) after a load and settled(answer or null, how)
// after any load; the elements are prefix-status, prefix-body and the pager prefix unless status,
// body or pager name others. load(page, how) with how.quiet is a timer's refresh: no loading
// line; how is handed on to fill and settled.
function listLoader(o) {
  const list = { page: 1, pages: 1, loads: 0 };
  const id = (k) => o[k] || `${o.prefix}-${k}`;
  const pager = o.pager || o.prefix;
  list.load = async (page, how = {}) => {
    const load = ++list.loads;
    const status = byId(id('status'));
    const wanted = Math.max(1, page || list.page || 1);
    if (status && !how.quiet) status.innerHTML = stateMessage('loading', LIST_TEXT.loading);
    try {
      const path = typeof o.path === 'function' ? o.path() : o.path;
      const answer = o.fetch ? await o.fetch(wanted) : await getJson(path, o.params ? o.params(wanted) : undefined);
      if (load !== list.loads) return null;
      const rows = o.rows ? o.rows(answer) : (answer.rows || []);
      if (status) status.innerHTML = '';
      if (o.fill) o.fill(answer, rows, how);
      else {
        const empty = typeof o.empty === 'function' ? o.empty(answer) : (o.empty || LIST_TEXT.empty);
        const body = byId(id('body'));
        body.innerHTML = rows.length ? rows.map(o.row).join('') : `<tr class="empty"><td colspan="${o.columns || 1}">${esc(empty)}</td></tr>`;
        foldTable(body.closest('table'));
      }
      // A list paged in the page itself draws its own pager: its paging answers null.
      const paging = o.paging ? o.paging(answer) : {
        page: answer.page || wanted,
        pages: Math.ceil((answer.total || 0) / (answer.page_size || o.pageSize || 50)),
        total: answer.total || 0,
      };
      if (paging) {
        list.page = paging.page || wanted;
        list.pages = Math.max(1, paging.pages || 1);
        if (o.pageText && paging.text === undefined) paging.text = o.pageText(list.page, list.pages, paging.total || 0, answer);
        pagerShow(pager, paging);
      }
      if (o.shown) o.shown(answer, rows);
      if (o.settled) o.settled(answer, how);
      return answer;
    } catch (e) {
      if (load !== list.loads) return null;
      const [title, detail] = o.failure ? o.failure(e) : [o.failed || LIST_TEXT.failed, e.message];
      if (status) status.innerHTML = stateMessage('error', title, detail);
      if (o.settled) o.settled(null, how);
      return null;
    }
  };
  pagerOn(pager, (p) => list.load(p));
  return list;
}

// Tables on a phone: a table marked "fold" keeps the columns whose header is marked "key" on the
// row's first line and folds the rest below it, each with its header's words. Called after a
// table's rows are drawn; the list loader does it for its own.
function foldTable(table) {
  if (!table || !table.classList || !table.classList.contains('fold') || !table.tHead) return;
  const heads = table.tHead.rows.length ? Array.from(table.tHead.rows[0].cells) : [];
  for (const body of table.tBodies) {
    for (const row of body.rows) {
      if (row.cells.length === 1 && heads.length > 1) { row.cells[0].classList.add('whole'); continue; }
      let at = 0;
      for (const cell of row.cells) {
        const head = heads[at];
        at += cell.colSpan || 1;
        if (!head) continue;
        if (head.classList.contains('key')) cell.classList.add('key');
        const label = head.textContent.replace(/[▲▼]/g, '').trim();
        if (label && !cell.dataset.label) cell.dataset.label = label;
      }
    }
  }
}

// A status chip: coloured by its state (ok, warn, bad or idle) and, with a view, a link to where
// the person acts on it.
function chipHtml(state, text, view, title) {
  const cls = `chip chip-${esc(['ok', 'warn', 'bad'].includes(state) ? state : 'idle')}`;
  const tip = title ? ` title="${esc(title)}"` : '';
  return view ? `<a class="${cls}" href="#${esc(view)}" data-go="${esc(view)}"${tip}>${esc(text)}</a>`
    : `<span class="${cls}"${tip}>${esc(text)}</span>`;
}

// A segmented choice: one button per choice, the chosen one pressed. choices: [value, label];
// attrs(value) gives a button's own attributes (already escaped).
function segHtml(choices, chosen, attrs, label) {
  return `<span class="seg" role="group"${label ? ` aria-label="${esc(label)}"` : ''}>` + choices.map(([value, text]) =>
    `<button type="button" ${attrs ? attrs(value) : ''} data-value="${esc(value)}" aria-pressed="${String(value) === String(chosen)}">` +
    `${esc(text)}</button>`).join('') + '</span>';
}

if (typeof window !== 'undefined' && window.addEventListener) {
  window.addEventListener('DOMContentLoaded', () => {
    pagerFill(document);
    document.addEventListener('click', pagerClick);
  });
}

// Text for HTML: the apostrophe is escaped too, so a value is safe in either kind of quotes.
function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// Server times without a zone are UTC "YYYY-MM-DD HH:MM:SS", shown in the browser's zone; those of
// the columns the server writes in its own local time (pass STORED_LOCAL) are shown as written.
const STORED_LOCAL = true;
function localTimestamp(value, storedLocal) {
  const text = String(value === null || value === undefined ? '' : value).replace(/\s*utc$/i, '').trim();
  if (!text) return '—';
  let iso = text;
  const local = storedLocal && text.match(/^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/);
  if (!local && !/(Z|[+-]\d{2}:?\d{2})$/.test(iso)) iso = iso.replace(' ', 'T') + 'Z';
  const when = local ? new Date(+local[1], +local[2] - 1, +local[3], +local[4], +local[5], +(local[6] || 0)) : new Date(iso);
  if (isNaN(when.getTime())) return text;
  return when.toLocaleString('zh-TW', { hour12: false });
}

// The operating system reports its errors in English, passed through after our own words: the
// kinds we know are said in words, and the system's text stays after them in small print.
const SYSTEM_ERROR_KINDS = [
  [/no such file or directory|cannot find the (file|path)|file not found|path not found/i, '找不到檔案或資料夾'],
  [/permission denied|access is denied|operation not permitted/i, '沒有權限'],
  [/no space left|disk full|not enough space|database or disk is full/i, '磁碟空間不足'],
  [/disk i\/o error|input\/output error/i, '磁碟讀寫失敗'],
  [/read-only file system/i, '磁碟只能讀取'],
  [/attempt to write a readonly database/i, '資料庫檔案無法寫入'],
  [/unable to open database file/i, '無法開啟資料庫檔案'],
  [/database is locked|database table is locked/i, '資料庫正忙，請稍後重試'],
  [/connection refused/i, '對方拒絕連線'],
  [/timed out|time-out|timeout/i, '等候逾時'],
  [/network is unreachable|no route to host|host is down|host unreachable/i, '網路不通'],
  [/connection reset|broken pipe|connection aborted/i, '連線中斷'],
  // The download library's words for a transfer that broke off or a server that refused it.
  [/partial file|receiving data from the peer|sending data to the peer|recv failure|send failure|empty reply/i, '連線中斷'],
  [/couldn't connect|could not connect|failed to connect/i, '連不到主機'],
  [/returned error: \d+/i, '伺服器拒絕了這個要求'],
  [/name or service not known|could not resolve|no address associated|unknown host/i, '找不到這個主機名稱'],
  [/file exists|already exists/i, '檔案已存在'],
  [/is a directory|not a directory/i, '路徑不是所需的檔案或資料夾'],
  [/resource busy|used by another process|sharing violation/i, '檔案正被其他程式使用'],
  [/failed to fetch|networkerror|load failed|network request failed/i, '連不到主機，請檢查網路後重試'],
  // What the libraries below our own words say: the database's, the secure connection's and the
  // JSON readers' refusals.
  [/file is not a database|database disk image is malformed/i, '檔案不是資料庫，或已經損壞'],
  [/certificate|x509|issuer/i, '對方的憑證無法驗證'],
  [/\bssl\b|\btls\b|handshake/i, '安全連線無法建立'],
  [/unexpected end of input/i, '資料是空的或不完整'],
  [/invalid (type|length|value|escape|number)|missing field|unknown field|duplicate (field|member)|expected (a|an|one of|struct|at most)\b|trailing characters|unexpected character|nesting too deep|unterminated string|unpaired surrogate/i,
    '資料格式不符'],
];
const SYSTEM_ERROR_OTHER = '系統回報錯誤';

// { words, system }: system is the English run at the end of the message, or empty. The run may
// name a member and quote a value ("revision: invalid type: floating point `1e400`, expected i64").
function systemErrorSplit(message) {
  const text = String(message === null || message === undefined ? '' : message);
  const m = text.match(/[A-Za-z]{2,}[A-Za-z0-9'’,.()\/_:`=#@+%;\[\]-]*(\s+[A-Za-z0-9'’,.()\/_:`=#@+%;\[\]-]+)+\s*$/);
  // A run of two words at least, or a short one the kinds know ("disk I/O error").
  const kind = m && SYSTEM_ERROR_KINDS.find(([re]) => re.test(m[0]));
  if (!m || (!kind && !/[A-Za-z]{2,}\s+[A-Za-z]{2,}/.test(m[0]))) return { words: text, system: '' };
  const head = text.slice(0, m.index).replace(/[\s:：,，(（-]+$/, '');
  const why = kind ? kind[1] : SYSTEM_ERROR_OTHER;
  return { words: head ? `${head}：${why}` : why, system: m[0].trim() };
}

// A message as HTML: our words, then any system text in small print. A message of several
// pieces joined by "；" (the failures of a run, one per item) has each piece so.
function messageHtml(message) {
  const text = String(message === null || message === undefined ? '' : message);
  return text.split('；').map((piece) => {
    const { words, system } = systemErrorSplit(piece);
    return esc(words) + (system ? ` <small class="system-text">${esc(system)}</small>` : '');
  }).join('；');
}

// Puts a message in an element: plain text, or our words and the system's text in small print.
function showMessage(el, message) {
  const text = String(message === null || message === undefined ? '' : message);
  if (text.split('；').some((piece) => systemErrorSplit(piece).system)) el.innerHTML = messageHtml(text);
  else el.textContent = text;
}

let toastTimer = null;
function toast(message, ok) {
  const el = byId('toast');
  if (!el) return;
  showMessage(el, message);
  el.classList.toggle('ok', !!ok);
  el.classList.toggle('fail', !ok);
  el.setAttribute('role', ok ? 'status' : 'alert');
  el.setAttribute('aria-live', ok ? 'polite' : 'assertive');
  el.hidden = false;
  if (typeof el.showPopover === 'function') { try { el.showPopover(); } catch (e) { /* already open */ } }
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    if (typeof el.hidePopover === 'function') { try { el.hidePopover(); } catch (e) { /* already closed */ } }
    el.hidden = true;
  }, ok ? TOAST_OK_MS : TOAST_FAIL_MS);
}

function stateMessage(kind, title, detail) {
  const k = kind === 'error' || kind === 'loading' || kind === 'success' ? kind : 'neutral';
  const role = k === 'error' ? ' role="alert" aria-live="assertive"' : (k === 'loading' ? ' role="status"' : '');
  const more = detail ? `<p>${messageHtml(detail)}</p>` : '';
  const { words, system } = systemErrorSplit(title);
  const small = system ? ` <small class="system-text">${esc(system)}</small>` : '';
  return `<div class="state state-${k}"${role}><b>${esc(words)}</b>${small}${more}</div>`;
}

function setFeedback(id, message, ok) {
  const el = byId(id);
  if (!el) return;
  el.innerHTML = messageHtml(message);
  el.classList.add('feedback');
  el.classList.toggle('ok', !!ok);
  el.classList.toggle('fail', !ok);
}

function controlOf(ctl) { return typeof ctl === 'string' ? byId(ctl) : ctl; }

function lockNoteOf(el) {
  if (el.id) {
    for (const note of document.querySelectorAll('.lock-note[data-for]'))
      if (note.dataset.for === el.id) return note;
  }
  const next = el.nextElementSibling;
  return next && next.classList.contains('lock-note') ? next : null;
}

// A control the account may not use stays visible, disabled, with its reason beside it; an
// empty reason unlocks what this function locked.
function lockCtl(ctl, reason) {
  const el = controlOf(ctl);
  if (!el) return false;
  let note = lockNoteOf(el);
  if (reason) {
    el.disabled = true;
    el.dataset.locked = '1';
    el.setAttribute('aria-disabled', 'true');
    if (!note) {
      note = document.createElement('span');
      note.className = 'lock-note';
      if (el.id) note.dataset.for = el.id;
      el.insertAdjacentElement('afterend', note);
    }
    note.textContent = reason;
    note.hidden = false;
    return true;
  }
  if (el.dataset.locked === '1') {
    el.disabled = false;
    delete el.dataset.locked;
    el.removeAttribute('aria-disabled');
  }
  if (note) note.hidden = true;
  return false;
}

// For controls that the current setting does not offer at all.
function lockHide(ctl) {
  const el = controlOf(ctl);
  if (!el) return;
  el.hidden = true;
  const note = lockNoteOf(el);
  if (note) note.hidden = true;
}

function lockedBtnHtml(label, reason, cls) {
  const klass = cls ? ` class="${esc(cls)}"` : '';
  return `<button type="button"${klass} disabled data-locked="1" aria-disabled="true">${esc(label)}</button>` +
    `<span class="lock-note">${esc(reason)}</span>`;
}

// "node-name", with the address in full-width parentheses when another active card machine of
// the list has the same node.
function deviceDisplayLabel(device, list) {
  const all = list || CATALOG.devices || [];
  let d = device;
  if (typeof device === 'string') {
    d = all.find((x) => x.key === device);
    if (!d) return device;
  }
  if (!d) return '';
  const label = `${d.node}-${d.name || '未命名卡機'}`;
  const clash = all.some((o) => o !== d && !(d.key && o.key === d.key) && Number(o.node) === Number(d.node) && !o.retired_at);
  if (!clash) return label;
  const where = d.address || String(d.key || '').split('@')[0];
  return `${label}（${where}）`;
}

function zoneName(idx) {
  const n = Number(idx);
  if (!n) return '全天';
  const two = String(n).padStart(2, '0');
  const z = (CATALOG.zones || []).find((x) => Number(x.idx) === n);
  if (!z) return `卡機既有時段 ${two}`;
  if (z.retired || z.retired_at) return `已移除時段 ${two}`;
  return `${esc(z.name)} · ${two}`;
}

function hasPermission(p) { return !!(AUTH && Array.isArray(AUTH.permissions) && AUTH.permissions.includes(p)); }
function itemDenied(key) { return !!(AUTH && Array.isArray(AUTH.denied) && AUTH.denied.includes(key)); }

// Sortable table headers: a header button per sortable column, a second click on the same column
// reverses the order. `state` is { sort, desc }; `columns` are [label, sort word or '' for a
// column that does not sort, and optionally the header's class, "key" for a column that stays in
// view on a phone]. The people list sorts on the server; smaller lists in the page.
function sortHeadCells(columns, state) {
  return columns.map(([label, key, cls]) => {
    const klass = cls ? ` class="${esc(cls)}"` : '';
    if (!key) return `<th${klass}>${esc(label)}</th>`;
    const on = state.sort === key;
    const order = on ? (state.desc ? 'descending' : 'ascending') : 'none';
    return `<th${klass} aria-sort="${order}"><button type="button" class="sort" data-sort="${esc(key)}">${esc(label)}` +
      `${on ? (state.desc ? ' ▼' : ' ▲') : ''}</button></th>`;
  }).join('');
}

function sortHeadHtml(columns, state) { return '<tr>' + sortHeadCells(columns, state) + '</tr>'; }

// A click on a header button turns the state; true when the order changed.
function sortHeadClick(ev, state) {
  const b = ev.target.closest('button[data-sort]');
  if (!b) return false;
  if (state.sort === b.dataset.sort) state.desc = !state.desc; else { state.sort = b.dataset.sort; state.desc = false; }
  return true;
}

// Collators of Chinese order by their options, each made at its first use: making one loads the
// language's collation tables, which the page's start does not need.
const COLLATORS = new Map();
function collator(options) {
  const key = JSON.stringify(options || {});
  if (!COLLATORS.has(key)) COLLATORS.set(key, new Intl.Collator('zh-Hant-TW', options));
  return COLLATORS.get(key);
}

// The page let in during long work: the rest of it goes on in a later task.
function nextTask() { return new Promise((resolve) => setTimeout(resolve, 0)); }

// How long a piece of work may hold the page before it lets the page in.
const SLICE_MS = 30;

// A sorted copy of `items` by `compare`, worked out in slices that let the page in between them:
// small blocks sorted, then merged pass by pass (equal items keep their order, as with sort).
// Whole lists of a large site (a staff's names) take longer than a page may be held.
async function sortedInSlices(items, compare) {
  const BLOCK = 512;
  let a = items.slice();
  let b = new Array(a.length);
  let started = performance.now();
  const breathe = async () => {
    if (performance.now() - started < SLICE_MS) return;
    await nextTask();
    started = performance.now();
  };
  for (let from = 0; from < a.length; from += BLOCK) {
    const block = a.slice(from, from + BLOCK).sort(compare);
    for (let i = 0; i < block.length; i++) a[from + i] = block[i];
    await breathe();
  }
  for (let width = BLOCK; width < a.length; width *= 2) {
    for (let lo = 0; lo < a.length; lo += 2 * width) {
      const mid = Math.min(lo + width, a.length);
      const hi = Math.min(lo + 2 * width, a.length);
      let i = lo;
      let j = mid;
      let k = lo;
      while (i < mid && j < hi) {
        b[k++] = compare(a[j], a[i]) < 0 ? a[j++] : a[i++];
        if ((k & 1023) === 0) await breathe();
      }
      while (i < mid) b[k++] = a[i++];
      while (j < hi) b[k++] = a[j++];
    }
    [a, b] = [b, a];
  }
  return a;
}

// Each distinct text of `texts` with its place in `compare`'s order, texts that compare equal
// sharing one: rows are then put in order by numbers. Rows that share texts (dates, kinds, the
// same person) share the comparisons; with `inSlices` the texts are sorted without holding the page.
function textRanksOf(sorted, compare) {
  const ranks = new Map();
  let rank = -1;
  for (let i = 0; i < sorted.length; i++) {
    if (i === 0 || compare(sorted[i - 1], sorted[i]) !== 0) rank++;
    ranks.set(sorted[i], rank);
  }
  return ranks;
}
function textRanks(texts, compare) { return textRanksOf(Array.from(new Set(texts)).sort(compare), compare); }
async function textRanksInSlices(texts, compare) {
  return textRanksOf(await sortedInSlices(Array.from(new Set(texts)), compare), compare);
}

// A sorted copy: numbers by value, words in Chinese order with digits as numbers, empty values
// last in either direction; rows that compare equal keep their order. Words are ranked once
// (rankTexts, sync or in slices) and the rows then ordered by their ranks.
function sortedRowsBy(rows, state, valueOf, rankTexts) {
  const words = collator({ numeric: true });
  const empty = (v) => v === null || v === undefined || v === '';
  const keyed = rows.map((row, at) => ({ row, at, v: valueOf(row, state.sort) }));
  const given = keyed.filter((k) => !empty(k.v));
  const order = (ranked) => keyed.sort((a, b) => {
    if (empty(a.v) || empty(b.v)) return empty(a.v) === empty(b.v) ? a.at - b.at : (empty(a.v) ? 1 : -1);
    const c = ranked(a, b);
    return (state.desc ? -c : c) || a.at - b.at;
  }).map((x) => x.row);
  // Only words are ranked: numbers, and a column that mixes kinds, compare as they always have.
  if (!given.length || !given.every((k) => typeof k.v === 'string')) {
    return order((a, b) => (typeof a.v === 'number' && typeof b.v === 'number'
      ? a.v - b.v : words.compare(String(a.v), String(b.v))));
  }
  const ranked = (ranks) => order((a, b) => ranks.get(a.v) - ranks.get(b.v));
  const ranks = rankTexts(given.map((k) => k.v), (x, y) => words.compare(x, y));
  return typeof ranks.then === 'function' ? ranks.then(ranked) : ranked(ranks);
}
function sortedRows(rows, state, valueOf) {
  if (!state.sort) return rows.slice();
  return sortedRowsBy(rows, state, valueOf, textRanks);
}
// The same order, the words ranked in slices: for lists of a whole staff.
async function sortedRowsInSlices(rows, state, valueOf) {
  if (!state.sort) return rows.slice();
  return sortedRowsBy(rows, state, valueOf, textRanksInSlices);
}

// The workbench's day types in words; a roster's day comes in words already (例假 and 休息日 as the
// roster marks them), and is shown as it comes.
const DAY_TYPE_WORDS = { work: '指定班別', auto: '自動判班', rest: '排休', regular_off: '例假', rest_day: '休息日',
  holiday: '國定假日', unassigned: '未排班' };
function dayTypeWords(type) { return DAY_TYPE_WORDS[type] || type || ''; }

// The attendance pages say which of the years they show has no holidays at all, since such a
// year's national holidays were never brought in and its holidays count as working days; the link
// opens the holiday page on that year for those who may load them. The note is a side remark: it stays hidden when it cannot
// be read, and an older answer never overwrites a newer one.
const HOLIDAY_NOTE_TEXT = {
  missing: (years) => `${years.join('、')} 年的國定假日還沒有載入，這些假日目前當成一般上班日排班與計算。`,
  link: '到「門禁 › 假日」帶入國定假日',
  ask: '請有門禁權限的管理者到「門禁 › 假日」帶入國定假日。',
};
async function holidayNote(id, firstDate, lastDate) {
  const box = byId(id);
  if (!box) return;
  const load = String(Number(box.dataset.load || 0) + 1);
  box.dataset.load = load;
  const from = Number(String(firstDate || '').slice(0, 4));
  const to = Number(String(lastDate || firstDate || '').slice(0, 4));
  let missing = [];
  if (from && to >= from) {
    try {
      const answer = await getJson('/api/holiday/years', { from, to });
      missing = (answer.years || []).filter((y) => !y.days).map((y) => y.year);
    } catch (e) { missing = []; }
  }
  if (box.dataset.load !== load) return;
  const link = hasPermission('access') && !itemDenied('access.holidays')
    ? `<a href="#access/holidays?year=${esc(missing[0])}">${esc(HOLIDAY_NOTE_TEXT.link)}</a>` : esc(HOLIDAY_NOTE_TEXT.ask);
  box.innerHTML = missing.length ? `${esc(HOLIDAY_NOTE_TEXT.missing(missing))} ${link}` : '';
  box.hidden = !missing.length;
  box.dataset.shown = load;
}

// Where a punch came from, in words: the stored source words are the system's own keys.
const PUNCH_SOURCE_WORDS = { live: '卡機', mobile_gps: '手機打卡', correction: '補登', manual: '補登',
  '701Server.msg': '舊系統紀錄', '701Server.dut': '舊系統打卡檔', dut: '匯入打卡檔' };
const PUNCH_SOURCE_OTHER = '匯入';
function punchSourceWords(source) {
  if (!source) return '';
  return PUNCH_SOURCE_WORDS[source] || (/[A-Za-z]{3,}/.test(source) ? PUNCH_SOURCE_OTHER : source);
}

// The in- and out-punch a day shows. A day's only punch is both its first and its last; it stands
// once, where the day took it: as the out-punch on a day that misses its in-punch, else as the
// in-punch (a day that misses its out-punch, a shift under way, a day without a shift).
const DAY_MISSING_IN = '缺上班卡';
function dayPunchPair(first, last, status) {
  if (!first || first !== last) return [first || '', last || ''];
  return status === DAY_MISSING_IN ? ['', last] : [first, ''];
}
// The same on one line: "08:58–18:02", or the one punch with its column's name.
function dayPunchWords(first, last, status) {
  const [inPunch, outPunch] = dayPunchPair(first, last, status);
  if (inPunch && outPunch) return `${inPunch}–${outPunch}`;
  return inPunch ? `上班 ${inPunch}` : outPunch ? `下班 ${outPunch}` : '';
}

// The daily backup's stored run states, in words (the home page and the backup page).
const BACKUP_RUN_WORDS = { running: '執行中', ok: '成功', failed: '失敗' };
function backupRunWords(status) { return BACKUP_RUN_WORDS[status] || status || '—'; }
