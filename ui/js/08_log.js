'use strict';
// The access log page (view log/list): one day with live updates while it shows today, or a
// date range; filters, sortable columns, paging, the Excel and CSV exports and the column choice
// kept on the account. The quick actions on each row and the panel that explains a refusal are in
// 08b_log_why.js, the filter pickers in 08c_log_pickers.js.

const LOG_VIEW = 'log/list';
const LOG_MODE_KEY = 'orvi-access-log-mode';
const LOG_PAGE_SIZE = 100;
const LOG_LAST_PAGE = 1000000;
const LOG_LIVE_MS = 5000;
const LOG_PICK_DELAY_MS = 400;
const LOG_KEYWORD_DELAY_MS = 350;
const LOG_BOTTOM_SLACK_PX = 64;
const LOG_SCROLL_CHECK_MS = 700;
const LOG_CSV_LIMIT = 100000;
const LOG_POWER_SAVER_CODE = 49;
const LOG_WEEKDAYS = '日一二三四五六';
const LOG_PREF_KEY = 'access_log_columns';

const LOG_KINDS = ['pass', 'remote', 'device', 'system'];
const LOG_KIND_LABELS = { pass: '刷卡通行', remote: '遠端開門', device: '卡機狀態', system: '系統' };
const LOG_COLUMNS = [
  ['seq', '流水號'], ['date', '日期'], ['time', '時間'], ['area', '區域'], ['door', '門'], ['direction', '方向'],
  ['user_no', '用戶位置'], ['name', '姓名'], ['alias', '別名'], ['emp_id', '工號'], ['dept', '部門'], ['title', '職稱'],
  ['card', '卡號'], ['result', '結果'], ['event', '事件說明'], ['device', '卡機（站號）'],
];
const LOG_DEFAULT_COLUMNS = ['seq', 'date', 'time', 'door', 'direction', 'user_no', 'name', 'dept', 'result'];
const LOG_SORTABLE = ['seq', 'date', 'time', 'door', 'user_no', 'name'];
const LOG_TIME_ORDERS = ['seq', 'date', 'time'];
const LOG_ALARM_WORDS = ['警報', '故障', '中斷', '離線', '脅迫', '求助'];
const LOG_NO_CARD = '—';

const LOG_TEXT = {
  needDates: '請選擇起日與迄日。',
  startAfterEnd: '起日不可晚於迄日。',
  loading: '讀取中…',
  loadFailed: '讀取失敗，請稍後重試。',
  emptyToday: '今天還沒有進出紀錄',
  emptyFiltered: '這些條件沒有進出紀錄',
  keepOneKind: '至少要顯示一種事件。',
  exporting: '匯出中…',
  exportXlsx: '匯出 Excel',
  exported: '已匯出 {} 筆',
  exportFailed: '匯出失敗',
  csvTooMany: '符合資料超過 100,000 筆單次匯出上限，請縮小範圍。',
  csvPageFailed: '第 {} 頁讀取失敗',
  keepOneColumn: '至少要選一個欄位。',
  columnsSaved: '欄位已儲存在你的帳號',
  saveFailed: '儲存失敗',
  unseen: '↓ {} 筆新紀錄',
  noDept: '未設定',
  noArea: '未分區域',
  clearAll: '清除全部',
  selectAll: '全選',
  clear: '清除',
  done: '完成',
  search: '搜尋',
  inactive: '（已離職）',
  positionPrefix: '用戶位置 ',
  cardOwner: '卡片持有人',
  positionLast: '最後',
  people: '人員',
  doors: '門',
  direction: '方向',
  result: '結果',
  keyword: '關鍵字',
  exclude: '不含',
  sort: '排序',
  rangeFrom: '從',
  rangeTo: '到',
  unitPeople: '位',
  unitDepts: '個',
  unitDoors: '扇',
  whyTitle: '為什麼進不去：',
  unregistered: '未登記卡片',
  reported: '卡機回報：',
  noDevice: '事件沒有可辨識的卡機，無法進一步檢查。',
  checking: '唯讀檢查中…',
  cannotTell: '無法判斷',
  cannotCheck: '無法檢查',
  close: '關閉',
  noAnswer: '沒有取得結果；請重新整理後再看一次。',
  viewJob: '查看同步結果',
  blocked: '阻擋',
  passes: '符合',
  unsure: '無法確認',
  orphanTip: '軟體沒有用戶位置 {} 的人，卡機上可能還留著舊資料（例如 701 寫的）',
};
const LOG_ACTION_TEXT = {
  newPerson: '新增人員', syncDevice: '同步卡機', viewPerson: '查看人員', addGroup: '加入門組', deviceList: '卡機清單',
  why: '為什麼？', purge: '清除卡機舊資料', personSettings: '查看人員設定', changeGroup: '改這個人的門組',
  addAndApply: '加入並同步到這台卡機', addOnly: '只加入門組',
};

const LOG = {
  mode: 'day', day: '', from: '', to: '',
  people: new Set(), userFrom: '', userTo: '', depts: new Set(), doors: new Set(),
  direction: '', result: 'all', keyword: '', excluded: new Set(),
  order: 'seq', desc: false, page: 1, total: 0, rows: [], unseen: 0,
  columns: LOG_DEFAULT_COLUMNS.slice(), options: null, shownMode: '', loadedOnce: false,
  liveTimer: null, keywordTimer: null, pageAbort: null, pickTimer: null, whyKey: '', exporting: false,
  // The people picker's answers: the people seen in them by position (for the tags and the
  // conditions), and the latest search with its matches.
  peopleSeen: new Map(), found: null, findTimer: null, finds: 0,
  setup: null,  // the options and the column choice, read once per page life
};
function logFill(template, value) { return template.replace('{}', String(value)); }
function logThousands(n) { return Number(n || 0).toLocaleString('en-US'); }

// ---- dates ------------------------------------------------------------------------------------

function logYmd(d) {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}
function logParseYmd(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text || ''));
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return logYmd(d) === text ? d : null;
}
function logToday() { return logYmd(new Date()); }
function logShiftDay(text, days) {
  const d = logParseYmd(text) || new Date();
  d.setDate(d.getDate() + days);
  return logYmd(d);
}
function logMonday(d) {
  const m = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  m.setDate(m.getDate() - ((m.getDay() + 6) % 7));
  return m;
}
function logDayLabel(text) {
  const d = logParseYmd(text);
  if (!d) return '';
  const md = `${String(d.getMonth() + 1).padStart(2, '0')}/${String(d.getDate()).padStart(2, '0')}`;
  const year = d.getFullYear() === new Date().getFullYear() ? '' : `${d.getFullYear()}/`;
  return `${year}${md}（${LOG_WEEKDAYS[d.getDay()]}）`;
}
function logQuickRange(kind) {
  const now = new Date();
  const today = logYmd(now);
  if (kind === 'today') return [today, today];
  if (kind === 'yesterday') { const y = logShiftDay(today, -1); return [y, y]; }
  if (kind === 'week') return [logYmd(logMonday(now)), today];
  if (kind === 'last-week') {
    const mon = logMonday(now);
    mon.setDate(mon.getDate() - 7);
    const sun = new Date(mon);
    sun.setDate(sun.getDate() + 6);
    return [logYmd(mon), logYmd(sun)];
  }
  if (kind === 'month') return [logYmd(new Date(now.getFullYear(), now.getMonth(), 1)), today];
  const first = new Date(now.getFullYear(), now.getMonth() - 1, 1);
  const last = new Date(now.getFullYear(), now.getMonth(), 0);
  return [logYmd(first), logYmd(last)];
}
function logRange() { return LOG.mode === 'day' ? [LOG.day, LOG.day] : [LOG.from, LOG.to]; }
function logShowsToday() { return LOG.mode === 'day' && LOG.day === logToday(); }

// ---- options, labels and pickers --------------------------------------------------------------

function logScenario() { return (AUTH && AUTH.modules && AUTH.modules.scenario) || 'company'; }
function logDeptLabel() {
  const s = logScenario();
  return s === 'lodging' ? '房號' : s === 'community' ? '戶別' : '部門';
}
function logColumnLabel(key) {
  const s = logScenario();
  const shared = s === 'community' || s === 'lodging';
  if (key === 'dept') return logDeptLabel();
  if (shared && key === 'title') return '身分';
  if (shared && key === 'emp_id') return '編號';
  const c = LOG_COLUMNS.find((x) => x[0] === key);
  return c ? c[1] : key;
}
function logKnownColumn(key) { return LOG_COLUMNS.some((c) => c[0] === key); }

function logPlainViewer() {
  return !!AUTH && AUTH.role === 'viewer' && (AUTH.permissions || []).length === 0 && !AUTH.person_user_no && !AUTH.is_manager;
}
function logMayPickPeople() { return !!AUTH && ((AUTH.permissions || []).length > 0 || logPlainViewer()); }

// The options count the people; the picker searches them on the server.
function logPeopleCount() { return Number((LOG.options && LOG.options.people_count) || 0); }
function logDepartments() {
  const list = ((LOG.options && LOG.options.departments) || []).map((d) => ({ id: String(d.id), name: d.name }));
  if (LOG.options && LOG.options.people_without_department) list.push({ id: '0', name: LOG_TEXT.noDept + logDeptLabel() });
  return list;
}
// A door: the card machines that share an area and a door name; one without a door name is a door by itself.
function logDoors() {
  const byKey = new Map();
  for (const d of (LOG.options && LOG.options.devices) || []) {
    const id = d.door_name ? `${d.area}\u0001${d.door_name}` : `\u0002${d.key}`;
    if (!byKey.has(id)) byKey.set(id, { id: '', area: d.area || '', name: d.door_name || d.name || d.key, keys: [], dirs: new Set() });
    const door = byKey.get(id);
    door.keys.push(d.key);
    if (d.direction === 'in') door.dirs.add('進');
    if (d.direction === 'out') door.dirs.add('出');
  }
  const doors = Array.from(byKey.values());
  for (const door of doors) door.id = door.keys.join(',');
  return doors;
}
function logDoorLabel(door) {
  const dirs = ['進', '出'].filter((x) => door.dirs.has(x));
  return dirs.length ? `${door.name}（${dirs.join('／')}）` : door.name;
}

// The chosen ids when they are some but not all of the listed ones, else none.
function logSubset(chosen, all) {
  const ids = all.filter((id) => chosen.has(id));
  return ids.length > 0 && ids.length < all.length ? ids : null;
}
// Some but not all of the people, by position.
function logChosenPeople() {
  const ids = [...LOG.people].sort((a, b) => Number(a) - Number(b));
  return ids.length > 0 && ids.length < logPeopleCount() ? ids : null;
}
function logChosenDepts() { return logSubset(LOG.depts, logDepartments().map((d) => d.id)); }
function logChosenDoors() { return logSubset(LOG.doors, logDoors().map((d) => d.id)); }

function logSummary(names, unit) {
  if (names.length <= 2) return names.join('、');
  return `${names.slice(0, 2).join('、')} 等 ${names.length} ${unit}`;
}
function logPersonName(p) { return p.name || LOG_TEXT.positionPrefix + p.user_no; }
function logPeopleNames(ids) {
  return ids.map((id) => { const p = LOG.peopleSeen.get(id); return p ? logPersonName(p) : LOG_TEXT.positionPrefix + id; });
}
function logDeptNames(ids) { return ids.map((id) => (logDepartments().find((d) => d.id === id) || { name: id }).name); }
function logDoorNames(ids, withArea) {
  return ids.map((id) => {
    const d = logDoors().find((x) => x.id === id);
    if (!d) return id;
    return withArea && d.area ? `${d.area} ${d.name}` : d.name;
  });
}
function logPositionRangeText() {
  if (!LOG.userFrom && !LOG.userTo) return '';
  return `${LOG_TEXT.positionPrefix}${LOG.userFrom || '1'}～${LOG.userTo || LOG_TEXT.positionLast}`;
}
function logOptionText(selectId) {
  const sel = byId(selectId);
  return sel && sel.selectedIndex >= 0 ? sel.options[sel.selectedIndex].textContent : '';
}

// ---- query, conditions and tags ---------------------------------------------------------------

function logQuery(page) {
  const [from, to] = logRange();
  const q = new URLSearchParams();
  q.set('from', from);
  q.set('to', to);
  q.set('sort', LOG.desc ? 'desc' : 'asc');
  q.set('order', LOG.order);
  if (page !== undefined) q.set('page', String(page));
  const people = logChosenPeople();
  if (people) q.set('users', people.join(','));
  if (LOG.userFrom) q.set('user_from', LOG.userFrom);
  if (LOG.userTo) q.set('user_to', LOG.userTo);
  const depts = logChosenDepts();
  if (depts) q.set('depts', depts.join(','));
  const doors = logChosenDoors();
  if (doors) q.set('devices', doors.join(','));
  if (LOG.direction) q.set('direction', LOG.direction);
  if (LOG.result !== 'all') q.set('result', LOG.result);
  if (LOG.keyword) q.set('q', LOG.keyword);
  if (LOG.excluded.size) q.set('exclude', LOG_KINDS.filter((k) => LOG.excluded.has(k)).join(','));
  return q;
}

// The conditions text: the export's caption and the audit target.
function logConditionsText() {
  const parts = [];
  const [from, to] = logRange();
  parts.push(LOG.mode === 'day' ? from : `${from}～${to}`);
  const people = logChosenPeople();
  if (people) parts.push(`${LOG_TEXT.people}：${logPeopleNames(people).join('、')}`);
  const range = logPositionRangeText();
  if (range) parts.push(range);
  const depts = logChosenDepts();
  if (depts) parts.push(`${logDeptLabel()}：${logDeptNames(depts).join('、')}`);
  const doors = logChosenDoors();
  if (doors) parts.push(`${LOG_TEXT.doors}：${logDoorNames(doors, true).join('、')}`);
  if (LOG.direction) parts.push(`${LOG_TEXT.direction}：${logOptionText('log-direction')}`);
  if (LOG.result !== 'all') parts.push(`${LOG_TEXT.result}：${logOptionText('log-result')}`);
  if (LOG.keyword) parts.push(`${LOG_TEXT.keyword}：${LOG.keyword}`);
  if (LOG.excluded.size) parts.push(`${LOG_TEXT.exclude}：${LOG_KINDS.filter((k) => LOG.excluded.has(k)).map((k) => LOG_KIND_LABELS[k]).join('、')}`);
  return parts.join('；');
}

// Each active condition with what removes it.
function logTags() {
  const tags = [];
  const people = logChosenPeople();
  if (people) tags.push([`${LOG_TEXT.people}：${logSummary(logPeopleNames(people), LOG_TEXT.unitPeople)}`, () => LOG.people.clear()]);
  const range = logPositionRangeText();
  if (range) tags.push([range, () => { LOG.userFrom = ''; LOG.userTo = ''; }]);
  const depts = logChosenDepts();
  if (depts) tags.push([`${logDeptLabel()}：${logSummary(logDeptNames(depts), LOG_TEXT.unitDepts)}`, () => LOG.depts.clear()]);
  const doors = logChosenDoors();
  if (doors) tags.push([`${LOG_TEXT.doors}：${logSummary(logDoorNames(doors, false), LOG_TEXT.unitDoors)}`, () => LOG.doors.clear()]);
  if (LOG.direction) tags.push([`${LOG_TEXT.direction}：${logOptionText('log-direction')}`, () => { LOG.direction = ''; }]);
  if (LOG.result !== 'all') tags.push([`${LOG_TEXT.result}：${logOptionText('log-result')}`, () => { LOG.result = 'all'; }]);
  if (LOG.keyword) tags.push([`${LOG_TEXT.keyword}：${LOG.keyword}`, () => { LOG.keyword = ''; }]);
  if (LOG.excluded.size)
    tags.push([`${LOG_TEXT.exclude}：${LOG_KINDS.filter((k) => LOG.excluded.has(k)).map((k) => LOG_KIND_LABELS[k]).join('、')}`, () => LOG.excluded.clear()]);
  if (LOG.order !== 'seq' || LOG.desc)
    tags.push([`${LOG_TEXT.sort}：${logColumnLabel(LOG.order)}${LOG.desc ? ' ↓' : ' ↑'}`, () => { LOG.order = 'seq'; LOG.desc = false; }]);
  return tags;
}
function logHasFilters() { return logTags().some(([label]) => !label.startsWith(LOG_TEXT.sort + '：')); }

function logRenderTags() {
  const tags = logTags();
  const box = byId('log-tags');
  box.innerHTML = tags.map(([label], i) => `<button type="button" class="log-tag" data-tag="${i}">${esc(label)} ✕</button>`).join('') +
    (tags.length >= 2 ? `<button type="button" class="log-tag" data-tag="all">${esc(LOG_TEXT.clearAll)}</button>` : '');
  box.onclick = (ev) => {
    const b = ev.target.closest('[data-tag]');
    if (!b) return;
    if (b.dataset.tag === 'all') for (const [, remove] of tags) remove();
    else tags[Number(b.dataset.tag)][1]();
    logSyncControls();
    logRenderPickers();
    logReload();
  };
  const count = byId('log-filter-count');
  count.textContent = String(tags.length);
  count.hidden = tags.length === 0;
}

// ---- loading ----------------------------------------------------------------------------------

function logPages() { return Math.max(1, Math.ceil(LOG.total / LOG_PAGE_SIZE)); }
function logStatus(kind, text) { byId('log-status').innerHTML = text ? stateMessage(kind, text) : ''; }

// Page 1, except today's ascending list, whose newest records are on the last page.
function logFirstPage() { return logShowsToday() && !LOG.desc && LOG.order === 'seq' ? LOG_LAST_PAGE : 1; }

function logCheckDates() {
  const [from, to] = logRange();
  if (!from || !to) return LOG_TEXT.needDates;
  if (from > to) return LOG_TEXT.startAfterEnd;
  return '';
}

// Only the answer of the latest request counts; a failure shows the server's words, else the
// page's own, and the live timer is armed again after every load.
// The page of records is asked for at once; it is shown once the column choice and the options
// (asked for at the same time) are in too.
// A search that a newer one replaces is aborted, so the server stops working on it.
function logFetchPage(page) {
  if (LOG.pageAbort) LOG.pageAbort.abort();
  const abort = new AbortController();
  LOG.pageAbort = abort;
  const asked = apiFetch(pathWith('/api/access/log', logQuery(page)), { signal: abort.signal }).then(answerOf);
  return asked.finally(() => { if (LOG.pageAbort === abort) LOG.pageAbort = null; });
}
const LOG_LIST = listLoader({
  prefix: 'log',
  fetch: async (page) => (await Promise.all([logFetchPage(page), LOG.setup]))[0],
  failure: (e) => [e instanceof ApiError && e.answer && e.answer.msg ? e.message : LOG_TEXT.loadFailed, ''],
  fill: (answer, rows, how) => logShowAnswer(answer, how || {}),
  paging: () => logPagerView(),
  settled: () => logArmLive(),
});

function logLoad(page, opts) {
  const bad = logCheckDates();
  if (bad) {
    logStatus('error', bad);
    return Promise.resolve(null);
  }
  return LOG_LIST.load(page, opts);
}

function logShowAnswer(answer, o) {
  const before = new Set(LOG.rows.map(logRowKey));
  const oldHeight = byId('log-body').offsetHeight;
  LOG.total = Number(answer.total) || 0;
  LOG.page = Number(answer.page) || 1;
  LOG.rows = Array.isArray(answer.rows) ? answer.rows : [];
  LOG.shownMode = LOG.mode;
  LOG.loadedOnce = true;
  const fresh = o.quiet ? new Set(LOG.rows.map(logRowKey).filter((k) => !before.has(k))) : new Set();
  logRenderTable(fresh);
  if (o.quiet && fresh.size && LOG.rows.some((r) => fresh.has(logRowKey(r)) && Number(r.func_code) === LOG_POWER_SAVER_CODE)) {
    document.dispatchEvent(new CustomEvent('powersaverevent'));
    callHook('refreshRooms');
  }
  if (o.keepReading && LOG.desc) {
    const table = byId('log-table');
    if (table.getBoundingClientRect().top < 0) window.scrollBy(0, byId('log-body').offsetHeight - oldHeight);
  }
  if (o.toBottom) logScrollToBottom(o.smooth);
}

// A changed day, mode, filter or sort, or opening the page: the first page to show. The page is
// also the home page, which opens at its top with the counts and to-dos in view; a change made
// on it jumps to today's newest records at the bottom.
function logReload(opening) {
  LOG.unseen = 0;
  logRenderTags();
  const page = logFirstPage();
  logLoad(page, { toBottom: page === LOG_LAST_PAGE && !opening });
}

function logScrollToBottom(smooth) {
  const target = () => document.documentElement.scrollHeight - window.innerHeight;
  if (!smooth) {
    window.scrollTo(0, target());
    return;
  }
  const start = window.scrollY;
  window.scrollTo({ top: target(), behavior: 'smooth' });
  setTimeout(() => { if (window.scrollY === start) window.scrollTo(0, target()); }, LOG_SCROLL_CHECK_MS);
}
function logNearBottom() {
  const rect = byId('log-table').getBoundingClientRect();
  return rect.bottom - window.innerHeight <= LOG_BOTTOM_SLACK_PX;
}

// ---- live updates -----------------------------------------------------------------------------

function logLive() {
  if (LOG.whyKey || !logShowsToday() || !LOG_TIME_ORDERS.includes(LOG.order)) return false;
  if (LOG.desc) return LOG.page === 1;
  return LOG.page === logPages() || LOG.unseen > 0;
}
function logArmLive() {
  clearTimeout(LOG.liveTimer);
  LOG.liveTimer = null;
  if (logLive()) LOG.liveTimer = setTimeout(logLiveTick, LOG_LIVE_MS);
}
function logPanelsOpen() { return !byId('log-filter-panel').hidden || byId('log-columns-dialog').open; }

async function logLiveTick() {
  if (currentView !== LOG_VIEW || !logLive()) return;
  if (document.visibilityState !== 'visible') {
    logArmLive();
    return;
  }
  if (LOG.desc) {
    await logLoad(1, { quiet: true, keepReading: true });
    return;
  }
  if (logNearBottom() && !logPanelsOpen() && LOG.page === logPages()) {
    LOG.unseen = 0;
    await logLoad(LOG_LAST_PAGE, { quiet: true, toBottom: true, smooth: true });
    return;
  }
  // Reading older rows: count what arrived without moving anything.
  const loads = LOG_LIST.loads;
  const answer = await getJson('/api/access/log', logQuery(LOG.page)).catch(() => null);
  if (answer && loads === LOG_LIST.loads) {
    const total = Number(answer.total) || 0;
    if (total > LOG.total) LOG.unseen += total - LOG.total;
    LOG.total = total;
    pagerShow('log', logPagerView());
    logRenderUnseen();
  }
  logArmLive();
}

function logRenderUnseen() {
  const b = byId('log-unseen');
  b.hidden = LOG.unseen <= 0;
  b.textContent = logFill(LOG_TEXT.unseen, LOG.unseen);
}

function logOnScroll() {
  if (currentView !== LOG_VIEW || LOG.unseen <= 0 || LOG.desc) return;
  if (LOG.page === logPages() && logNearBottom()) {
    LOG.unseen = 0;
    logRenderUnseen();
    logLoad(LOG_LAST_PAGE, { quiet: true, toBottom: true, smooth: true });
  }
}

// ---- table ------------------------------------------------------------------------------------

function logRowKey(r) { return `${r.origin}:${r.id}`; }
function logFirstWord(text) { const t = String(text || ''); const i = t.indexOf('｜'); return i < 0 ? t : t.slice(0, i); }
function logAfterFirstBar(text) { const t = String(text || ''); const i = t.indexOf('｜'); return i < 0 ? t : t.slice(i + 1); }
function logHasCard(r) { return !!r.card && r.card !== LOG_NO_CARD; }
function logInvalidSwipe(r) { return (Number(r.func_code) === 0 || Number(r.func_code) === 3) && r.reason !== 'no_door'; }
function logRefused(r) { return String(r.event || '').startsWith('拒絕｜'); }
// An invalid swipe leaves its person blank; the person, name and department columns show whom
// the card belongs to now, marked as the card's owner.
function logOwnerShown(r) { return logInvalidSwipe(r) && Number(r.card_owner) > 0 && !Number(r.user_no); }

function logResult(r) {
  const event = String(r.event || '');
  const word = logFirstWord(event);
  let label = word;
  let detail = logAfterFirstBar(event);
  let tone = '';
  if (word === '允許') { label = '通過'; detail = ''; tone = 'good'; }
  else if (word === '拒絕') { label = '拒絕'; tone = 'bad'; }
  else if (r.kind === 'remote') { label = '遠端開門'; detail = event.startsWith('本系統｜遠端開門') ? event.slice('本系統｜遠端開門'.length) : detail; tone = 'info'; }
  else if (r.kind === 'device' && LOG_ALARM_WORDS.some((w) => event.includes(w))) tone = 'warn';
  if (detail === event) detail = '';
  return { label, detail, tone };
}
function logEventTone(event) {
  const word = logFirstWord(event);
  if (word === '本系統') return String(event).endsWith('已回覆') ? 'info' : 'warn';
  if (word === '允許') return 'good';
  if (word === '拒絕' || word === '警報' || word === '故障') return 'bad';
  if (word === '求助' || word === '設備') return 'warn';
  return 'info';
}

// The text a cell shows (the CSV takes the same, except the result and the event).
function logCellText(key, r) {
  const time = String(r.time || '');
  switch (key) {
    case 'seq': return String(r.seq);
    case 'date': return time.slice(0, 10);
    case 'time': return time.slice(11, 19);
    case 'area': return r.area || '';
    case 'door': return r.door_name || r.device_name || '';
    case 'direction': return r.direction === 'in' ? '進' : r.direction === 'out' ? '出' : '';
    case 'user_no': return Number(r.user_no) ? String(r.user_no) : logOwnerShown(r) ? String(r.card_owner) : '';
    case 'name':
      if (logOwnerShown(r)) return r.card_owner_name || LOG_TEXT.positionPrefix + r.card_owner;
      return Number(r.user_no) ? (r.name || LOG_TEXT.positionPrefix + r.user_no) : '';
    case 'dept': return logOwnerShown(r) ? r.card_owner_dept || '' : r.dept || '';
    case 'card': return logHasCard(r) ? r.card : '';
    case 'result': return logResult(r).label;
    case 'event': return r.event || '其他事件';
    case 'device': return Number(r.node) ? `${r.node} · ${r.device_name}` : r.device_name || '';
    default: return r[key] === undefined || r[key] === null ? '' : String(r[key]);
  }
}
function logCellHtml(key, r) {
  if (key === 'result') {
    const res = logResult(r);
    const cls = res.tone ? ` tone-${res.tone}` : '';
    return `<span class="log-result${cls}">${esc(res.label)}${res.detail ? `<small>${esc(res.detail)}</small>` : ''}</span>`;
  }
  if (key === 'event') {
    const text = r.event || '其他事件';
    return `<span class="log-badge tone-${logEventTone(text)}">${esc(text)}</span>`;
  }
  if (key === 'name' && logOwnerShown(r)) return `${esc(logCellText(key, r))}<small class="log-owner">${esc(LOG_TEXT.cardOwner)}</small>`;
  if (key === 'name' && r.user_no) return avatar(r.user_no, logCellText(key, r)) + esc(logCellText(key, r));
  return esc(logCellText(key, r));
}

function logActions(r) {
  const out = [];
  const invalid = logInvalidSwipe(r);
  // An owner who may not pass at all is cured on the person page, as 為什麼？ says, not by a sync.
  const blocked = invalid && r.card_owner && r.card_owner_blocked;
  const sync = invalid && r.card_owner && !blocked && r.source_device && hasPermission('access');
  if (invalid && logHasCard(r) && !r.card_owner && hasPermission('people')) out.push(['new-person', LOG_ACTION_TEXT.newPerson, '']);
  if (sync) out.push(['sync', LOG_ACTION_TEXT.syncDevice, '']);
  if (invalid && r.card_owner && !sync && hasPermission('people'))
    out.push(['view-person', blocked ? LOG_ACTION_TEXT.personSettings : LOG_ACTION_TEXT.viewPerson, '']);
  // Offered only where the system traced the refusal to the group: a card machine's own "no door
  // right" may have another cause (a person set to no access), which 為什麼？ tells.
  if (r.reason === 'no_door' && r.user_no && r.id && hasPermission('access')) out.push(['add-group', LOG_ACTION_TEXT.addGroup, '']);
  if (r.kind === 'device' && r.source_device && (hasPermission('devices') || hasPermission('system'))) out.push(['devices', LOG_ACTION_TEXT.deviceList, '']);
  if (logRefused(r) && r.source_device && hasPermission('access')) out.push(['why', LOG_ACTION_TEXT.why, '']);
  if (r.orphan && r.source_device && hasPermission('access')) out.push(['purge', LOG_ACTION_TEXT.purge, logFill(LOG_TEXT.orphanTip, r.user_no)]);
  return out;
}

// Who and what stay on a row's first line on a phone, with the row's actions ("為什麼？").
const LOG_KEY_COLUMNS = ['name', 'result'];
function logRenderHead() {
  const columns = LOG.columns.map((key) => [logColumnLabel(key), LOG_SORTABLE.includes(key) ? key : '',
    LOG_KEY_COLUMNS.includes(key) ? 'key' : '']);
  byId('log-head').innerHTML = '<tr>' + sortHeadCells(columns, { sort: LOG.order, desc: LOG.desc }) + '<th class="key"></th></tr>';
}

function logRenderTable(fresh) {
  logRenderHead();
  const body = byId('log-body');
  if (!LOG.rows.length) {
    const text = logShowsToday() && !logHasFilters() ? LOG_TEXT.emptyToday : LOG_TEXT.emptyFiltered;
    body.innerHTML = `<tr><td colspan="${LOG.columns.length + 1}">${stateMessage('neutral', text)}</td></tr>`;
  } else {
    body.innerHTML = LOG.rows.map((r) => {
      const key = logRowKey(r);
      const cls = [logRefused(r) ? 'refused' : '', fresh && fresh.has(key) ? 'fresh' : ''].filter(Boolean).join(' ');
      const actions = logActions(r).map(([act, label, tip]) =>
        `<button type="button" data-act="${esc(act)}"${tip ? ` title="${esc(tip)}"` : ''}>${esc(label)}</button>`).join('');
      return `<tr data-key="${esc(key)}"${cls ? ` class="${cls}"` : ''}>` +
        LOG.columns.map((c) => `<td data-col="${esc(c)}">${logCellHtml(c, r)}</td>`).join('') +
        `<td class="log-actions">${actions}</td></tr>`;
    }).join('');
  }
  if (LOG.whyKey && !LOG.rows.some((r) => logRowKey(r) === LOG.whyKey)) LOG.whyKey = '';
  foldTable(byId('log-table'));
  pagerShow('log', logPagerView());
  logRenderUnseen();
  const none = LOG.total === 0;
  byId('log-export-xlsx').disabled = none || LOG.exporting;
  byId('log-export-csv').disabled = none;
  hydrateAvatars().catch(() => {});
}

// The pager's words: earlier and later for a time order.
function logPagerView() {
  const pages = logPages();
  let prev = '‹ 上一頁';
  let next = '下一頁 ›';
  if (LOG_TIME_ORDERS.includes(LOG.order)) {
    prev = LOG.desc ? '‹ 較晚' : '‹ 較早';
    next = LOG.desc ? '較早 ›' : '較晚 ›';
  }
  return { page: LOG.page, pages, text: `第 ${LOG.page}／${pages} 頁 · 共 ${logThousands(LOG.total)} 筆`, prev, next };
}

// ---- exports ----------------------------------------------------------------------------------

async function logExportXlsx() {
  if (LOG.total === 0 || LOG.exporting) return;
  const btn = byId('log-export-xlsx');
  LOG.exporting = true;
  btn.disabled = true;
  btn.setAttribute('aria-busy', 'true');
  btn.textContent = LOG_TEXT.exporting;
  try {
    const q = logQuery();
    q.set('cols', LOG.columns.join(','));
    q.set('desc', logConditionsText());
    const answer = await getJson('/api/access/log/xlsx', q);
    downloadB64(answer.name, answer.b64, answer.mime);
    toast(logFill(LOG_TEXT.exported, answer.count), true);
  } catch (e) {
    toast((e && e.message) || LOG_TEXT.exportFailed, false);
  } finally {
    btn.removeAttribute('aria-busy');
    LOG.exporting = false;
    btn.textContent = LOG_TEXT.exportXlsx;
    btn.disabled = LOG.total === 0;
  }
}

function logCsvCell(text) {
  const t = String(text === null || text === undefined ? '' : text);
  return /[",\r\n]/.test(t) ? `"${t.replace(/"/g, '""')}"` : t;
}
function logCsvText(key, r) {
  if (key === 'result') {
    const word = logFirstWord(r.event);
    return word === '允許' ? '通過' : word === '拒絕' ? '拒絕' : '';
  }
  if (key === 'event') return r.event || '';
  return logCellText(key, r);
}

async function logExportCsv() {
  if (LOG.total === 0) return;
  const fetchPage = (page) => getJson('/api/access/log', logQuery(page));
  try {
    const first = await fetchPage(1);
    const total = Number(first.total) || 0;
    if (total > LOG_CSV_LIMIT) {
      toast(LOG_TEXT.csvTooMany, false);
      return;
    }
    const rows = first.rows.slice();
    const pages = Math.max(1, Math.ceil(total / LOG_PAGE_SIZE));
    for (let p = 2; p <= pages; p++) {
      let answer;
      try { answer = await fetchPage(p); } catch (e) { toast(logFill(LOG_TEXT.csvPageFailed, p), false); return; }
      rows.push(...answer.rows);
    }
    const lines = [LOG.columns.map((c) => logCsvCell(logColumnLabel(c))).join(',')];
    for (const r of rows) lines.push(LOG.columns.map((c) => logCsvCell(logCsvText(c, r))).join(','));
    const [from, to] = logRange();
    const name = `進出紀錄_${from.replace(/-/g, '')}${to !== from ? '-' + to.replace(/-/g, '') : ''}.csv`;
    saveBlob(name, new Blob(['\ufeff' + lines.join('\r\n') + '\r\n'], { type: 'text/csv;charset=utf-8' }));
    toast(logFill(LOG_TEXT.exported, rows.length), true);
  } catch (e) {
    toast((e && e.message) || LOG_TEXT.exportFailed, false);
  }
}

// ---- column dialog ----------------------------------------------------------------------------

let logDialogColumns = [];
function logRenderColumnDialog() {
  const shown = logDialogColumns.filter((c) => c.on);
  const hidden = logDialogColumns.filter((c) => !c.on);
  logDialogColumns = shown.concat(hidden);
  byId('log-columns-list').innerHTML = logDialogColumns.map((c, i) =>
    `<li draggable="true" data-i="${i}"><label><input type="checkbox" data-i="${i}"${c.on ? ' checked' : ''}> ${esc(logColumnLabel(c.key))}</label>` +
    `<button type="button" data-move="-1" data-i="${i}" aria-label="上移">↑</button><button type="button" data-move="1" data-i="${i}" aria-label="下移">↓</button></li>`).join('');
}
function logOpenColumns() {
  logDialogColumns = LOG.columns.map((key) => ({ key, on: true }))
    .concat(LOG_COLUMNS.filter((c) => !LOG.columns.includes(c[0])).map((c) => ({ key: c[0], on: false })));
  byId('log-columns-msg').textContent = '';
  logRenderColumnDialog();
  byId('log-columns-dialog').showModal();
}
function logMoveColumn(from, to) {
  if (to < 0 || to >= logDialogColumns.length || from === to) return;
  const [c] = logDialogColumns.splice(from, 1);
  logDialogColumns.splice(to, 0, c);
  logRenderColumnDialog();
}
async function logSaveColumns() {
  const keys = logDialogColumns.filter((c) => c.on).map((c) => c.key);
  if (!keys.length) {
    setFeedback('log-columns-msg', LOG_TEXT.keepOneColumn, false);
    return;
  }
  const value = keys.join(',') === LOG_DEFAULT_COLUMNS.join(',') ? '' : keys.join(',');
  if (!(await saveForm('log-columns-msg', 'log-columns-save', () => postForm('/api/prefs/save', { key: LOG_PREF_KEY, value }))))
    return;
  LOG.columns = keys;
  byId('log-columns-dialog').close();
  toast(LOG_TEXT.columnsSaved, true);
  logRenderTable(null);
}
function logWireColumnDialog() {
  const list = byId('log-columns-list');
  let dragFrom = -1;
  list.addEventListener('change', (ev) => {
    const i = Number(ev.target.dataset.i);
    if (ev.target.type === 'checkbox' && logDialogColumns[i]) {
      logDialogColumns[i].on = ev.target.checked;
      logRenderColumnDialog();
    }
  });
  list.addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-move]');
    if (b) logMoveColumn(Number(b.dataset.i), Number(b.dataset.i) + Number(b.dataset.move));
  });
  list.addEventListener('dragstart', (ev) => { dragFrom = Number((ev.target.closest('li') || {}).dataset.i); });
  list.addEventListener('dragover', (ev) => ev.preventDefault());
  list.addEventListener('drop', (ev) => {
    ev.preventDefault();
    const li = ev.target.closest('li');
    if (li && dragFrom >= 0) logMoveColumn(dragFrom, Number(li.dataset.i));
    dragFrom = -1;
  });
  byId('log-columns-default').addEventListener('click', () => {
    logDialogColumns = LOG_DEFAULT_COLUMNS.map((key) => ({ key, on: true }))
      .concat(LOG_COLUMNS.filter((c) => !LOG_DEFAULT_COLUMNS.includes(c[0])).map((c) => ({ key: c[0], on: false })));
    logRenderColumnDialog();
  });
  byId('log-columns-cancel').addEventListener('click', () => byId('log-columns-dialog').close());
  byId('log-columns-save').addEventListener('click', logSaveColumns);
}

// ---- controls ---------------------------------------------------------------------------------

function logSyncControls() {
  for (const b of document.querySelectorAll('#view-log-list .log-mode')) b.setAttribute('aria-pressed', String(b.dataset.mode === LOG.mode));
  byId('log-day-ctl').hidden = LOG.mode !== 'day';
  byId('log-range-ctl').hidden = LOG.mode !== 'range';
  byId('log-day').value = LOG.day;
  byId('log-day').max = logToday();
  byId('log-day-label').textContent = logDayLabel(LOG.day);
  byId('log-day-next').disabled = LOG.day >= logToday();
  byId('log-from').value = LOG.from;
  byId('log-to').value = LOG.to;
  byId('log-q').value = LOG.keyword;
  byId('log-direction').value = LOG.direction;
  byId('log-result').value = LOG.result;
}

function logSetDay(text) {
  const d = logParseYmd(text);
  LOG.day = !d || text > logToday() ? logToday() : text;
  logSyncControls();
  logCloseWhy();
  logReload();
}

function logSetMode(mode) {
  LOG.mode = mode === 'range' ? 'range' : 'day';
  try { localStorage.setItem(LOG_MODE_KEY, LOG.mode); } catch (e) { /* private mode */ }
  if (LOG.mode === 'range' && !LOG.from && !LOG.to) [LOG.from, LOG.to] = logQuickRange('week');
  logSyncControls();
  logCloseWhy();
  logReload();
}

function logWire() {
  const view = byId('view-log-list');
  view.addEventListener('click', (ev) => {
    const mode = ev.target.closest('.log-mode');
    if (mode) logSetMode(mode.dataset.mode);
    const quick = ev.target.closest('[data-quick]');
    if (quick) {
      [LOG.from, LOG.to] = logQuickRange(quick.dataset.quick);
      logSyncControls();
      logReload();
    }
  });
  byId('log-day-prev').addEventListener('click', () => logSetDay(logShiftDay(LOG.day, -1)));
  byId('log-day-next').addEventListener('click', () => logSetDay(logShiftDay(LOG.day, 1)));
  byId('log-day-today').addEventListener('click', () => logSetDay(logToday()));
  byId('log-day').addEventListener('change', (ev) => logSetDay(ev.target.value));
  byId('log-from').addEventListener('change', (ev) => { LOG.from = ev.target.value; });
  byId('log-to').addEventListener('change', (ev) => { LOG.to = ev.target.value; });
  byId('log-range-go').addEventListener('click', () => logReload());
  byId('log-q').addEventListener('input', (ev) => {
    clearTimeout(LOG.keywordTimer);
    LOG.keywordTimer = setTimeout(() => { LOG.keyword = ev.target.value.trim(); logReload(); }, LOG_KEYWORD_DELAY_MS);
  });
  byId('log-direction').addEventListener('change', (ev) => { LOG.direction = ev.target.value; logReload(); });
  byId('log-result').addEventListener('change', (ev) => { LOG.result = ev.target.value; logReload(); });
  byId('log-filter-open').addEventListener('click', () => {
    const panel = byId('log-filter-panel');
    panel.hidden = !panel.hidden;
    byId('log-filter-open').setAttribute('aria-expanded', String(!panel.hidden));
    if (!panel.hidden) logPickersOpened();
  });
  for (const box of document.querySelectorAll('#log-filter-panel .log-picker')) logWirePicker(box, box.dataset.picker);
  byId('log-kinds').addEventListener('change', (ev) => {
    const k = ev.target.dataset.kind;
    if (!k) return;
    if (!ev.target.checked && LOG_KINDS.filter((x) => !LOG.excluded.has(x)).length <= 1) {
      ev.target.checked = true;
      toast(LOG_TEXT.keepOneKind, false);
      return;
    }
    if (ev.target.checked) LOG.excluded.delete(k); else LOG.excluded.add(k);
    logPickChanged();
  });
  byId('log-head').addEventListener('click', (ev) => {
    const state = { sort: LOG.order, desc: LOG.desc };
    if (!sortHeadClick(ev, state)) return;
    LOG.order = state.sort;
    LOG.desc = state.desc;
    logCloseWhy();
    logReload();
  });
  byId('log-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-act]');
    if (!b) return;
    const tr = b.closest('tr[data-key]');
    const r = tr && logRowOf(tr.dataset.key);
    if (r) logRowAction(b.dataset.act, r);
  });
  pagerOn('log', (page) => { logCloseWhy(); logLoad(Math.min(logPages(), Math.max(1, page))); });
  byId('log-unseen').addEventListener('click', () => {
    LOG.unseen = 0;
    logRenderUnseen();
    logLoad(LOG_LAST_PAGE, { toBottom: true, smooth: true });
  });
  byId('log-export-xlsx').addEventListener('click', logExportXlsx);
  byId('log-more-open').addEventListener('click', () => {
    const menu = byId('log-more-menu');
    menu.hidden = !menu.hidden;
    byId('log-more-open').setAttribute('aria-expanded', String(!menu.hidden));
  });
  byId('log-export-csv').addEventListener('click', () => { byId('log-more-menu').hidden = true; logExportCsv(); });
  byId('log-columns-open').addEventListener('click', () => { byId('log-more-menu').hidden = true; logOpenColumns(); });
  logWireColumnDialog();
  window.addEventListener('scroll', logOnScroll, { passive: true });
}

// ---- opening the page -------------------------------------------------------------------------

// The options without their people (the picker searches those), kept with their tag for the
// tab's life; the column choice of the account.
async function logLoadSetup() {
  const options = getJsonKept('/api/access/log/options', { people: 'count' }).catch(() => null);
  const prefs = getJson('/api/prefs', { key: LOG_PREF_KEY }).catch(() => null);
  const [opt, pref] = await Promise.all([options, prefs, photoSetting()]);
  LOG.options = opt || { departments: [], devices: [], people_count: 0, people_without_department: false };
  const saved = pref && pref.value ? String(pref.value).split(',').map((s) => s.trim()).filter(logKnownColumn) : [];
  if (saved.length) LOG.columns = Array.from(new Set(saved));
  logRenderPickers();
}

async function logOpened() {
  if (!LOG.setup) {
    let stored = '';
    try { stored = localStorage.getItem(LOG_MODE_KEY) || ''; } catch (e) { /* private mode */ }
    LOG.mode = stored === 'range' ? 'range' : 'day';
    LOG.day = logToday();
    if (LOG.mode === 'range') [LOG.from, LOG.to] = logQuickRange('week');
    logSyncControls();
    LOG.setup = logLoadSetup();
  } else {
    photoSetting();
  }
  if (LOG.loadedOnce && LOG.shownMode === LOG.mode && LOG.rows.length) logLoad(LOG.page, { quiet: true });
  else logReload(true);
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-log-list')) return;
  logWire();
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === LOG_VIEW) logOpened();
    else clearTimeout(LOG.liveTimer);
  });
  document.addEventListener('visibilitychange', () => { if (currentView === LOG_VIEW && !LOG.liveTimer) logArmLive(); });
});
