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
};
const MG_OVERRIDES = ['users', 'punches', 'zones', 'holidays', 'special_holidays', 'messages'];

const MG = { fingerprint: '', overrides: {}, reading: Promise.resolve() };

function mgEl(id) { return document.getElementById(id); }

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
  MG.overrides[name] = input.dataset.hex ? mgHex(await file.arrayBuffer()) : await file.text();
}

function mgFields() {
  const fields = {
    client_dir: mgEl('mg-client-dir').value,
    server_dir: mgEl('mg-server-dir').value,
    date_from: mgEl('mg-date-from').value,
    date_to: mgEl('mg-date-to').value,
  };
  if (mgEl('mg-mode').value === 'update') fields.mode = 'update';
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

function mgMachineState(c) {
  if (c.unbound) return MG_TEXT.machineUnbound;
  return c.exists ? MG_TEXT.machineExists : MG_TEXT.machineNew;
}

function mgRender(doc) {
  const s = doc.sources || {};
  const lines = [MG_TEXT.people(doc.users || {}), MG_TEXT.punches(doc.punches || {}), MG_TEXT.events(s), MG_TEXT.zones(s)];
  const machines = (s.controllers || []).map((c) => `${c.name || ''} ${c.address || ''} #${c.node}：${mgMachineState(c)}`);
  mgEl('mg-result').innerHTML = `<ul class="mg-counts">${lines.map((l) => `<li>${esc(l)}</li>`).join('')}</ul>` +
    mgList(MG_TEXT.machines, machines) + mgList(MG_TEXT.skipped, s.skipped) + mgList(MG_TEXT.adjusted, s.adjusted) +
    mgList(MG_TEXT.otherFiles, s.other_files);
  const cap = doc.capacity;
  const box = mgEl('mg-capacity');
  box.hidden = !(cap && typeof cap.suggest === 'number');
  box.innerHTML = box.hidden ? '' : `<p>${esc(MG_TEXT.capacityOffer(cap.max_user_no, cap.current, cap.suggest))}</p>` +
    `<button type="button" id="mg-capacity-save" data-value="${esc(cap.suggest)}">${esc(MG_TEXT.capacitySave(cap.suggest))}</button>`;
}

function mgRefusal(doc) {
  const parts = [doc.users, doc.punches].filter((p) => p && p.ok === false && p.msg).map((p) => p.msg);
  return parts.length ? MG_TEXT.peopleRefused + parts.join('；') : (doc.msg || MG_TEXT.previewFailed);
}

async function mgPreview() {
  MG.fingerprint = '';
  mgEl('mg-apply').disabled = true;
  mgEl('mg-result').innerHTML = stateMessage('loading', MG_TEXT.previewing);
  try {
    await MG.reading;
    const doc = await post('/api/legacy/install/preview', mgFields());
    if (!doc.ok) {
      mgEl('mg-result').innerHTML = stateMessage('error', mgRefusal(doc));
      return;
    }
    mgRender(doc);
    MG.fingerprint = String(doc.fingerprint || '');
    mgEl('mg-apply').disabled = !MG.fingerprint;
  } catch (e) {
    mgEl('mg-result').innerHTML = stateMessage('error', MG_TEXT.previewFailed, e.message);
  }
}

async function mgSaveCapacity(value) {
  try {
    const r = await post('/api/settings/capacity/save', { value });
    if (!r.ok) { setFeedback('mg-msg', r.msg || MG_TEXT.capacityFailed, false); return; }
    setFeedback('mg-msg', r.msg || '', true);
    await mgPreview();
  } catch (e) {
    setFeedback('mg-msg', `${MG_TEXT.capacityFailed}：${e.message}`, false);
  }
}

async function mgApply() {
  if (!MG.fingerprint || !confirm(MG_TEXT.applyQuestion)) return;
  const button = mgEl('mg-apply');
  button.disabled = true;
  setFeedback('mg-msg', MG_TEXT.applying, true);
  try {
    const r = await post('/api/legacy/install/apply', Object.assign(mgFields(), { fingerprint: MG.fingerprint }));
    setFeedback('mg-msg', r.msg || MG_TEXT.applyFailed, !!r.ok);
    if (r.collection_paused) mgEl('mg-collection').hidden = false;
    // An applied preview is spent: the next apply needs a fresh one.
    MG.fingerprint = '';
  } catch (e) {
    setFeedback('mg-msg', `${MG_TEXT.applyFailed}：${e.message}`, false);
    button.disabled = false;
  }
}

async function mgBackup() {
  const button = mgEl('mg-backup');
  button.disabled = true;
  setFeedback('mg-msg', MG_TEXT.backingUp, true);
  try {
    const r = await post('/api/legacy/backups/create', {});
    if (r.ok) { setFeedback('mg-msg', r.msg || MG_TEXT.backedUp, true); toast(MG_TEXT.backedUp, true); }
    else setFeedback('mg-msg', r.msg || MG_TEXT.backupFailed, false);
  } catch (e) {
    setFeedback('mg-msg', MG_TEXT.backupFailed, false);
  } finally {
    button.disabled = false;
  }
}

async function mgLoadCollection() {
  try {
    const res = await apiFetch('/api/legacy/install/collection-status');
    const r = await res.json();
    mgEl('mg-collection').hidden = !r.collection_paused;
  } catch (e) {
    mgEl('mg-collection').hidden = true;
  }
}

async function mgConfirm() {
  try {
    const r = await post('/api/legacy/install/confirm-collection', {});
    setFeedback('mg-msg', r.msg || MG_TEXT.confirmFailed, !!r.ok);
    if (r.ok) mgEl('mg-collection').hidden = true;
  } catch (e) {
    setFeedback('mg-msg', `${MG_TEXT.confirmFailed}：${e.message}`, false);
  }
}

window.addEventListener('DOMContentLoaded', () => {
  if (!mgEl('view-system-switch')) return;
  for (const input of document.querySelectorAll('#mg-overrides input[type=file]')) {
    input.addEventListener('change', () => { MG.reading = MG.reading.then(() => mgReadOverride(input)); });
  }
  mgEl('mg-preview').addEventListener('click', mgPreview);
  mgEl('mg-apply').addEventListener('click', mgApply);
  mgEl('mg-backup').addEventListener('click', mgBackup);
  mgEl('mg-confirm').addEventListener('click', mgConfirm);
  mgEl('mg-capacity').addEventListener('click', (ev) => {
    const save = ev.target.closest('#mg-capacity-save');
    if (save) mgSaveCapacity(save.dataset.value);
  });
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === MG_VIEW) mgLoadCollection();
  });
});
