'use strict';
// The day board (view attendance/day): every staff member's attendance on one date, counted per
// status, searched, filtered, sorted and paged by the server in pages of 100.

const DAY_VIEW = 'attendance/day';
const DAY_FILTERS = [
  ['all', '全部'], ['completed', '已完成'], ['in_progress', '進行中'], ['break', '休息中'],
  ['review', '待處理'], ['late', '遲到'], ['early', '早退'], ['unassigned', '未排班'],
  ['unassigned_punches', '未排班有打卡'], ['rest_worked', '休息日有打卡'], ['correction_pending', '補登待覆核'],
  ['overtime_pending', '加班待覆核'], ['leave_pending', '請假待覆核'], ['leave_conflict', '請假日有打卡'],
];
const DAY_SUMMARY_LABELS = [
  ['expected', '應出勤'], ['completed', '已打卡'], ['in_progress', '進行中'], ['break', '休息中'],
  ['not_started', '尚未上班'], ['needs_review', '待處理'], ['late', '遲到'], ['early', '早退'],
  ['unassigned', '未排班'], ['rest', '休息日'], ['rest_worked', '休息日有打卡'],
  ['pending_corrections', '補登待覆核'], ['overtime_pending', '加班待覆核'], ['leave_pending', '請假待覆核'],
  ['leave_approved', '請假已核准'], ['leave_conflict', '請假日有打卡'],
];
const DAY_TEXT = {
  loadFailed: '無法讀取每日出勤',
  loading: '讀取中…',
  empty: '沒有符合條件的人員',
  page: (page, pages, total) => `第 ${page}／${pages} 頁，共 ${total} 人`,
  minutes: (n) => `${n} 分`,
  notArrived: '逾時未到',
  notArrivedTitle: (start) => `已過上班時間 ${start} 與遲到寬限，還沒有上班打卡`,
};

// A header orders the whole board on the server, then the board is paged. On a phone the person
// and the status (with 逾時未到) head each row, the rest folded below.
const DAY_COLUMNS = [['人員', 'name', 'key'], ['日別', 'day_type'], ['班別', 'shift'], ['上班', 'first'], ['下班', 'last'],
  ['狀態', 'status', 'key'], ['遲到', 'late_minutes'], ['早退', 'early_minutes'], ['打卡', ''], ['提醒', '']];
const DAY = { sort: { sort: '', desc: false } };
function dayPunchesText(punches) {
  return (punches || []).map((p) => p.time + (p.source ? `（${punchSourceWords(p.source)}）` : '')).join('、');
}

function dayRow(r) {
  const shift = r.shift ? `${r.shift.name} ${r.shift.start}–${r.shift.end}` : '';
  const [inPunch, outPunch] = dayPunchPair(r.first, r.last, r.status);
  const minutes = (n) => (typeof n === 'number' && n > 0 ? DAY_TEXT.minutes(n) : '');
  // The name opens the person's month, where the same evaluation is laid out day by day; both of
  // its lists find the person by "number name".
  const month = new URLSearchParams({ month: String(r.date || byId('day-date').value).slice(0, 7),
    q: `${r.user_no} ${r.name || ''}`.trim() });
  return `<tr data-user="${esc(r.user_no)}"><td><a class="day-person" href="#attendance/month?${esc(month.toString())}">` +
    `${esc(r.name || '#' + r.user_no)}</a></td><td>${esc(dayTypeWords(r.day_type))}</td>` +
    `<td>${esc(shift)}</td><td>${esc(inPunch)}</td><td>${esc(outPunch)}</td>` +
    `<td class="day-word">${esc(r.status)}${r.notArrived ? ' ' + chipHtml('warn', DAY_TEXT.notArrived, null,
      DAY_TEXT.notArrivedTitle(r.shift ? r.shift.start : '')) : ''}</td><td class="day-late">${esc(minutes(r.late_minutes))}</td>` +
    `<td class="day-early">${esc(minutes(r.early_minutes))}</td><td class="day-punches">${esc(dayPunchesText(r.punches))}</td>` +
    `<td class="day-warn">${esc((r.schedule_warnings || []).concat(r.flags || []).join('；'))}</td></tr>`;
}

// The header's order for a paged list's query: `sort` and, reversed, `desc=1`.
function setSortQuery(query, state) {
  if (!state.sort) return query;
  query.set('sort', state.sort);
  if (state.desc) query.set('desc', '1');
  return query;
}

// A day board of the server's, paged by 100 with its controls and summary named from prefix (the
// company's and a manager's own). Only the newest load may fill it: the view's first load can
// answer after a later one; a refused load leaves no board of another day behind.
function dayBoardList(prefix, path, sort, shown) {
  return listLoader({
    prefix, path,
    params: (page) => {
      const query = new URLSearchParams({ filter: byId(prefix + '-filter').value, page: String(page) });
      if (byId(prefix + '-date').value) query.set('date', byId(prefix + '-date').value);
      if (byId(prefix + '-q').value.trim()) query.set('q', byId(prefix + '-q').value.trim());
      return setSortQuery(query, sort);
    },
    // A shift under way whose person has not punched in past its start and grace is marked
    // beside its word, so that who has not arrived stands out.
    rows: (board) => {
      const late = new Set((board.not_arrived || []).map(Number));
      return (board.rows || []).map((r) => (late.has(Number(r.user_no)) ? Object.assign({ notArrived: true }, r) : r));
    },
    row: dayRow, columns: 10, empty: DAY_TEXT.empty, failed: DAY_TEXT.loadFailed, pageSize: 100, pageText: DAY_TEXT.page,
    shown: (board) => {
      if (!byId(prefix + '-date').value) byId(prefix + '-date').value = board.date;
      const summary = board.summary || {};
      byId(prefix + '-summary').innerHTML = DAY_SUMMARY_LABELS.map(([key, label]) =>
        `<span data-key="${esc(key)}">${esc(label)} <b>${esc(summary[key] || 0)}</b></span>`).join('');
      if (shown) shown(board);
    },
    settled: (board) => { if (!board) for (const id of [prefix + '-body', prefix + '-summary']) byId(id).innerHTML = ''; },
  });
}

const DAY_LIST = dayBoardList('day', '/api/attendance/day', DAY.sort, (board) => {
  byId('day-closed').hidden = !board.period_closed;
  const note = byId('day-cutoff-note');
  note.textContent = board.cutoff_note || '';
  note.hidden = !note.textContent;
  holidayNote('day-holiday-note', board.date);
});

function dayLoad(page) {
  byId('day-head').innerHTML = sortHeadHtml(DAY_COLUMNS, DAY.sort);
  return DAY_LIST.load(page);
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-attendance-day')) return;
  byId('day-filter').innerHTML = DAY_FILTERS.map(([v, label]) => `<option value="${v}">${esc(label)}</option>`).join('');
  byId('day-head').innerHTML = sortHeadHtml(DAY_COLUMNS, DAY.sort);
  byId('day-go').addEventListener('click', () => dayLoad(1));
  byId('day-filter').addEventListener('change', () => dayLoad(1));
  byId('day-date').addEventListener('change', () => dayLoad(1));
  byId('day-q').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') dayLoad(1); });
  byId('day-head').addEventListener('click', (ev) => { if (sortHeadClick(ev, DAY.sort)) dayLoad(1); });
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === DAY_VIEW) dayLoad(DAY_LIST.page);
  });
});
