'use strict';
// The card-machine sync page (view access/sync): the apply jobs with their progress, the
// problem items of one job with retry and cancel, and the people still waiting for a card machine.

const SYNC_VIEW = 'access/sync';
const SYNC_TEXT = {
  loadFailed: '無法讀取同步狀態',
  noJobs: '目前沒有同步工作',
  noPeople: '所有人員都已同步',
  progress: (done, total) => `${done}/${total} 完成`,
  problems: (n) => `${n} 筆問題`,
  skipped: (n) => `${n} 筆略過未送出`,
  offline: (n) => `${n} 筆離線待同步`,
  retry: '重試失敗項目',
  cancel: '取消',
  items: '明細',
  cancelQuestion: '確定取消這個工作尚未完成的項目？',
  clearQuestion: '確定清除已完成的工作紀錄？',
  denied: '群組已關閉這項功能',
  needsAccess: '需要門禁權限',
  // Problems are counted as the job rows count them: an item that waits for a hand.
  summary: (people, problems) => `${people} 人待同步${problems ? `；${problems} 筆問題待處理（見各人的原因）` : ''}`,
  // Why a person still waits on a card machine, from the item that stopped there.
  readFailed: '寫入前讀不到卡機（卡機當時可能離線或沒有回應），所以沒有寫入',
  problemLine: (device, why) => `${device}：${why}`,
  noProblems: '沒有問題項目',
};
const SYNC_STATE_NAMES = { pending: '待同步', failed: '同步失敗', review: '待確認', synced: '已同步', offline: '離線待同步',
  unset: '未設定' };
const SYNC_POLL_MS = 3000;
// people: the page of people shown; waiting and devices: the counts of everybody.
const SYNC = { jobs: [], people: [], waiting: 0, problems: 0, devices: [], detail: null, timer: null, zoneHint: null };
function syncWriteReason() {
  if (!hasPermission('access')) return SYNC_TEXT.needsAccess;
  if (itemDenied('access.sync')) return SYNC_TEXT.denied;
  return '';
}

// A job's counts as its row shows them. Done is what the machines proved. What was left for a
// machine that did not answer waits and counts in the whole: skipped while it was offline, stopped
// unsent after it could not be read, and what waits on a machine the job could not reach at all.
function jobCounts(j) {
  const n = (k) => Number(j[k] || 0);
  return {
    done: n('verified') + n('resolved'),
    total: n('total') + n('unreached'),
    problems: n('failed') + n('review') + n('paused'),
    skipped: n('skipped') - n('unsent_skipped'),
    waiting: n('offline_wait') + n('unsent_skipped') + n('unreached'),
    open: n('queued') + n('running'),
  };
}

function jobRow(j) {
  const c = jobCounts(j);
  const reason = syncWriteReason();
  const action = (label, kind, enabled) => (!enabled ? '' : reason ? lockedBtnHtml(label, reason)
    : `<button type="button" data-${kind}="${esc(j.id)}">${esc(label)}</button>`);
  const notes = [];
  if (c.problems) notes.push(SYNC_TEXT.problems(c.problems));
  if (c.skipped) notes.push(SYNC_TEXT.skipped(c.skipped));
  if (c.waiting) notes.push(SYNC_TEXT.offline(c.waiting));
  const tone = c.problems + c.skipped ? 'tone-bad' : c.waiting ? 'tone-warn' : '';
  return `<tr data-job="${esc(j.id)}"><td>#${esc(j.id)} ${esc(j.label)}</td><td>${esc(localTimestamp(j.created_at))}</td>` +
    `<td><progress max="${esc(Math.max(1, c.total))}" value="${esc(c.done)}"></progress> ` +
    `${esc(SYNC_TEXT.progress(c.done, c.total))}</td><td class="${tone}">${esc(notes.join('；'))}</td>` +
    `<td><button type="button" data-items="${esc(j.id)}">${esc(SYNC_TEXT.items)}</button>` +
    `${action(SYNC_TEXT.retry, 'retry', Number(j.failed || 0) + Number(j.skipped || 0) > 0)}` +
    `${action(SYNC_TEXT.cancel, 'cancel', c.open + Number(j.paused || 0) > 0)}</td></tr>`;
}

// The worker's text of a stopped item, said as what happened where it means the machine was not reached.
function syncProblemWords(o) {
  const msg = String(o.msg || '');
  if (/^寫入前(讀取|人員讀回)|^讀不到這台卡機/.test(msg)) return SYNC_TEXT.readFailed;
  return msg || ITEM_STATE_NAMES[o.item_state] || o.item_state;
}

function syncPersonRow(p) {
  const open = p.open || [];
  const devices = open.map((o) => `${deviceDisplayLabel(o.device)}（${SYNC_STATE_NAMES[o.state] || o.state}）`);
  const stopped = open.filter((o) => o.job);
  const reason = syncWriteReason();
  const why = stopped.map((o) => {
    const retry = o.item_state === 'failed' ? (reason ? lockedBtnHtml(SYNC_TEXT.retry, reason)
      : ` <button type="button" data-retry="${esc(o.job)}">${esc(SYNC_TEXT.retry)}</button>`) : '';
    return `<span class="tone-bad" title="${esc(o.msg || '')}">${esc(SYNC_TEXT.problemLine(deviceDisplayLabel(o.device),
      syncProblemWords(o)))}</span>${retry}`;
  });
  if (p.reason) why.unshift(esc(p.reason));
  return `<tr><td><button type="button" class="link" data-person="${esc(p.user_no)}">#${esc(p.user_no)} ${esc(p.name)}</button></td>` +
    `<td>${esc(SYNC_STATE_NAMES[p.state] || p.state)} ${esc(`${p.synced || 0}/${p.total || 0}`)}</td>` +
    `<td>${esc(devices.join('、'))}</td><td>${why.join('<br>')}</td></tr>`;
}

function renderSync() {
  byId('sync-jobs-body').innerHTML = SYNC.jobs.length ? SYNC.jobs.map(jobRow).join('')
    : `<tr><td colspan="5">${esc(SYNC_TEXT.noJobs)}</td></tr>`;
  byId('sync-people-body').innerHTML = SYNC.people.length ? SYNC.people.map(syncPersonRow).join('')
    : `<tr><td colspan="4">${esc(SYNC_TEXT.noPeople)}</td></tr>`;
  foldTable(byId('sync-jobs'));
  foldTable(byId('sync-people'));
  byId('sync-summary').textContent = [SYNC_TEXT.summary(SYNC.waiting, SYNC.problems), cfgSummaryText()]
    .filter(Boolean).join('；');
  // The box of the last write speaks for its own job only: once a newer job exists, the jobs
  // table below tells the newest state, and an older success must not stand above it.
  const box = byId('sync-write-progress');
  const newest = SYNC.jobs.reduce((n, j) => Math.max(n, Number(j.id) || 0), 0);
  if (!CFG.busy && box.dataset.job && newest > Number(box.dataset.job)) { box.innerHTML = ''; delete box.dataset.job; }
  const reason = syncWriteReason();
  lockCtl('sync-clear', reason);
  cfgRenderTable('sync-devices-body', !!reason);
  // One note says why for the whole row of write buttons.
  if (!CFG.busy) for (const b of byId('sync-write-bar').querySelectorAll('button[data-write]')) b.disabled = !!reason;
  lockCtl(byId('sync-write-bar').querySelector('button[data-write="all"]'), reason);
}

// The jobs, one page of the people still waiting, the counts of everybody and the card machines,
// read together; the page's timer reads them again, on the page shown, without a loading line.
const SYNC_LIST = listLoader({
  prefix: 'sync',
  failed: SYNC_TEXT.loadFailed,
  fetch: async (page) => {
    const [jobs, people, tally] = await Promise.all([getJson('/api/jobs'), getJson('/api/sync/people', { page }),
      getJson('/api/sync/tally'), cfgLoad()]);
    return { jobs, people, tally };
  },
  fill: ({ jobs, people, tally }) => {
    SYNC.jobs = jobs.jobs || [];
    SYNC.people = people.people || [];
    SYNC.waiting = Number(tally.waiting || 0);
    SYNC.problems = Number(tally.problems || 0);
    SYNC.devices = tally.devices || [];
    renderSync();
  },
  paging: ({ people }) => ({ page: people.page, pages: Math.ceil((people.total || 0) / (people.page_size || 100)),
    total: people.total || 0 }),
  shown: () => { if (SYNC.detail) showJobDetail(SYNC.detail).catch((e) => toast(e.message, false)); },
});

// A reload stays on the page of people shown; opening the page starts at the first.
function loadSync(quiet, page) { return SYNC_LIST.load(page, { quiet }); }

async function showJobDetail(id) {
  SYNC.detail = id;
  const run = await getJson('/api/apply/run', { job: id });
  const job = SYNC.jobs.find((j) => String(j.id) === String(id));
  byId('sync-detail-title').textContent = `#${id} ${(job && job.label) || run.label || ''}`;
  byId('sync-detail-body').innerHTML = (run.devices || []).map((d) => {
    const problems = (d.problems || []).map((p) => `<li>#${esc(p.user_no)} ${esc(p.name)}：` +
      `${esc(ITEM_STATE_NAMES[p.state] || p.state)}` +
      `${p.msg ? ' · ' + esc(p.msg) : ''}</li>`).join('');
    return `<div class="job-device">${jobDeviceLine(d).replace(/^<li/, '<p').replace(/<\/li>$/, '</p>')}` +
      `${problems ? `<ul class="problems">${problems}</ul>` : `<p class="muted">${esc(SYNC_TEXT.noProblems)}</p>`}</div>`;
  }).join('');
  byId('sync-detail').hidden = false;
}

async function syncAction(path, id, question, button) {
  if (question && !window.confirm(question)) return;
  await toastWork(button, () => postForm(path, id === null ? {} : { id }));
  await loadSync();
}

function syncTick() {
  clearTimeout(SYNC.timer);
  if (currentView !== SYNC_VIEW) return;
  SYNC.timer = setTimeout(() => { if (document.visibilityState === 'visible') loadSync(true); syncTick(); }, SYNC_POLL_MS);
}

// After a time-zone save: the people whose zone references moved, from the time-zone page or
// from the people that may still carry a removed number on a card machine.
const SYNC_ZONE_TEXT = {
  saved: '時段設定已儲存：',
  tick: '請勾選卡機並按「時段」同步。',
  button: '同步引用變更的人員',
  notReady: '請先完成勾選卡機的時段同步並讀回核對。',
  question: (n, d) => `同步這 ${n} 位的時段引用到 ${d} 台卡機？`,
  created: '人員同步工作已建立；請查看逐台結果。',
};
const SYNC_ZONE_KIND = 'timezones';

function renderZoneHint() {
  const box = byId('sync-zone-hint');
  if (!box) return;
  box.hidden = !SYNC.zoneHint;
  if (!SYNC.zoneHint) { box.innerHTML = ''; return; }
  box.innerHTML = `<b>${esc(SYNC_ZONE_TEXT.saved)}</b>${esc(SYNC_ZONE_TEXT.tick)}` +
    (SYNC.zoneHint.length ? ` <button type="button" id="sync-zone-people">${esc(SYNC_ZONE_TEXT.button)}</button>` : '');
}

async function loadZoneHint(moved) {
  const hint = moved ? moved.split(',').map(Number).filter((n) => n > 0) : [];
  try {
    const a = await getJson('/api/timezones/pending');
    if (a && Array.isArray(a.people) && a.people.length) for (const n of a.people) if (!hint.includes(Number(n))) hint.push(Number(n));
  } catch (e) {
    // the hint is a convenience; the page works without it
  }
  SYNC.zoneHint = moved !== null || hint.length ? hint.sort((x, y) => x - y) : null;
  renderZoneHint();
}

async function syncZonePeople() {
  const status = await getJson('/api/apply/status');
  const targets = (status.devices || []).filter((d) => d.apply_target);
  const ready = targets.length && targets.every((d) => d.link === 'online' && !(d.config_pending || []).includes(SYNC_ZONE_KIND));
  if (!ready) { toast(SYNC_ZONE_TEXT.notReady, false); return; }
  if (!window.confirm(SYNC_ZONE_TEXT.question(SYNC.zoneHint.length, targets.length))) return;
  const a = await toastWork('sync-zone-people', () => postForm('/api/apply/person', { users: SYNC.zoneHint.join(',') }),
    '', SYNC_TEXT.loadFailed);
  if (!a) return;
  toast(SYNC_ZONE_TEXT.created, true);
  SYNC.detail = a.job || SYNC.detail;
  await loadSync();
}

// Other pages open the sync page on the job they just created; its items stay open and refresh.
OPENERS[SYNC_VIEW] = (params) => {
  const get = (k) => (params && typeof params.get === 'function' ? params.get(k) : null);
  const job = get('job');
  if (job) SYNC.detail = job;
  syncTick();
  if (hasPermission('access')) loadZoneHint(get('zone_moved'));
  return loadSync(false, 1);
};

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-access-sync')) return;
  byId('sync-refresh').addEventListener('click', () => loadSync());
  byId('sync-clear').addEventListener('click', () => syncAction('/api/jobs/clear-terminal', null, SYNC_TEXT.clearQuestion, 'sync-clear'));
  byId('sync-detail-close').addEventListener('click', () => { SYNC.detail = null; byId('sync-detail').hidden = true; });
  byId('view-access-sync').addEventListener('click', (ev) => {
    const b = ev.target.closest('button');
    if (!b || b.disabled) return;
    const fail = (e) => toast(e.message, false);
    if (b.dataset.items) showJobDetail(b.dataset.items).catch(fail);
    else if (b.dataset.retry) syncAction('/api/jobs/retry', b.dataset.retry, '', b);
    else if (b.dataset.cancel) syncAction('/api/jobs/cancel', b.dataset.cancel, SYNC_TEXT.cancelQuestion, b);
    else if (b.dataset.person) openPerson(b.dataset.person);
    else if (b.id === 'sync-zone-people') syncZonePeople().catch(fail);
    else if (b.dataset.write) {
      const buttons = [...byId('sync-write-bar').querySelectorAll('button[data-write]')];
      cfgWrite(b.dataset.write, 'sync-write-progress', buttons).then((job) => { if (job) SYNC.detail = job; return loadSync(); })
        .catch(fail);
    }
  });
  byId('sync-devices-body').addEventListener('change', (ev) => {
    if (!ev.target.matches('input[data-target]')) return;
    cfgSaveTargets('sync-devices-body', 'sync-write-progress').then(() => loadSync()).catch((e) => toast(e.message, false));
  });
});
