'use strict';
// The month check (view attendance/month-check): a month's exceptions counted by kind, one
// exception acknowledged with a reason, the month closed (with "我已知悉" over open exceptions),
// its close versions with the snapshot download and the reopen. The employee's own page (view
// attendance/my-exceptions) lists the open days with the request each one calls for.

const MC_VIEW = 'attendance/month-check';
const ME_VIEW = 'attendance/my-exceptions';
const MC_TEXT = {
  loading: '讀取中…',
  loadFailed: '無法讀取月度核對',
  historyFailed: '無法讀取月結紀錄',
  empty: '本月沒有需要處理的異常',
  page: (page, pages, total) => `第 ${page}／${pages} 頁，共 ${total} 筆`,
  failed: '操作失敗',
  ack: '確認免處理',
  acked: '已確認免處理',
  stale: '資料已變動，需重新確認',
  open: '待處理',
  ackTitle: (name, date, label) => `確認免處理：${name} ${date} ${label}`,
  download: '下載快照',
  reopen: '重開',
  reopenTitle: (version) => `重開月結第 ${version} 版`,
  status: { closed: '有效', reopened: '已重開' },
  lateCount: (n) => `月結後新打卡 ${n} 筆`,
  meEmpty: '本月沒有待處理的出勤異常',
  meSummary: (need, review) => `待處理 ${need} 天，申請審核中 ${review} 天`,
  inReview: '申請審核中',
  correction: '補登打卡',
  leave: '請假',
  overtime: '加班',
};

// The route answers the whole month; the page sorts it and shows it 50 rows at a time.
const MC_PAGE_SIZE = 50;
// On a phone the date, the person and what to do head each row, the rest folded below.
const MC_COLUMNS = [['日期', 'date', 'key'], ['人員', 'person', 'key'], ['種類', 'kind'], ['說明', ''], ['狀態', 'state'],
  ['處理', '', 'key']];
const MC = { items: [], shown: [], page: 1, sort: { sort: 'date', desc: false }, ack: null, reopen: null, kinds: [] };
function mcMonthNow() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`;
}

function mcState(item) {
  if (item.open === false) return MC_TEXT.acked;
  if (item.ack && item.ack.valid === false) return MC_TEXT.stale;
  return MC_TEXT.open;
}

function mcRow(item, index) {
  const who = `${item.name || ''}（#${item.user_no === null ? '' : item.user_no}）`;
  const action = item.ackable && item.open
    ? `<button type="button" class="mc-ack" data-index="${index}">${esc(MC_TEXT.ack)}</button>` : '';
  return `<tr data-kind="${esc(item.kind)}" data-date="${esc(item.date)}" data-user="${esc(item.user_no)}">` +
    `<td>${esc(item.date)}</td><td>${esc(who)}</td><td>${esc(item.kind_label)}</td><td>${esc(item.reason)}</td>` +
    `<td class="mc-state">${esc(mcState(item))}</td><td>${action}</td></tr>`;
}

function mcSortValue(item, key) {
  if (key === 'person') return `${item.name || ''} ${item.user_no === null ? '' : item.user_no}`;
  if (key === 'kind') return item.kind_label;
  if (key === 'state') return mcState(item);
  return item.date;
}

// The sorted rows of the current page; a row's button names its place in MC.shown.
function mcRender() {
  MC.shown = sortedRows(MC.items, MC.sort, mcSortValue);
  const pages = Math.max(1, Math.ceil(MC.shown.length / MC_PAGE_SIZE));
  MC.page = Math.min(Math.max(1, MC.page), pages);
  const from = (MC.page - 1) * MC_PAGE_SIZE;
  byId('mc-head').innerHTML = sortHeadHtml(MC_COLUMNS, MC.sort);
  byId('mc-body').innerHTML = MC.shown.length
    ? MC.shown.slice(from, from + MC_PAGE_SIZE).map((item, i) => mcRow(item, from + i)).join('')
    : `<tr><td colspan="6">${esc(MC_TEXT.empty)}</td></tr>`;
  foldTable(byId('mc-body').closest('table'));
  pagerShow('mc', { page: MC.page, pages, text: MC_TEXT.page(MC.page, pages, MC.shown.length) });
}

function mcCounts(view) {
  return (view.kinds || []).map((k) => `<span class="mc-count" data-kind="${esc(k.kind)}">` +
    `${esc(k.label)} ${esc((view.counts || {})[k.kind] || 0)}</span>`).join(' ') +
    ` <span class="mc-count" data-kind="acked">${esc(MC_TEXT.acked)} ${esc(view.acked || 0)}</span>`;
}

function mcHistoryRow(c, month) {
  const file = `月結快照_${month}_v${c.version}.json`;
  const reopen = c.status === 'closed'
    ? ` <button type="button" class="mc-reopen" data-id="${esc(c.id)}" data-version="${esc(c.version)}">${esc(MC_TEXT.reopen)}</button>` : '';
  return `<tr data-id="${esc(c.id)}"><td>${esc(c.version)}</td><td>${esc(MC_TEXT.status[c.status] || c.status)}</td>` +
    `<td>${esc(c.closed_at)}</td><td>${esc(c.open_exceptions)}</td><td class="mc-sha">${esc(c.sha256)}</td>` +
    `<td>${esc(c.reopen_reason)}</td><td><a class="mc-download" download="${esc(file)}" ` +
    `href="/api/attendance/period-close/snapshot?id=${encodeURIComponent(c.id)}">${esc(MC_TEXT.download)}</a>${reopen}</td></tr>`;
}

// Only the newest load may fill the page: a slow answer for an earlier month comes too late. The
// route answers the whole month, paged here; the close history reports its own failure.
const MC_LIST = listLoader({
  prefix: 'mc',
  failed: MC_TEXT.loadFailed,
  fetch: async () => {
    const query = { month: byId('mc-month').value };
    const [view, history] = await Promise.all([getJsonInSlices('/api/attendance/month-exceptions', query),
      getJson('/api/attendance/period-close', query).catch((e) => ({ failure: e.message }))]);
    return { view, history };
  },
  fill: ({ view, history }, rows, how) => {
    MC.items = view.items || [];
    if (!how.keepPage) MC.page = 1;
    byId('mc-closed').hidden = !view.closed;
    byId('mc-counts').innerHTML = mcCounts(view);
    mcRender();
    byId('mc-history').innerHTML = history.failure
      ? `<tr><td colspan="7">${esc(history.failure || MC_TEXT.historyFailed)}</td></tr>`
      : (history.history || []).map((c) => mcHistoryRow(c, history.month)).join('');
  },
  paging: () => null,
  settled: (answer) => { if (!answer) for (const id of ['mc-body', 'mc-counts']) byId(id).innerHTML = ''; },
});
pagerOn('mc', (page) => { MC.page = page; mcRender(); });

function mcLoad(keepPage) {
  byId('mc-ack').hidden = true;
  byId('mc-reopen').hidden = true;
  return MC_LIST.load(1, { keepPage: !!keepPage });
}

async function mcSend(path, fields, button) {
  const answer = await saveForm('mc-msg', button, () => postForm(path, fields), MC_TEXT.failed, MC_TEXT.failed);
  if (answer) await mcLoad(true);
  return !!answer;
}

function meRequests(day) {
  const links = [];
  const q = (kind, extra) => `#attendance/requests?${new URLSearchParams({ kind, date: day.date, ...extra })}`;
  if (day.correction_kind) links.push([q('correction', { punch_kind: day.correction_kind }), MC_TEXT.correction]);
  if (day.leave) links.push([q('leave'), MC_TEXT.leave]);
  if (day.overtime) links.push([q('overtime'), MC_TEXT.overtime]);
  const html = links.map(([href, label]) => `<a class="me-request" href="${esc(href)}">${esc(label)}</a>`).join(' ');
  return day.in_review ? `${esc(MC_TEXT.inReview)} ${html}` : html;
}

const ME_LIST = listLoader({
  prefix: 'me',
  path: '/api/attendance/self/exceptions',
  params: () => ({ month: byId('me-month').value }),
  rows: (view) => view.days || [],
  row: (d) => `<tr data-date="${esc(d.date)}"><td>${esc(d.date)}</td><td>${esc(d.status)}</td><td>${esc(d.first)}</td>` +
    `<td>${esc(d.last)}</td><td>${esc((d.reasons || []).join('、'))}</td><td>${meRequests(d)}</td></tr>`,
  columns: 6, empty: MC_TEXT.meEmpty, failed: MC_TEXT.loadFailed, paging: () => null,
  shown: (view) => { byId('me-summary').textContent = MC_TEXT.meSummary(view.need, view.in_review); },
  settled: (view) => { if (!view) byId('me-body').innerHTML = ''; },
});

function meLoad() { return ME_LIST.load(1); }

window.addEventListener('DOMContentLoaded', () => {
  if (byId('view-attendance-month-check')) {
    byId('mc-month').value = mcMonthNow();
    byId('mc-head').innerHTML = sortHeadHtml(MC_COLUMNS, MC.sort);
    byId('mc-go').addEventListener('click', () => mcLoad());
    byId('mc-head').addEventListener('click', (ev) => { if (sortHeadClick(ev, MC.sort)) { MC.page = 1; mcRender(); } });
    byId('mc-body').addEventListener('click', (ev) => {
      const button = ev.target.closest('.mc-ack');
      if (!button) return;
      MC.ack = MC.shown[Number(button.dataset.index)];
      if (!MC.ack) return;
      byId('mc-ack-title').textContent = MC_TEXT.ackTitle(MC.ack.name, MC.ack.date, MC.ack.kind_label);
      byId('mc-ack-reason').value = '';
      byId('mc-ack').hidden = false;
    });
    byId('mc-ack-save').addEventListener('click', () => {
      const a = MC.ack;
      if (!a) return;
      mcSend('/api/attendance/exception/ack', {
        user_no: a.user_no, date: a.date, kind: a.kind, fingerprint: a.fingerprint, reason: byId('mc-ack-reason').value,
      }, 'mc-ack-save');
    });
    byId('mc-close').addEventListener('click', () => mcSend('/api/attendance/period-close', {
      month: byId('mc-month').value, acknowledged: byId('mc-acknowledged').checked ? '1' : '',
    }, 'mc-close'));
    byId('mc-history').addEventListener('click', (ev) => {
      const button = ev.target.closest('.mc-reopen');
      if (!button) return;
      MC.reopen = button.dataset.id;
      byId('mc-reopen-title').textContent = MC_TEXT.reopenTitle(button.dataset.version);
      byId('mc-reopen-reason').value = '';
      byId('mc-reopen').hidden = false;
    });
    byId('mc-reopen-save').addEventListener('click', () => {
      if (MC.reopen) mcSend('/api/attendance/period-close/reopen', { id: MC.reopen, reason: byId('mc-reopen-reason').value }, 'mc-reopen-save');
    });
  }
  if (byId('view-attendance-my-exceptions')) {
    byId('me-month').value = mcMonthNow();
    byId('me-go').addEventListener('click', meLoad);
  }
  document.addEventListener('viewopened', (ev) => {
    const view = ev.detail && ev.detail.view;
    if (view === MC_VIEW) mcLoad(true);
    if (view === ME_VIEW) meLoad();
  });
});
