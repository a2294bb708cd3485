'use strict';
// The "雲端備份" card of the backup page: the cloud copy of the daily backup, its switch with
// consent, the keep count, an immediate upload, and the copies at the service with their fetch.

const CB_TEXT = {
  loading: '正在讀取…',
  readFailed: '無法讀取雲端備份狀態',
  badgeOff: '未開啟',
  badgeOn: '已開啟',
  badgeFailed: '上傳失敗',
  badgeUnreadable: '無法讀取',
  badgeUnregistered: '未註冊',
  unregistered: '要先註冊雲端服務才能使用雲端備份。',
  registerLink: '到雲端服務註冊 ›',
  turnOn: '開啟雲端備份…',
  turnOff: '關閉雲端備份…',
  purgePending: '已關閉。雲端上的備份會在連上雲端服務後自動刪除。',
  off: '尚未開啟。本機每日備份不受影響。',
  failing: (fails, error) => `上傳失敗（已連續 ${fails} 次，每小時重試）：${error}`,
  lastUpload: (day, size, at) => `最近上傳：${day} 的備份（${size}），${at}。`,
  onWaiting: '已開啟，幾分鐘內會上傳最近一份每日備份。',
  consent: (by, at) => `\u3000${by ? by + ' ' : ''}於 ${at} 同意上傳。`,
  remoteError: '暫時無法讀取雲端清單：',
  columns: ['備份日期', '上傳時間', '大小', '版本', '操作'],
  plainSize: (size) => `（原始 ${size}）`,
  noVersion: '—',
  fetch: '下載到這台',
  fetchNote: '「下載到這台」只會在上面的安全還原點多一筆，不會改動目前的資料；要用那份資料再按「完整還原」。',
  none: '雲端上目前沒有備份。',
  downloads: '廠商下載紀錄：',
  download: (at, day) => `${at} 下載了 ${day} 的備份`,
  uploading: '正在上傳…',
  fetching: '正在下載…',
  done: '完成',
  failed: '操作失敗',
  keepRange: (max) => `保留份數請輸入 1～${max}`,
  confirmOn: ['開啟雲端備份？', '', '・每天的自動備份會多上傳一份到 Orvi Access 雲端（存放在 Cloudflare）。',
    '・備份內含人員、卡號、PIN、指紋特徵碼與薪資資料。', '・雲端存放不加密，傳輸走 HTTPS。',
    '・安裝廠商協助還原時可以下載您的備份，每次下載都會留下紀錄並顯示在這一頁。',
    '・之後關閉，雲端上的備份會全部刪除。', '', '按「確定」表示同意上傳。'].join('\n'),
  confirmOff: ['關閉雲端備份？', '', '雲端上的備份會全部刪除，無法復原。本機與第二份備份不受影響。'].join('\n'),
};
const CB_KEEP_MAX = 7;
const CB_KEEP_DEFAULT = 2;
const CB_MIB = 1048576;

const CB = { loads: 0, enabled: false };
function cbSize(bytes) {
  const n = Number(bytes || 0);
  if (n < CB_MIB) return `${Math.max(1, Math.round(n / 1024))} KB`;
  return `${(n / CB_MIB).toFixed(1)} MB`;
}

function cbTime(seconds) {
  const n = Number(seconds || 0);
  if (!n) return '—';
  return new Date(n * 1000).toLocaleString('zh-TW', { hour12: false });
}

function cbStatusLine(s) {
  if (!s.enabled) return { text: s.purge_pending ? CB_TEXT.purgePending : CB_TEXT.off, warn: false };
  let line;
  let warn = false;
  if (s.error) {
    line = CB_TEXT.failing(s.fails, s.error);
    warn = true;
  } else if (s.last_day) {
    line = CB_TEXT.lastUpload(s.last_day, cbSize(s.last_size), cbTime(s.last_ok));
  } else {
    line = CB_TEXT.onWaiting;
  }
  if (s.consent_at) line += CB_TEXT.consent(s.consent_by, cbTime(s.consent_at));
  return { text: line, warn };
}

function cbListing(s) {
  if (s.remote_error) return `<p class="muted">${esc(CB_TEXT.remoteError + s.remote_error)}</p>`;
  const rows = Array.isArray(s.backups) ? s.backups : [];
  let html;
  if (rows.length) {
    html = '<div class="table-wrap"><table class="grid"><thead><tr>' +
      CB_TEXT.columns.map((c) => `<th>${esc(c)}</th>`).join('') + '</tr></thead><tbody>' +
      rows.map((r) => `<tr><td>${esc(r.day)}</td><td>${esc(cbTime(r.uploaded_at))}</td>` +
        `<td>${esc(cbSize(r.size) + CB_TEXT.plainSize(cbSize(r.plain_size)))}</td>` +
        `<td>${esc(r.version || CB_TEXT.noVersion)}</td>` +
        `<td><button type="button" class="cb-fetch" data-day="${esc(r.day)}">${esc(CB_TEXT.fetch)}</button></td></tr>`).join('') +
      `</tbody></table></div><p class="hint">${esc(CB_TEXT.fetchNote)}</p>`;
  } else {
    html = `<p class="muted">${esc(CB_TEXT.none)}</p>`;
  }
  const downloads = Array.isArray(s.downloads) ? s.downloads : [];
  if (downloads.length)
    html += `<p class="muted">${esc(CB_TEXT.downloads + downloads.map((d) => CB_TEXT.download(cbTime(d.at), d.day)).join('；'))}</p>`;
  return html;
}

function cbShow(s, failure) {
  const card = byId('cb-card');
  const status = byId('cb-status');
  const badge = byId('cb-badge');
  const body = byId('cb-body');
  status.classList.remove('tone-warn');
  if (!s) {
    body.hidden = true;
    badge.textContent = CB_TEXT.badgeUnreadable;
    showMessage(status, failure || CB_TEXT.readFailed);
    return;
  }
  if (s.registered !== true) {
    body.hidden = true;
    badge.textContent = CB_TEXT.badgeUnregistered;
    status.innerHTML = `${esc(CB_TEXT.unregistered)} <a href="#" id="cb-register">${esc(CB_TEXT.registerLink)}</a>`;
    byId('cb-register').addEventListener('click', (ev) => { ev.preventDefault(); openView('system/cloud'); });
    return;
  }
  body.hidden = false;
  CB.enabled = s.enabled === true;
  const keep = byId('cb-keep');
  keep.max = String(s.keep_max || CB_KEEP_MAX);
  keep.value = String(s.keep || s.keep_default || CB_KEEP_DEFAULT);
  for (const el of [keep, byId('cb-save'), byId('cb-upload')]) el.disabled = !CB.enabled;
  badge.textContent = CB.enabled ? (Number(s.fails || 0) > 0 ? CB_TEXT.badgeFailed : CB_TEXT.badgeOn) : CB_TEXT.badgeOff;
  const toggle = byId('cb-toggle');
  toggle.textContent = CB.enabled ? CB_TEXT.turnOff : CB_TEXT.turnOn;
  toggle.classList.toggle('danger', CB.enabled);
  toggle.classList.toggle('primary', !CB.enabled);
  // The switch answers only on the LAN; a remote session sees why instead of a refused button.
  const remote = !!(AUTH && AUTH.remote);
  toggle.hidden = remote;
  byId('cb-remote-note').hidden = !remote;
  const line = cbStatusLine(s);
  status.textContent = line.text;
  status.classList.toggle('tone-warn', line.warn);
  byId('cb-list').innerHTML = cbListing(s);
  card.dataset.registered = '1';
}

async function cbLoad() {
  const load = ++CB.loads;
  let s = null;
  let failure = '';
  try {
    s = await getJson('/api/backups/cloud');
  } catch (e) {
    failure = e instanceof ApiError && e.answer && e.answer.msg ? e.message : CB_TEXT.readFailed;
  }
  if (load !== CB.loads) return;
  cbShow(s, failure);
  byId('cb-card').dataset.loaded = String(load);
}

async function cbAction(button, busyText, path, fields, after) {
  const answer = await busyWhile(button, () => saveForm('cb-msg', null, () => postForm(path, fields), CB_TEXT.done, CB_TEXT.failed), busyText);
  if (answer && after) after();
  await cbLoad();
}

function cbKeepValue() { return byId('cb-keep').value || '0'; }

function cbToggle() {
  const on = !CB.enabled;
  if (!confirm(on ? CB_TEXT.confirmOn : CB_TEXT.confirmOff)) return;
  cbAction(byId('cb-toggle'), '', '/api/backups/cloud/settings', { enabled: on ? '1' : '0', keep: cbKeepValue() });
}

function cbSaveKeep() {
  const keep = byId('cb-keep');
  const max = Number(keep.max || CB_KEEP_MAX);
  const text = String(keep.value).trim();
  const n = Number(text);
  if (!/^\d+$/.test(text) || n < 1 || n > max) {
    setFeedback('cb-msg', CB_TEXT.keepRange(max), false);
    return;
  }
  cbAction(byId('cb-save'), '', '/api/backups/cloud/settings', { enabled: '1', keep: text });
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('cb-card')) return;
  byId('cb-toggle').addEventListener('click', cbToggle);
  byId('cb-save').addEventListener('click', cbSaveKeep);
  byId('cb-upload').addEventListener('click', () =>
    cbAction(byId('cb-upload'), CB_TEXT.uploading, '/api/backups/cloud/upload', {}));
  byId('cb-list').addEventListener('click', (ev) => {
    const button = ev.target.closest('.cb-fetch');
    if (!button || button.disabled) return;
    cbAction(button, CB_TEXT.fetching, '/api/backups/cloud/fetch', { day: button.dataset.day }, () => bkLoad(true));
  });
});
