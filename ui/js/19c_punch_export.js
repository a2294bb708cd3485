'use strict';
// The punch export page (view attendance/export): the date range, the two formats, the file
// layout with its column chips and sources, preview and download, the write into the export
// folder, and the automatic export card with its status, folder test and modes. The server keeps
// every setting; the page only edits them.

const PE_VIEW = 'attendance/export';
const PE_MAX_COLUMNS = 10;
const PE_MAX_RANGE_DAYS = 366;
const PE_SEGMENT_FIELD = 21;
const PE_DEFAULT_FIXED_NAME = 'PUNCH.TXT';
const PE_DEFAULT_MOBILE_NODE = 900;
const PE_DEFAULT_CORRECTION_NODE = 901;
const PE_MAX_NODE = 9999;
const PE_DEFAULT_DAILY_TIME = '00:10';
const PE_DEFAULT_INTERVAL = 10;
const PE_MAX_INTERVAL = 1440;
const PE_STATUS_FILES_SHOWN = 5;

const PE_TEXT = {
  loading: '讀取設定中…',
  readFailed: '讀不到匯出設定：',
  readFailedDefault: '無法讀取匯出設定',
  sourceSaved: '用上次匯出的設定。',
  source701: '已帶入這台電腦 701Client 的卡鐘格式轉換設定。',
  source701Folder: ' 已預填 701 路徑，請在下方確認並儲存自動轉存。',
  sourceDefault: '用 701 出廠設定（這台電腦沒有 701Client 設定）。',
  needDates: '請選擇日期',
  toBeforeFrom: '「到」不能早於「從」',
  tooLong: '一次最多匯出 367 天',
  needColumn: '至少要勾一個欄位（在「進階」裡）',
  noColumn: '至少要勾一個欄位',
  columnsFull: '已達 10 欄上限，要加欄位請先取消其他欄。',
  factoryRestored: '已還原成 701 出廠值，按「匯出」後才會儲存',
  noDevices: '尚未設定卡機，將匯出所有紀錄。',
  unnamedDevice: '未命名卡機',
  retiredDevice: '已停用',
  previewing: '產生預覽中…',
  saveFailed: '無法儲存匯出設定',
  previewFailed: '無法產生預覽',
  summary: '{from} ～ {to}，共 {rows} 列、{files} 個檔{zip}。',
  summaryZip: '（下載時包成一個 zip）',
  summaryEmpty: '{from} ～ {to} 沒有刷卡紀錄。',
  noEmpId: '有 {} 人沒有員工編號，考勤軟體可能對不到人；請到人員頁補上員工編號。',
  replaced: 'Big5 編不出 {} 個字，已改成「?」；要保留原字請在進階改用 UTF-8。',
  noLines: '（沒有資料）',
  nothingToDownload: '這段期間沒有可匯出的刷卡紀錄',
  downloaded: '已匯出 {count} 列（{name}）',
  downloadFailed: '匯出失敗：',
  downloadFailedDefault: '無法匯出',
  writing: '寫入資料夾中…',
  written: '已寫入指定資料夾',
  writeFailed: '寫入失敗',
  noSavedFolder: '尚未設定並儲存轉存資料夾',
  needAttendance: '需要考勤權限',
  needSystem: '變更轉存路徑需要系統管理員權限',
  folderBySystem: '請先由系統管理員設定轉存路徑',
  intervalOn: '已啟用「每隔幾分鐘」，與「即時轉存」二選一',
  realtimeOn: '已啟用「即時轉存」，與「每隔幾分鐘」二選一',
  detected701: '偵測到本機 701 路徑「{}」，儲存自動轉存設定後才會啟用',
  folderFirst: '請先填寫轉存資料夾路徑',
  testing: '測試寫入中…',
  testOk: '可寫入',
  testFailed: '測試失敗',
  modeNeedsFolder: '啟用自動轉存前，請先填寫轉存資料夾路徑',
  chooseOne: '「即時轉存」與「每隔幾分鐘」請二選一',
  saving: '儲存中…',
  autoSaved: '自動轉存設定已儲存',
  autoSaveFailed: '無法儲存自動轉存設定',
  badgeFailed: '自動轉存失敗',
  badgeOn: '自動轉存啟用中',
  badgeOff: '尚未啟用自動轉存',
  lastRun: '最後執行：{at}（{trigger}） · 寫入 {rows} 列（{files}）',
  neverRun: '尚未執行過自動或資料夾寫入。',
  moreFiles: ' 等 {} 檔',
  failedBecause: '失敗原因：',
  pendingDays: ' · 待補轉日期：',
  none: '—',
};
const PE_TRIGGERS = { realtime: '即時轉存', daily: '定時轉存', interval: '每隔幾分鐘', manual: '手動寫入' };
// The characters the sample line joins its cells with, by separator index.
const PE_SEPARATOR_CHARS = [' ', ',', ';', '', '\t', '!', '#', '=', ':', '>', '<', '@', '*'];
const PE_SAMPLE_CELLS = {
  2: '01', 3: '001', 4: '00123:45678', 5: 'A001', 7: '00001', 8: 'A123456789', 9: '小明', 10: '王小明',
  11: '文字1', 12: '文字2', 13: '文字3', 14: '文字4', 15: '文字5', 16: '2', 17: '研發部', 18: '一課', 19: '00',
  20: '台北市', 21: 'A', 23: '01', 24: 'ABC-1234', 25: '一般組', 26: '001', 27: '大門', 28: '36.5',
};
const PE_SAMPLE_DATE = { YYYY: '2026', YY: '26', MM: '11', DD: '24', HH: '08', mm: '30' };
const PE_SAMPLE_TIME = { HH: '08', MM: '30', SS: '15' };
// The layout controls that the spreadsheet format does not use.
const PE_LAYOUT_CONTROLS = ['pe-date-format', 'pe-time-format', 'pe-encoding', 'pe-separator', 'pe-file-mode',
  'pe-fixed-name', 'pe-prefix', 'pe-factory'];

const PE = {
  loaded: false, loading: null, layout: null, auto: null, factory: null,
  options: { date_formats: [], time_formats: [], separators: [], fields: [], skip_field: 6, devices: [] },
  source: '', savedDir: '', legacyDir: '', status: null, lastRequest: null, busy: false, dragFrom: -1,
};
function peFill(template, values) {
  return template.replace(/\{(\w*)\}/g, (all, key) => {
    const v = key === '' ? values : values[key];
    return v === undefined || v === null ? all : String(v);
  });
}
function peClone(value) { return JSON.parse(JSON.stringify(value)); }

// ---- date range -------------------------------------------------------------------------------

function peDays(from, to) {
  const a = logParseYmd(from);
  const b = logParseYmd(to);
  if (!a || !b) return null;
  return Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) -
    Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / 86400000);
}

function peSetRange(range) {
  byId('pe-from').value = range[0];
  byId('pe-to').value = range[1];
  peDiscardPreview();
}

// The refusal of the range and the columns, or nothing.
function peRequestRefusal() {
  const from = byId('pe-from').value;
  const to = byId('pe-to').value;
  if (!from || !to) return PE_TEXT.needDates;
  const days = peDays(from, to);
  if (days === null) return PE_TEXT.needDates;
  if (days < 0) return PE_TEXT.toBeforeFrom;
  if (days > PE_MAX_RANGE_DAYS) return PE_TEXT.tooLong;
  if (peFormat() === 'software' && peOrder().length === 0) return PE_TEXT.needColumn;
  return '';
}

// ---- the layout form --------------------------------------------------------------------------

function peFormat() { return byId('pe-format-excel').checked ? 'excel' : 'software'; }
function peSkip() { return Number(PE.options.skip_field); }
function peOrder() { return PE.layout.order.filter((id) => id !== peSkip()); }

function peFillSelect(id, labels, value) {
  const el = byId(id);
  el.innerHTML = labels.map((label, i) => `<option value="${i}">${esc(label)}</option>`).join('');
  el.value = String(value);
}

function peFileMode(layout) {
  if (String(layout.fixed_file_name || '').trim()) return 'fixed';
  return layout.month_file ? 'month' : 'day';
}

function peNodeValue(id, fallback) {
  const n = Math.trunc(Number(byId(id).value));
  const v = !n ? fallback : Math.min(PE_MAX_NODE, Math.max(1, n));
  byId(id).value = String(v);
  return v;
}

function peShowLayout() {
  const l = PE.layout;
  peFillSelect('pe-date-format', PE.options.date_formats, l.date_format);
  peFillSelect('pe-time-format', PE.options.time_formats, l.time_format);
  peFillSelect('pe-separator', PE.options.separators, l.separator);
  byId('pe-encoding').value = l.encoding;
  byId('pe-file-mode').value = peFileMode(l);
  byId('pe-fixed-name').value = String(l.fixed_file_name || '').trim();
  byId('pe-prefix').value = l.file_prefix || '';
  byId('pe-include-mobile').checked = !!l.include_mobile;
  byId('pe-mobile-node').value = String(l.mobile_node);
  byId('pe-include-corrections').checked = !!l.include_corrections;
  byId('pe-correction-node').value = String(l.correction_node);
  l.order = peOrder();
  peShowFileMode();
  peShowColumns();
  peShowDevices();
  peShowFormat();
}

// The form read back into the layout, every member kept that the form does not show.
function peReadLayout() {
  const l = PE.layout;
  l.date_format = Number(byId('pe-date-format').value) || 0;
  l.time_format = Number(byId('pe-time-format').value) || 0;
  l.separator = Number(byId('pe-separator').value) || 0;
  l.encoding = byId('pe-encoding').value;
  const mode = byId('pe-file-mode').value;
  l.month_file = mode === 'month';
  l.fixed_file_name = mode === 'fixed' ? (byId('pe-fixed-name').value.trim() || PE_DEFAULT_FIXED_NAME) : '';
  l.file_prefix = byId('pe-prefix').value;
  l.include_mobile = byId('pe-include-mobile').checked;
  l.mobile_node = peNodeValue('pe-mobile-node', PE_DEFAULT_MOBILE_NODE);
  l.include_corrections = byId('pe-include-corrections').checked;
  l.correction_node = peNodeValue('pe-correction-node', PE_DEFAULT_CORRECTION_NODE);
  l.devices = [...document.querySelectorAll('#pe-devices input[data-key]:checked')].map((b) => b.dataset.key);
  l.order = peOrder();
  return peClone(l);
}

function peShowFileMode() {
  const fixed = byId('pe-file-mode').value === 'fixed';
  byId('pe-fixed-name-label').hidden = !fixed;
  if (fixed && !byId('pe-fixed-name').value.trim()) byId('pe-fixed-name').value = PE_DEFAULT_FIXED_NAME;
}

function peShowFormat() {
  const excel = peFormat() === 'excel';
  for (const id of PE_LAYOUT_CONTROLS) byId(id).disabled = excel || peLockedAll();
  byId('pe-excel-note').hidden = !excel;
  byId('pe-sample-line').hidden = excel;
  peShowColumns();
}

// ---- columns ----------------------------------------------------------------------------------

function peSampleDate(pattern) { return pattern.replace(/YYYY|YY|MM|DD|HH|mm/g, (t) => PE_SAMPLE_DATE[t]); }
function peSampleTime(pattern) { return pattern.replace(/HH|MM|SS/g, (t) => PE_SAMPLE_TIME[t]); }

function peSampleCell(id) {
  if (id === 0 || id === 22) return peSampleDate(String(PE.options.date_formats[PE.layout.date_format] || ''));
  if (id === 1) return peSampleTime(String(PE.options.time_formats[PE.layout.time_format] || ''));
  return PE_SAMPLE_CELLS[id] || '';
}

function peShowColumns() {
  const order = peOrder();
  PE.layout.order = order;
  const labels = PE.options.fields;
  const movable = peFormat() !== 'excel' && !peLockedAll();
  byId('pe-column-count').textContent = `${order.length} / ${PE_MAX_COLUMNS}`;
  byId('pe-chips').innerHTML = order.map((id, i) =>
    `<span class="pe-chip" draggable="${movable}" tabindex="0" data-index="${i}">` +
    `<button type="button" data-move="-1" aria-label="左移"${movable && i > 0 ? '' : ' disabled'}>←</button>` +
    `${id} ${esc(labels[id] || '')}` +
    `<button type="button" data-move="1" aria-label="右移"${movable && i < order.length - 1 ? '' : ' disabled'}>→</button>` +
    `<button type="button" data-remove="1" aria-label="移除"${peLockedAll() ? ' disabled' : ''}>×</button></span>`).join('');
  const full = order.length >= PE_MAX_COLUMNS;
  byId('pe-fields').innerHTML = labels.map((label, id) => {
    if (id === peSkip()) return '';
    const on = order.includes(id);
    const off = peLockedAll() || (full && !on);
    return `<label><input type="checkbox" data-field="${id}"${on ? ' checked' : ''}${off ? ' disabled' : ''}> ${esc(label)}</label>`;
  }).join('');
  const note = byId('pe-field-note');
  note.hidden = !(full || order.length === 0);
  note.textContent = full ? PE_TEXT.columnsFull : (order.length === 0 ? PE_TEXT.noColumn : '');
  byId('pe-segment-note').hidden = !order.includes(PE_SEGMENT_FIELD);
  const sep = PE_SEPARATOR_CHARS[Number(byId('pe-separator').value) || 0] || '';
  PE.layout.date_format = Number(byId('pe-date-format').value) || 0;
  PE.layout.time_format = Number(byId('pe-time-format').value) || 0;
  byId('pe-sample').textContent = order.map(peSampleCell).join(sep);
}

function peMoveColumn(index, to) {
  const order = peOrder();
  if (index < 0 || index >= order.length || to < 0 || to >= order.length || index === to) return;
  const [id] = order.splice(index, 1);
  order.splice(to, 0, id);
  PE.layout.order = order;
  peLayoutChanged();
  const chip = document.querySelector(`#pe-chips .pe-chip[data-index="${to}"]`);
  if (chip) chip.focus();
}

function peRemoveColumn(index) {
  const order = peOrder();
  order.splice(index, 1);
  PE.layout.order = order;
  peLayoutChanged();
}

function peToggleColumn(id, on) {
  const order = peOrder().filter((x) => x !== id);
  if (on && order.length < PE_MAX_COLUMNS) order.push(id);
  PE.layout.order = order;
  peLayoutChanged();
}

// ---- card machines ----------------------------------------------------------------------------

function peShowDevices() {
  const chosen = new Set(PE.layout.devices || []);
  const list = (PE.options.devices || []).filter((d) => !d.retired_at || chosen.has(d.key));
  const box = byId('pe-devices');
  if (!list.length) {
    box.textContent = PE_TEXT.noDevices;
    return;
  }
  box.innerHTML = list.map((d) => {
    const label = `${d.node === null || d.node === undefined ? '' : d.node}-${d.name || PE_TEXT.unnamedDevice}` +
      (d.retired_at ? `（${PE_TEXT.retiredDevice}）` : '');
    return `<label><input type="checkbox" data-key="${esc(d.key)}"${chosen.has(d.key) ? ' checked' : ''}> ${esc(label)}</label>`;
  }).join('');
}

// ---- preview, download and folder write -------------------------------------------------------

function peDiscardPreview() {
  PE.lastRequest = null;
  byId('pe-preview').hidden = true;
}

function peLayoutChanged() {
  peShowColumns();
  peDiscardPreview();
}

function peRequest() {
  return { from: byId('pe-from').value, to: byId('pe-to').value, format: peFormat(), settings: peReadLayout() };
}

function peMessage(answer, fallback) { return (answer && answer.msg) || fallback; }

function peShowPreview(request, answer) {
  const rows = Number(answer.rows) || 0;
  const files = Array.isArray(answer.files) ? answer.files.length : 0;
  byId('pe-summary').textContent = rows > 0
    ? peFill(PE_TEXT.summary, { from: request.from, to: request.to, rows, files, zip: files > 1 ? PE_TEXT.summaryZip : '' })
    : peFill(PE_TEXT.summaryEmpty, { from: request.from, to: request.to });
  const warnings = [];
  if (Number(answer.people_without_emp_id) > 0) warnings.push(peFill(PE_TEXT.noEmpId, answer.people_without_emp_id));
  if (Number(answer.replaced_chars) > 0) warnings.push(peFill(PE_TEXT.replaced, answer.replaced_chars));
  byId('pe-warnings').innerHTML = warnings.map((w) => `<p class="pe-warn">${esc(w)}</p>`).join('');
  const lines = Array.isArray(answer.lines) ? answer.lines.map((l) => l.line) : [];
  byId('pe-lines').textContent = lines.length ? lines.join('\n') : PE_TEXT.noLines;
  lockCtl('pe-download', rows > 0 ? '' : PE_TEXT.nothingToDownload);
  byId('pe-preview').hidden = false;
}

async function peExport() {
  const refusal = peRequestRefusal();
  if (refusal) {
    setFeedback('pe-feedback', refusal, false);
    return;
  }
  const request = peRequest();
  setFeedback('pe-feedback', PE_TEXT.previewing, true);
  await busyWhile('pe-export', async () => {
    try {
      peTakeSaved(await postJson('/api/punch-export/settings', { format: request.format, software: request.settings }));
    } catch (e) {
      setFeedback('pe-feedback', failureText(e, PE_TEXT.saveFailed), false);
      return;
    }
    try {
      const answer = await postJson('/api/punch-export/preview', request);
      setFeedback('pe-feedback', '', true);
      PE.lastRequest = request;
      peShowPreview(request, answer);
    } catch (e) {
      setFeedback('pe-feedback', failureText(e, PE_TEXT.previewFailed), false);
    }
  });
}

async function peDownload() {
  if (!PE.lastRequest) return;
  try {
    const answer = await busyWhile('pe-download', () => postJson('/api/punch-export/download', PE.lastRequest));
    if (!answer) return;
    downloadB64(answer.name, answer.b64, answer.mime);
    toast(peFill(PE_TEXT.downloaded, { count: answer.count, name: answer.name }), true);
  } catch (e) {
    toast(PE_TEXT.downloadFailed + ((e && e.message) || PE_TEXT.downloadFailedDefault), false);
  }
}

async function peWriteDir() {
  const refusal = peRequestRefusal();
  if (refusal) {
    setFeedback('pe-feedback', refusal, false);
    return;
  }
  setFeedback('pe-feedback', PE_TEXT.writing, true);
  try {
    const answer = await busyWhile('pe-write-dir', () => postJson('/api/punch-export/write-dir', peRequest()));
    if (!answer) return;
    setFeedback('pe-feedback', peMessage(answer, PE_TEXT.written), true);
    if (answer.auto_status) peShowStatus(answer.auto_status);
  } catch (e) {
    setFeedback('pe-feedback', failureText(e, PE_TEXT.writeFailed), false);
    peRefreshStatus();
  }
}

// ---- the automatic export card ----------------------------------------------------------------

function peEnabled(status) {
  if (status && status.enabled !== undefined) return !!status.enabled;
  const a = PE.auto || {};
  return !!PE.savedDir && !!(a.realtime || a.daily || a.interval);
}

function peShowStatus(status) {
  PE.status = status || {};
  const st = PE.status;
  const enabled = peEnabled(st);
  const badge = byId('pe-status-badge');
  const failed = st.status === 'failed' && enabled;
  badge.textContent = failed ? PE_TEXT.badgeFailed : (enabled ? PE_TEXT.badgeOn : PE_TEXT.badgeOff);
  badge.classList.toggle('failed', failed);
  badge.classList.toggle('on', enabled && !failed);
  if (st.last_run_at) {
    const names = Array.isArray(st.last_files) ? st.last_files : [];
    let files = names.slice(0, PE_STATUS_FILES_SHOWN).join('、') || PE_TEXT.none;
    if (names.length > PE_STATUS_FILES_SHOWN) files += peFill(PE_TEXT.moreFiles, names.length);
    const trigger = PE_TRIGGERS[st.last_trigger] || st.last_trigger || PE_TEXT.none;
    byId('pe-status-line').textContent =
      peFill(PE_TEXT.lastRun, { at: st.last_run_at, trigger, rows: logThousands(st.last_rows), files });
  } else {
    byId('pe-status-line').textContent = PE_TEXT.neverRun;
  }
  const detail = byId('pe-status-detail');
  const pending = Array.isArray(st.pending_days) ? st.pending_days : [];
  detail.hidden = !(st.status === 'failed' && st.detail);
  detail.textContent = detail.hidden ? '' :
    PE_TEXT.failedBecause + st.detail + (pending.length ? PE_TEXT.pendingDays + pending.join('、') : '');
}

function peShowAuto() {
  const a = PE.auto;
  byId('pe-dir').value = hasPermission('system') || PE.source === 'saved' ? (a.dir || '') : '';
  byId('pe-realtime').checked = !!a.realtime;
  byId('pe-daily').checked = !!a.daily;
  byId('pe-daily-time').value = a.daily_time || PE_DEFAULT_DAILY_TIME;
  byId('pe-interval').checked = !!a.interval;
  byId('pe-interval-minutes').value = String(a.interval_minutes || PE_DEFAULT_INTERVAL);
}

function peLockedAll() { return !hasPermission('attendance'); }

function peShowLocks() {
  const all = peLockedAll() ? PE_TEXT.needAttendance : '';
  const system = hasPermission('system');
  for (const id of ['pe-export', 'pe-status-refresh', 'pe-clear-fields']) lockCtl(id, all);
  lockCtl('pe-dir', all || (system ? '' : PE_TEXT.needSystem));
  lockCtl('pe-test', all || (system ? '' : PE_TEXT.needSystem));
  lockCtl('pe-write-dir', all || (PE.savedDir ? '' : PE_TEXT.noSavedFolder));
  const noFolder = !system && !PE.savedDir ? PE_TEXT.folderBySystem : '';
  const realtime = byId('pe-realtime').checked;
  const interval = byId('pe-interval').checked;
  lockCtl('pe-realtime', all || noFolder || (interval ? PE_TEXT.intervalOn : ''));
  lockCtl('pe-interval', all || noFolder || (realtime ? PE_TEXT.realtimeOn : ''));
  lockCtl('pe-daily', all || noFolder);
  lockCtl('pe-auto-save', all || noFolder);
  byId('pe-daily-time').disabled = !!(all || noFolder) || !byId('pe-daily').checked;
  byId('pe-interval-minutes').disabled = !!(all || noFolder) || !interval;
  const note = byId('pe-dir-note');
  const detected = PE.source === '701' && !PE.savedDir && PE.legacyDir;
  note.hidden = !detected;
  note.textContent = detected ? peFill(PE_TEXT.detected701, PE.legacyDir) : '';
}

function peShowSource() {
  let note = PE_TEXT.sourceDefault;
  if (PE.source === 'saved') note = PE_TEXT.sourceSaved;
  if (PE.source === '701') note = PE_TEXT.source701 + (PE.legacyDir && hasPermission('system') ? PE_TEXT.source701Folder : '');
  byId('pe-source-note').textContent = note;
}

// A settings answer of a save: the stored settings become the page's.
function peTakeSaved(answer) {
  PE.source = 'saved';
  const auto = (answer.settings && answer.settings.auto) || {};
  PE.savedDir = String(auto.dir || '').trim();
  PE.auto = auto;
  peShowSource();
  peShowLocks();
}

function peTakeSettings(answer) {
  const s = answer.settings || {};
  PE.layout = peClone(s.software || answer.factory);
  PE.auto = peClone(s.auto || {});
  PE.factory = answer.factory;
  PE.options = Object.assign(PE.options, answer.options || {});
  PE.source = answer.source || 'default';
  PE.savedDir = PE.source === 'saved' ? String(PE.auto.dir || '').trim() : '';
  PE.legacyDir = PE.source === '701' ? String(PE.auto.dir || '').trim() : '';
  byId(s.format === 'excel' ? 'pe-format-excel' : 'pe-format-software').checked = true;
  peShowLayout();
  peShowAuto();
  peShowSource();
  peShowLocks();
  peShowStatus(answer.auto_status);
  PE.loaded = true;
}

async function peLoadSettings() {
  byId('pe-source-note').textContent = PE_TEXT.loading;
  try {
    peTakeSettings(await getJson('/api/punch-export/settings'));
  } catch (e) {
    byId('pe-source-note').textContent = '';
    lockCtl('pe-export', PE_TEXT.readFailed + ((e && e.message) || PE_TEXT.readFailedDefault));
  }
}

async function peRefreshStatus() {
  try {
    const answer = await getJson('/api/punch-export/status');
    if (PE.source === 'saved' || answer.enabled || String(answer.dir || '').trim()) {
      PE.savedDir = String(answer.dir || '').trim();
      if (PE.source === 'saved') {
        PE.auto = Object.assign(PE.auto || {}, {
          dir: answer.dir, realtime: answer.realtime, daily: answer.daily, daily_time: answer.daily_time,
          interval: answer.interval, interval_minutes: answer.interval_minutes,
        });
        peShowAuto();
      }
    }
    peShowStatus(answer);
    peShowLocks();
  } catch (e) { /* the panel keeps what it shows */ }
}

async function peTestFolder() {
  const dir = byId('pe-dir').value.trim();
  if (!dir) {
    setFeedback('pe-test-result', PE_TEXT.folderFirst, false);
    return;
  }
  setFeedback('pe-test-result', PE_TEXT.testing, true);
  try {
    const answer = await busyWhile('pe-test', () => postJson('/api/punch-export/test-path', { dir }));
    if (!answer) return;
    const text = peMessage(answer, PE_TEXT.testOk);
    setFeedback('pe-test-result', text, true);
    toast(text, true);
  } catch (e) {
    const text = failureText(e, PE_TEXT.testFailed);
    setFeedback('pe-test-result', text, false);
    toast(text, false);
  }
}

function peReadAuto() {
  const minutes = Math.trunc(Number(byId('pe-interval-minutes').value));
  const interval = !minutes ? PE_DEFAULT_INTERVAL : Math.min(PE_MAX_INTERVAL, Math.max(1, minutes));
  byId('pe-interval-minutes').value = String(interval);
  return {
    dir: hasPermission('system') ? byId('pe-dir').value.trim() : PE.savedDir,
    realtime: byId('pe-realtime').checked,
    daily: byId('pe-daily').checked,
    daily_time: byId('pe-daily-time').value || PE_DEFAULT_DAILY_TIME,
    interval: byId('pe-interval').checked,
    interval_minutes: interval,
  };
}

async function peSaveAuto() {
  const auto = peReadAuto();
  if ((auto.realtime || auto.daily || auto.interval) && !auto.dir) {
    setFeedback('pe-auto-feedback', PE_TEXT.modeNeedsFolder, false);
    return;
  }
  if (auto.realtime && auto.interval) {
    setFeedback('pe-auto-feedback', PE_TEXT.chooseOne, false);
    return;
  }
  setFeedback('pe-auto-feedback', PE_TEXT.saving, true);
  try {
    const answer = await busyWhile('pe-auto-save', () => postJson('/api/punch-export/settings', { format: peFormat(), software: peReadLayout(), auto }));
    if (!answer) return;
    peTakeSaved(answer);
    peShowAuto();
    peShowLocks();
    peShowStatus(answer.auto_status);
    setFeedback('pe-auto-feedback', PE_TEXT.autoSaved, true);
  } catch (e) {
    setFeedback('pe-auto-feedback', failureText(e, PE_TEXT.autoSaveFailed), false);
  }
}

// ---- wiring -----------------------------------------------------------------------------------

// The factory layout, keeping the sources and the chosen card machines.
function peRestoreFactory() {
  const current = peReadLayout();
  const next = peClone(PE.factory);
  for (const k of ['include_mobile', 'include_corrections', 'mobile_node', 'correction_node', 'devices']) next[k] = current[k];
  PE.layout = next;
  peShowLayout();
  peDiscardPreview();
  toast(PE_TEXT.factoryRestored, true);
}

function peWire() {
  byId('pe-this-month').addEventListener('click', () => peSetRange(logQuickRange('month')));
  byId('pe-last-month').addEventListener('click', () => peSetRange(logQuickRange('last-month')));
  for (const id of ['pe-from', 'pe-to']) byId(id).addEventListener('change', peDiscardPreview);
  for (const id of ['pe-format-software', 'pe-format-excel']) {
    byId(id).addEventListener('change', () => {
      peShowFormat();
      peDiscardPreview();
    });
  }
  for (const id of ['pe-date-format', 'pe-time-format', 'pe-separator', 'pe-encoding', 'pe-fixed-name', 'pe-prefix',
    'pe-include-mobile', 'pe-mobile-node', 'pe-include-corrections', 'pe-correction-node']) {
    byId(id).addEventListener('change', peLayoutChanged);
  }
  byId('pe-file-mode').addEventListener('change', () => {
    peShowFileMode();
    peLayoutChanged();
  });
  byId('pe-devices').addEventListener('change', () => {
    peReadLayout();
    peDiscardPreview();
  });
  byId('pe-fields').addEventListener('change', (ev) => {
    const box = ev.target.closest('input[data-field]');
    if (box) peToggleColumn(Number(box.dataset.field), box.checked);
  });
  const chips = byId('pe-chips');
  chips.addEventListener('click', (ev) => {
    const b = ev.target.closest('button');
    const chip = ev.target.closest('.pe-chip');
    if (!b || !chip) return;
    const i = Number(chip.dataset.index);
    if (b.dataset.remove) peRemoveColumn(i);
    else peMoveColumn(i, i + Number(b.dataset.move));
  });
  chips.addEventListener('keydown', (ev) => {
    const chip = ev.target.closest('.pe-chip');
    if (!chip || peLockedAll()) return;
    const i = Number(chip.dataset.index);
    if (ev.key === 'Delete' || ev.key === 'Backspace') peRemoveColumn(i);
    else if (peFormat() === 'excel') return;
    else if (ev.key === 'ArrowLeft') peMoveColumn(i, i - 1);
    else if (ev.key === 'ArrowRight') peMoveColumn(i, i + 1);
    else return;
    ev.preventDefault();
  });
  chips.addEventListener('dragstart', (ev) => {
    const chip = ev.target.closest('.pe-chip');
    PE.dragFrom = chip ? Number(chip.dataset.index) : -1;
  });
  chips.addEventListener('dragover', (ev) => { if (PE.dragFrom >= 0) ev.preventDefault(); });
  chips.addEventListener('drop', (ev) => {
    const chip = ev.target.closest('.pe-chip');
    if (!chip || PE.dragFrom < 0) return;
    ev.preventDefault();
    const over = Number(chip.dataset.index);
    const box = chip.getBoundingClientRect();
    const after = ev.clientX > box.left + box.width / 2;
    let to = over + (after ? 1 : 0);
    if (PE.dragFrom < to) to -= 1;
    peMoveColumn(PE.dragFrom, to);
    PE.dragFrom = -1;
  });
  byId('pe-clear-fields').addEventListener('click', () => {
    PE.layout.order = [];
    peLayoutChanged();
  });
  byId('pe-factory').addEventListener('click', peRestoreFactory);
  byId('pe-export').addEventListener('click', peExport);
  byId('pe-download').addEventListener('click', peDownload);
  byId('pe-cancel').addEventListener('click', peDiscardPreview);
  byId('pe-write-dir').addEventListener('click', peWriteDir);
  byId('pe-test').addEventListener('click', peTestFolder);
  byId('pe-auto-save').addEventListener('click', peSaveAuto);
  byId('pe-status-refresh').addEventListener('click', peRefreshStatus);
  for (const id of ['pe-realtime', 'pe-daily', 'pe-interval']) byId(id).addEventListener('change', peShowLocks);
}

async function peOpened() {
  if (!byId('pe-from').value && !byId('pe-to').value) peSetRange(logQuickRange('last-month'));
  if (PE.loaded) {
    peShowLocks();
    peRefreshStatus();
    return;
  }
  if (!PE.loading) PE.loading = peLoadSettings().finally(() => { PE.loading = null; });
  await PE.loading;
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-attendance-export')) return;
  peWire();
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === PE_VIEW) peOpened();
  });
});
