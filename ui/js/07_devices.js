'use strict';
// The card-machine list (view devices/list) and one card machine's page (devices/device): link
// state, event collection health, pending applies and a held event queue with its explanation
// and the action that resumes collection.

const DEVICES_VIEW = 'devices/list';
const DEVICE_PAGE_VIEW = 'devices/device';
const DEVICES_TEXT = {
  loadFailed: '無法讀取卡機清單',
  empty: '尚未設定卡機',
  addHere: '到「卡機設定」新增卡機',
  unnamed: '未命名卡機',
  addByAdmin: () => `請有「${permissionName('devices')}」權限的管理者到「卡機設定」新增卡機`,
  online: '連線中',
  offline: '離線',
  unknown: '尚未連線',
  retired: '已停用',
  transportOk: '正常',
  transportFail: (n) => `連續 ${n} 次沒有回應`,
  lastResponse: '最後回應：',
  noDrift: '尚未讀取',
  pending: (p, f) => `${p} 待同步${f ? `，${f} 失敗` : ''}`,
  held: '已暫停收取',
  resolve: '恢復收取',
  resolveQuestion: '請先確認沒有其他程式正在讀取這台卡機。確定恢復收取？',
  needsAccess: '需要門禁權限',
  running: '收取中',
  facts: { address: '位址', node: '站號', model: '型號', area: '區域', direction: '方向', held_at: '暫停時間' },
  historyEmpty: '沒有暫停紀錄',
  historyHead: ['結束時間', '結果', '暫停原因'],
};
// How a held or unsent removal ended, by the word its journal entry starts with.
const HOLD_ENDINGS = [
  ['removal_proven:', '系統自動核對：卡機已移除這筆事件，已恢復收取'],
  ['not_removed_proven:', '系統自動核對：卡機沒有移除這筆事件，已重新收取'],
  ['manual_resolved:', '人工恢復收取'],
  ['preflight_read_failed_before_send', '移除指令尚未送出，系統已重新收取'],
  ['database_lock_before_send', '移除指令尚未送出，系統已重新收取'],
  ['restart_before_send', '移除指令尚未送出，服務重新啟動後已重新收取'],
  ['machine_restarted_before_send', '卡機自己重新啟動，移除指令尚未送出，系統已重新收取'],
];
const HOLD_BEFORE_SEND_CAUSES = {
  preflight_read_failed_before_send: 'preflight_read_failed',
  database_lock_before_send: '',
  restart_before_send: '',
  machine_restarted_before_send: 'machine_restarted',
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
  receipt_kept_for_person: '卡機最舊的一筆事件無法列入通行紀錄，已保存原始紀錄並暫停收取；請在這台卡機的頁面查看這筆事件，確認後擱置即可繼續收取後面的事件',
  head_reply_unreadable: '卡機回覆的最舊事件多次讀取都無法辨識，沒有移除任何事件；請檢查卡機後再按「恢復收取」',
  machine_restarted: '卡機自己重新啟動過，沒有送出任何移除指令；系統核對後會自動繼續收取',
  queue_changed_elsewhere: '卡機上的事件有變動，但不是本系統移除的，也不是卡機重新啟動造成的：可能有其他程式正在讀取這台卡機，沒有移除任何事件；請確認沒有其他程式讀取後再按「恢復收取」',
  nonconsecutive_occurrence: '卡機最舊事件的位置沒有接續上一筆移除：可能有其他程式正在讀取這台卡機，沒有移除任何事件；請確認沒有其他程式讀取後再按「恢復收取」',
};
// The holds whose machine waits behind a stored record for a person, who may set it aside.
const KEPT_HOLDS = ['receipt_kept_for_person', 'receipt_source_mismatch', 'receipt_not_verified'];
const KEPT_TEXT = {
  title: '等待處理的事件',
  why: {
    source_mismatch: '事件上的站號與這台卡機的設定不符（可能是改過站號前留下的事件）',
    event_time_invalid: '事件的日期或時間不存在',
    reply_unreadable: '卡機回覆的最舊事件無法辨識，檢查卡機並恢復收取後仍是同樣的回覆；擱置後會從卡機移除這筆事件',
  },
  facts: { why: '原因', source: '事件上的站號', time: '時間', event: '事件', user: '用戶位置', card: '卡號', door: '門' },
  sourceNode: (n, mine) => `${n}（這台卡機設定為 ${mine}）`,
  raw: '原始紀錄',
  setAside: '擱置這筆事件並繼續收取',
  question: '這筆事件不會列入通行紀錄，原始紀錄會保留，並從卡機移除。確定擱置？',
  needsAdmin: '需要管理者帳號',
};
// The same words as the direction choice of the card-machine form.
const DIRECTION_NAMES = { in: '進', out: '出', single: '單機' };

const DEV = { list: [], status: {}, transport: {}, holds: {}, history: [], clock: {}, kept: {}, loads: 0, focus: '' };
function holdReasonText(word) { return HOLD_REASON_TEXTS[word] || String(word || ''); }

function byDevice(list, key) {
  const out = {};
  for (const x of list || []) out[x[key]] = x;
  return out;
}

function linkCell(d) {
  if (d.retired_at) return `<span class="muted">${esc(DEVICES_TEXT.retired)}</span>`;
  const s = DEV.status[d.key];
  const link = s && (s.link === 'online' || s.link === 'offline') ? s.link : 'unknown';
  const state = link === 'online' ? 'ok' : link === 'offline' ? 'bad' : 'idle';
  return `<span class="link-state chip chip-${state}" data-link="${link}">${esc(DEVICES_TEXT[link])}</span>`;
}

function transportCell(d) {
  const t = DEV.transport[d.key];
  const tip = t && t.last_response_at ? DEVICES_TEXT.lastResponse + localTimestamp(t.last_response_at) : '';
  // A line that answers is no collection while the database holds every machine back.
  if (DEV.paused && !d.retired_at) {
    return `<span class="tone-bad" title="${esc(tip)}">${esc(DEVICES_TEXT.held)}</span>`;
  }
  if (!t) return '';
  const bad = Number(t.failures || 0) > 0;
  return `<span class="${bad ? 'tone-bad' : 'tone-good'}" title="${esc(tip)}">` +
    `${esc(bad ? DEVICES_TEXT.transportFail(t.failures) : DEVICES_TEXT.transportOk)}</span>`;
}

// The last clock reading of the machine, as the parameters page and a clock setting record it.
function driftCell(d) {
  const drift = (DEV.clock[d.key] || {}).drift;
  return drift === undefined || drift === null ? esc(DEVICES_TEXT.noDrift) : esc(`${drift} 秒`);
}

function queueCell(d) {
  const hold = DEV.holds[d.key];
  // Collection paused for the database holds back every machine; it goes on by itself.
  if (!hold && DEV.paused && !d.retired_at) {
    // The pause's words begin with the pause itself.
    return `<div class="hold tone-bad" data-paused="database"><span class="hold-text">${esc(DEV.paused.text)}</span></div>`;
  }
  if (!hold) return d.retired_at ? '' : `<span class="tone-good">${esc(DEVICES_TEXT.running)}</span>`;
  const reason = hasPermission('access') ? '' : DEVICES_TEXT.needsAccess;
  // Resuming behind a record kept for a person is refused in words while the machine still
  // reports it; once it no longer does, resuming is the way on.
  const button = reason ? lockedBtnHtml(DEVICES_TEXT.resolve, reason)
    : `<button type="button" data-resolve="${esc(d.key)}">${esc(DEVICES_TEXT.resolve)}</button>`;
  return `<div class="hold tone-bad"><b>${esc(DEVICES_TEXT.held)}</b>：<span class="hold-text">${esc(holdReasonText(hold.reason))}</span></div>${button}`;
}

// The ending in words and the hold's explanation; a word without an explanation shows as a dash.
function holdEnding(reason) {
  const text = String(reason || '');
  const ending = HOLD_ENDINGS.find(([word]) => text.startsWith(word));
  if (!ending) return null;
  const rest = ending[0].endsWith(':') ? text.slice(ending[0].length) : (HOLD_BEFORE_SEND_CAUSES[ending[0]] || '');
  return { result: ending[1], cause: HOLD_REASON_TEXTS[rest] || '—' };
}

function holdHistoryHtml(key) {
  const rows = DEV.history.filter((h) => h.device === key).map((h) => ({ at: h.finished_at, ending: holdEnding(h.reason) }))
    .filter((h) => h.ending);
  if (!rows.length) return `<p class="muted">${esc(DEVICES_TEXT.historyEmpty)}</p>`;
  return `<div class="table-wrap"><table class="grid"><thead><tr>${DEVICES_TEXT.historyHead.map((h) => `<th>${esc(h)}</th>`).join('')}` +
    `</tr></thead><tbody>${rows.map((h) => `<tr><td>${esc(localTimestamp(h.at))}</td><td>${esc(h.ending.result)}</td>` +
    `<td>${esc(h.ending.cause)}</td></tr>`).join('')}</tbody></table></div>`;
}

// The record a held machine waits behind, in words, with its frame one click away.
function keptRecordHtml(key) {
  const r = DEV.kept[key];
  const hold = DEV.holds[key];
  if (!r || !hold || !KEPT_HOLDS.includes(hold.reason)) return '';
  const f = KEPT_TEXT.facts;
  // An unreadable reply says nothing but itself: why it waits, and its raw form.
  const rows = r.detail === 'reply_unreadable' ? [[f.why, KEPT_TEXT.why[r.detail]]]
    : [[f.why, KEPT_TEXT.why[r.detail] || r.detail], [f.source, KEPT_TEXT.sourceNode(r.source_node, r.node)],
      [f.time, r.time], [f.event, r.event], [f.user, `#${r.user_no}`], [f.card, r.card_tag], [f.door, r.door]];
  const raw = String(r.raw || '').replace(/(..)(?!$)/g, '$1 ').toUpperCase();
  const locked = !hasPermission('access') ? DEVICES_TEXT.needsAccess : (AUTH && AUTH.role !== 'admin' ? KEPT_TEXT.needsAdmin : '');
  const button = locked ? lockedBtnHtml(KEPT_TEXT.setAside, locked)
    : `<button type="button" class="primary" data-set-aside="${esc(r.id)}">${esc(KEPT_TEXT.setAside)}</button>`;
  return `<div class="kept-record" data-receipt="${esc(r.id)}"><h4>${esc(KEPT_TEXT.title)}</h4><dl class="facts">` +
    rows.map(([k, v]) => `<dt>${esc(k)}</dt><dd>${esc(v)}</dd>`).join('') + '</dl>' +
    `<details><summary>${esc(KEPT_TEXT.raw)}</summary><code class="raw-frame">${esc(raw)}</code></details>${button}</div>`;
}

async function setAside(button, id) {
  if (!window.confirm(KEPT_TEXT.question)) return;
  await toastWork(button, () => postForm('/api/queue/isolate', { receipt_id: id }));
  await refreshDeviceList();
}

function pendingCell(d) {
  const s = DEV.status[d.key];
  if (!s || (!s.pending && !s.failed)) return '';
  return esc(DEVICES_TEXT.pending(s.pending || 0, s.failed || 0));
}

function renderDevices() {
  const list = DEV.list;
  byId('devices-body').innerHTML = list.length ? list.map((d) => `<tr data-device="${esc(d.key)}"` +
    `${DEV.focus === d.key ? ' class="focused"' : ''}>` +
    `<td><button type="button" class="link" data-open="${esc(d.key)}">${esc(deviceDisplayLabel(d, list))}</button></td>` +
    `<td>${esc(d.door_name)}</td><td>${esc(d.address)}</td><td>${esc(d.model)}</td><td>${linkCell(d)}</td>` +
    `<td>${transportCell(d)}</td><td>${driftCell(d)}</td><td>${pendingCell(d)}</td><td>${queueCell(d)}</td></tr>`).join('')
    : `<tr><td colspan="9">${esc(DEVICES_TEXT.empty)}：${hasPermission('devices')
      ? `<button type="button" class="link" id="devices-add">${esc(DEVICES_TEXT.addHere)}</button>`
      : esc(DEVICES_TEXT.addByAdmin())}</td></tr>`;
  foldTable(byId('devices-table'));
  if (DEV.focus) renderDeviceDetail(DEV.focus);
}

function renderDeviceDetail(key) {
  const d = DEV.list.find((x) => x.key === key);
  const panel = byId('device-detail');
  if (!d) { panel.hidden = true; return; }
  const hold = DEV.holds[key];
  const facts = Object.assign({}, d, { direction: DIRECTION_NAMES[d.direction] || d.direction,
    held_at: hold ? localTimestamp(hold.held_at) : '' });
  byId('device-detail-title').textContent = deviceDisplayLabel(d, DEV.list);
  byId('device-detail-body').innerHTML = Object.entries(DEVICES_TEXT.facts)
    .filter(([k]) => facts[k] !== undefined && facts[k] !== null && facts[k] !== '')
    .map(([k, label]) => `<dt>${esc(label)}</dt><dd>${esc(facts[k])}</dd>`).join('') +
    `<dt>連線</dt><dd>${linkCell(d)}</dd><dt>收取</dt><dd>${transportCell(d) || '—'}</dd>` +
    `<dt>時間差</dt><dd>${driftCell(d)}</dd><dt>佇列</dt><dd>${queueCell(d)}</dd>`;
  byId('device-kept-record').innerHTML = keptRecordHtml(key);
  byId('device-hold-history').innerHTML = holdHistoryHtml(key);
  panel.hidden = false;
}

// The card-machine list reads four routes; the timer's refresh shows no loading line.
const DEVICE_LIST = listLoader({
  prefix: 'devices',
  failed: DEVICES_TEXT.loadFailed,
  fetch: async () => {
    const [devices, status, ingestion, overview] = await Promise.all([getJson('/api/devices'), getJson('/api/apply/status'),
      getJson('/api/ingestion'), getJson('/api/devices/overview').catch(() => ({ devices: [] }))]);
    // The records held machines wait behind, when one waits and the account may see them.
    const waiting = ((ingestion.queue_model && ingestion.queue_model.holds) || []).some((h) => KEPT_HOLDS.includes(h.reason));
    const kept = waiting && hasPermission('access')
      ? await getJson('/api/ingestion/isolation-candidates').catch(() => ({ receipts: [] })) : { receipts: [] };
    return { devices, status, ingestion, overview, kept };
  },
  fill: ({ devices, status, ingestion, overview, kept }) => {
    DEV.list = devices.devices || [];
    DEV.status = byDevice(status.devices, 'key');
    DEV.transport = byDevice(ingestion.transport, 'device');
    DEV.holds = byDevice(ingestion.queue_model && ingestion.queue_model.holds, 'device');
    DEV.clock = byDevice(overview.devices, 'key');
    DEV.history = (ingestion.queue_model && ingestion.queue_model.history) || [];
    DEV.kept = byDevice(kept.receipts, 'device');
    DEV.paused = ingestion.paused || null;
    CATALOG.devices = DEV.list;
    renderDevices();
  },
});

function refreshDeviceList(quiet) { return DEVICE_LIST.load(1, { quiet }); }

function focusDevice(key) {
  DEV.focus = String(key || '');
  if (DEV.list.length) renderDevices();
}

async function resolveHold(key) {
  if (!window.confirm(DEVICES_TEXT.resolveQuestion)) return;
  await toastWork(null, () => postForm('/api/queue/resolve', { device: key }));
  await refreshDeviceList();
}

OPENERS[DEVICES_VIEW] = (params) => { DEV.focus = params.get('device') || ''; return refreshDeviceList(); };
OPENERS[DEVICE_PAGE_VIEW] = (params) => { DEV.focus = params.get('device') || ''; return refreshDeviceList(); };

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-devices-list')) return;
  byId('devices-refresh').addEventListener('click', () => refreshDeviceList());
  byId('devices-body').addEventListener('click', (ev) => {
    if (ev.target.closest('#devices-add')) { go('devices/admin'); return; }
    const open = ev.target.closest('button[data-open]');
    if (open) go(DEVICE_PAGE_VIEW, { device: open.dataset.open });
    const resolve = ev.target.closest('button[data-resolve]');
    if (resolve) resolveHold(resolve.dataset.resolve).catch((e) => toast(e.message, false));
  });
  byId('device-detail-body').addEventListener('click', (ev) => {
    const resolve = ev.target.closest('button[data-resolve]');
    if (resolve) resolveHold(resolve.dataset.resolve).catch((e) => toast(e.message, false));
  });
  byId('device-kept-record').addEventListener('click', (ev) => {
    const aside = ev.target.closest('button[data-set-aside]');
    if (aside) setAside(aside, aside.dataset.setAside);
  });
  byId('device-detail-close').addEventListener('click', () => { DEV.focus = ''; byId('device-detail').hidden = true; go(DEVICES_VIEW); });
});

// The card-machine settings (view devices/admin): the overview of every card machine with its link,
// people waiting, clock and communication loss; adding and editing one on the form, with a
// connection test and a model probe; ping, retire, restore and delete; the sync preview of one
// card machine; and the search of the local network.

const DEV_VIEW = 'devices/admin';
const DEV_DEFAULT_PORT = '1621';
const DEV_FRESH_MS = 5 * 60 * 1000;
const DEV_TEXT = {
  loadFailed: '無法讀取卡機總覽',
  loading: '讀取中…',
  empty: '尚未設定卡機',
  addedHint: '請到「門組」加入這台卡機，再同步通行權限。',
  retireQuestion: (name) => `停用「${name}」？停用後不再輪詢，設定與歷史保留。`,
  restoreQuestion: (name) => `重新啟用「${name}」？`,
  deleteQuestion: (name) => `刪除「${name}」的設定？刪除前會先建立安全還原點，歷史紀錄保留。`,
  scanning: '搜尋中，網段較大時可能需要數秒…',
  scanEmpty: '沒有找到卡機',
  previewing: '讀取卡機內容中…',
  add: '新增這台',
  registered: '已登錄',
  edit: '編輯', ping: '檢查連線', retire: '停用', restore: '啟用', remove: '刪除', preview: '同步預覽',
  link: { online: '連線', offline: '離線', stale: '逾時', unknown: '未知' },
  retired: '已停用',
  noGroup: '未加入門組',
  pingReply: (ms) => `有回應 ${ms} ms`,
  pingNone: '無回應',
  // 檢查連線 of one machine asks its address and the machine itself; both are said.
  addressReply: (ms) => `位址有回應 ${ms} ms`,
  addressNone: '位址沒有回應',
  machineAnswered: '卡機有回應',
  machineSilent: '卡機沒有回應（可能未開機或站號不符）',
  bothChecked: (address, machine) => `${address}；${machine}`,
  checked: (text, at) => `檢查連線：${text}（${at}）`,
  checking: '檢查連線中…',
  found: (node) => `站號 ${node}：`,
  eSeries: '（E 系列）',
  pingNotRun: '無法執行 ping 測試：',
  pingMissing: '這台電腦找不到 ping 程式',
  pingDenied: '系統不允許執行 ping 程式',
  pingFailed: '系統無法啟動 ping 程式',
  addTitle: '新增卡機',
  editTitle: (name) => `編輯卡機：${name}`,
  testing: (where) => `正在連線 ${where}，最久約需 20 秒…`,
  refused: (where, why) => `${where}：${why}`,
  previewRemedy: '到「同步卡機」把時段與假日寫入卡機',
  previewSummary: (p) => `時鐘差 ${p.readback.clock_seconds === null ? '無法讀回' : p.readback.clock_seconds + ' 秒'}；` +
    `時段不符 ${p.readback.timezones.length}／${p.readback.timezone_checked}；假日表${p.readback.holidays_match ? '相符' : '不符'}；` +
    `人員需寫入 ${p.people.filter((x) => x.state === 'different').length}，略過 ${p.people.filter((x) => x.state === 'blocked').length}`,
};

// The chip colour of each link state.
const DEV_LINK_CHIPS = { online: 'ok', offline: 'bad', stale: 'warn', unknown: 'idle' };
// The last 檢查連線 of each card machine on this page, by device key: { ok, text, at }.
const DEVA = { devices: [], checks: {} };
function devAge(text) {
  if (!text) return Infinity;
  const when = new Date(String(text).replace(' ', 'T') + 'Z');
  return isNaN(when.getTime()) ? Infinity : Date.now() - when.getTime();
}

// The link state as the overview's fields tell it: a fresh probe wins over the event monitor.
function devLink(d, monitorAt) {
  // Silent to a write or a check after it last answered: newer than a poll state that lags.
  if (d.silent) return 'offline';
  if (devAge(d.probe_at) <= DEV_FRESH_MS && devAge(d.probe_at) <= devAge(d.checked_at))
    return d.probe_state === 'response' ? 'online' : 'offline';
  if (d.hold || devAge(monitorAt) > DEV_FRESH_MS || d.link === null) return 'unknown';
  if (d.link === 'transport_error') return 'offline';
  if (devAge(d.checked_at) > DEV_FRESH_MS) return 'stale';
  return 'online';
}

function devLoss(d) {
  if (!d.poll_fail) return '';
  const rate = d.poll_fail / (d.poll_ok + d.poll_fail);
  const level = rate > 0.05 || d.poll_drops ? 'red' : (rate > 0.01 ? 'yellow' : '');
  return `<span class="dev-loss ${level}">${esc((rate * 100).toFixed(1))}%</span>`;
}

function devClock(d, link) {
  if (d.drift === null || link !== 'online') return '';
  const off = Math.abs(d.drift);
  return `<span class="${off > 60 ? 'dev-clock-warn' : ''}">${off <= 2 ? '準確' : esc(d.drift + ' 秒')}</span>`;
}

function devRow(d, monitorAt) {
  const link = devLink(d, monitorAt);
  const state = [d.retired_at ? DEV_TEXT.retired : '', d.hold ? d.hold : '', d.no_group ? DEV_TEXT.noGroup : '']
    .filter(Boolean).join('、');
  const actions = [`<button type="button" data-act="edit">${DEV_TEXT.edit}</button>`,
    `<button type="button" data-act="ping">${DEV_TEXT.ping}</button>`];
  if (!d.retired_at) actions.push(`<button type="button" data-act="preview">${DEV_TEXT.preview}</button>`,
    `<button type="button" data-act="retire">${DEV_TEXT.retire}</button>`);
  else actions.push(`<button type="button" data-act="restore">${DEV_TEXT.restore}</button>`,
    `<button type="button" class="danger" data-act="delete">${DEV_TEXT.remove}</button>`);
  let check = DEVA.checks[d.key];
  if (check && check.machine && !check.probeAt) check.probeAt = d.probe_at;
  if (check && !devCheckStands(check, d, link)) { delete DEVA.checks[d.key]; check = null; }
  const checked = check ? `<br><small class="dev-check ${check.ok ? 'ok' : 'fail'}">${esc(DEV_TEXT.checked(check.text, check.at))}</small>` : '';
  return `<tr data-key="${esc(d.key)}"><td>${esc(d.name)}</td><td>${esc(d.area)}</td><td>${esc(d.model)}</td>` +
    `<td>${esc(d.address + ' #' + d.node)}</td><td class="dev-link" data-link="${link}">${chipHtml(DEV_LINK_CHIPS[link], DEV_TEXT.link[link])}${checked}</td>` +
    `<td>${esc(d.pending + '／' + d.failed)}</td><td>${devClock(d, link)}</td><td>${devLoss(d)}</td>` +
    `<td class="dev-state">${esc(state)}</td><td>${actions.join(' ')}</td></tr>`;
}

const DEVA_LIST = listLoader({
  prefix: 'dev',
  path: '/api/devices/overview',
  params: () => ({ hours: byId('dev-hours').value }),
  rows: (view) => { DEVA.monitorAt = view.monitor_at; DEVA.devices = view.devices || []; return DEVA.devices; },
  row: (d) => devRow(d, DEVA.monitorAt),
  columns: 10,
  empty: DEV_TEXT.empty,
  failed: DEV_TEXT.loadFailed,
});

function devLoad() { return DEVA_LIST.load(1); }

function devShowTransport() {
  const serial = byId('dev-transport').value === 'serial';
  for (const el of document.querySelectorAll('#dev-form .dev-tcp')) el.hidden = serial;
  for (const el of document.querySelectorAll('#dev-form .dev-serial')) el.hidden = !serial;
  byId('dev-saver-box').hidden = byId('dev-model').value !== 'H';
}

function devFormFields() {
  const model = byId('dev-model').value;
  return {
    original: byId('dev-original').value,
    transport: byId('dev-transport').value,
    host: byId('dev-host').value.trim(),
    port: byId('dev-port').value.trim() || DEV_DEFAULT_PORT,
    com: byId('dev-com').value.trim(),
    node: byId('dev-node').value.trim(),
    model,
    name: byId('dev-name').value,
    area: byId('dev-area').value,
    door_name: byId('dev-door').value,
    direction: byId('dev-direction').value,
    power_saver: model === 'H' && byId('dev-saver').checked ? '1' : '0',
  };
}

function devFillForm(d) {
  const serial = /^COM\d+$/i.test(d.address || '');
  byId('dev-original').value = d.key || '';
  byId('dev-transport').value = serial ? 'serial' : 'tcp';
  const at = (d.address || '').lastIndexOf(':');
  byId('dev-host').value = serial || at < 0 ? '' : d.address.slice(0, at).replace(/^\[|\]$/g, '');
  byId('dev-port').value = serial || at < 0 ? '' : d.address.slice(at + 1);
  byId('dev-com').value = serial ? d.address : '';
  byId('dev-node').value = d.node || 1;
  byId('dev-model').value = d.model === 'H' ? 'H' : 'E';
  byId('dev-name').value = d.name || '';
  byId('dev-area').value = d.area || '';
  byId('dev-door').value = d.door_name || '';
  byId('dev-direction').value = d.direction || 'single';
  byId('dev-saver').checked = !!d.power_saver;
  byId('dev-form-title').textContent = d.key ? DEV_TEXT.editTitle(d.name || d.address) : DEV_TEXT.addTitle;
  devShowTransport();
}

function devClearForm() {
  devFillForm({ node: 1 });
  byId('dev-msg').textContent = '';
}

async function devSave(ev) {
  ev.preventDefault();
  const fields = devFormFields();
  const adding = !fields.original;
  const answer = await saveForm('dev-msg', 'dev-save', () => postForm('/api/device/save', fields));
  if (!answer) return;
  if (adding) setFeedback('dev-msg', answer.msg + DEV_TEXT.addedHint, true);
  // A kept key would turn the next add into an edit of this machine.
  devFillForm({ node: 1 });
  devLoad();
}

function devFormAddress(f) {
  return f.transport === 'serial' ? `${f.com} #${f.node}` : `${f.host}:${f.port} #${f.node}`;
}

async function devProbeOrTest(path) {
  const f = devFormFields();
  const other = byId(path.endsWith('/test') ? 'dev-probe' : 'dev-test');
  byId('dev-msg').classList.remove('ok', 'fail');
  byId('dev-msg').innerHTML = stateMessage('loading', DEV_TEXT.testing(devFormAddress(f)));
  other.disabled = true;
  let answer;
  try {
    answer = await busyWhile(path.endsWith('/test') ? 'dev-test' : 'dev-probe',
      () => postForm(path, { transport: f.transport, host: f.host, port: f.port, com: f.com, node: f.node }));
  } catch (e) {
    setFeedback('dev-msg', DEV_TEXT.refused(devFormAddress(f), e.message), false);
    return;
  } finally {
    other.disabled = false;
  }
  if (!answer) return;
  byId('dev-node').value = answer.node;
  if (answer.model === 'E' || answer.model === 'H') byId('dev-model').value = answer.model;
  devShowTransport();
  setFeedback('dev-msg', '', true);
  byId('dev-msg').innerHTML = `${esc(DEV_TEXT.found(answer.node))}${devModelHtml(answer.info)}`;
}

async function devPreview(d) {
  const box = byId('dev-preview');
  box.hidden = false;
  box.innerHTML = stateMessage('loading', DEV_TEXT.previewing);
  try {
    const p = await getJson('/api/devices/sync-preview', { device: d.key });
    const people = p.people.map((x) => `#${x.user_no} ${x.name}：${x.state === 'blocked' ? x.reason : x.fields.join('、')}`);
    const differs = p.readback.timezones.length > 0 || !p.readback.holidays_match;
    box.innerHTML = stateMessage('neutral', `${d.name}：${DEV_TEXT.previewSummary(p)}`,
      p.readback.errors.concat(people).join('；')) +
      (differs ? `<button type="button" class="link" id="dev-preview-sync">${esc(DEV_TEXT.previewRemedy)}</button>` : '');
  } catch (e) {
    box.innerHTML = stateMessage('error', d.name, e.message);
  }
}

async function devAct(act, d) {
  let answer;
  if (act === 'edit') {
    devFillForm(d);
    byId('dev-msg').textContent = '';
    byId('dev-form-title').scrollIntoView({ block: 'start' });
    return;
  }
  if (act === 'preview') { devPreview(d); return; }
  if (act === 'ping') {
    const button = document.querySelector(`#dev-body tr[data-key="${CSS.escape(d.key)}"] button[data-act=ping]`);
    try {
      answer = await busyWhile(button, () => postForm('/api/device/ping', { device: d.key }), DEV_TEXT.checking);
      if (answer === undefined) return;
      devNoteCheck(d.key, !!answer.answered, DEV_TEXT.bothChecked(
        answer.reply ? DEV_TEXT.addressReply(answer.ms) : DEV_TEXT.addressNone,
        answer.answered ? DEV_TEXT.machineAnswered : DEV_TEXT.machineSilent), true);
    } catch (e) {
      devNoteCheck(d.key, false, devPingError(e.message));
    }
    // The row shows the result, and its link state as the overview now has it.
    devLoad();
    return;
  }
  let send;
  if (act === 'retire' || act === 'restore') {
    const question = act === 'retire' ? DEV_TEXT.retireQuestion(d.name) : DEV_TEXT.restoreQuestion(d.name);
    if (!window.confirm(question)) return;
    send = () => postForm('/api/device/retire', { action: act, key: d.key });
  } else if (act === 'delete') {
    if (!window.confirm(DEV_TEXT.deleteQuestion(d.name))) return;
    send = () => postForm('/api/device/delete', { key: d.key });
  } else {
    return;
  }
  await saveForm('dev-msg', null, send);
  devLoad();
}

// The model a probe found, in words: the E series' type byte is the machine's own number, shown
// only when the pointer rests on the words.
const DEV_TYPE_BYTE = /（型別 0x[0-9A-Fa-f]{2}）/;
function devModelHtml(info) {
  const text = String(info || '');
  if (!DEV_TYPE_BYTE.test(text)) return esc(text);
  return `<span title="${esc(text)}">${esc(text.replace(DEV_TYPE_BYTE, DEV_TEXT.eSeries))}</span>`;
}

// machine: the check asked the machine itself (and the server kept its answer as the probe);
// otherwise it heard only the address's echo.
function devNoteCheck(key, ok, text, machine) {
  DEVA.checks[key] = { ok, text, machine: !!machine, ms: Date.now(), at: new Date().toLocaleTimeString('zh-TW', { hour12: false }) };
}

// A check shown under the link stands until a state read after it says otherwise: a newer state
// replaces an older one. The machine's own check is the probe the server kept: a failed one gives
// way once the machine answers a poll after it, an answered one once a later poll failed. An
// address check is older than any later poll or probe.
function devCheckStands(check, d, link) {
  const contradicted = (!check.ok && link === 'online') || (check.ok && check.machine && link === 'offline');
  if (!contradicted) return true;
  const after = (t) => !!(t && check.probeAt && String(t) > String(check.probeAt));
  if (check.machine) return !after(check.ok ? d.checked_at : d.last_response_at);
  return Math.min(devAge(d.checked_at), devAge(d.probe_at)) >= Date.now() - check.ms;
}

// The host of a card machine's address, as the check of every machine answers it.
function devHost(address) {
  const at = String(address || '').lastIndexOf(':');
  return (at < 0 ? String(address || '') : address.slice(0, at)).replace(/^\[|\]$/g, '');
}

// The ping program's own failure comes in the system's English; the person reads why in words.
function devPingError(text) {
  const t = String(text || '');
  if (!/[A-Za-z]{2,}\s+[A-Za-z]{2,}/.test(t)) return t;
  const why = /no such file|not found/i.test(t) ? DEV_TEXT.pingMissing
    : /permission|not permitted/i.test(t) ? DEV_TEXT.pingDenied : DEV_TEXT.pingFailed;
  return DEV_TEXT.pingNotRun + why;
}

async function devPingAll() {
  let answer;
  try { answer = await busyWhile('dev-ping-all', () => postForm('/api/devices/ping', {})); } catch (e) {
    toast(devPingError(e.message), false);
    return;
  }
  if (!answer) return;
  const words = (r) => (r.error ? devPingError(r.error) : (r.reply ? DEV_TEXT.pingReply(r.ms) : DEV_TEXT.pingNone));
  for (const r of answer.results) {
    for (const d of DEVA.devices) if (!d.retired_at && devHost(d.address) === r.host) devNoteCheck(d.key, !!r.reply, words(r));
  }
  setFeedback('dev-msg', answer.results.map((r) => `${r.host} ${words(r)}`).join('；'), answer.results.every((r) => r.reply));
  devLoad();
}

async function devScan() {
  const status = byId('dev-scan-status');
  status.innerHTML = stateMessage('loading', DEV_TEXT.scanning);
  byId('dev-scan-body').innerHTML = '';
  let answer;
  try {
    answer = await busyWhile('dev-scan', () => postForm('/api/devices/scan', {
      subnet: byId('dev-scan-subnet').value,
      port: byId('dev-scan-port').value.trim() || DEV_DEFAULT_PORT,
      node_from: byId('dev-scan-from').value.trim() || '1',
      node_to: byId('dev-scan-to').value.trim() || '8',
    }));
  } catch (e) {
    status.innerHTML = stateMessage('error', e.message);
    return;
  }
  if (!answer) return;
  status.innerHTML = answer.count ? '' : stateMessage('neutral', DEV_TEXT.scanEmpty);
  byId('dev-scan-body').innerHTML = answer.results.map((r, i) =>
    `<tr><td>${esc(r.address)}</td><td>#${esc(r.node)}</td><td>${esc(r.model)}</td><td>${devModelHtml(r.info)}</td><td>` +
    (r.existing ? esc(DEV_TEXT.registered) : `<button type="button" data-scan="${i}">${DEV_TEXT.add}</button>`) +
    '</td></tr>').join('');
  DEVA.scan = answer.results;
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-devices-admin')) return;
  byId('dev-transport').addEventListener('change', devShowTransport);
  byId('dev-model').addEventListener('change', devShowTransport);
  byId('dev-form').addEventListener('submit', devSave);
  byId('dev-test').addEventListener('click', () => devProbeOrTest('/api/device/test'));
  byId('dev-probe').addEventListener('click', () => devProbeOrTest('/api/device/probe'));
  byId('dev-clear').addEventListener('click', devClearForm);
  byId('dev-reload').addEventListener('click', devLoad);
  byId('dev-hours').addEventListener('change', devLoad);
  byId('dev-ping-all').addEventListener('click', devPingAll);
  byId('dev-scan').addEventListener('click', devScan);
  byId('dev-preview').addEventListener('click', (ev) => { if (ev.target.id === 'dev-preview-sync') go('access/sync'); });
  byId('dev-body').addEventListener('click', (ev) => {
    const button = ev.target.closest('button[data-act]');
    const row = ev.target.closest('tr[data-key]');
    const device = row && DEVA.devices.find((d) => d.key === row.dataset.key);
    if (button && device) devAct(button.dataset.act, device);
  });
  byId('dev-scan-body').addEventListener('click', (ev) => {
    const button = ev.target.closest('button[data-scan]');
    const found = button && DEVA.scan && DEVA.scan[Number(button.dataset.scan)];
    if (!found) return;
    const at = found.address.lastIndexOf(':');
    devFillForm({ address: found.address, node: found.node, model: found.model, name: '' });
    byId('dev-host').value = found.address.slice(0, at);
    byId('dev-port').value = found.address.slice(at + 1);
    byId('dev-original').value = '';
    byId('dev-form-title').textContent = DEV_TEXT.addTitle;
  });
  devShowTransport();
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === DEV_VIEW) devLoad();
  });
});

// The settings a card machine holds beside its people (time zones, holidays, lift floors): what
// each machine still lacks until a read-back proved it, the apply-target ticks, and the write of
// one kind (or everything pending) as an apply job followed until it settles. The sync page and
// the time-zone and holiday pages share it.
const CFG_KINDS = ['timezones', 'holidays', 'lift'];
const CFG_TEXT = {
  kinds: { timezones: '時段', holidays: '假日', lift: '電梯樓層', all: '全部項目' },
  pending: '待同步',
  proven: '已核對',
  noLift: '不適用',
  people: (p, f) => (p || f ? `${p} 人待同步${f ? `，${f} 人失敗` : ''}` : '已同步'),
  noDevices: '尚未設定卡機',
  targetsSaved: (n) => `已選 ${n} 台卡機`,
  starting: (what) => `準備寫入${what}…`,
  writing: (what, job) => `正在寫入${what}（工作 #${job}），完成後會讀回核對…`,
  done: (what) => `${what}已寫入並讀回核對`,
  nothing: (what) => `${what}沒有需要寫入的卡機`,
  notDone: (what) => `${what}有未完成的項目，請看下方各台結果`,
  stillRunning: '工作仍在背景進行，可到「同步卡機」查看進度',
  summary: (tz, hol, lift) => `設定待同步：時段 ${tz} 台、假日 ${hol} 台、電梯樓層 ${lift} 台`,
  progress: (done, total) => `${done}／${total} 完成`,
};
const ITEM_STATE_NAMES = { queued: '等待寫入', running: '寫入中', verified: '已核對', failed: '失敗', review: '待確認',
  paused: '暫停', skipped: '略過', cancelled: '已取消', resolved: '已處理', offline_wait: '離線待同步' };
const CFG_POLL_MS = 1000;
const CFG_POLLS = 180;
const CFG = { devices: [], busy: false };

function cfgWhere(d) { return d.node ? `${d.address} #${d.node}` : d.address; }

async function cfgLoad() {
  const a = await getJson('/api/apply/status');
  CFG.devices = a.devices || [];
  return CFG.devices;
}

function cfgPendingCounts() {
  const n = { timezones: 0, holidays: 0, lift: 0 };
  for (const d of CFG.devices) for (const k of d.config_pending || []) if (n[k] !== undefined) n[k] += 1;
  return n;
}

function cfgSummaryText() {
  const n = cfgPendingCounts();
  return n.timezones + n.holidays + n.lift ? CFG_TEXT.summary(n.timezones, n.holidays, n.lift) : '';
}

function cfgCell(d, kind) {
  if (kind === 'lift' && !d.is_lift) return `<span class="muted">${esc(CFG_TEXT.noLift)}</span>`;
  const open = (d.config_pending || []).includes(kind);
  return `<span class="${open ? 'tone-bad' : 'tone-good'}" data-config="${kind}" data-open="${open ? 1 : 0}">` +
    `${esc(open ? CFG_TEXT.pending : CFG_TEXT.proven)}</span>`;
}

function cfgRow(d, locked) {
  const link = d.link === 'online' || d.link === 'offline' ? d.link : 'unknown';
  return `<tr data-device="${esc(d.key)}"><td><input type="checkbox" data-target="${esc(d.key)}"` +
    `${d.apply_target ? ' checked' : ''}${locked ? ' disabled' : ''} aria-label="${esc(d.name)}"></td>` +
    `<td>${esc(d.name || DEVICES_TEXT.unnamed)}<br><small class="muted">${esc(cfgWhere(d))}</small></td>` +
    `<td>${chipHtml(link === 'online' ? 'ok' : link === 'offline' ? 'bad' : 'idle', DEVICES_TEXT[link])}</td><td>${esc(CFG_TEXT.people(d.pending || 0, d.failed || 0))}</td>` +
    CFG_KINDS.map((k) => `<td>${cfgCell(d, k)}</td>`).join('') + '</tr>';
}

function cfgRenderTable(bodyId, locked) {
  const body = byId(bodyId);
  if (!body) return;
  body.innerHTML = CFG.devices.length ? CFG.devices.map((d) => cfgRow(d, locked)).join('')
    : `<tr><td colspan="7">${esc(CFG_TEXT.noDevices)}</td></tr>`;
  foldTable(body.closest('table'));
}

async function cfgSaveTargets(bodyId, boxId) {
  const keys = [...byId(bodyId).querySelectorAll('input[data-target]:checked')].map((b) => b.dataset.target);
  try {
    await postForm('/api/apply/targets', { keys: keys.join(',') });
    byId(boxId).innerHTML = stateMessage('success', CFG_TEXT.targetsSaved(keys.length));
  } catch (e) {
    byId(boxId).innerHTML = stateMessage('error', e.message);
  }
  await cfgLoad().catch(() => null);
}

// One machine's line of a write: done is what it proved; a machine the job could not reach got
// nothing and says what waits for it.
function cfgJobDeviceLine(d) {
  const done = Number(d.verified || 0) + Number(d.resolved || 0);
  const bad = Number(d.failed || 0) + Number(d.review || 0) + Number(d.paused || 0);
  const unreached = d.status === 'offline';
  const note = d.now || d.last || d.msg;
  const text = unreached ? PEOPLE_TEXT.unreached(Number(d.pending || 0)) : CFG_TEXT.progress(done, d.total || 0);
  return `<li class="${bad ? 'tone-bad' : unreached ? 'tone-warn' : ''}" data-device="${esc(d.device)}">` +
    `${esc(d.name || d.device)}：${esc(text)}${note ? ` <span class="muted">${esc(note)}</span>` : ''}</li>`;
}

function cfgItemLine(i) {
  const bad = i.state === 'failed' || i.state === 'review' || i.state === 'paused';
  return `<li class="${bad ? 'tone-bad' : ''}" data-item-state="${esc(i.state)}">${esc(i.name || ('#' + i.user_no))}` +
    ` · ${esc(i.device_name || i.device)}：${esc(ITEM_STATE_NAMES[i.state] || i.state)}` +
    `${i.msg ? ` <span class="muted">${esc(i.msg)}</span>` : ''}</li>`;
}

// Writes one kind (or "all") to the ticked machines and follows the job in the box; the buttons
// stay disabled until the job settles. Answers the job id, or null when none was made.
async function cfgWrite(kind, boxId, buttons) {
  if (CFG.busy) return null;
  const box = byId(boxId);
  const what = CFG_TEXT.kinds[kind] || kind;
  CFG.busy = true;
  for (const b of buttons) { b.disabled = true; b.setAttribute('aria-busy', 'true'); }
  box.innerHTML = stateMessage('loading', CFG_TEXT.starting(what));
  try {
    // The server refuses when no machine is ticked, in its own words.
    let a;
    try { a = await postForm('/api/apply/run', { item: kind }); } catch (e) { box.innerHTML = stateMessage('error', e.message); return null; }
    let run = null;
    for (let i = 0; i < CFG_POLLS; i++) {
      run = await getJson('/api/apply/run', { job: a.job }).catch(() => run);
      const devices = (run && run.devices) || [];
      box.innerHTML = stateMessage('loading', CFG_TEXT.writing(what, a.job), a.msg) +
        `<ul class="cfg-progress">${devices.map(cfgJobDeviceLine).join('')}</ul>`;
      if (run && !devices.some((d) => Number(d.running || 0) > 0)) break;
      await new Promise((r) => setTimeout(r, CFG_POLL_MS));
    }
    const devices = (run && run.devices) || [];
    const items = await getJson('/api/jobs/items', { id: a.job }).then((x) => x.items || []).catch(() => []);
    const running = devices.some((d) => Number(d.running || 0) > 0);
    const bad = items.some((i) => ['failed', 'review', 'paused'].includes(i.state)) ||
      devices.some((d) => d.status === 'offline');
    const title = running ? CFG_TEXT.stillRunning : !items.length ? CFG_TEXT.nothing(what)
      : bad ? CFG_TEXT.notDone(what) : CFG_TEXT.done(what);
    box.innerHTML = stateMessage(running || bad ? 'error' : 'success', title, a.msg) +
      `<ul class="cfg-progress">${(items.length ? items.map(cfgItemLine).concat(devices.filter((d) => d.status === 'offline')
        .map(cfgJobDeviceLine)) : devices.map(cfgJobDeviceLine)).join('')}</ul>`;
    box.dataset.job = String(a.job);
    return a.job;
  } finally {
    CFG.busy = false;
    for (const b of buttons) { b.removeAttribute('aria-busy'); b.disabled = false; }
    await cfgLoad().catch(() => null);
  }
}
