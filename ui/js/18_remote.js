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
};

const DOOR = { devices: [] };

function doorEl(id) { return document.getElementById(id); }

async function doorHeld() {
  const answer = await (await apiFetch('/api/door/held')).json().catch(() => null);
  const doors = answer && answer.ok ? answer.doors : [];
  doorEl('door-held-body').innerHTML = doors.map((d) => `<tr data-key="${esc(d.device)}"><td>${esc(d.name)}</td>` +
    `<td>${esc(d.door_name)}</td><td>${esc(d.node)}</td><td>${esc(d.at || '')}</td><td>${esc(d.actor || '')}</td>` +
    `<td>${esc(d.confirmed ? DOOR_TEXT.confirmed : DOOR_TEXT.notConfirmed)}</td></tr>`).join('');
  callHook('loadHoldBanner');
}

async function doorDevices() {
  const answer = await (await apiFetch('/api/devices/overview')).json().catch(() => null);
  if (!answer || answer.ok !== true) { setFeedback('door-msg', (answer && answer.msg) || DOOR_TEXT.loadFailed, false); return; }
  DOOR.devices = (answer.devices || []).filter((d) => !d.retired_at);
  const chosen = doorEl('door-device').value;
  doorEl('door-device').innerHTML = DOOR.devices.map((d) =>
    `<option value="${esc(d.key)}"${d.key === chosen ? ' selected' : ''}>${esc(d.node + ' · ' + d.name)}</option>`).join('');
}

async function doorStatus() {
  const answer = await (await apiFetch('/api/door/status?' + new URLSearchParams({ device: doorEl('door-device').value })))
    .json().catch((e) => ({ ok: false, msg: e.message }));
  if (!answer.ok) { setFeedback('door-msg', answer.msg, false); return; }
  doorEl('door-state').textContent = JSON.stringify(answer.status);
  doorHeld();
}

async function doorAction(action) {
  const answer = await post('/api/door/open', { device: doorEl('door-device').value, action, port: doorEl('door-port').value })
    .catch((e) => ({ ok: false, msg: e.message }));
  setFeedback('door-msg', answer.msg + (answer.ok && answer.confirmed === false ? DOOR_TEXT.unconfirmed : ''),
    answer.ok && answer.confirmed !== false);
  if (answer.status) doorEl('door-state').textContent = JSON.stringify(answer.status);
  doorHeld();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!doorEl('view-devices-door')) return;
  doorEl('door-status-read').addEventListener('click', doorStatus);
  for (const button of document.querySelectorAll('#view-devices-door button[data-door-action]')) {
    button.addEventListener('click', () => doorAction(button.dataset.doorAction));
  }
  document.addEventListener('viewopened', (ev) => {
    if (!ev.detail || ev.detail.view !== DOOR_VIEW) return;
    doorDevices();
    doorHeld();
  });
});
