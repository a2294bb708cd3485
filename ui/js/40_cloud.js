'use strict';
// The cloud service page (view system/cloud): registration and the hardware code, the last
// sync with its manual start, the remote URL switch with its phase, the custom host name, the
// vendor remote-support switches and the feedback form. Every part is filled from GET /api/cloud.

const CL_VIEW = 'system/cloud';
const CL_TEXT = {
  loading: '正在讀取…',
  readFailed: '無法讀取雲端服務狀態',
  unregistered: '這台主機尚未註冊雲端服務。',
  registered: '已註冊雲端服務',
  site: (id) => `案場代碼：${id}`,
  lastOk: (at) => `最近同步：${at}`,
  neverSynced: '尚未同步成功',
  lastError: (text) => `最近一次失敗：${text}`,
  phases: { off: '未開啟', starting: '準備中', downloading: '下載連線程式', connecting: '連線中', connected: '已連線', error: '發生錯誤' },
  turnOn: '開啟遠端網址',
  turnOff: '關閉遠端網址',
  noHost: '（尚未取得）',
  connector: (v) => `連線程式版本：${v}`,
  custom: (c) => `${c.host}：${c.active ? '已生效' : (c.status || '等待驗證')}${c.error ? '（' + c.error + '）' : ''}`,
  noCustom: '沒有設定自訂網域',
  allPermissions: '全部權限',
  working: '處理中…',
  failed: '操作失敗',
  dealer: (name) => `安裝商：${name}`,
  dealerLookupFailed: '暫時查不到，請稍後再試',
};

const CL = { loads: 0, doc: null, timer: 0, dealerAsks: 0, dealerTimer: 0 };
// A dealer code is looked up once typing pauses this long.
const CL_DEALER_PAUSE_MS = 400;
// Phases that change by themselves within seconds: the page reads them again while shown.
const CL_MOVING = ['starting', 'downloading', 'connecting'];
const CL_FOLLOW_MS = 2000;
function clTime(seconds) {
  const n = Number(seconds || 0);
  return n ? new Date(n * 1000).toLocaleString('zh-TW', { hour12: false }) : '';
}

function clRender(doc) {
  CL.doc = doc;
  byId('cl-hw').textContent = doc.hw_code || '';
  byId('cl-status').innerHTML = doc.registered ? stateMessage('success', CL_TEXT.registered)
    : stateMessage('neutral', CL_TEXT.unregistered);
  byId('cl-site').textContent = doc.registered ? CL_TEXT.site(doc.site_id) : '';
  byId('cl-sync-state').textContent = !doc.registered ? ''
    : [doc.last_ok ? CL_TEXT.lastOk(clTime(doc.last_ok)) : CL_TEXT.neverSynced,
      doc.last_error ? CL_TEXT.lastError(doc.last_error) : ''].filter(Boolean).join('　');
  byId('cl-sync').hidden = !doc.registered;
  for (const id of ['cl-remote-panel', 'cl-support', 'cl-feedback']) byId(id).hidden = !doc.registered;
  if (!doc.registered) return;

  const remote = doc.remote || {};
  byId('cl-phase').textContent = CL_TEXT.phases[remote.phase] || String(remote.phase || '');
  byId('cl-phase').dataset.phase = remote.phase || '';
  byId('cl-detail').textContent = remote.detail || '';
  const host = byId('cl-host');
  host.textContent = remote.host ? 'https://' + remote.host : CL_TEXT.noHost;
  if (remote.host) host.href = 'https://' + remote.host; else host.removeAttribute('href');
  byId('cl-connector').textContent = remote.connector_version ? CL_TEXT.connector(remote.connector_version) : '';
  // The page reads itself again while the URL is on its way: a port being typed stays.
  if (document.activeElement !== byId('cl-port')) byId('cl-port').value = remote.port_setting ? String(remote.port_setting) : '';
  byId('cl-remote-toggle').textContent = remote.enabled ? CL_TEXT.turnOff : CL_TEXT.turnOn;
  byId('cl-remote-toggle').dataset.enabled = remote.enabled ? '1' : '0';
  const custom = doc.custom && doc.custom.host ? doc.custom : null;
  byId('cl-custom-state').textContent = custom ? CL_TEXT.custom(custom) : CL_TEXT.noCustom;
  byId('cl-custom-refresh').hidden = !custom;

  byId('cl-support-enabled').checked = !!doc.support_enabled;
  byId('cl-support-lan').checked = !!doc.support_lan;
  const groups = Array.isArray(doc.support_groups) ? doc.support_groups : [];
  byId('cl-support-group').innerHTML = `<option value="">${esc(CL_TEXT.allPermissions)}</option>` +
    groups.filter((g) => !g.system).map((g) => `<option value="${esc(g.id)}">${esc(g.name)}</option>`).join('');
  byId('cl-support-group').value = doc.support_group === null || doc.support_group === undefined ? '' : String(doc.support_group);
}

// Only the newest load may fill the page: the view's first load can answer after a later one.
const CL_LIST = listLoader({
  prefix: 'cl',
  path: '/api/cloud',
  failed: CL_TEXT.readFailed,
  fill: (doc) => {
    clRender(doc);
    byId('view-system-cloud').dataset.loaded = String(CL_LIST.loads);
    clFollow(doc);
  },
  paging: () => null,
});

function clLoad() { return CL_LIST.load(1); }

// While the remote URL is on its way (or was just switched and the worker has not begun yet),
// the phase is read again in a moment, as long as the page is the one shown.
function clFollow(doc) {
  clearTimeout(CL.timer);
  const remote = (doc && doc.remote) || {};
  const wanted = remote.enabled || remote.branch_enabled;
  if (!wanted || !(CL_MOVING.includes(remote.phase) || remote.phase === 'off')) return;
  CL.timer = setTimeout(() => { if (!byId('view-system-cloud').hidden) clLoad(); }, CL_FOLLOW_MS);
}

// One POST of the page: the button waits, the answer's text goes to its own line, and the page
// reads the server's state again afterwards.
async function clAction(button, msgId, path, fields) {
  setFeedback(msgId, CL_TEXT.working, true);
  await saveForm(msgId, button, () => postForm(path, fields), CL_TEXT.failed, CL_TEXT.failed);
  await clLoad();
}

// The dealer the cloud service names for this site, beside the site's own code.
async function clLoadDealer() {
  try {
    const brand = await fetch('/api/brand').then(answerOf);
    byId('cl-dealer').textContent = brand.name ? CL_TEXT.dealer(brand.name) : '';
  } catch (e) {
    byId('cl-dealer').textContent = '';
  }
}

// Looks up the code typed so far; only the answer to the latest code is shown.
async function clLookupDealer() {
  const ask = ++CL.dealerAsks;
  const code = byId('cl-dealer-code').value.trim();
  const out = byId('cl-dealer-found');
  if (!code) {
    out.textContent = '';
    return;
  }
  let text = CL_TEXT.dealerLookupFailed;
  let found = false;
  try {
    text = CL_TEXT.dealer((await getJson('/api/cloud/dealer', { code })).name || '');
    found = true;
  } catch (e) {
    if (e instanceof ApiError && e.answer && e.answer.msg) text = e.message;
  }
  if (ask === CL.dealerAsks) setFeedback('cl-dealer-found', text, found);
}

window.addEventListener('DOMContentLoaded', () => {
  byId('cl-dealer-code').addEventListener('input', () => {
    clearTimeout(CL.dealerTimer);
    CL.dealerTimer = setTimeout(clLookupDealer, CL_DEALER_PAUSE_MS);
  });
  byId('cl-sync').addEventListener('click', () => clAction(byId('cl-sync'), 'cl-sync-msg', '/api/cloud/sync', {}));
  byId('cl-remote-toggle').addEventListener('click', () => {
    const on = byId('cl-remote-toggle').dataset.enabled !== '1';
    clAction(byId('cl-remote-toggle'), 'cl-remote-msg', '/api/cloud/remote', { enabled: on ? '1' : '0', port: byId('cl-port').value });
  });
  byId('cl-custom-save').addEventListener('click', () =>
    clAction(byId('cl-custom-save'), 'cl-custom-msg', '/api/cloud/custom-host', { hostname: byId('cl-custom-host').value, refresh: '' }));
  byId('cl-custom-refresh').addEventListener('click', () =>
    clAction(byId('cl-custom-refresh'), 'cl-custom-msg', '/api/cloud/custom-host', { hostname: '', refresh: '1' }));
  byId('cl-support').addEventListener('submit', (ev) => {
    ev.preventDefault();
    clAction(byId('cl-support-save'), 'cl-support-msg', '/api/cloud/support', {
      enabled: byId('cl-support-enabled').checked ? '1' : '0',
      group: byId('cl-support-group').value,
      lan: byId('cl-support-lan').checked ? '1' : '0',
    });
  });
  byId('cl-feedback').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const field = (id) => byId(id).value;
    clAction(byId('cl-fb-send'), 'cl-fb-msg', '/api/cloud/feedback', {
      kind: field('cl-fb-kind'), subject: field('cl-fb-subject'), message: field('cl-fb-message'),
      contact: field('cl-fb-contact'), email: field('cl-fb-email'), phone: field('cl-fb-phone'),
      diag: byId('cl-fb-diag').checked ? '1' : '',
    });
  });
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === CL_VIEW) {
      clLoad();
      clLoadDealer();
    }
  });
});
