'use strict';
// The card-machine list (view devices/list) and one card machine's page (devices/device): link
// state, event collection health, pending applies and a held event queue with its explanation
// and the action that resumes collection.

const DEVICES_VIEW = 'devices/list';
const DEVICE_PAGE_VIEW = 'devices/device';
const DEVICES_TEXT = {
  loadFailed: '無法讀取卡機清單',
  empty: '尚未設定卡機',
  online: '連線中',
  offline: '離線',
  unknown: '尚未連線',
  retired: '已停用',
  transportOk: '正常',
  transportFail: (n) => `連續 ${n} 次沒有回應`,
  lastResponse: '最後回應：',
  noDrift: '—',
  pending: (p, f) => `${p} 待套用${f ? `，${f} 失敗` : ''}`,
  held: '已暫停收取',
  resolve: '恢復收取',
  resolveQuestion: '請先確認沒有其他程式正在讀取這台卡機。確定恢復收取？',
  needsAccess: '需要門禁權限',
  running: '收取中',
  facts: { key: '卡機代碼', address: '位址', node: '站號', model: '型號', area: '區域', direction: '方向', held_at: '暫停時間' },
};
// The explanations of the queue-hold reasons; other words are shown as they are.
const HOLD_REASON_TEXTS = {
  advance_not_proven: '送出移除後，佇列沒有剛好前進一筆（可能指標回繞或有其他程式在讀）',
  response_not_verified_ack: '卡機回覆不是預期的確認',
  send_result_unknown: '移除指令送出後沒有收到回覆',
  postflight_read_failed: '移除後讀取佇列失敗；系統每幾秒會自動重新核對（只讀取、不重送），通過就恢復收取',
  preflight_read_failed: '移除前重新讀取失敗',
  head_changed: '移除前最舊事件已改變',
  unknown_event_not_eligible: '舊版留下的未命名事件正在自動核對；成功後會略過並繼續收取',
  receipt_not_verified: '異常事件正在自動核對；略過前會先確認卡機佇列已前進',
  receipt_source_mismatch: '事件來源站號與設定不符；正在核對並略過，不會納入通行紀錄',
  persisted_attendance_missing: '通行事件對應的打卡紀錄缺漏',
  session_blocked: '先前的收取工作未完成，需要讀回確認',
  model_mismatch_e: '設定為 E 系列，但卡機回應不是 E 系列格式；請到「門與卡機」確認型號（AR-721H／727H 請選 H 系列）',
  queue_status_unrecognized: '卡機佇列狀態格式無法辨識',
};
const DIRECTION_NAMES = { in: '進', out: '出', single: '單向' };

const DEV = { list: [], status: {}, transport: {}, holds: {}, loads: 0, focus: '' };

function dEl(id) { return document.getElementById(id); }

function holdReasonText(word) { return HOLD_REASON_TEXTS[word] || String(word || ''); }

async function jsonOf(path) {
  const answer = await (await apiFetch(path)).json().catch(() => null);
  if (!answer || answer.ok !== true) throw new Error((answer && answer.msg) || DEVICES_TEXT.loadFailed);
  return answer;
}

function byDevice(list, key) {
  const out = {};
  for (const x of list || []) out[x[key]] = x;
  return out;
}

function linkCell(d) {
  if (d.retired_at) return `<span class="muted">${esc(DEVICES_TEXT.retired)}</span>`;
  const s = DEV.status[d.key];
  const link = s && (s.link === 'online' || s.link === 'offline') ? s.link : 'unknown';
  const tone = link === 'online' ? 'tone-good' : link === 'offline' ? 'tone-bad' : 'muted';
  return `<span class="link-state ${tone}" data-link="${link}">${esc(DEVICES_TEXT[link])}</span>`;
}

function transportCell(d) {
  const t = DEV.transport[d.key];
  if (!t) return '';
  const bad = Number(t.failures || 0) > 0;
  const tip = t.last_response_at ? DEVICES_TEXT.lastResponse + localTimestamp(t.last_response_at) : '';
  return `<span class="${bad ? 'tone-bad' : 'tone-good'}" title="${esc(tip)}">` +
    `${esc(bad ? DEVICES_TEXT.transportFail(t.failures) : DEVICES_TEXT.transportOk)}</span>`;
}

function driftCell(d) {
  const s = DEV.status[d.key] || {};
  const drift = s.clock_drift_s !== undefined ? s.clock_drift_s : d.clock_drift_s;
  return drift === undefined || drift === null ? DEVICES_TEXT.noDrift : esc(`${drift} 秒`);
}

function queueCell(d) {
  const hold = DEV.holds[d.key];
  if (!hold) return d.retired_at ? '' : `<span class="tone-good">${esc(DEVICES_TEXT.running)}</span>`;
  const reason = hasPermission('access') ? '' : DEVICES_TEXT.needsAccess;
  const button = reason ? lockedBtnHtml(DEVICES_TEXT.resolve, reason)
    : `<button type="button" data-resolve="${esc(d.key)}">${esc(DEVICES_TEXT.resolve)}</button>`;
  return `<div class="hold tone-bad"><b>${esc(DEVICES_TEXT.held)}</b>：<span class="hold-text">${esc(holdReasonText(hold.reason))}</span></div>${button}`;
}

function pendingCell(d) {
  const s = DEV.status[d.key];
  if (!s || (!s.pending && !s.failed)) return '';
  return esc(DEVICES_TEXT.pending(s.pending || 0, s.failed || 0));
}

function renderDevices() {
  const list = DEV.list;
  dEl('devices-body').innerHTML = list.length ? list.map((d) => `<tr data-device="${esc(d.key)}"` +
    `${DEV.focus === d.key ? ' class="focused"' : ''}>` +
    `<td><button type="button" class="link" data-open="${esc(d.key)}">${esc(deviceDisplayLabel(d, list))}</button></td>` +
    `<td>${esc(d.door_name)}</td><td>${esc(d.address)}</td><td>${esc(d.model)}</td><td>${linkCell(d)}</td>` +
    `<td>${transportCell(d)}</td><td>${driftCell(d)}</td><td>${pendingCell(d)}</td><td>${queueCell(d)}</td></tr>`).join('')
    : `<tr><td colspan="9">${esc(DEVICES_TEXT.empty)}</td></tr>`;
  if (DEV.focus) renderDeviceDetail(DEV.focus);
}

function renderDeviceDetail(key) {
  const d = DEV.list.find((x) => x.key === key);
  const panel = dEl('device-detail');
  if (!d) { panel.hidden = true; return; }
  const hold = DEV.holds[key];
  const facts = Object.assign({}, d, { direction: DIRECTION_NAMES[d.direction] || d.direction,
    held_at: hold ? localTimestamp(hold.held_at) : '' });
  dEl('device-detail-title').textContent = deviceDisplayLabel(d, DEV.list);
  dEl('device-detail-body').innerHTML = Object.entries(DEVICES_TEXT.facts)
    .filter(([k]) => facts[k] !== undefined && facts[k] !== null && facts[k] !== '')
    .map(([k, label]) => `<dt>${esc(label)}</dt><dd>${esc(facts[k])}</dd>`).join('') +
    `<dt>連線</dt><dd>${linkCell(d)}</dd><dt>收取</dt><dd>${transportCell(d) || '—'}</dd>` +
    `<dt>時間差</dt><dd>${driftCell(d)}</dd><dt>佇列</dt><dd>${queueCell(d)}</dd>`;
  panel.hidden = false;
}

async function refreshDeviceList() {
  const mine = ++DEV.loads;
  try {
    const [devices, status, ingestion] = await Promise.all([jsonOf('/api/devices'), jsonOf('/api/apply/status'),
      jsonOf('/api/ingestion')]);
    if (mine !== DEV.loads) return;
    DEV.list = devices.devices || [];
    DEV.status = byDevice(status.devices, 'key');
    DEV.transport = byDevice(ingestion.transport, 'device');
    DEV.holds = byDevice(ingestion.queue_model && ingestion.queue_model.holds, 'device');
    CATALOG.devices = DEV.list;
    dEl('devices-status').innerHTML = '';
    renderDevices();
  } catch (e) {
    if (mine === DEV.loads) dEl('devices-status').innerHTML = stateMessage('error', DEVICES_TEXT.loadFailed, e.message);
  }
}

function focusDevice(key) {
  DEV.focus = String(key || '');
  if (DEV.list.length) renderDevices();
}

async function resolveHold(key) {
  if (!window.confirm(DEVICES_TEXT.resolveQuestion)) return;
  const answer = await post('/api/queue/resolve', { device: key });
  toast(answer.msg, answer.ok === true);
  await refreshDeviceList();
}

OPENERS[DEVICES_VIEW] = (params) => { DEV.focus = params.get('device') || ''; return refreshDeviceList(); };
OPENERS[DEVICE_PAGE_VIEW] = (params) => { DEV.focus = params.get('device') || ''; return refreshDeviceList(); };

window.addEventListener('DOMContentLoaded', () => {
  if (!dEl('view-devices-list')) return;
  dEl('devices-refresh').addEventListener('click', () => refreshDeviceList());
  dEl('devices-body').addEventListener('click', (ev) => {
    const open = ev.target.closest('button[data-open]');
    if (open) go(DEVICE_PAGE_VIEW, { device: open.dataset.open });
    const resolve = ev.target.closest('button[data-resolve]');
    if (resolve) resolveHold(resolve.dataset.resolve).catch((e) => toast(e.message, false));
  });
  dEl('device-detail-body').addEventListener('click', (ev) => {
    const resolve = ev.target.closest('button[data-resolve]');
    if (resolve) resolveHold(resolve.dataset.resolve).catch((e) => toast(e.message, false));
  });
  dEl('device-detail-close').addEventListener('click', () => { DEV.focus = ''; dEl('device-detail').hidden = true; go(DEVICES_VIEW); });
});
