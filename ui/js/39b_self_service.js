'use strict';
// The employee self-service and approval settings page (view people/self-service): which own
// pages employees may use, and the approval levels and overdue days. A field the account may not
// change stays visible, locked, with the reason the server would give.

const SS_VIEW = 'people/self-service';
const SS_TEXT = {
  readFailed: '無法讀取員工自助設定',
  needsPeople: '人員照片的開關需要人員權限',
  needsAttendance: '員工自助與審核需要考勤權限',
  saving: '正在儲存…',
  failed: '儲存失敗',
};
// [switch, label, permission, whether "system" may change it too]
const SS_SWITCHES = [
  ['log', '我的進出紀錄', 'attendance', true], ['leave', '請假', 'attendance', true],
  ['view', '查看打卡紀錄', 'attendance', true], ['correction', '補登', 'attendance', true],
  ['overtime', '加班', 'attendance', true], ['photos', '人員照片', 'people', false],
  ['photo_upload', '員工自行上傳照片', 'people', true], ['card_qr', '我的 QR Code', 'people', true],
];

const SS = { loads: 0 };
function ssMay(permission, systemMay) {
  return hasPermission(permission) || (systemMay && hasPermission('system'));
}

function ssReason(permission) { return permission === 'people' ? SS_TEXT.needsPeople : SS_TEXT.needsAttendance; }

function ssShow(s, failure) {
  if (!s) {
    setFeedback('ss-msg', failure || SS_TEXT.readFailed, false);
    return;
  }
  byId('ss-switches').innerHTML = '<legend>員工可以自己使用</legend>' + SS_SWITCHES.map(([name, label]) =>
    `<label class="check"><input type="checkbox" id="ss-${esc(name)}" data-switch="${esc(name)}"` +
    `${s[name] ? ' checked' : ''}> ${esc(label)}</label>`).join('');
  for (const [name, , permission, systemMay] of SS_SWITCHES)
    lockCtl(`ss-${name}`, ssMay(permission, systemMay) ? '' : ssReason(permission));
  byId('ss-levels').value = String(s.approval_levels || 1);
  byId('ss-overdue').value = String(s.approval_overdue_days || '');
  const approval = hasPermission('attendance') ? '' : SS_TEXT.needsAttendance;
  lockCtl('ss-levels', approval);
  lockCtl('ss-overdue', approval);
}

async function ssLoad() {
  const load = ++SS.loads;
  let s = null;
  let failure = '';
  try {
    s = await getJson('/api/self-service');
  } catch (e) {
    failure = e instanceof ApiError && e.answer && e.answer.msg ? e.message : SS_TEXT.readFailed;
  }
  if (load !== SS.loads) return;
  ssShow(s, failure);
  byId('view-people-self-service').dataset.loaded = String(load);
}

// Only the fields the account may change are sent, so a save never trips the field check.
function ssFields() {
  const fields = {};
  for (const box of document.querySelectorAll('#ss-switches input[data-switch]'))
    if (!box.disabled) fields[box.dataset.switch] = box.checked ? '1' : '0';
  if (!byId('ss-levels').disabled) {
    fields.approval_levels = byId('ss-levels').value;
    fields.approval_overdue_days = byId('ss-overdue').value;
  }
  return fields;
}

async function ssSave() {
  const answer = await busyWhile('ss-save', () => saveForm('ss-msg', null, () => postForm('/api/self-service/save', ssFields()), '',
    SS_TEXT.failed), SS_TEXT.saving);
  if (answer) await ssLoad();
}

OPENERS[SS_VIEW] = () => ssLoad();

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('ss-form')) return;
  byId('ss-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    ssSave();
  });
});
