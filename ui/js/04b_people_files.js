'use strict';
// The people files: the people file format (view people/format), the export in the older
// client's format, the import template, and the import dialog (file → table, preview with the
// chosen fill, apply). The list and the person form are in 04_people.js.

const FORMAT_VIEW = 'people/format';
const FORMAT_TEXT = {
  readFailed: '讀取失敗',
  slot: (i) => `第 ${i + 1} 格`,
  unused: '不使用',
  lastColumn: (code, label) => `給 701Client 匯入時，最後一欄（${code} ${label}）會被 701 清空。`,
  noOutput: '不輸出欄位（和 701 相同）',
  saveFailed: '儲存失敗，請重新整理後再試。',
  defaultsFilled: '已填入 701 預設，按「儲存」才會生效。',
  exporting: '匯出中…',
  exported: (count) => `已匯出 ${count} 位。`,
  exportFailed: '匯出失敗',
  templateFailed: '範本下載失敗',
};
const FORMAT_HEADER_MAX = 40;
const FORMAT = { answer: null };

function formatFields() { return (FORMAT.answer && FORMAT.answer.fields) || []; }

function slotSelects() { return Array.from(byId('pfmt-slots').querySelectorAll('select[data-slot]')); }

// The last slot that writes a column: the older client empties that column when it imports.
function showLastColumnWarning() {
  const last = slotSelects().map((s) => s.value).filter((code) => code && code !== 'M').pop();
  const field = formatFields().find((f) => f.code === last);
  byId('pfmt-last').hidden = !last;
  byId('pfmt-last-text').textContent = last ? FORMAT_TEXT.lastColumn(last, field ? field.label : '') : '';
}

function fillFormatView(format) {
  const fields = formatFields();
  const order = Array.isArray(format.order) ? format.order : [];
  const slots = Number(FORMAT.answer.slots) || 18;
  const choices = [['', FORMAT_TEXT.unused]].concat(fields.map((f) => [f.code, `${f.code} ${f.label}`]));
  byId('pfmt-slots').innerHTML = Array.from({ length: slots }, (_, i) =>
    `<label>${esc(FORMAT_TEXT.slot(i))} <select data-slot="${i}">${optionsHtml(choices, order[i] || '')}</select></label>`).join('');
  const headers = format.headers || {};
  byId('pfmt-fields').innerHTML = fields.map((f) => {
    const cell = f.code === 'M' ? esc(FORMAT_TEXT.noOutput)
      : `<input data-header="${esc(f.code)}" maxlength="${FORMAT_HEADER_MAX}" value="${esc(headers[f.code] || f.default_header)}"` +
        ` placeholder="${esc(f.default_header)}" aria-label="${esc(f.label)}">`;
    return `<tr data-code="${esc(f.code)}"><td>${esc(f.code)}</td><td>${esc(f.label)}</td><td>${cell}</td></tr>`;
  }).join('');
  for (const r of document.querySelectorAll('input[name="pfmt-sep"]')) r.checked = r.value === format.separator;
  byId('pfmt-from').value = format.from;
  byId('pfmt-to').value = format.to;
  byId('pfmt-encoding').value = format.encoding === 'utf8' ? 'utf8' : 'big5';
  showLastColumnWarning();
}

async function openFormatView() {
  byId('pfmt-msg').textContent = '';
  lockCtl('pfmt-save', formatLockReason());
  let answer;
  try { answer = await getJson('/api/people/format'); } catch (e) {
    byId('pfmt-msg').innerHTML = stateMessage('error', FORMAT_TEXT.readFailed, e.message);
    return;
  }
  FORMAT.answer = answer;
  fillFormatView(answer.format || {});
}

function formatNumber(id) {
  const n = Number(byId(id).value.trim());
  return byId(id).value.trim() !== '' && Number.isFinite(n) ? n : 0;
}

function formatBody() {
  const headers = {};
  for (const input of byId('pfmt-fields').querySelectorAll('input[data-header]')) headers[input.dataset.header] = input.value.trim();
  const sep = document.querySelector('input[name="pfmt-sep"]:checked');
  return { order: slotSelects().map((s) => s.value), headers, separator: sep ? sep.value : 'tab',
    from: formatNumber('pfmt-from'), to: formatNumber('pfmt-to'), encoding: byId('pfmt-encoding').value };
}

async function saveFormat() {
  await saveForm('pfmt-msg', 'pfmt-save', () => postJson('/api/people/format/save', formatBody()));
}

function fillFormatDefaults() {
  if (!FORMAT.answer) return;
  fillFormatView(Object.assign({}, FORMAT.answer.default, { headers: {} }));
  setFeedback('pfmt-msg', FORMAT_TEXT.defaultsFilled, true);
}

function formatLockReason() {
  if (!hasPermission('people')) return PEOPLE_TEXT.needsPeople;
  return itemDenied('people.settings') ? DENIED_REASON : '';
}

function ioLockReason() {
  if (!hasPermission('people')) return PEOPLE_TEXT.needsPeople;
  return itemDenied('people.io') ? DENIED_REASON : '';
}

// The range starts from the stored format; the dialog works with its own defaults when that read fails.
function closePeopleMenu() {
  byId('people-more-menu').hidden = true;
  byId('people-more-open').setAttribute('aria-expanded', 'false');
}

async function openExportDialog() {
  closePeopleMenu();
  byId('people-export-msg').textContent = '';
  byId('people-export-dialog').showModal();
  const answer = await getJson('/api/people/format').catch(() => null);
  if (answer && answer.format) {
    byId('people-export-from').value = answer.format.from;
    byId('people-export-to').value = answer.format.to;
  }
}

async function exportPeople() {
  const button = byId('people-export-go');
  const label = button.textContent;
  button.textContent = FORMAT_TEXT.exporting;
  try {
    const type = document.querySelector('input[name="pe-type"]:checked');
    const q = new URLSearchParams({ type: type ? type.value : '', from: byId('people-export-from').value.trim(),
      to: byId('people-export-to').value.trim() });
    const answer = await saveForm('people-export-msg', button, () => getJson('/api/people/export', q));
    if (!answer) return;
    downloadB64(answer.name, answer.b64, answer.mime);
    setFeedback('people-export-msg', FORMAT_TEXT.exported(answer.count) + (answer.notes || []).join('；'), true);
  } finally {
    button.textContent = label;
  }
}

async function downloadTemplate() {
  closePeopleMenu();
  const answer = await getJson('/api/people/import/template').catch(() => null);
  if (!answer) { toast(FORMAT_TEXT.templateFailed, false); return; }
  downloadB64(answer.name, answer.b64, answer.mime);
}

// ---- the import dialog: file → table (convert), preview with the chosen fill, apply ----

const IMPORT_TEXT = {
  reading: '讀取並預覽中…',
  tooLarge: '檔案超過 20 MB，請拆分後再匯入',
  readFailed: '檔案讀取失敗',
  formatted: '依「人員設定 → 匯出入格式」解讀檔案。',
  previewFailed: '預覽失敗',
  summary: (d) => `共 ${d.total} 列：新增 ${d.create}、更新 ${d.update}、略過 ${d.skip}`,
  deletes: (n) => `${n} 位整列只有用戶位置，匯入後會刪除。`,
  clears: (n) => `${n} 位的空白欄位會清空已存的資料。`,
  takeovers: (n) => `${n} 筆工號／卡號會從原持有人移除：`,
  moreTakeovers: (n) => `還有 ${n} 筆未列出`,
  moreRows: (shown, total) => `只列出前 ${shown} 列，共 ${total} 列。`,
  applying: '匯入中…',
  applyFailed: '匯入失敗，請重新預覽後再試。',
};
const IMPORT_MAX_FILE = 20 * 1024 * 1024;
const IMPORT_TAKEOVERS_SHOWN = 50;
// The table of the chosen file and the preview it belongs to; seq drops answers of an older choice.
const IMPORT = { csv: '', notes: [], formatted: false, seq: 0 };

function importFill() {
  const r = document.querySelector('input[name="pi-fill"]:checked');
  return r ? r.value : 'keep';
}

function clearImportPreview() {
  byId('people-import-summary').textContent = '';
  byId('people-import-warn').innerHTML = '';
  byId('people-import-rows').innerHTML = '';
  byId('people-import-table').hidden = true;
  byId('people-import-go').disabled = true;
}

function showImportNotes() {
  const parts = [];
  if (IMPORT.formatted) parts.push(`<p>${esc(IMPORT_TEXT.formatted)}</p>`);
  if (IMPORT.notes.length) parts.push(`<ul class="notes">${IMPORT.notes.map((n) => `<li>${esc(n)}</li>`).join('')}</ul>`);
  byId('people-import-notes').innerHTML = parts.join('');
}

function openImportDialog() {
  closePeopleMenu();
  IMPORT.csv = '';
  IMPORT.notes = [];
  IMPORT.formatted = false;
  IMPORT.seq += 1;
  byId('people-import-file').value = '';
  byId('people-import-msg').textContent = '';
  byId('people-import-notes').innerHTML = '';
  clearImportPreview();
  byId('people-import-dialog').showModal();
}

function fileBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

async function chooseImportFile() {
  const file = byId('people-import-file').files[0];
  const seq = ++IMPORT.seq;
  IMPORT.csv = '';
  byId('people-import-notes').innerHTML = '';
  clearImportPreview();
  if (!file) { byId('people-import-msg').textContent = ''; return; }
  if (file.size > IMPORT_MAX_FILE) { setFeedback('people-import-msg', IMPORT_TEXT.tooLarge, false); return; }
  setFeedback('people-import-msg', IMPORT_TEXT.reading, true);
  const b64 = await fileBase64(file);
  let answer;
  try {
    answer = await postBody(pathWith('/api/people/import/convert', { name: file.name }), b64, 'text/plain');
  } catch (e) {
    if (seq === IMPORT.seq) setFeedback('people-import-msg', e.message, false);
    return;
  }
  if (seq !== IMPORT.seq) return;
  IMPORT.csv = answer.csv || '';
  IMPORT.notes = Array.isArray(answer.notes) ? answer.notes : [];
  IMPORT.formatted = answer.formatted === true;
  showImportNotes();
  await previewImport(seq);
}

function importRowsHtml(rows) {
  return rows.map((r) => `<tr><td>${esc(r.line)}</td><td>${esc(r.user_no === null ? '' : r.user_no)}</td><td>${esc(r.name)}</td>` +
    `<td>${esc(r.emp_id)}</td><td>${esc(r.card)}</td><td>${esc(r.state)}</td><td>${esc(r.message)}</td></tr>`).join('');
}

function importWarningsHtml(doc) {
  const parts = [];
  if (doc.delete > 0) parts.push(`<p class="tone-warn">${esc(IMPORT_TEXT.deletes(doc.delete))}</p>`);
  if (doc.clear > 0) parts.push(`<p class="tone-warn">${esc(IMPORT_TEXT.clears(doc.clear))}</p>`);
  const takeovers = Array.isArray(doc.takeovers) ? doc.takeovers : [];
  if (takeovers.length) {
    const shown = takeovers.slice(0, IMPORT_TAKEOVERS_SHOWN).map((t) => `<li>${esc(t)}</li>`);
    if (takeovers.length > IMPORT_TAKEOVERS_SHOWN) shown.push(`<li>${esc(IMPORT_TEXT.moreTakeovers(takeovers.length - IMPORT_TAKEOVERS_SHOWN))}</li>`);
    parts.push(`<p class="tone-warn">${esc(IMPORT_TEXT.takeovers(takeovers.length))}</p><ul class="notes">${shown.join('')}</ul>`);
  }
  return parts.join('');
}

async function previewImport(seq) {
  clearImportPreview();
  if (!IMPORT.csv) return;
  setFeedback('people-import-msg', IMPORT_TEXT.reading, true);
  let doc;
  try {
    doc = await postBody(pathWith('/api/people/import/preview', { mode: 'update', fill: importFill() }), IMPORT.csv, 'text/plain');
  } catch (e) {
    if (seq === IMPORT.seq) setFeedback('people-import-msg', e.message, false);
    return;
  }
  if (seq !== IMPORT.seq) return;
  byId('people-import-msg').textContent = '';
  const rows = Array.isArray(doc.rows) ? doc.rows : [];
  byId('people-import-summary').textContent = IMPORT_TEXT.summary(doc) +
    (rows.length < doc.total ? '；' + IMPORT_TEXT.moreRows(rows.length, doc.total) : '');
  byId('people-import-warn').innerHTML = importWarningsHtml(doc);
  byId('people-import-rows').innerHTML = importRowsHtml(rows);
  byId('people-import-table').hidden = false;
  byId('people-import-go').disabled = doc.create + doc.update + doc.delete === 0;
  lockCtl('people-import-go', ioLockReason());
}

async function applyImport() {
  const button = byId('people-import-go');
  const label = button.textContent;
  const seq = ++IMPORT.seq;
  button.textContent = IMPORT_TEXT.applying;
  let answer = null;
  let failure = '';
  try {
    answer = await busyWhile(button, () => postBody(pathWith('/api/people/import/apply', { mode: 'update', fill: importFill() }),
      IMPORT.csv, 'text/plain'));
  } catch (e) {
    failure = e.message;
  } finally {
    button.textContent = label;
  }
  if (seq !== IMPORT.seq) return;
  if (!answer) {
    setFeedback('people-import-msg', failure || IMPORT_TEXT.applyFailed, false);
    return;
  }
  button.disabled = true;
  // The table is in the register now; applying it again would only repeat it.
  IMPORT.csv = '';
  setFeedback('people-import-msg', answer.msg, true);
  if (currentView === PEOPLE_VIEW) load(1);
}

OPENERS[FORMAT_VIEW] = openFormatView;

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-people-list')) return;
  byId('people-export-open').addEventListener('click', () => openExportDialog().catch(() => {}));
  byId('people-template').addEventListener('click', () => downloadTemplate().catch(() => toast(FORMAT_TEXT.templateFailed, false)));
  byId('people-export-go').addEventListener('click', () => exportPeople()
    .catch(() => setFeedback('people-export-msg', FORMAT_TEXT.exportFailed, false)));
  byId('people-export-close').addEventListener('click', () => byId('people-export-dialog').close());
  byId('people-import-open').addEventListener('click', openImportDialog);
  byId('people-import-file').addEventListener('change', () => chooseImportFile()
    .catch(() => setFeedback('people-import-msg', IMPORT_TEXT.readFailed, false)));
  for (const r of document.querySelectorAll('input[name="pi-fill"]'))
    r.addEventListener('change', () => previewImport(++IMPORT.seq).catch(() => setFeedback('people-import-msg', IMPORT_TEXT.previewFailed, false)));
  byId('people-import-go').addEventListener('click', () => applyImport()
    .catch(() => setFeedback('people-import-msg', IMPORT_TEXT.applyFailed, false)));
  byId('people-import-close').addEventListener('click', () => { IMPORT.seq += 1; byId('people-import-dialog').close(); });

  if (!byId('view-people-format')) return;
  byId('pfmt-slots').addEventListener('change', showLastColumnWarning);
  byId('pfmt-save').addEventListener('click', () => saveFormat().catch(() => setFeedback('pfmt-msg', FORMAT_TEXT.saveFailed, false)));
  byId('pfmt-default').addEventListener('click', fillFormatDefaults);
});
