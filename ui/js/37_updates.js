'use strict';
// The online update page (view system/updates): how and when updates install, a check now,
// the offered release with its notes, the install with its phase and progress, a version that
// failed here, the last error and the latest installation runs.

const UP_VIEW = 'system/updates';
const UP_POLL_MS = 2000;
const UP_TEXT = {
  readFailed: '無法讀取更新狀態',
  current: (v) => `目前版本 ${v}`,
  unregistered: '尚未註冊雲端服務；註冊後才能線上更新。',
  registerLink: '到雲端服務註冊 ›',
  noLatest: '尚未取得版本資訊，可按「立即檢查」。',
  latest: (v) => `最新版本 ${v}`,
  available: '可以更新',
  upToDate: '已是最新版本',
  notYet: '這台暫時不在這次推送的範圍內，稍後會自動輪到。',
  blocked: (v) => `版本 ${v} 曾在這台安裝失敗，不會再自動安裝。`,
  lastCheck: (at) => `上次檢查：${at}`,
  neverChecked: '尚未檢查過',
  lastError: (e) => `上次錯誤：${e}`,
  retryAt: (at) => `自動安裝失敗，${at} 後再試。`,
  consoleMode: '目前不是以系統服務執行，只能檢查，不能在這裡安裝。',
  busy: (phase, progress) => `${phase || '更新中'}（${progress}%）`,
  checking: '正在檢查…',
  saving: '正在儲存…',
  starting: '正在開始…',
  failed: '操作失敗',
  noRuns: '還沒有更新紀錄。',
  columns: ['開始時間', '原版本', '新版本', '方式', '結果', '說明'],
  triggers: { auto: '自動', manual: '手動' },
  states: { applying: '更新中', success: '成功', failed: '失敗', rolled_back: '已還原舊版', rollback_failed: '還原失敗' },
};

const UP = { loads: 0, timer: null };
function upTime(seconds) {
  const n = Number(seconds || 0);
  return n ? new Date(n * 1000).toLocaleString('zh-TW', { hour12: false }) : '';
}

function upRuns(runs) {
  if (!Array.isArray(runs) || !runs.length) return `<p class="muted">${esc(UP_TEXT.noRuns)}</p>`;
  return '<div class="table-wrap"><table class="grid"><thead><tr>' +
    UP_TEXT.columns.map((c) => `<th>${esc(c)}</th>`).join('') + '</tr></thead><tbody>' +
    runs.map((r) => `<tr data-state="${esc(r.state)}"><td>${esc(r.at)}</td><td>${esc(r.from)}</td><td>${esc(r.to)}</td>` +
      `<td>${esc(UP_TEXT.triggers[r.trigger] || r.trigger)}</td><td>${esc(UP_TEXT.states[r.state] || r.state)}</td>` +
      `<td>${messageHtml(r.detail)}</td></tr>`).join('') + '</tbody></table></div>';
}

// "1.2.3" as [1, 2, 3]; null for anything else.
function upVersion(text) {
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(String(text || ''));
  return m ? m.slice(1).map(Number) : null;
}

function upNewer(a, b) {
  const x = upVersion(a);
  const y = upVersion(b);
  if (!x || !y) return false;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] > y[i];
  return false;
}

// An offered release is available, failed here before, not newer than what runs, or outside
// this round of the rollout.
function upLatestLine(s) {
  if (!s.latest) return UP_TEXT.noLatest;
  let state = UP_TEXT.notYet;
  if (s.available) state = UP_TEXT.available;
  else if (s.blocked) state = UP_TEXT.blocked(s.blocked);
  else if (!upNewer(s.latest, s.current)) state = UP_TEXT.upToDate;
  return `${UP_TEXT.latest(s.latest)}：${state}`;
}

function upShow(s, failure) {
  const view = byId('view-system-updates');
  const body = byId('up-body');
  if (!s) {
    body.hidden = true;
    showMessage(byId('up-version'), failure || UP_TEXT.readFailed);
    return;
  }
  body.hidden = false;
  byId('up-version').textContent = UP_TEXT.current(s.current);
  const reg = byId('up-registered');
  reg.hidden = s.registered === true;
  if (!reg.hidden) {
    reg.innerHTML = `${esc(UP_TEXT.unregistered)} <a href="#" id="up-register">${esc(UP_TEXT.registerLink)}</a>`;
    byId('up-register').addEventListener('click', (ev) => { ev.preventDefault(); openView('system/cloud'); });
  }
  byId('up-mode').value = s.mode;
  byId('up-window').value = s.window;

  byId('up-latest').textContent = upLatestLine(s);
  const notes = byId('up-notes');
  notes.textContent = s.notes || '';
  notes.hidden = !s.notes;
  byId('up-checked').textContent = s.last_check ? UP_TEXT.lastCheck(upTime(s.last_check)) : UP_TEXT.neverChecked;
  const error = byId('up-error');
  showMessage(error, s.last_error ? UP_TEXT.lastError(s.last_error) : '');
  error.hidden = !s.last_error;
  const retry = byId('up-retry');
  retry.textContent = s.retry_at ? UP_TEXT.retryAt(upTime(s.retry_at)) : '';
  retry.hidden = !s.retry_at;

  const install = byId('up-install');
  install.disabled = s.busy === true || s.available !== true;
  byId('up-console-note').textContent = s.can_install ? '' : UP_TEXT.consoleMode;
  byId('up-console-note').hidden = s.can_install === true;
  const progress = byId('up-progress');
  progress.hidden = s.busy !== true;
  byId('up-phase').textContent = s.busy ? UP_TEXT.busy(s.phase, s.progress) : '';
  byId('up-bar').value = Number(s.progress || 0);
  byId('up-runs').innerHTML = upRuns(s.runs);

  clearTimeout(UP.timer);
  if (s.busy === true && currentView === UP_VIEW) UP.timer = setTimeout(upLoad, UP_POLL_MS);
  view.dataset.state = s.busy ? 'busy' : 'idle';
}

async function upLoad() {
  const load = ++UP.loads;
  let s = null;
  let failure = '';
  try {
    s = await getJson('/api/update/status');
  } catch (e) {
    failure = e.message;
  }
  if (load !== UP.loads) return;
  upShow(s, failure);
  byId('view-system-updates').dataset.loaded = String(load);
}

async function upAction(button, busyText, path, fields) {
  await busyWhile(button, () => saveForm('up-msg', null, () => postForm(path, fields), UP_TEXT.failed, UP_TEXT.failed), busyText);
  await upLoad();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-system-updates')) return;
  byId('up-save').addEventListener('click', () => upAction(byId('up-save'), UP_TEXT.saving, '/api/update/settings',
    { mode: byId('up-mode').value, window: byId('up-window').value }));
  byId('up-check').addEventListener('click', () => upAction(byId('up-check'), UP_TEXT.checking, '/api/update/check', {}));
  byId('up-install').addEventListener('click', () => upAction(byId('up-install'), UP_TEXT.starting, '/api/update/install', {}));
});

OPENERS[UP_VIEW] = () => upLoad();
