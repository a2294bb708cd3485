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
  flagNames: {
    antipassback: '一進一出（反潛回）', entry: '設為進入門（否＝外出門）', force_open_alarm: '強迫開門警報',
    egress_button: '啟用開門按鈕', skip_pin: '卡+密碼時略過密碼', auto_lock: '關門自動上鎖', attendance: '納入考勤',
    inhibit_keypad: '停用鍵盤', fp_only: '僅指紋通行', egress_beep: '開門按鈕提示音',
  },
};
// Each group's fields: [name, label, kind] with kind 'text', 'flag' or a list of [value, label].
const PRM_GROUPS = {
  relay: { label: '開門時間', fields: [['main', '主門秒數'], ['wg', 'WG 門秒數'], ['alarm', '警報秒數'], ['lift', '電梯秒數']] },
  closedelay: { label: '關門延遲（H 系列）', fields: [['close_delay', '關門延遲秒數']] },
  access: { label: '存取模式', fields: [['free_main', '主門任意卡自由通行', 'flag'], ['free_wg', 'WG 門任意卡自由通行', 'flag'],
    ['black_uid', '啟用黑名單', 'flag'], ['capacity', '容量', [['0', '16384／64 樓'], ['1', '32768／32 樓'], ['2', '65536／16 樓']]],
    ['pin_mode', 'PIN', [['8', '僅 4 碼 PIN'], ['4', '位址＋4 碼 PIN']]]] },
  editpw: { label: '卡機設定密碼', fields: [['pw', '卡機設定密碼']] },
  master: { label: '主卡', fields: [['m0', '主卡 1'], ['m1', '主卡 2'], ['m2', '主卡 3']] },
  options: { label: '門選項', fields: [['main_close_delay', '主門關門延遲'], ['wg_close_delay', 'WG 門關門延遲'],
    ['arm_delay', '警戒延遲'], ['alarm_delay', '警報延遲'], ['duress_code', '脅迫密碼'], ['max_error_lock', '連續錯誤上鎖次數']]
    .concat(['main_', 'wg_'].flatMap((p) => Object.keys(PRM_TEXT.flagNames).map((f) =>
      [p + f, (p === 'main_' ? '主門：' : 'WG 門：') + PRM_TEXT.flagNames[f], 'flag']))) },
};

const PRM = { loads: 0, controllers: [], names: {} };

// A card machine by its name, with where it is reached as the second, smaller line.
function prmWhere(c) {
  const key = String(c.device || '');
  const at = key.lastIndexOf('@');
  return at < 0 ? key : `${key.slice(0, at)} #${key.slice(at + 1)}`;
}
function prmName(c) { return PRM.names[c.device] || PRM_TEXT.unnamed; }
function prmLabelHtml(c) { return `${esc(prmName(c))}<br><small class="muted">${esc(prmWhere(c))}</small>`; }
function prmOptionText(c) { return `${prmName(c)}（${prmWhere(c)}）`; }

// Names come from the card-machine overview, or the access list for an account without it.
async function prmLoadNames() {
  for (const path of ['/api/devices/overview', '/api/devices']) {
    const a = await (await apiFetch(path)).json().catch(() => null);
    if (a && a.ok === true && Array.isArray(a.devices)) {
      PRM.names = Object.fromEntries(a.devices.map((d) => [d.key, d.name]));
      return;
    }
  }
}

function prmEl(id) { return document.getElementById(id); }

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
async function prmLoad() {
  const load = ++PRM.loads;
  prmEl('prm-status').innerHTML = stateMessage('loading', PRM_TEXT.loading);
  try {
    const [answer] = await Promise.all([(await apiFetch('/api/params')).json().catch(() => null), prmLoadNames()]);
    if (load !== PRM.loads) return;
    if (!answer || answer.ok !== true) throw new Error((answer && answer.msg) || PRM_TEXT.loadFailed);
    PRM.controllers = (answer.controllers || []).filter(Boolean);
    prmEl('prm-status').innerHTML = '';
    prmEl('prm-body').innerHTML = PRM.controllers.map(prmRow).join('');
    const chosen = prmEl('prm-device').value;
    prmEl('prm-device').innerHTML = prmOptions(PRM.controllers, chosen);
    prmEl('prm-source').innerHTML = prmOptions(PRM.controllers, prmEl('prm-source').value);
    prmEl('prm-targets').innerHTML = PRM.controllers.map((c) =>
      `<label><input type="checkbox" data-target="${esc(c.device)}"> ${esc(prmOptionText(c))}</label>`).join(' ');
    document.dispatchEvent(new CustomEvent('paramdevices'));
  } catch (e) {
    if (load === PRM.loads) prmEl('prm-status').innerHTML = stateMessage('error', PRM_TEXT.loadFailed, e.message);
  }
}

function prmFieldHtml([name, label, kind]) {
  if (kind === 'flag') return `<label><input type="checkbox" data-field="${esc(name)}"> ${esc(label)}</label>`;
  if (Array.isArray(kind)) {
    return `<label>${esc(label)} <select data-field="${esc(name)}">` +
      kind.map(([v, l]) => `<option value="${esc(v)}">${esc(l)}</option>`).join('') + '</select></label>';
  }
  return `<label>${esc(label)} <input data-field="${esc(name)}" size="8"></label>`;
}

function prmShowFields() {
  prmEl('prm-fields').innerHTML = PRM_GROUPS[prmEl('prm-kind').value].fields.map(prmFieldHtml).join(' ');
}

function prmFormFields() {
  const fields = { device: prmEl('prm-device').value, kind: prmEl('prm-kind').value };
  for (const el of prmEl('prm-fields').querySelectorAll('[data-field]')) {
    if (el.type === 'checkbox') { if (el.checked) fields[el.dataset.field] = '1'; } else fields[el.dataset.field] = el.value;
  }
  return fields;
}

async function prmPost(path, fields, msgId) {
  const answer = await post(path, fields).catch((e) => ({ ok: false, msg: e.message }));
  if (msgId) setFeedback(msgId, answer.msg, answer.ok);
  return answer;
}

async function prmApply(ev) {
  ev.preventDefault();
  setFeedback('prm-msg', PRM_TEXT.writing, true);
  const answer = await prmPost('/api/params/apply', prmFormFields(), 'prm-msg');
  if (answer.ok) prmLoad();
}

async function prmTemplate() {
  const targets = [...prmEl('prm-targets').querySelectorAll('input[data-target]:checked')].map((i) => i.dataset.target);
  if (!targets.length) { setFeedback('prm-template-msg', PRM_TEXT.noTargets, false); return; }
  const answer = await post('/api/params/template/apply', { source: prmEl('prm-source').value, targets: targets.join(',') })
    .catch((e) => ({ ok: false, msg: e.message }));
  if (!answer.ok) { setFeedback('prm-template-msg', answer.msg, false); return; }
  const lines = answer.results.map((r) => `${r.name}：${r.result}`);
  setFeedback('prm-template-msg', `${answer.source} → ${answer.applied}／${answer.total}；${lines.join('；')}`,
    answer.applied === answer.total);
}

async function prmSnapshots() {
  const answer = await (await apiFetch('/api/params/snapshots')).json().catch(() => null);
  const list = answer && answer.ok ? answer.snapshots : [];
  prmEl('prm-snap-body').innerHTML = list.map((s) => `<tr data-id="${esc(s.id)}"><td>${esc(s.taken_at)}</td>` +
    `<td>${esc(s.device_name)}（${esc(s.model)}）</td><td>${esc(s.name)}</td>` +
    `<td><button type="button" data-snap-delete="${esc(s.id)}" data-name="${esc(s.name)}">${PRM_TEXT.remove}</button></td></tr>`)
    .join('');
}

async function prmUsers() {
  setFeedback('prm-users-msg', PRM_TEXT.loading, true);
  const answer = await (await apiFetch('/api/params/users?' + new URLSearchParams({ device: prmEl('prm-device').value })))
    .json().catch((e) => ({ ok: false, msg: e.message }));
  if (!answer.ok) { setFeedback('prm-users-msg', answer.msg, false); return; }
  prmEl('prm-users-msg').textContent = '';
  prmEl('prm-users-body').innerHTML = answer.users.map((u) => `<tr><td>${esc(u.user_no)}</td><td>${esc(u.name)}</td>` +
    `<td>${esc(u.prog_card)}</td><td>${esc(u.ok ? u.card : PRM_TEXT.offline)}</td><td>${esc(u.has_pin ? PRM_TEXT.pinSet : '')}</td>` +
    `<td>${esc(u.mode || '')}</td><td>${esc(u.alias || '')}</td></tr>`).join('');
}

async function prmImport() {
  const fields = ['prm-imp-card', 'prm-imp-pin', 'prm-imp-alias'].filter((id) => prmEl(id).checked).map((id) => prmEl(id).value);
  setFeedback('prm-users-msg', PRM_TEXT.importing, true);
  await prmPost('/api/params/users/import', { device: prmEl('prm-device').value, fields: fields.join(','),
    overwrite: prmEl('prm-imp-overwrite').checked ? '1' : '0' }, 'prm-users-msg');
}

window.addEventListener('DOMContentLoaded', () => {
  if (!prmEl('view-devices-params')) return;
  prmEl('prm-kind').innerHTML = Object.entries(PRM_GROUPS).map(([k, g]) => `<option value="${k}">${esc(g.label)}</option>`).join('');
  prmShowFields();
  prmEl('prm-kind').addEventListener('change', prmShowFields);
  prmEl('prm-form').addEventListener('submit', prmApply);
  prmEl('prm-reload').addEventListener('click', prmLoad);
  prmEl('prm-clock').addEventListener('click', () => prmPost('/api/clock/sync', { device: prmEl('prm-device').value }, 'prm-msg'));
  prmEl('prm-template').addEventListener('click', prmTemplate);
  prmEl('prm-snap-save').addEventListener('click', async () => {
    const answer = await prmPost('/api/params/snapshot/save', { device: prmEl('prm-device').value, name: prmEl('prm-snap-name').value },
      'prm-snap-msg');
    if (answer.ok) prmSnapshots();
  });
  prmEl('prm-snap-body').addEventListener('click', async (ev) => {
    const button = ev.target.closest('button[data-snap-delete]');
    if (!button || !window.confirm(PRM_TEXT.deleteQuestion(button.dataset.name))) return;
    await prmPost('/api/params/snapshot/delete', { id: button.dataset.snapDelete }, 'prm-snap-msg');
    prmSnapshots();
  });
  prmEl('prm-users-load').addEventListener('click', prmUsers);
  prmEl('prm-import').addEventListener('click', prmImport);
  document.addEventListener('viewopened', (ev) => {
    if (!ev.detail || ev.detail.view !== PRM_VIEW) return;
    prmLoad();
    prmSnapshots();
  });
});
