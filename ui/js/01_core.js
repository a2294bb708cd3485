'use strict';
// Shared helpers of every console script: requests, escaping, messages, permission locks and
// the small display rules that several views use.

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
  const res = await fetch(path, options);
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

async function post(path, fields) {
  const res = await apiFetch(path, {
    method: 'POST',
    headers: csrfHeaders({ 'Content-Type': 'application/x-www-form-urlencoded' }),
    body: formBody(fields),
  });
  return res.json();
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
  [/no space left|disk full|not enough space/i, '磁碟空間不足'],
  [/read-only file system/i, '磁碟只能讀取'],
  [/connection refused/i, '對方拒絕連線'],
  [/timed out|time-out|timeout/i, '等候逾時'],
  [/network is unreachable|no route to host|host is down|host unreachable/i, '網路不通'],
  [/connection reset|broken pipe|connection aborted/i, '連線中斷'],
  [/name or service not known|could not resolve|no address associated|unknown host/i, '找不到這個主機名稱'],
  [/file exists|already exists/i, '檔案已存在'],
  [/is a directory|not a directory/i, '路徑不是所需的檔案或資料夾'],
  [/resource busy|used by another process|sharing violation/i, '檔案正被其他程式使用'],
  [/failed to fetch|networkerror|load failed|network request failed/i, '連不到主機，請檢查網路後重試'],
];
const SYSTEM_ERROR_OTHER = '系統回報錯誤';

// { words, system }: system is the English run at the end of the message, or empty.
function systemErrorSplit(message) {
  const text = String(message === null || message === undefined ? '' : message);
  const m = text.match(/[A-Za-z]{2,}[A-Za-z0-9'’,.()\/_-]*(\s+[A-Za-z0-9'’,.()\/_-]+)+\s*$/);
  if (!m || !/[A-Za-z]{2,}\s+[A-Za-z]{2,}/.test(m[0])) return { words: text, system: '' };
  const head = text.slice(0, m.index).replace(/[\s:：,，(（-]+$/, '');
  const kind = SYSTEM_ERROR_KINDS.find(([re]) => re.test(m[0]));
  const why = kind ? kind[1] : SYSTEM_ERROR_OTHER;
  return { words: head ? `${head}：${why}` : why, system: m[0].trim() };
}

// A message as HTML: our words, then any system text in small print.
function messageHtml(message) {
  const { words, system } = systemErrorSplit(message);
  return esc(words) + (system ? ` <small class="system-text">${esc(system)}</small>` : '');
}

// Puts a message in an element: plain text, or our words and the system's text in small print.
function showMessage(el, message) {
  const { words, system } = systemErrorSplit(message);
  if (system) el.innerHTML = messageHtml(message);
  else el.textContent = words;
}

let toastTimer = null;
function toast(message, ok) {
  const el = document.getElementById('toast');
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
  const el = document.getElementById(id);
  if (!el) return;
  el.innerHTML = messageHtml(message);
  el.classList.add('feedback');
  el.classList.toggle('ok', !!ok);
  el.classList.toggle('fail', !ok);
}

function controlOf(ctl) { return typeof ctl === 'string' ? document.getElementById(ctl) : ctl; }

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
// column that does not sort]. The people list sorts on the server; smaller lists in the page.
function sortHeadCells(columns, state) {
  return columns.map(([label, key]) => {
    if (!key) return `<th>${esc(label)}</th>`;
    const on = state.sort === key;
    const order = on ? (state.desc ? 'descending' : 'ascending') : 'none';
    return `<th aria-sort="${order}"><button type="button" class="sort" data-sort="${esc(key)}">${esc(label)}` +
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

// A sorted copy: numbers by value, words in Chinese order with digits as numbers, empty values
// last in either direction; rows that compare equal keep their order.
const SORT_COLLATOR = new Intl.Collator('zh-Hant-TW', { numeric: true });
function sortedRows(rows, state, valueOf) {
  if (!state.sort) return rows.slice();
  const empty = (v) => v === null || v === undefined || v === '';
  return rows.map((row, at) => ({ row, at, v: valueOf(row, state.sort) })).sort((a, b) => {
    if (empty(a.v) || empty(b.v)) return empty(a.v) === empty(b.v) ? a.at - b.at : (empty(a.v) ? 1 : -1);
    const c = typeof a.v === 'number' && typeof b.v === 'number' ? a.v - b.v : SORT_COLLATOR.compare(String(a.v), String(b.v));
    return (state.desc ? -c : c) || a.at - b.at;
  }).map((x) => x.row);
}

// Where a punch came from, in words: the stored source words are the system's own keys.
const PUNCH_SOURCE_WORDS = { live: '卡機', mobile_gps: '手機打卡', correction: '補登', manual: '補登',
  '701Server.msg': '舊系統紀錄', '701Server.dut': '舊系統打卡檔', dut: '匯入打卡檔' };
const PUNCH_SOURCE_OTHER = '匯入';
function punchSourceWords(source) {
  if (!source) return '';
  return PUNCH_SOURCE_WORDS[source] || (/[A-Za-z]{3,}/.test(source) ? PUNCH_SOURCE_OTHER : source);
}

// The daily backup's stored run states, in words (the home page and the backup page).
const BACKUP_RUN_WORDS = { running: '執行中', ok: '成功', failed: '失敗' };
function backupRunWords(status) { return BACKUP_RUN_WORDS[status] || status || '—'; }
