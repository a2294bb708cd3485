'use strict';
// The month page (view attendance/month): the month's punch report with its pending requests,
// then the evaluated 1～31 grid of the same page of people, its legend, tooltips, the filter of
// people with exceptions and the CSV of the page; a cell opens the day board at its date and
// person. A manager sees the report of the own people (view attendance/team-month, same section,
// no grid) and the day list of the own people (view attendance/team-day).

const MR_VIEW = 'attendance/month';
const TM_VIEW = 'attendance/team-month';
const TD_VIEW = 'attendance/team-day';
const MR_TEXT = {
  title: '月報表',
  teamTitle: '團隊月報表',
  loading: '讀取中…',
  loadFailed: '無法讀取月報表',
  empty: '本月沒有打卡紀錄',
  pageEmpty: '這一頁的人員本月都沒有打卡，整月狀態見下方矩陣',
  pendingEmpty: '本月沒有待審申請',
  page: (page, pages, total) => `第 ${page}／${pages} 頁，共 ${total} 人`,
  summary: [['raw_punches', '打卡筆數'], ['people_with_punches', '有打卡人數'], ['orphan_punches', '無對應人員打卡'],
    ['pending_corrections', '補登待審'], ['pending_overtime', '加班待審'], ['pending_leave', '請假待審'],
    ['pending_total', '待審合計']],
};
const MX_TEXT = {
  loading: '正在計算 1～31 日整月狀態矩陣…',
  failed: '矩陣讀取失敗',
  noPeople: '目前沒有在職人員資料',
  noExceptions: '太棒了，本月沒有異常或待審人員',
  unnamed: '未命名',
  pendingLegend: '橘點＝尚有待審單據',
  dayType: '日別：',
  regularOff: '例假',
  restDay: '休息日',
  status: '狀態：',
  punches: '打卡：',
  missing: '—',
  late: (n) => `遲到 ${n} 分`,
  early: (n) => `早退 ${n} 分`,
  overtime: (n) => `核准加班 ${n} 分`,
  leave: (label, units) => `請假 ${label ? label + ' ' : ''}${units}`,
  pending: '尚有待審申請',
  totals: '合計',
  person: '人員',
  joiner: ' · ',
  csvHeader: ['月份', '用戶位置', '姓名', '出勤天數', '遲到(分)', '早退(分)', '缺卡天數', '請假單位', '核准加班(分)', '待審數'],
};
// Day code: [character, legend (none for a day without a roster)].
// A shift under way (today's, or last night's) shows how it stands so far, as the day board does;
// a shift not begun yet, today's or a later day's, is a dot.
const MX_CODES = {
  ok: ['✓', '正常'], late: ['遲', '遲到／早退'], absent: ['缺', '缺卡／未打卡'], leave: ['假', '請假'],
  ot: ['加', '加班'], rest: ['休', '休假／假日'], in_progress: ['…', '進行中'], not_arrived: ['未', '逾時未到'],
  future: ['·', '尚未上班'], unassigned: ['—', ''],
};

// A header orders the whole report on the server, and the grid follows that order; then both are
// paged.
const MR_COLUMNS = [['人員', 'name'], ['打卡次數', 'punch_count'], ['有打卡天數', 'active_days'],
  ['首次打卡日', 'first_punch_date'], ['最後打卡日', 'last_punch_date']];
const MR = { page: 1, pages: 1, reportPages: 1, total: null, team: false, rows: [], sort: { sort: '', desc: false } };
const MX = { loads: 0, answer: null, failed: false };
const TD = { sort: { sort: '', desc: false } };
function mrMonthNow() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`;
}

function mrPersonRow(r) {
  return `<tr data-user="${esc(r.user_no)}"><td>${esc(r.name || '')} #${esc(r.user_no)}</td><td>${esc(r.punch_count)}</td>` +
    `<td>${esc(r.active_days)}</td><td>${esc(r.first_punch_date)}</td><td>${esc(r.last_punch_date)}</td></tr>`;
}

function mrPendingRow(p) {
  return `<tr data-kind="${esc(p.kind_code)}" data-id="${esc(p.id)}"><td>${esc(p.kind)}</td>` +
    `<td>${esc(p.name || '')} #${esc(p.user_no)}</td><td>${esc(p.date)}</td><td>${esc(p.detail)}</td>` +
    `<td>${esc(p.reason)}</td><td class="mr-waiting">${esc(p.waiting)}</td></tr>`;
}

function mrRenderRows() {
  byId('mr-head').innerHTML = sortHeadHtml(MR_COLUMNS, MR.sort);
  byId('mr-body').innerHTML = MR.rows.length ? MR.rows.map(mrPersonRow).join('')
    : `<tr><td colspan="5">${esc(MR.total ? MR_TEXT.pageEmpty : MR_TEXT.empty)}</td></tr>`;
}

// One list pages the page: the grid's (everybody of the month, those with punches first in the
// table's order), so the table of a page holds the people of the grid's page who punched. The
// pager stands under the grid, whose people it counts, so that 下一頁 is asked for where more
// people follow; until the grid has answered it says nothing. The team's page, which has no grid,
// pages its table under the table.
function mrPager() {
  const pages = (total, size) => Math.max(1, Math.ceil((total || 0) / (size || 100)));
  if (MR.team || MX.failed) {
    MR.pages = MR.reportPages;
    return { page: MR.page, pages: MR.pages, text: MR_TEXT.page(MR.page, MR.pages, MR.total) };
  }
  if (!MX.answer) return { page: MR.page, pages: MR.page, text: '' };
  const grid = MX.answer.total || 0;
  MR.pages = Math.max(MR.reportPages, pages(grid, MX.answer.page_size));
  return { page: MR.page, pages: MR.pages, text: MR_TEXT.page(MR.page, MR.pages, Math.max(grid, MR.total)) };
}

function mrRender(report) {
  const summary = report.summary || {};
  byId('mr-summary').innerHTML = MR_TEXT.summary.map(([key, label]) =>
    `<span data-key="${esc(key)}">${esc(label)} <b>${esc(summary[key] || 0)}</b></span>`).join('');
  MR.total = report.total || 0;
  MR.reportPages = Math.max(1, Math.ceil(MR.total / (report.page_size || 100)));
  // A page past the table's last (the grid's further people) shows no table rows.
  MR.rows = (report.page || 1) < MR.page ? [] : report.rows || [];
  mrRenderRows();
  const pending = report.pending || [];
  byId('mr-pending').innerHTML = pending.length ? pending.map(mrPendingRow).join('')
    : `<tr><td colspan="6">${esc(MR_TEXT.pendingEmpty)}</td></tr>`;
}

// The report and the grid ask for the same page in the same order.
function mrQuery(page) {
  return setSortQuery(new URLSearchParams({ month: byId('mr-month').value, q: byId('mr-q').value.trim(),
    page: String(page || 1) }), MR.sort);
}

// The report and the grid of one page load side by side; the grid has its own state line.
const MR_LIST = listLoader({
  prefix: 'mr',
  failed: MR_TEXT.loadFailed,
  fetch: (page) => {
    MR.page = page;
    MR.total = null;
    if (!MR.team) mxLoad(page);
    if (!MR.team) holidayNote('mr-holiday-note', byId('mr-month').value || mrMonthNow());
    return getJson(MR.team ? '/api/attendance/manager/month' : '/api/attendance/month', mrQuery(page));
  },
  fill: (report) => mrRender(report),
  paging: () => mrPager(),
  settled: (report) => { if (!report) for (const id of ['mr-body', 'mr-pending', 'mr-summary']) byId(id).innerHTML = ''; },
});

function mrLoad(page) { return MR_LIST.load(Math.max(1, page || 1)); }

// ---- the month grid ----

// The totals' parts, each kept whole, so that the column wraps between them.
function mxSummaryHtml(s) {
  const parts = [`出勤${s.ok_days || 0}天`];
  if (s.late_minutes || s.early_minutes) parts.push(`遲/早${(s.late_minutes || 0) + (s.early_minutes || 0)}分`);
  if (s.absent_days) parts.push(`缺${s.absent_days}天`);
  if (s.leave_units) parts.push(`假${s.leave_units}`);
  if (s.ot_minutes) parts.push(`加${s.ot_minutes}分`);
  if (s.pending_count) parts.push(`待審${s.pending_count}`);
  return parts.map((part) => `<span>${esc(part)}</span>`).join(esc(MX_TEXT.joiner));
}

function mxTooltip(person, day, cell) {
  const lines = [`${person.name || MX_TEXT.unnamed} #${person.user_no}`, `${cell.date}（${day ? day.weekday : ''}）`];
  // A day off names its kind (例假 or 休息日 as the roster marks it) above the status word, and the
  // status word of a day off (休息日) says 例假 on a 例假.
  const kind = cell.code === 'rest' && cell.day_type ? dayTypeWords(cell.day_type) : '';
  if (kind) lines.push(MX_TEXT.dayType + kind);
  let status = cell.status || cell.code;
  if (kind === MX_TEXT.regularOff && status.startsWith(MX_TEXT.restDay)) status = kind + status.slice(MX_TEXT.restDay.length);
  lines.push(MX_TEXT.status + status);
  if (cell.code === 'not_arrived') lines.push(MX_CODES.not_arrived[1]);
  // A day's only punch stands once, where the day took it, as the day board shows it.
  const [inPunch, outPunch] = dayPunchPair(cell.first, cell.last, cell.status);
  if (inPunch || outPunch) lines.push(`${MX_TEXT.punches}${inPunch || MX_TEXT.missing}–${outPunch || MX_TEXT.missing}`);
  if (cell.late > 0) lines.push(MX_TEXT.late(cell.late));
  if (cell.early > 0) lines.push(MX_TEXT.early(cell.early));
  if (cell.ot > 0) lines.push(MX_TEXT.overtime(cell.ot));
  if (cell.leave_units > 0) lines.push(MX_TEXT.leave(cell.leave_label, cell.leave_units));
  if (cell.pending) lines.push(MX_TEXT.pending);
  return lines.join('\n');
}

function mxFlagged(person) {
  const s = person.summary || {};
  return s.absent_days > 0 || s.late_minutes > 0 || s.early_minutes > 0 || s.pending_count > 0;
}

function mxRender() {
  const answer = MX.answer;
  if (!answer) return;
  const days = answer.days || [];
  byId('mx-head').innerHTML = `<tr><th>${esc(MX_TEXT.person)}</th>` + days.map((d) =>
    `<th class="${d.weekend ? 'mx-weekend' : ''}">${esc(d.day)}<br>${esc(d.weekday)}</th>`).join('') +
    `<th class="mx-total">${esc(MX_TEXT.totals)}</th></tr>`;
  const all = answer.people || [];
  const people = byId('mx-only').checked ? all.filter(mxFlagged) : all;
  const status = byId('mx-status');
  if (!all.length) status.innerHTML = stateMessage('empty', MX_TEXT.noPeople);
  else if (!people.length) status.innerHTML = stateMessage('empty', MX_TEXT.noExceptions);
  else status.innerHTML = '';
  byId('mx-body').innerHTML = people.map((p) => `<tr data-user="${esc(p.user_no)}"><th>${esc(p.name || MX_TEXT.unnamed)}` +
    `<br>#${esc(p.user_no)}</th>` + (p.days || []).map((c, i) => {
    const code = MX_CODES[c.code] || [c.code, ''];
    const weekend = days[i] && days[i].weekend ? ' mx-weekend' : '';
    return `<td class="mx-cell${weekend}"><button type="button" class="mx-day mx-${esc(c.code)}${c.pending ? ' mx-pending' : ''}"` +
      ` data-date="${esc(c.date)}" data-user="${esc(p.user_no)}" title="${esc(mxTooltip(p, days[i], c))}">` +
      `${esc(code[0])}</button></td>`;
  }).join('') + `<td class="mx-total">${mxSummaryHtml(p.summary || {})}</td></tr>`).join('');
}

async function mxLoad(page) {
  const load = ++MX.loads;
  MX.answer = null;
  MX.failed = false;
  byId('mx-head').innerHTML = '';
  byId('mx-body').innerHTML = '';
  const status = byId('mx-status');
  status.innerHTML = stateMessage('loading', MX_TEXT.loading);
  try {
    const answer = await getJson('/api/attendance/month-matrix', mrQuery(page));
    if (load !== MX.loads) return;
    MX.answer = answer;
    mxRender();
    if (MR.total !== null) pagerShow('mr', mrPager());
  } catch (e) {
    if (load !== MX.loads) return;
    status.innerHTML = stateMessage('error', MX_TEXT.failed, e.message);
    MX.failed = true;
    if (MR.total !== null) pagerShow('mr', mrPager());
  }
}

function mxSaveCsv() {
  const answer = MX.answer;
  if (!answer) return;
  const days = answer.days || [];
  const header = MX_TEXT.csvHeader.concat(days.map((d) => d.date));
  const rows = (answer.people || []).map((p) => {
    const s = p.summary || {};
    return [answer.month, p.user_no, p.name, s.ok_days, s.late_minutes, s.early_minutes, s.absent_days, s.leave_units,
      s.ot_minutes, s.pending_count].concat((p.days || []).map((c) => c.status || c.code));
  });
  saveCsv(`attendance_matrix_${answer.month}_page${answer.page}.csv`, header, rows);
}

// A cell opens the day board at its date, searched for its person.
function mxOpenDay(button) {
  byId('day-date').value = button.dataset.date;
  byId('day-q').value = '#' + button.dataset.user;
  byId('day-filter').value = 'all';
  DAY_LIST.page = 1;
  go('attendance/day');
}

function mxLegend() {
  return Object.values(MX_CODES).filter((c) => c[1]).map((c) => `${esc(c[0])} ${esc(c[1])}`).join('　') +
    `　<span class="mx-pending-dot"></span>${esc(MX_TEXT.pendingLegend)}`;
}

function mrOpen(team, params) {
  MR.team = team;
  // Opened from a day-board row: that person's month.
  if (params && /^\d{4}-\d{2}$/.test(params.get('month') || '')) byId('mr-month').value = params.get('month');
  if (params && params.has('q')) byId('mr-q').value = params.get('q');
  byId('mr-title').textContent = team ? MR_TEXT.teamTitle : MR_TEXT.title;
  byId('mx-box').hidden = team;
  const pager = document.querySelector('[data-pager="mr"]');
  if (team) byId('mr-body').closest('.table-wrap').after(pager);
  else byId('mx-box').append(pager);
  if (!byId('mr-month').value) byId('mr-month').value = mrMonthNow();
  return mrLoad(1);
}

// ---- the manager's day ----

const TD_LIST = dayBoardList('td', '/api/attendance/manager/day', TD.sort);

function tdLoad(page) {
  byId('td-head').innerHTML = sortHeadHtml(DAY_COLUMNS, TD.sort);
  return TD_LIST.load(page);
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-attendance-month')) return;
  byId('mx-legend').innerHTML = mxLegend();
  byId('mr-head').innerHTML = sortHeadHtml(MR_COLUMNS, MR.sort);
  byId('mr-go').addEventListener('click', () => mrLoad(1));
  byId('mr-month').addEventListener('change', () => mrLoad(1));
  byId('mr-q').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') mrLoad(1); });
  byId('mr-head').addEventListener('click', (ev) => { if (sortHeadClick(ev, MR.sort)) mrLoad(1); });
  byId('mx-only').addEventListener('change', mxRender);
  byId('mx-csv').addEventListener('click', mxSaveCsv);
  byId('mx-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('.mx-day');
    if (b) mxOpenDay(b);
  });
  OPENERS[MR_VIEW] = (params) => mrOpen(false, params);
  OPENERS[TM_VIEW] = () => mrOpen(true);

  byId('td-filter').innerHTML = DAY_FILTERS.map(([v, label]) => `<option value="${v}">${esc(label)}</option>`).join('');
  byId('td-head').innerHTML = sortHeadHtml(DAY_COLUMNS, TD.sort);
  byId('td-head').addEventListener('click', (ev) => { if (sortHeadClick(ev, TD.sort)) tdLoad(1); });
  byId('td-go').addEventListener('click', () => tdLoad(1));
  byId('td-filter').addEventListener('change', () => tdLoad(1));
  byId('td-date').addEventListener('change', () => tdLoad(1));
  byId('td-q').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') tdLoad(1); });
  OPENERS[TD_VIEW] = () => tdLoad(TD_LIST.page);
});
