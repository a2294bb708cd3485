'use strict';
// The card-machine parameters (view devices/params): every active card machine's parameters read
// at once, one group written to one card machine and read back, the option block copied from an
// E-series source, named snapshots, the clock set on request, and the people the card machine
// holds beside the register with their import into it.

const PRM_VIEW = 'devices/params';
const PRM_TEXT = {
  loading: '讀取中…',
  loadFailed: '無法讀取卡機參數',
  empty: '未設定卡機',
  writing: '寫入中，完成後會讀回核對…',
  importing: '讀取卡機並存回程式中…',
  deleteQuestion: (name) => `刪除快照「${name}」？`,
  remove: '刪除',
  offline: '離線',
  noTargets: '請勾選目標卡機',
  pinSet: '已設定',
  unnamed: '未命名卡機',
  formHint: '欄位顯示卡機目前的值；只會寫入您改過的欄位，其他設定保持卡機上的值。',
  unread: (msg) => `讀不到這台卡機目前的參數（${msg}），請重新讀取後再寫入。`,
  groupUnread: '讀不到這組參數目前的值，請重新讀取後再寫入。',
  nothingChanged: '沒有改過的欄位，未寫入卡機。',
  outside: (v) => `卡機目前的值 ${v}`,
  secretHint: '不顯示目前的密碼；留空則不變更',
  formDevice: '寫入的卡機：',
  flagNames: {
    antipassback: '一進一出（反潛回）', entry: '設為進入門（否＝外出門）', force_open_alarm: '強迫開門警報',
    egress_button: '啟用開門按鈕', skip_pin: '卡+密碼時略過密碼', auto_lock: '關門自動上鎖', attendance: '納入考勤',
    inhibit_keypad: '停用鍵盤', fp_only: '僅指紋通行', egress_beep: '開門按鈕提示音',
  },
};
// Seconds as read (one decimal), a number or '' when the machine gave none.
const prmSeconds = (v) => (typeof v === 'number' ? v.toFixed(1) : '');
const prmText = (v) => (v === null || v === undefined ? '' : String(v));
const prmOptionOf = (c, key) => (c.options ? c.options[key] : undefined);
// A door's flags under the door's name; each box is still named in full (主門：納入考勤).
const prmDoorFlags = (door, label) => ({
  legend: label,
  fields: Object.keys(PRM_TEXT.flagNames).map((f) => [`${door}_${f}`, `${label}：${PRM_TEXT.flagNames[f]}`, 'flag',
    (c) => c.options && c.options[door][f], PRM_TEXT.flagNames[f]]),
});
// Each family's groups: sets of fields [name, label, kind, value read, shown label], with kind
// 'text', 'flag', 'secret' or a list of [value, label]; `needs` names the part of the reading the
// group's values come from.
const PRM_GROUPS = {
  E: {
    relay: { label: '開門時間', sets: [{ fields: [['main', '主門秒數', 'text', (c) => prmSeconds(c.relay_main)],
      ['wg', 'WG 門秒數', 'text', (c) => prmSeconds(c.relay_wg)], ['alarm', '警報秒數', 'text', (c) => prmSeconds(c.relay_alarm)],
      ['lift', '電梯秒數', 'text', (c) => prmSeconds(c.relay_lift)]] }] },
    access: { label: '存取模式', needs: 'access', sets: [{ fields: [
      ['free_main', '主門任意卡自由通行', 'flag', (c) => c.access.free_main],
      ['free_wg', 'WG 門任意卡自由通行', 'flag', (c) => c.access.free_wg],
      ['black_uid', '啟用黑名單', 'flag', (c) => c.access.black_uid],
      ['capacity', '容量', [['0', '16384／64 樓'], ['1', '32768／32 樓'], ['2', '65536／16 樓']], (c) => c.access.capacity],
      ['pin_mode', 'PIN', [['8', '僅 4 碼 PIN'], ['4', '位址＋4 碼 PIN']], (c) => c.access.pin_mode]] }] },
    editpw: { label: '卡機設定密碼', sets: [{ fields: [['pw', '新的卡機設定密碼', 'secret', () => '']] }] },
    master: { label: '主卡', sets: [{ fields: [0, 1, 2].map((i) => [`m${i}`, `主卡 ${i + 1}`, 'text',
      (c) => prmText(c.masters && c.masters[i])]) }] },
    options: { label: '門選項', needs: 'options', sets: [
      { legend: '延遲與密碼', fields: [['main_close_delay', '主門關門延遲（秒）'], ['wg_close_delay', 'WG 門關門延遲（秒）'],
        ['arm_delay', '警戒延遲（秒）'], ['alarm_delay', '警報延遲（秒）'], ['duress_code', '脅迫密碼'], ['max_error_lock', '連續錯誤上鎖次數']]
        .map(([name, label]) => [name, label, 'text', (c) => prmText(prmOptionOf(c, name))]) },
      prmDoorFlags('main', '主門'), prmDoorFlags('wg', 'WG 門')] },
  },
  H: {
    relay: { label: '開門時間', sets: [{ fields: [['main', '主門秒數', 'text', (c) => prmSeconds(c.relay_main)],
      ['alarm', '警報秒數', 'text', (c) => prmSeconds(c.relay_alarm)]] }] },
    closedelay: { label: '關門延遲', sets: [{ fields: [['close_delay', '關門延遲秒數', 'text', (c) => prmSeconds(c.close_delay)]] }] },
  },
};

const PRM = { loads: 0, loaded: false, controllers: [], names: {} };

// A card machine by its name, with where it is reached as the second, smaller line.
function prmWhere(c) {
  const key = String(c.device || '');
  const at = key.lastIndexOf('@');
  return at < 0 ? key : `${key.slice(0, at)} #${key.slice(at + 1)}`;
}
function prmName(c) { return PRM.names[c.device] || PRM_TEXT.unnamed; }
function prmLabelHtml(c) { return `${esc(prmName(c))}<br><small class="muted">${esc(prmWhere(c))}</small>`; }
// In a choice the name serves alone; where two machines share it, where each is reached tells them apart.
function prmOptionText(c) {
  const twin = PRM.controllers.some((o) => o && o.device !== c.device && prmName(o) === prmName(c));
  return twin ? `${prmName(c)}（${prmWhere(c)}）` : prmName(c);
}

// Names come from the card-machine overview, or the access list for an account without it.
async function prmLoadNames() {
  for (const path of ['/api/devices/overview', '/api/devices']) {
    const a = await getJson(path).catch(() => null);
    if (a && Array.isArray(a.devices)) {
      PRM.names = Object.fromEntries(a.devices.map((d) => [d.key, d.name]));
      return;
    }
  }
}
function prmOptions(list, selected) {
  return list.map((c) => `<option value="${esc(c.device)}"${c.device === selected ? ' selected' : ''}>` +
    `${esc(prmOptionText(c))}</option>`).join('');
}

function prmRow(c) {
  if (!c) return '';
  const family = c.family === 'H' ? 'H' : 'E';
  const relay = c.ok ? `${c.relay_main}／${c.relay_alarm}` : '';
  const state = c.ok ? (c.clock_drift === null || c.clock_drift === undefined ? '' : `時鐘差 ${c.clock_drift} 秒`) : c.msg;
  return `<tr data-key="${esc(c.device)}"><td>${prmLabelHtml(c)}</td><td>${esc(c.ok ? family : '')}</td>` +
    `<td>${esc(relay)}</td><td>${esc(c.clock || '')}</td><td class="prm-state">${esc(state)}</td></tr>`;
}

// The shared list of card machines of the parameter and table pages.
const PRM_LIST = listLoader({
  prefix: 'prm',
  failed: PRM_TEXT.loadFailed,
  fetch: async () => (await Promise.all([getJson('/api/params'), prmLoadNames()]))[0],
  fill: (answer) => {
    PRM.controllers = (answer.controllers || []).filter(Boolean);
    PRM.loaded = true;
    byId('prm-body').innerHTML = PRM.controllers.map(prmRow).join('');
    foldTable(byId('prm-table'));
    const chosen = byId('prm-device').value;
    byId('prm-device').innerHTML = prmOptions(PRM.controllers, chosen);
    prmShowKinds();
    prmShowFields();
    byId('prm-source').innerHTML = prmOptions(PRM.controllers, byId('prm-source').value);
    byId('prm-targets').innerHTML = PRM.controllers.map((c) =>
      `<label><input type="checkbox" data-target="${esc(c.device)}"> ${esc(prmOptionText(c))}</label>`).join(' ');
    document.dispatchEvent(new CustomEvent('paramdevices'));
  },
  paging: () => null,
});

function prmLoad() { return PRM_LIST.load(1); }

// The form of one group opens with the values read from the card machine; each field keeps what it
// was opened with, so that only the fields the person changed are sent.
function prmFieldHtml([name, label, kind, valueOf, shown], c) {
  const read = kind === 'flag' ? (valueOf(c) ? '1' : '0') : prmText(valueOf(c));
  const attrs = `data-field="${esc(name)}" data-read="${esc(read)}" data-label="${esc(label)}" id="prm-f-${esc(name)}"`;
  if (kind === 'flag') {
    return `<label class="check"><input type="checkbox" ${attrs} aria-label="${esc(label)}"${read === '1' ? ' checked' : ''}>` +
      ` ${esc(shown || label)}</label>`;
  }
  if (Array.isArray(kind)) {
    const known = kind.some(([v]) => v === read);
    const choices = (known ? kind : kind.concat([[read, PRM_TEXT.outside(read)]]))
      .map(([v, l]) => `<option value="${esc(v)}"${v === read ? ' selected' : ''}>${esc(l)}</option>`).join('');
    return `<label>${esc(label)} <select ${attrs}>${choices}</select></label>`;
  }
  const secret = kind === 'secret' ? ` inputmode="numeric" placeholder="${esc(PRM_TEXT.secretHint)}" size="24"` : ' size="8"';
  return `<label>${esc(label)} <input ${attrs} value="${esc(read)}"${secret}></label>`;
}

function prmChosen() { return PRM.controllers.find((c) => c.device === byId('prm-device').value) || null; }
function prmFamily(c) { return c && c.family === 'H' ? 'H' : 'E'; }

// The groups the chosen card machine offers, keeping the chosen group where it has it.
function prmShowKinds() {
  const groups = PRM_GROUPS[prmFamily(prmChosen())];
  const kind = byId('prm-kind').value;
  byId('prm-kind').innerHTML = Object.entries(groups)
    .map(([k, g]) => `<option value="${k}"${k === kind ? ' selected' : ''}>${esc(g.label)}</option>`).join('');
}

function prmShowFields() {
  const c = prmChosen();
  const group = PRM_GROUPS[prmFamily(c)][byId('prm-kind').value];
  const note = byId('prm-form-note');
  let blocked = '';
  if (!PRM.loaded) blocked = PRM_TEXT.loading;
  else if (!c) blocked = PRM_TEXT.empty;
  else if (!c.ok) blocked = PRM_TEXT.unread(c.msg || PRM_TEXT.loadFailed);
  else if (group && group.needs && !c[group.needs]) blocked = PRM_TEXT.groupUnread;
  byId('prm-write').disabled = !!blocked || !group;
  byId('prm-form-device').textContent = c ? `${PRM_TEXT.formDevice}${prmOptionText(c)}` : '';
  note.textContent = blocked || PRM_TEXT.formHint;
  note.classList.toggle('fail', !!blocked);
  byId('prm-fields').innerHTML = blocked || !group ? '' : group.sets.map((set) => {
    const fields = set.fields.map((f) => prmFieldHtml(f, c)).join('');
    return `<fieldset>${set.legend ? `<legend>${esc(set.legend)}</legend>` : ''}${fields}</fieldset>`;
  }).join('');
}

function prmFieldValue(el) { return el.type === 'checkbox' ? (el.checked ? '1' : '0') : el.value; }

// The fields the person changed from what the card machine holds; the rest stay as read.
function prmChangedFields() {
  const fields = {};
  for (const el of byId('prm-fields').querySelectorAll('[data-field]')) {
    if (prmFieldValue(el) !== el.dataset.read) fields[el.dataset.field] = prmFieldValue(el);
  }
  return fields;
}

function prmFieldError(name, text) {
  const el = byId('prm-fields').querySelector(`[data-field="${CSS.escape(name)}"]`);
  if (!el) return '';
  el.setAttribute('aria-invalid', 'true');
  const note = document.createElement('span');
  note.className = 'field-error';
  note.setAttribute('role', 'alert');
  note.textContent = text;
  el.closest('label').insertAdjacentElement('afterend', note);
  el.focus();
  return el.dataset.label;
}

function prmClearFieldErrors() {
  for (const note of byId('prm-fields').querySelectorAll('.field-error')) note.remove();
  for (const el of byId('prm-fields').querySelectorAll('[aria-invalid]')) el.removeAttribute('aria-invalid');
}

// A change of the card machine, reported beside its form; the answer, or null when refused.
function prmPost(path, fields, msgId, button) {
  return saveForm(msgId, button, () => postForm(path, fields));
}

async function prmApply(ev) {
  ev.preventDefault();
  prmClearFieldErrors();
  const changed = prmChangedFields();
  if (!Object.keys(changed).length) { setFeedback('prm-msg', PRM_TEXT.nothingChanged, false); return; }
  setFeedback('prm-msg', PRM_TEXT.writing, true);
  let answer = null;
  try {
    answer = await busyWhile('prm-write', () => postForm('/api/params/apply',
      Object.assign({ device: byId('prm-device').value, kind: byId('prm-kind').value }, changed)));
  } catch (e) {
    setFeedback('prm-msg', e.message, false);
    // A refused value names its field.
    const refused = e.answer;
    const label = refused && refused.field ? prmFieldError(refused.field, refused.msg) : '';
    if (label) setFeedback('prm-msg', `${label}：${refused.msg}`, false);
    return;
  }
  if (!answer) return;
  setFeedback('prm-msg', answer.msg, true);
  // The form opens again with what the card machine now holds.
  prmLoad();
}

async function prmTemplate() {
  const targets = [...byId('prm-targets').querySelectorAll('input[data-target]:checked')].map((i) => i.dataset.target);
  if (!targets.length) { setFeedback('prm-template-msg', PRM_TEXT.noTargets, false); return; }
  const answer = await saveForm('prm-template-msg', 'prm-template', () => postForm('/api/params/template/apply',
    { source: byId('prm-source').value, targets: targets.join(',') }));
  if (!answer) return;
  const lines = answer.results.map((r) => `${r.name}：${r.result}`);
  setFeedback('prm-template-msg', `${answer.source} → ${answer.applied}／${answer.total}；${lines.join('；')}`,
    answer.applied === answer.total);
}

async function prmSnapshots() {
  const answer = await getJson('/api/params/snapshots').catch(() => null);
  const list = answer ? answer.snapshots || [] : [];
  byId('prm-snap-body').innerHTML = list.map((s) => `<tr data-id="${esc(s.id)}"><td>${esc(s.taken_at)}</td>` +
    `<td>${esc(s.device_name)}（${esc(s.model)}）</td><td>${esc(s.name)}</td>` +
    `<td><button type="button" class="danger" data-snap-delete="${esc(s.id)}" data-name="${esc(s.name)}">${PRM_TEXT.remove}</button></td></tr>`)
    .join('');
}

async function prmUsers() {
  setFeedback('prm-users-msg', PRM_TEXT.loading, true);
  let answer;
  try { answer = await busyWhile('prm-users-load', () => getJson('/api/params/users', { device: byId('prm-device').value })); } catch (e) {
    setFeedback('prm-users-msg', e.message, false);
    return;
  }
  if (!answer) return;
  byId('prm-users-msg').textContent = '';
  byId('prm-users-body').innerHTML = answer.users.map((u) => `<tr><td>${esc(u.user_no)}</td><td>${esc(u.name)}</td>` +
    `<td>${esc(u.prog_card)}</td><td>${esc(u.ok ? u.card : PRM_TEXT.offline)}</td><td>${esc(u.has_pin ? PRM_TEXT.pinSet : '')}</td>` +
    `<td>${esc(u.mode || '')}</td><td>${esc(u.alias || '')}</td></tr>`).join('');
  foldTable(byId('prm-users-table'));
}

async function prmImport() {
  const fields = ['prm-imp-card', 'prm-imp-pin', 'prm-imp-alias'].filter((id) => byId(id).checked).map((id) => byId(id).value);
  setFeedback('prm-users-msg', PRM_TEXT.importing, true);
  await prmPost('/api/params/users/import', { device: byId('prm-device').value, fields: fields.join(','),
    overwrite: byId('prm-imp-overwrite').checked ? '1' : '0' }, 'prm-users-msg', 'prm-import');
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-devices-params')) return;
  prmShowKinds();
  prmShowFields();
  // Another machine or group opens its own form; the last write's message belongs to the old one.
  byId('prm-kind').addEventListener('change', () => { byId('prm-msg').textContent = ''; prmShowFields(); });
  byId('prm-device').addEventListener('change', () => { byId('prm-msg').textContent = ''; prmShowKinds(); prmShowFields(); });
  byId('prm-form').addEventListener('submit', prmApply);
  byId('prm-reload').addEventListener('click', prmLoad);
  byId('prm-clock').addEventListener('click', () => prmPost('/api/clock/sync', { device: byId('prm-device').value }, 'prm-msg', 'prm-clock'));
  byId('prm-template').addEventListener('click', prmTemplate);
  byId('prm-snap-save').addEventListener('click', async () => {
    const answer = await prmPost('/api/params/snapshot/save', { device: byId('prm-device').value, name: byId('prm-snap-name').value },
      'prm-snap-msg', 'prm-snap-save');
    if (answer) prmSnapshots();
  });
  byId('prm-snap-body').addEventListener('click', async (ev) => {
    const button = ev.target.closest('button[data-snap-delete]');
    if (!button || !window.confirm(PRM_TEXT.deleteQuestion(button.dataset.name))) return;
    await prmPost('/api/params/snapshot/delete', { id: button.dataset.snapDelete }, 'prm-snap-msg');
    prmSnapshots();
  });
  byId('prm-users-load').addEventListener('click', prmUsers);
  byId('prm-import').addEventListener('click', prmImport);
  document.addEventListener('viewopened', (ev) => {
    if (!ev.detail || ev.detail.view !== PRM_VIEW) return;
    prmLoad();
    prmSnapshots();
  });
});
