'use strict';
// The migration part of the switch page (view system/switch): the preview of an older installation
// (folders or files picked in the browser), the capacity offer, the apply with the preview's
// fingerprint, the backup before it, and the confirmation that ends the collection hold.

const MG_VIEW = 'system/switch';
const MG_TEXT = {
  previewing: '正在讀取 701 資料並比對…',
  previewFailed: '預覽失敗',
  applying: '正在匯入；匯入前後各建立一個安全還原點，完成前請勿關閉頁面。',
  applyFailed: '匯入失敗',
  applyQuestion: '要依照這份預覽匯入 701 資料嗎？\n匯入前後系統會各自動建立一個安全還原點；匯入後事件收取會暫停。',
  backingUp: '正在建立並驗證目前系統資料快照；此操作不會開始匯入。',
  backedUp: '匯入前備份已建立。',
  backupFailed: '建立備份失敗；目前資料沒有變更。',
  capacityOffer: (max, current, suggest) =>
    `701 的人員位置最大到 ${max}，超過目前容量 ${current}。建議把容量調整為 ${suggest}。`,
  capacitySave: (n) => `把容量設為 ${n} 並重新預覽`,
  capacityFailed: '儲存容量失敗',
  confirmFailed: '恢復事件收取失敗',
  nothing: '這份預覽沒有可匯入的資料（人員、打卡、歷史事件、時段、假日與卡機都是 0），所以不提供匯入。請確認選的是 701Client 與 701Server 的資料夾後再預覽。',
  people: (u) => `人員：共 ${u.total || 0}，新增 ${u.create || 0}，更新 ${u.update || 0}，略過 ${u.skip || 0}`,
  punches: (p) => `打卡：共 ${p.total_unique || 0}，新增 ${p.new || 0}，已存在 ${p.existing || 0}，未知人員 ${p.unknown_users || 0}`,
  events: (s) => `歷史事件：共 ${s.event_count || 0}，新增 ${s.event_new || 0}，已存在 ${s.event_existing || 0}`,
  zones: (s) => `時段 ${s.time_zone_count || 0} 個；假日 ${s.holiday_count || 0} 天；特別假日 ${s.special_holiday_count || 0} 天`,
  machines: '卡機',
  machineNew: '新增（停用，不送資料）',
  machineExists: '已存在',
  machineUnbound: '找不到連線',
  skipped: '略過',
  adjusted: '調整',
  otherFiles: '其他未匯入的檔案',
  peopleRefused: '人員或打卡資料不能匯入：',
  // What the other administrators see in place of the steps that need the system permission.
  capacityNeedsSystem: '調整容量需要系統權限；請有系統權限的管理者調整後再重新預覽，或先照目前容量匯入。',
  backupNeedsSystem: '「現在先備份」需要系統權限；匯入時系統仍會在匯入前後各自動建立一個安全還原點。',
  confirmNeedsSystem: '恢復事件收取需要系統權限；請有系統權限的管理者停止 701Server 後在此確認。',
};
const MG_OVERRIDES = ['users', 'punches', 'zones', 'holidays', 'special_holidays', 'messages'];

// The older client's people file turned into the people import table in the browser: the server's
// conversion without the name tables, so the three name columns stay empty.
const USR_RECORD = 576;
const USR_MAX_RECORDS = 50000;
const USR_TEXT = {
  badLength: '這不是有效的 701Client Default.usr（檔案長度不符）。',
  tooMany: 'Default.usr 超過 50,000 個位置，無法匯入。',
  nobody: 'Default.usr 沒有找到可匯入的人員。',
  fileTooLarge: '檔案超過 32 MB，請拆分後再匯入。',
  notUtf8: '檔案可能不是 UTF-8 編碼，請另存為 UTF-8 CSV 後再試。',
  textTooLarge: '轉換後資料超過 32 MB，請拆分後再匯入。',
};
const USR_MAX_BYTES = 32 * 1024 * 1024;
const USR_HEADER = 'user_no,name,emp_id,alias,card,pin,gender,birthday,national_id,phone,email,address,car_no,' +
  'department1,department2,attendance_group,time_zone,door_group,access_level,access_mode,valid_from,valid_to,' +
  'expiry_enabled,department1_name,department2_name,attendance_group_name';

function usrText(view, at, width) {
  const units = [];
  for (let i = 0; i + 1 < width; i += 2) {
    const u = view.getUint16(at + i, true);
    if (u === 0) break;
    units.push(u);
  }
  // String.prototype.toWellFormed turns unpaired surrogates into U+FFFD.
  let text = String.fromCharCode(...units);
  text = typeof text.toWellFormed === 'function' ? text.toWellFormed()
    : text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  return text.trim();
}

function usrDate(year, month, day) {
  if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31) return '';
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

function usrQuote(value) { return '"' + String(value).replace(/"/g, '""') + '"'; }

// The table text, or { error } with the refusal.
function convertDefaultUsr(buffer) {
  const size = buffer.byteLength;
  if (size < USR_RECORD || size % USR_RECORD !== 0) return { error: USR_TEXT.badLength };
  if (size / USR_RECORD > USR_MAX_RECORDS) return { error: USR_TEXT.tooMany };
  const view = new DataView(buffer);
  const lines = [USR_HEADER];
  for (let n = 1; n < size / USR_RECORD; n++) {
    const at = n * USR_RECORD;
    const u8 = (o) => view.getUint8(at + o);
    const u16 = (o) => view.getUint16(at + o, true);
    const pin = u16(0);
    const low = u16(2);
    const high = u16(12);
    const flags = u8(5);
    const name = usrText(view, at + 56, 76);
    const card = high !== 0 || low !== 0;
    if (!card && !name && !((flags & 0x80) && pin !== 0)) continue;
    lines.push([
      n, name || n, usrText(view, at + 16, 40), usrText(view, at + 204, 76),
      card ? `${high}:${String(low).padStart(5, '0')}` : '', pin, u8(131),
      usrDate(u16(144), u8(146), u8(147)), usrText(view, at + 164, 40), usrText(view, at + 244, 80),
      usrText(view, at + 324, 80), usrText(view, at + 404, 140), usrText(view, at + 544, 32),
      u8(129), u8(130), u8(121), u8(10), u8(6), u8(11), flags >> 6,
      usrDate(u16(140), u8(142), u8(143)), usrDate(u16(14), u8(8), u8(9)),
      u8(128) !== 0 ? '1' : '0', '', '', '',
    ].map(usrQuote).join(','));
  }
  if (lines.length === 1) return { error: USR_TEXT.nobody };
  return lines.join('\r\n');
}

// A picked people file as the import text: a .usr converted here, anything else read as UTF-8.
async function peopleFileText(file) {
  if (file.size > USR_MAX_BYTES) return { error: USR_TEXT.fileTooLarge };
  let text;
  if (/\.usr$/i.test(file.name)) {
    text = convertDefaultUsr(await file.arrayBuffer());
    if (typeof text !== 'string') return text;
  } else {
    text = await file.text();
    if (text.includes('\uFFFD')) return { error: USR_TEXT.notUtf8 };
  }
  if (text.length > USR_MAX_BYTES) return { error: USR_TEXT.textTooLarge };
  return text;
}

const MG = { fingerprint: '', overrides: {}, reading: Promise.resolve() };

// The capacity, backup and collection calls belong to the system permission (and its items); an
// administrator of people and access alone sees those steps as text, never as a button that can
// only be refused.
const MG_STEPS = {
  capacity: () => hasPermission('system') && !itemDenied('system.modules'),
  backup: () => hasPermission('system') && !itemDenied('system.backup'),
  collection: () => hasPermission('system') && !itemDenied('system.migration'),
};
function mgHex(buffer) {
  const bytes = new Uint8Array(buffer);
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += bytes[i].toString(16).padStart(2, '0');
  return out;
}

// A picked file replaces the one in the folders: binary files travel as hexadecimal text.
async function mgReadOverride(input) {
  const name = input.dataset.override;
  const file = input.files && input.files[0];
  if (!file) { delete MG.overrides[name]; return; }
  if (input.dataset.hex) { MG.overrides[name] = mgHex(await file.arrayBuffer()); return; }
  const text = name === 'users' ? await peopleFileText(file) : await file.text();
  if (typeof text === 'string') { MG.overrides[name] = text; return; }
  delete MG.overrides[name];
  input.value = '';
  setFeedback('mg-msg', text.error, false);
}

function mgFields() {
  const fields = {
    client_dir: byId('mg-client-dir').value,
    server_dir: byId('mg-server-dir').value,
    date_from: byId('mg-date-from').value,
    date_to: byId('mg-date-to').value,
  };
  if (byId('mg-mode').value === 'update') fields.mode = 'update';
  for (const name of MG_OVERRIDES) {
    if (!(name in MG.overrides)) continue;
    fields[`use_${name}_override`] = '1';
    fields[`${name}_override`] = MG.overrides[name];
  }
  return fields;
}

function mgList(title, items) {
  if (!items || !items.length) return '';
  return `<h4>${esc(title)}</h4><ul>${items.map((t) => `<li>${esc(t)}</li>`).join('')}</ul>`;
}

// A scan warning as HTML. It may pass on the system's English error text, at its end or just
// before its own closing words ("…：No such file or directory；人員略過", "…：Permission denied，略過"):
// that is said in words, the system's text after it in small print.
function mgWarningHtml(text) {
  const m = String(text).match(/^(.*?[A-Za-z].*?)([，（][^A-Za-z]*)$/);
  return m ? messageHtml(m[1]) + esc(m[2]) : messageHtml(text);
}

function mgWarnings(title, items) {
  if (!items || !items.length) return '';
  return `<h4>${esc(title)}</h4><ul>${items.map((t) => `<li>${mgWarningHtml(t)}</li>`).join('')}</ul>`;
}

function mgMachineState(c) {
  if (c.unbound) return MG_TEXT.machineUnbound;
  return c.exists ? MG_TEXT.machineExists : MG_TEXT.machineNew;
}

function mgRender(doc) {
  const s = doc.sources || {};
  const lines = [MG_TEXT.people(doc.users || {}), MG_TEXT.punches(doc.punches || {}), MG_TEXT.events(s), MG_TEXT.zones(s)];
  const machines = (s.controllers || []).map((c) => `${c.name || ''} ${c.address || ''} #${c.node}：${mgMachineState(c)}`);
  byId('mg-result').innerHTML = `<ul class="mg-counts">${lines.map((l) => `<li>${esc(l)}</li>`).join('')}</ul>` +
    mgList(MG_TEXT.machines, machines) + mgWarnings(MG_TEXT.skipped, s.skipped) + mgList(MG_TEXT.adjusted, s.adjusted) +
    mgList(MG_TEXT.otherFiles, s.other_files);
  const cap = doc.capacity;
  const box = byId('mg-capacity');
  box.hidden = !(cap && typeof cap.suggest === 'number');
  if (box.hidden) { box.innerHTML = ''; return; }
  const offer = `<p>${esc(MG_TEXT.capacityOffer(cap.max_user_no, cap.current, cap.suggest))}</p>`;
  box.innerHTML = offer + (MG_STEPS.capacity()
    ? `<button type="button" id="mg-capacity-save" data-value="${esc(cap.suggest)}">${esc(MG_TEXT.capacitySave(cap.suggest))}</button>`
    : `<p class="muted">${esc(MG_TEXT.capacityNeedsSystem)}</p>`);
}

function mgRefusal(doc) {
  const parts = [doc.users, doc.punches].filter((p) => p && p.ok === false && p.msg).map((p) => p.msg);
  return parts.length ? MG_TEXT.peopleRefused + parts.join('；') : (doc.msg || MG_TEXT.previewFailed);
}

// Whether the preview found nothing the import would write: no people or punches read, and no
// time zones, holidays, history events or card machines.
function mgHoldsNothing(doc) {
  const s = doc.sources || {};
  const counts = [(doc.users || {}).total, (doc.punches || {}).total_unique, s.event_count, s.time_zone_count,
    s.holiday_count, s.special_holiday_count, (s.controllers || []).length];
  return counts.every((n) => !Number(n));
}

async function mgPreview() {
  MG.fingerprint = '';
  byId('mg-apply').disabled = true;
  byId('mg-result').innerHTML = stateMessage('loading', MG_TEXT.previewing);
  try {
    await MG.reading;
    const doc = await postForm('/api/legacy/install/preview', mgFields());
    mgRender(doc);
    // An import of nothing would pause event collection and then be refused: it is not offered.
    const nothing = mgHoldsNothing(doc);
    if (nothing) byId('mg-result').insertAdjacentHTML('beforeend', stateMessage('neutral', MG_TEXT.nothing));
    MG.fingerprint = nothing ? '' : String(doc.fingerprint || '');
    byId('mg-apply').disabled = !MG.fingerprint;
  } catch (e) {
    byId('mg-result').innerHTML = e.answer ? stateMessage('error', mgRefusal(e.answer))
      : stateMessage('error', MG_TEXT.previewFailed, e.message);
  }
}

async function mgSaveCapacity(value) {
  if (await saveForm('mg-msg', 'mg-capacity-save', () => postForm('/api/settings/capacity/save', { value }), '', MG_TEXT.capacityFailed))
    await mgPreview();
}

async function mgApply() {
  if (!MG.fingerprint || !confirm(MG_TEXT.applyQuestion)) return;
  const button = byId('mg-apply');
  setFeedback('mg-msg', MG_TEXT.applying, true);
  try {
    const r = await busyWhile(button, () => postForm('/api/legacy/install/apply', Object.assign(mgFields(), { fingerprint: MG.fingerprint })));
    setFeedback('mg-msg', r.msg || MG_TEXT.applyFailed, true);
    if (r.collection_paused) byId('mg-collection').hidden = false;
    // An applied preview is spent: the next apply needs a fresh one.
    MG.fingerprint = '';
    button.disabled = true;
  } catch (e) {
    setFeedback('mg-msg', failureText(e, MG_TEXT.applyFailed), false);
    // A refused apply is spent too, and may have paused the collection.
    if (e.answer && e.answer.collection_paused) byId('mg-collection').hidden = false;
    if (e.answer) { MG.fingerprint = ''; button.disabled = true; }
  }
}

async function mgBackup() {
  setFeedback('mg-msg', MG_TEXT.backingUp, true);
  if (await saveForm('mg-msg', 'mg-backup', () => postForm('/api/legacy/backups/create', {}), MG_TEXT.backedUp, MG_TEXT.backupFailed))
    toast(MG_TEXT.backedUp, true);
}

function mgShowSteps() {
  const backup = MG_STEPS.backup();
  byId('mg-backup').hidden = !backup;
  byId('mg-backup-note').hidden = backup;
  byId('mg-backup-note').textContent = backup ? '' : MG_TEXT.backupNeedsSystem;
  const collection = MG_STEPS.collection();
  byId('mg-confirm').hidden = !collection;
  byId('mg-confirm-note').hidden = collection;
  byId('mg-confirm-note').textContent = collection ? '' : MG_TEXT.confirmNeedsSystem;
}

// Only the system permission reads the hold; the others learn of it from their own apply.
async function mgOpen() {
  mgShowSteps();
  if (MG_STEPS.collection()) {
    try {
      const r = await getJson('/api/legacy/install/collection-status');
      byId('mg-collection').hidden = !r.collection_paused;
    } catch (e) {
      byId('mg-collection').hidden = true;
    }
  }
  const view = byId('view-system-switch');
  view.dataset.loaded = String(Number(view.dataset.loaded || 0) + 1);
}

async function mgConfirm() {
  if (await saveForm('mg-msg', 'mg-confirm', () => postForm('/api/legacy/install/confirm-collection', {}), MG_TEXT.confirmFailed,
    MG_TEXT.confirmFailed)) byId('mg-collection').hidden = true;
}

// The people-only import: one table text (a converted .usr, a CSV or the local default file),
// previewed and applied through the people import with fill keep.
const MGP_TEXT = {
  defaultFailed: '讀取 701Client 預設檔失敗',
  notCsv: '回應格式不符，沒有載入檔案',
  defaultLoaded: '已載入本機 Default.usr；先預覽確認人數、卡號與密碼，再決定是否匯入。',
  previewFailed: '預覽失敗',
  applyFailed: '匯入失敗',
  summary: (d) => `共 ${d.total || 0} 列：新增 ${d.create || 0}，更新 ${d.update || 0}，略過 ${d.skip || 0}；` +
    `舊系統門禁設定 ${d.profile_count || 0} 位`,
  newDepartments: (names) => `新部門：${names.join('、')}`,
};
const MGP_DEPARTMENTS_SHOWN = 12;
const MGP = { csv: '' };

function mgpQuery() {
  const q = new URLSearchParams({ fill: 'keep' });
  if (byId('mg-people-mode').value === 'update') q.set('mode', 'update');
  return q;
}

function mgpClear() {
  byId('mg-people-summary').textContent = '';
  byId('mg-people-rows').innerHTML = '';
  byId('mg-people-table').hidden = true;
  byId('mg-people-apply').disabled = true;
}

async function mgpChooseFile() {
  const file = byId('mg-people-file').files[0];
  MGP.csv = '';
  mgpClear();
  if (!file) return;
  const text = await peopleFileText(file);
  if (typeof text !== 'string') { setFeedback('mg-people-msg', text.error, false); return; }
  MGP.csv = text;
  byId('mg-people-msg').textContent = '';
}

async function mgpLoadDefault() {
  MGP.csv = '';
  mgpClear();
  try {
    const res = await getFile('/api/people/import/default-usr');
    if (!(res.headers.get('content-type') || '').includes('text/csv')) {
      setFeedback('mg-people-msg', MGP_TEXT.notCsv, false);
      return;
    }
    MGP.csv = await res.text();
    setFeedback('mg-people-msg', MGP_TEXT.defaultLoaded, true);
  } catch (e) {
    setFeedback('mg-people-msg', failureText(e, MGP_TEXT.defaultFailed), false);
  }
}

async function mgpPreview() {
  mgpClear();
  if (!MGP.csv) return;
  const doc = await saveForm('mg-people-msg', 'mg-people-preview', () => postBody(pathWith('/api/people/import/preview', mgpQuery()),
    MGP.csv, 'text/plain'), '', MGP_TEXT.previewFailed);
  if (!doc) return;
  byId('mg-people-msg').textContent = '';
  const names = (doc.new_departments || []).slice(0, MGP_DEPARTMENTS_SHOWN);
  byId('mg-people-summary').textContent = MGP_TEXT.summary(doc) + (names.length ? '；' + MGP_TEXT.newDepartments(names) : '');
  byId('mg-people-rows').innerHTML = importRowsHtml(Array.isArray(doc.rows) ? doc.rows : []);
  byId('mg-people-table').hidden = false;
  byId('mg-people-apply').disabled = false;
}

async function mgpApply() {
  const button = byId('mg-people-apply');
  const answer = await saveForm('mg-people-msg', button, () => postBody(pathWith('/api/people/import/apply', mgpQuery()),
    MGP.csv, 'text/plain'), '', MGP_TEXT.applyFailed);
  if (!answer) return;
  MGP.csv = '';
  button.disabled = true;
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-system-switch')) return;
  for (const input of document.querySelectorAll('#mg-overrides input[type=file]')) {
    input.addEventListener('change', () => { MG.reading = MG.reading.then(() => mgReadOverride(input)); });
  }
  byId('mg-preview').addEventListener('click', mgPreview);
  byId('mg-apply').addEventListener('click', mgApply);
  byId('mg-backup').addEventListener('click', mgBackup);
  byId('mg-confirm').addEventListener('click', mgConfirm);
  byId('mg-people-file').addEventListener('change', mgpChooseFile);
  byId('mg-people-default').addEventListener('click', mgpLoadDefault);
  byId('mg-people-preview').addEventListener('click', mgpPreview);
  byId('mg-people-apply').addEventListener('click', mgpApply);
  byId('mg-capacity').addEventListener('click', (ev) => {
    const save = ev.target.closest('#mg-capacity-save');
    if (save) mgSaveCapacity(save.dataset.value);
  });
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === MG_VIEW) mgOpen();
  });
});

// The switchover part of the switch page: where each card machine stands, the read-only model
// detection with a hand-picked E or H where nothing answers, connections for the card machines
// the import found none for, the catch-up from the older server's folder, the activation with the
// newest events polled after it, and the export back to the older formats.
const SW_TEXT = {
  loadFailed: '讀取切換狀態失敗',
  running: '701Server（McuServer.exe）還在執行：請先停止並關閉它，再按「重新檢查」。',
  stopped: '701Server 沒有在執行。',
  checkFailed: (t) => `無法確認 701Server 是否在執行：${t}`,
  source: (s) => `701Server 資料夾：${s.server_dir || '（沒有匯入紀錄）'}；匯入日 ${s.imported_on || '—'}；最後補匯 ${s.caught_up_on || '—'}`,
  paused: '701 匯入造成的事件收取暫停中。',
  switched: (t) => `上次切換：${t}`,
  people: (n, doors) => `在職人員 ${n} 位；待補卡機的 701 門組 ${doors} 個`,
  active: '收取中',
  retiredConfirmed: '停用（型號已確認）',
  retiredUnconfirmed: '停用（型號待確認）',
  branch: '分店卡機（由分店偵測）',
  noProbe: '尚未偵測',
  probeOk: (p) => `有回應 ${p.detail || ''}（${p.at || ''}）`,
  probeFailed: (p) => `沒有回應 ${p.detail || ''}（${p.at || ''}）`,
  setModel: '設定',
  detecting: '正在唯讀偵測型號，請稍候…',
  detectFailed: '偵測型號失敗',
  area: (a) => `區域 ${String(a).padStart(2, '0')}`,
  portPlaceholder: '192.168.1.20 或 COM3',
  bind: '連線',
  catchUpFrom: (d) => `從 ${d} 起讀取 701Server 的事件與打卡，只補進還沒有的紀錄。`,
  catchingUp: '正在補匯 701 紀錄…',
  noneTicked: '請勾選要開始收取的卡機',
  activateQuestion: '要開始收取勾選的卡機嗎？請確認 701Server 已停止。',
  stepFailed: '操作失敗',
  noRecent: '切換後還沒有新的紀錄。',
  exportFiles: (d) => `事件 ${d.events} 筆，略過 ${d.skipped} 筆`,
  exportFile: (f) => `${f.file}：${f.count}`,
  exporting: '正在產生 701 匯出檔…',
  exportFailed: '匯出失敗',
  exported: (name) => `已下載 ${name}`,
};
const SW_POLL_MS = 3000;
const SW = { status: null, results: {}, timer: 0 };

function swDeviceState(d) {
  if (d.branch && d.retired) return SW_TEXT.branch;
  if (!d.retired) return SW_TEXT.active;
  return d.model_confirmed ? SW_TEXT.retiredConfirmed : SW_TEXT.retiredUnconfirmed;
}

function swProbeText(d) {
  const r = SW.results[d.key];
  if (r) return r.msg || '';
  if (!d.probe) return SW_TEXT.noProbe;
  return d.probe.ok ? SW_TEXT.probeOk(d.probe) : SW_TEXT.probeFailed(d.probe);
}

function swDeviceRow(d) {
  const pickable = d.retired && !d.branch;
  const tick = `<input type="checkbox" class="sw-tick" data-key="${esc(d.key)}"${d.retired && d.model_confirmed ? '' : ' disabled'}>`;
  const choice = pickable
    ? `<select class="sw-model" data-key="${esc(d.key)}"><option value="E"${d.model === 'E' ? ' selected' : ''}>E</option>` +
      `<option value="H"${d.model === 'H' ? ' selected' : ''}>H</option></select>` +
      ` <button type="button" class="sw-model-set" data-key="${esc(d.key)}">${esc(SW_TEXT.setModel)}</button>`
    : '';
  return `<tr data-key="${esc(d.key)}"><td>${tick}</td><td>${esc(d.name)}<br><span class="muted">${esc(swDeviceState(d))}</span></td>` +
    `<td>${esc(d.address)}</td><td>${esc(d.node)}</td><td>${esc(d.model)}${d.model_confirmed ? ' ✓' : ''}</td>` +
    `<td class="sw-probe">${esc(swProbeText(d))}</td><td>${choice}</td></tr>`;
}

function swUnboundHtml(list) {
  const areas = new Map();
  for (const u of list) {
    if (!areas.has(u.area)) areas.set(u.area, []);
    areas.get(u.area).push(`${u.name || ''} #${u.node}`);
  }
  return [...areas.entries()].map(([area, names]) =>
    `<div class="sw-area" data-area="${esc(area)}"><strong>${esc(SW_TEXT.area(area))}</strong> ${esc(names.join('、'))} ` +
    `<input class="sw-port" data-area="${esc(area)}" placeholder="${esc(SW_TEXT.portPlaceholder)}" autocomplete="off"> ` +
    `<button type="button" class="sw-bind" data-area="${esc(area)}">${esc(SW_TEXT.bind)}</button></div>`).join('');
}

function swRecentHtml(list) {
  if (!list.length) return `<li class="muted">${esc(SW_TEXT.noRecent)}</li>`;
  return list.map((e) => `<li data-id="${esc(e.id)}">${esc(e.time)} ${esc(e.device)} ${esc(e.event)} ` +
    `${esc(e.name)}${e.user_no === null ? '' : ` #${esc(e.user_no)}`}</li>`).join('');
}

function swRender(s) {
  const lines = [SW_TEXT.source(s)];
  if (s.mcu_running === true) lines.push(SW_TEXT.running);
  else if (s.mcu_running === false) lines.push(SW_TEXT.stopped);
  else lines.push(SW_TEXT.checkFailed(s.mcu_error || ''));
  if (s.collection_paused) lines.push(SW_TEXT.paused);
  if (s.switched_at) lines.push(SW_TEXT.switched(s.switched_at));
  lines.push(SW_TEXT.people(s.people, s.missing_group_doors));
  byId('sw-state').textContent = lines.join(' ');
  byId('sw-devices').innerHTML = (s.devices || []).map(swDeviceRow).join('');
  byId('sw-unbound').hidden = !(s.unbound || []).length;
  byId('sw-unbound-rows').innerHTML = swUnboundHtml(s.unbound || []);
  byId('sw-catch-up-from').textContent = SW_TEXT.catchUpFrom(s.catch_up_from || '');
  byId('sw-catch-up').hidden = !s.server_dir;
  byId('sw-recent').innerHTML = swRecentHtml(s.recent || []);
}

async function swLoad() {
  const box = byId('sw-switch');
  try {
    const s = await getJson('/api/switchover/status');
    SW.status = s;
    swRender(s);
  } catch (e) {
    setFeedback('sw-msg', failureText(e, SW_TEXT.loadFailed), false);
  } finally {
    box.dataset.loaded = String(Number(box.dataset.loaded || 0) + 1);
  }
}

// The newest events come in as they are swiped, so the list is read again while the page is open.
function swPoll() {
  clearTimeout(SW.timer);
  if (currentView !== MG_VIEW || !SW.status || !SW.status.switched_at) return;
  SW.timer = setTimeout(async () => {
    if (currentView !== MG_VIEW) return;
    try {
      const s = await getJson('/api/switchover/status');
      SW.status = s;
      byId('sw-recent').innerHTML = swRecentHtml(s.recent || []);
    } catch (e) { /* the next round tries again */ }
    swPoll();
  }, SW_POLL_MS);
}

function swStep(path, fields, button) {
  return saveForm('sw-msg', button, () => postForm(path, fields), SW_TEXT.stepFailed, SW_TEXT.stepFailed);
}

async function swDetect() {
  setFeedback('sw-msg', SW_TEXT.detecting, true);
  await busyWhile('sw-detect', async () => {
    // A refused detection still names what each card machine answered.
    let r;
    let done = true;
    try { r = await postForm('/api/switchover/detect', {}); } catch (e) {
      setFeedback('sw-msg', failureText(e, SW_TEXT.detectFailed), false);
      if (!e.answer) return;
      r = e.answer;
      done = false;
    }
    SW.results = {};
    for (const x of r.results || []) SW.results[x.key] = x;
    if (done) setFeedback('sw-msg', r.msg || SW_TEXT.detectFailed, true);
    await swLoad();
  });
}

async function swSetModel(key, button) {
  const select = [...document.querySelectorAll('#sw-devices .sw-model')].find((s) => s.dataset.key === key);
  if (!select) return;
  const r = await swStep('/api/switchover/model', { key, model: select.value }, button);
  if (r) { delete SW.results[key]; await swLoad(); }
}

async function swBind(area, button) {
  const input = [...document.querySelectorAll('#sw-unbound-rows .sw-port')].find((i) => i.dataset.area === area);
  if (await swStep('/api/switchover/bind', { area, port: input ? input.value : '' }, button)) await swLoad();
}

async function swCatchUp() {
  setFeedback('sw-msg', SW_TEXT.catchingUp, true);
  if (await swStep('/api/switchover/catch-up', {}, byId('sw-catch-up-run'))) await swLoad();
}

async function swActivate() {
  const keys = [...document.querySelectorAll('#sw-devices .sw-tick:checked')].map((t) => t.dataset.key);
  if (!keys.length) { setFeedback('sw-msg', SW_TEXT.noneTicked, false); return; }
  if (!confirm(SW_TEXT.activateQuestion)) return;
  if (await swStep('/api/switchover/activate', { keys: keys.join(',') }, byId('sw-activate'))) { await swLoad(); swPoll(); }
}

function swExportQuery() {
  return new URLSearchParams({
    from: byId('sw-export-from').value,
    to: byId('sw-export-to').value,
    year: byId('sw-export-year').value,
  });
}

async function swExportPreview() {
  setFeedback('sw-export-msg', SW_TEXT.exporting, true);
  byId('sw-export-files').innerHTML = '';
  try {
    const d = await getJson('/api/legacy/export/preview', swExportQuery());
    byId('sw-export-files').innerHTML = (d.files || []).map((f) => `<li>${esc(SW_TEXT.exportFile(f))}</li>`).join('');
    setFeedback('sw-export-msg', SW_TEXT.exportFiles(d), true);
  } catch (e) {
    setFeedback('sw-export-msg', failureText(e, SW_TEXT.exportFailed), false);
  }
}

async function swExportDownload() {
  setFeedback('sw-export-msg', SW_TEXT.exporting, true);
  const d = await saveForm('sw-export-msg', 'sw-export-download', () => getJson('/api/legacy/export/download', swExportQuery()),
    '', SW_TEXT.exportFailed);
  if (!d) return;
  downloadB64(d.name, d.b64, d.mime);
  setFeedback('sw-export-msg', SW_TEXT.exported(d.name), true);
}

function swExportDefaults() {
  const today = new Date();
  const day = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  if (!byId('sw-export-to').value) byId('sw-export-to').value = day(today);
  if (!byId('sw-export-from').value) byId('sw-export-from').value = day(new Date(today.getTime() - 30 * 86400000));
  if (!byId('sw-export-year').value) byId('sw-export-year').value = String(today.getFullYear());
}

// Each card of the page shows to the accounts whose permission its routes need.
function swShowCards() {
  const migrate = hasPermission('people') && hasPermission('access');
  byId('mg-install').hidden = !migrate;
  byId('mg-people').hidden = !migrate;
  byId('sw-switch').hidden = !hasPermission('devices');
  byId('sw-export').hidden = !hasPermission('system');
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('sw-switch')) return;
  byId('sw-refresh').addEventListener('click', swLoad);
  byId('sw-detect').addEventListener('click', swDetect);
  byId('sw-activate').addEventListener('click', swActivate);
  byId('sw-catch-up-run').addEventListener('click', swCatchUp);
  byId('sw-export-preview').addEventListener('click', swExportPreview);
  byId('sw-export-download').addEventListener('click', swExportDownload);
  byId('sw-devices').addEventListener('click', (ev) => {
    const set = ev.target.closest('.sw-model-set');
    if (set) swSetModel(set.dataset.key, set);
  });
  byId('sw-unbound-rows').addEventListener('click', (ev) => {
    const bind = ev.target.closest('.sw-bind');
    if (bind) swBind(bind.dataset.area, bind);
  });
  document.addEventListener('viewopened', (ev) => {
    if (!ev.detail || ev.detail.view !== MG_VIEW) return;
    swShowCards();
    swExportDefaults();
    if (hasPermission('devices')) swLoad().then(swPoll);
  });
});
