'use strict';
// The branches page (view access/branches): the head office's branches with who is online, the
// pairing code of a new branch, and the actions on each branch and on the branch link itself.

const BR_VIEW = 'access/branches';
const BR_REFRESH_MS = 5000;
const BR_TEXT = {
  loading: '正在讀取分店…',
  readFailed: '讀取分店失敗',
  working: '處理中…',
  failed: '操作失敗',
  empty: '尚未新增分店',
  emptyHint: '輸入分店名稱後按「新增分店」，再到分店主機輸入配對碼。',
  online: '在線',
  offline: '離線',
  disabled: '已停用',
  unpaired: '尚未配對',
  never: '—',
  since: (t) => `自 ${t} 起在線`,
  codeUntil: (t) => `配對碼有效至 ${t}`,
  linkOn: '分店連線：開啟',
  linkOff: '分店連線：關閉',
  linkServed: '（正在服務分店主機）',
  linkNotServed: '（尚未開始服務，需要遠端網址連線）',
  unregistered: '尚未註冊雲端服務：分店連線需要雲端服務與遠端網址。',
  turnOn: '開啟分店連線',
  turnOff: '關閉分店連線',
  newCode: '新配對碼',
  rename: '改名',
  enable: '啟用',
  disable: '停用',
  unpair: '解除配對',
  remove: '刪除',
  renameQuestion: (name) => `「${name}」的新名稱：`,
  unpairQuestion: (name) => `要解除「${name}」的配對嗎？分店主機會斷線，之後需要新的配對碼重新配對。`,
  deleteQuestion: (name) => `要刪除分店「${name}」嗎？分店的卡機設定不會刪除。`,
  disableQuestion: (name) => `要停用「${name}」嗎？分店主機會斷線。`,
  offQuestion: '要關閉分店連線嗎？所有分店主機都會斷線。',
  codeTitle: (name) => `「${name}」的配對碼`,
  codeHint: (minutes) => `請在 ${minutes} 分鐘內到分店主機貼上配對文字；配對碼只顯示這一次。`,
  slowedTitle: '配對嘗試正在放慢',
  slowed: (t) => `近來有很多次錯誤的配對碼。到 ${t} 為止，每次輸錯都要等一會兒才有回應，讓人猜不中配對碼；` +
    '輸入正確配對碼的分店主機不受影響，仍會立即完成配對。',
};

const BR = { loads: 0, timer: null, rows: [] };
function brTime(unix) {
  const n = Number(unix || 0);
  if (!n) return BR_TEXT.never;
  return new Date(n * 1000).toLocaleString('zh-TW', { hour12: false });
}

function brState(b) {
  if (!b.enabled) return BR_TEXT.disabled;
  if (b.online) return BR_TEXT.online;
  if (!b.paired) return BR_TEXT.unpaired;
  return BR_TEXT.offline;
}

function brRow(b) {
  const manage = hasPermission('devices');
  const actions = manage ? [
    `<button type="button" data-act="code">${esc(BR_TEXT.newCode)}</button>`,
    `<button type="button" data-act="rename">${esc(BR_TEXT.rename)}</button>`,
    `<button type="button" data-act="enable">${esc(b.enabled ? BR_TEXT.disable : BR_TEXT.enable)}</button>`,
    b.paired ? `<button type="button" data-act="unpair">${esc(BR_TEXT.unpair)}</button>` : '',
    `<button type="button" data-act="delete" class="danger">${esc(BR_TEXT.remove)}</button>`,
  ].join(' ') : '';
  const state = brState(b);
  const detail = b.online ? BR_TEXT.since(brTime(b.online_since)) :
    (b.pair_code_valid_until ? BR_TEXT.codeUntil(brTime(b.pair_code_valid_until)) : '');
  return `<tr data-id="${esc(b.id)}"><td class="br-name">${esc(b.name)}</td>` +
    `<td class="br-state" data-online="${b.online ? '1' : '0'}">${esc(state)}` +
    (detail ? `<div class="muted">${esc(detail)}</div>` : '') + '</td>' +
    `<td class="br-version">${esc(b.app_version || BR_TEXT.never)}</td>` +
    `<td>${esc(brTime(b.last_seen))}</td><td>${actions}</td></tr>`;
}

function brRender(doc) {
  BR.rows = Array.isArray(doc.branches) ? doc.branches : [];
  byId('br-link-state').textContent = (doc.enabled ? BR_TEXT.linkOn : BR_TEXT.linkOff) +
    (doc.enabled ? (doc.active ? BR_TEXT.linkServed : BR_TEXT.linkNotServed) : '');
  byId('br-unregistered').hidden = !!doc.registered;
  // Strangers' wrong codes slow every wrong code down for a while; the right one still pairs.
  byId('br-slowed').innerHTML = doc.pairing_slowed_until ?
    stateMessage('neutral', BR_TEXT.slowedTitle, BR_TEXT.slowed(brTime(doc.pairing_slowed_until))) : '';
  const toggle = byId('br-link-toggle');
  toggle.hidden = !doc.registered || !hasPermission('system');
  toggle.dataset.enabled = doc.enabled ? '1' : '0';
  toggle.textContent = doc.enabled ? BR_TEXT.turnOff : BR_TEXT.turnOn;
  byId('br-create').hidden = !hasPermission('devices');
  const body = byId('br-rows');
  body.innerHTML = BR.rows.map(brRow).join('');
  byId('br-empty').innerHTML = BR.rows.length ? '' : stateMessage('neutral', BR_TEXT.empty, BR_TEXT.emptyHint);
}

// Only the newest load may fill the page: a slow answer must not overwrite a later one. The
// page's own refresh shows no loading line.
const BR_LIST = listLoader({
  prefix: 'br',
  path: '/api/branches',
  failed: BR_TEXT.readFailed,
  fill: (doc) => {
    brRender(doc);
    byId('view-access-branches').dataset.loaded = String(BR_LIST.loads);
  },
  paging: () => null,
});

function brLoad() { return BR_LIST.load(1, { quiet: !!byId('view-access-branches').dataset.loaded }); }

// While the page is open it reads the list again now and then, so a branch host that links or
// drops off shows without a reload.
function brArmRefresh() {
  clearTimeout(BR.timer);
  BR.timer = setTimeout(async () => {
    BR.timer = null;
    if (currentView !== BR_VIEW || document.hidden) return;
    await brLoad();
    brArmRefresh();
  }, BR_REFRESH_MS);
}

function brShowCode(name, answer) {
  byId('br-code-title').textContent = BR_TEXT.codeTitle(name);
  byId('br-code').textContent = answer.code;
  byId('br-pair').textContent = answer.pair;
  byId('br-code-hint').textContent = BR_TEXT.codeHint(answer.valid_minutes);
  byId('br-code-box').hidden = false;
}

async function brAction(button, path, fields) {
  setFeedback('br-msg', BR_TEXT.working, true);
  const answer = await saveForm('br-msg', button, () => postForm(path, fields), BR_TEXT.failed, BR_TEXT.failed);
  await brLoad();
  return answer;
}

async function brRowAction(button) {
  const id = button.closest('tr').dataset.id;
  const b = BR.rows.find((r) => String(r.id) === id);
  if (!b) return;
  const act = button.dataset.act;
  if (act === 'code') {
    const answer = await brAction(button, '/api/branches/code', { id });
    if (answer) brShowCode(b.name, answer);
  } else if (act === 'rename') {
    const name = window.prompt(BR_TEXT.renameQuestion(b.name), b.name);
    if (name !== null) await brAction(button, '/api/branches/rename', { id, name });
  } else if (act === 'enable') {
    if (b.enabled && !window.confirm(BR_TEXT.disableQuestion(b.name))) return;
    await brAction(button, '/api/branches/enable', { id, enabled: b.enabled ? '0' : '1' });
  } else if (act === 'unpair') {
    if (window.confirm(BR_TEXT.unpairQuestion(b.name))) await brAction(button, '/api/branches/unpair', { id });
  } else if (act === 'delete') {
    if (window.confirm(BR_TEXT.deleteQuestion(b.name))) await brAction(button, '/api/branches/delete', { id });
  }
}

OPENERS[BR_VIEW] = () => {
  byId('br-code-box').hidden = true;
  brLoad();
  brArmRefresh();
};

window.addEventListener('DOMContentLoaded', () => {
  byId('br-create').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const name = byId('br-name').value;
    const answer = await brAction(byId('br-create-btn'), '/api/branches/create', { name });
    if (answer) {
      byId('br-name').value = '';
      brShowCode(name.trim(), answer);
    }
  });
  byId('br-rows').addEventListener('click', (ev) => {
    const button = ev.target.closest('button[data-act]');
    if (button) brRowAction(button);
  });
  byId('br-link-toggle').addEventListener('click', () => {
    const on = byId('br-link-toggle').dataset.enabled !== '1';
    if (!on && !window.confirm(BR_TEXT.offQuestion)) return;
    brAction(byId('br-link-toggle'), '/api/branches/switch', { enabled: on ? '1' : '0' });
  });
  document.addEventListener('visibilitychange', () => {
    if (currentView === BR_VIEW && !document.hidden && !BR.timer) brArmRefresh();
  });
});
