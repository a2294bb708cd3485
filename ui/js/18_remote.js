'use strict';
// Remote door operation (view devices/door): the door and relay status of one card machine,
// opening its door once, holding it open, closing, arming and disarming it, and the doors held
// open now. An operation the card machine did not prove is shown as such and never repeated.

const DOOR_VIEW = 'devices/door';
const DOOR_TEXT = {
  loadFailed: '無法讀取卡機',
  unconfirmed: '（結果未經讀回確認，請到現場確認，不要連續重試）',
  confirmed: '已確認',
  notConfirmed: '未確認',
  reading: '讀取卡機狀態中…',
};

const DOOR_STATE_TEXT = {
  caption: '讀回的門與繼電器狀態',
  item: '項目', main: '主門', wg: 'WG 門',
  lock: '門鎖', locked: '上鎖', unlocked: '開門中',
  egress: '開門按鈕', pressed: '按下', released: '未按',
  sensor: '門磁', sensorOn: '作動', sensorOff: '未作動',
  armed: '警戒', armedOn: '警戒中', armedOff: '未警戒',
  alarm: '警報繼電器', alarmOn: '動作中', alarmOff: '未動作',
  firmware: (n) => `韌體版本 ${n}`,
  latched: '門', latchedOn: '常開中', latchedOff: '未常開',
};

const DOOR = { devices: [] };

// The status the card machine answered, in words: the E series per door, the H series its one door.
function doorStateHtml(st) {
  const t = DOOR_STATE_TEXT;
  const word = (on, yes, no) => esc(on ? yes : no);
  let rows;
  let head = `<tr><th>${esc(t.item)}</th><th>${esc(t.main)}</th><th>${esc(t.wg)}</th></tr>`;
  let note = '';
  if (st.h) {
    head = `<tr><th>${esc(t.item)}</th><th>${esc(t.main)}</th></tr>`;
    rows = [[t.latched, word(st.latched, t.latchedOn, t.latchedOff)], [t.armed, word(st.armed, t.armedOn, t.armedOff)]];
  } else {
    rows = [
      [t.lock, word(st.main_relay, t.locked, t.unlocked), word(st.wg_relay, t.locked, t.unlocked)],
      [t.egress, word(st.main_egress, t.pressed, t.released), word(st.wg_egress, t.pressed, t.released)],
      [t.sensor, word(st.main_sensor, t.sensorOn, t.sensorOff), word(st.wg_sensor, t.sensorOn, t.sensorOff)],
      [t.armed, word(st.main_armed, t.armedOn, t.armedOff), word(st.wg_armed, t.armedOn, t.armedOff)],
    ];
    note = `${esc(t.alarm)}：${word(st.alarm_relay, t.alarmOn, t.alarmOff)}` +
      (st.fw !== undefined && st.fw !== null ? `；${esc(t.firmware(st.fw))}` : '');
  }
  return `<div class="table-wrap"><table class="roster-table door-state-table"><caption>${esc(t.caption)}</caption>` +
    `<thead>${head}</thead><tbody>${rows.map((r) => `<tr>${r.map((c, i) => (i ? `<td>${c}</td>` : `<th>${esc(c)}</th>`))
      .join('')}</tr>`).join('')}</tbody></table></div>${note ? `<p class="muted">${note}</p>` : ''}`;
}

function showDoorState(st) {
  byId('door-state').innerHTML = st && typeof st === 'object' ? doorStateHtml(st) : '';
}
async function doorHeld() {
  const answer = await getJson('/api/door/held').catch(() => null);
  const doors = answer ? answer.doors || [] : [];
  byId('door-held-body').innerHTML = doors.map((d) => `<tr data-key="${esc(d.device)}"><td>${esc(d.name)}</td>` +
    `<td>${esc(d.door_name)}</td><td>${esc(d.node)}</td><td>${esc(d.at || '')}</td><td>${esc(d.actor || '')}</td>` +
    `<td>${esc(d.confirmed ? DOOR_TEXT.confirmed : DOOR_TEXT.notConfirmed)}</td></tr>`).join('');
  callHook('loadHoldBanner');
}

async function doorDevices() {
  let answer;
  try { answer = await getJson('/api/devices/overview'); } catch (e) {
    setFeedback('door-msg', failureText(e, DOOR_TEXT.loadFailed), false);
    return;
  }
  DOOR.devices = (answer.devices || []).filter((d) => !d.retired_at);
  const chosen = byId('door-device').value;
  byId('door-device').innerHTML = DOOR.devices.map((d) =>
    `<option value="${esc(d.key)}"${d.key === chosen ? ' selected' : ''}>${esc(`${d.name}（${d.address} #${d.node}）`)}</option>`)
    .join('');
}

async function doorStatus() {
  byId('door-state').innerHTML = stateMessage('loading', DOOR_TEXT.reading);
  let answer;
  try { answer = await busyWhile('door-status-read', () => getJson('/api/door/status', { device: byId('door-device').value })); } catch (e) {
    byId('door-state').innerHTML = '';
    setFeedback('door-msg', e.message, false);
    return;
  }
  if (!answer) return;
  showDoorState(answer.status);
  doorHeld();
}

async function doorAction(action, button) {
  let answer;
  try {
    answer = await busyWhile(button, () => postForm('/api/door/open', { device: byId('door-device').value, action, port: byId('door-port').value }));
    if (!answer) return;
    setFeedback('door-msg', answer.msg + (answer.confirmed === false ? DOOR_TEXT.unconfirmed : ''), answer.confirmed !== false);
  } catch (e) {
    answer = e.answer || {};
    setFeedback('door-msg', e.message, false);
  }
  if (answer.status) showDoorState(answer.status);
  doorHeld();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-devices-door')) return;
  byId('door-status-read').addEventListener('click', doorStatus);
  for (const button of document.querySelectorAll('#view-devices-door button[data-door-action]')) {
    button.addEventListener('click', () => doorAction(button.dataset.doorAction, button));
  }
  document.addEventListener('viewopened', (ev) => {
    if (!ev.detail || ev.detail.view !== DOOR_VIEW) return;
    doorDevices();
    doorHeld();
  });
});
