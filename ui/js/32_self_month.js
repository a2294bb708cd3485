'use strict';
// The employee's own month (view attendance/my-month): the month's punches and waiting requests
// counted, one line per day with the last day first, and below it the own requests: the waiting
// ones with whom they wait for, then the latest of each kind with their outcome.

const SM_VIEW = 'attendance/my-month';
const SM_TEXT = {
  loading: '讀取中…',
  loadFailed: '無法讀取本月出勤',
  requestsFailed: '無法讀取我的申請',
  noPending: '目前沒有審核中的申請',
  elsewhere: (n) => `其中 ${n} 件不在這個月份，不算在上方的待審數。`,
  noHistory: '還沒有申請紀錄',
  summary: [['raw_punches', '打卡筆數'], ['active_days', '有打卡天數'], ['pending_corrections', '補登待審'],
    ['pending_overtime', '加班待審'], ['pending_leave', '請假待審'], ['pending_total', '待審合計']],
  monthOf: (month) => `${String(month).slice(0, 4)} 年 ${Number(String(month).slice(5, 7))} 月`,
  minutes: (n) => (n >= 60 ? `${Math.floor(n / 60)} 小時` + (n % 60 ? ` ${n % 60} 分` : '') : `${n} 分`),
  late: (text) => `遲到 ${text}`,
  early: (text) => `早退 ${text}`,
  approvers: (names) => `我的審核主管：${names}`,
  noApprovers: '尚未指派審核主管',
  kind: { leave: '請假', overtime: '加班', correction: '補登' },
  status: { pending: '待審', approved: '已核准', rejected: '已退回' },
  punchKind: { in: '上班卡', out: '下班卡' },
};

const SM = { pending: [] };
function smMonthNow() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`;
}

// A day in the administrator's words (the day board's: 進行中, 缺下班卡, 未打卡 …), and 逾時未到
// beside a shift under way that the person has not punched in for; a day of leave without
// punches keeps its own words, which say whether the leave is approved.
const SM_LEAVE_WORDS = new Set(['請假已核准', '請假待覆核']);
const SM_PLAIN_WORDS = new Set(['正常', '已打卡']);
function smDayWord(d) {
  return SM_LEAVE_WORDS.has(d.status) ? d.status : d.day_status || d.status;
}
function smNotArrivedHtml(d) {
  if (!d.not_arrived) return '';
  return ' ' + chipHtml('warn', DAY_TEXT.notArrived, null, DAY_TEXT.notArrivedTitle(d.shift ? d.shift.start : ''));
}

function smDayRow(d) {
  const shift = d.shift ? `${d.shift.name || ''} ${d.shift.start || ''}–${d.shift.end || ''}`.trim() : '';
  const worked = d.observed_minutes > 0 ? SM_TEXT.minutes(d.observed_minutes) : '';
  const word = smDayWord(d);
  const [inPunch, outPunch] = dayPunchPair(d.first, d.last, word);
  // The day's own word, then how late or early: a missing punch is told beside the lateness, so
  // the person knows to file a correction. A word that only says the punches are there is left
  // out beside the minutes, which say more.
  const marks = [];
  if (Number(d.late_minutes) > 0) marks.push(SM_TEXT.late(SM_TEXT.minutes(Number(d.late_minutes))));
  if (Number(d.early_minutes) > 0) marks.push(SM_TEXT.early(SM_TEXT.minutes(Number(d.early_minutes))));
  const status = [marks.length && SM_PLAIN_WORDS.has(word) ? '' : word, ...marks].filter((w) => w).join('、');
  return `<tr data-date="${esc(d.date)}"${d.frozen ? ' class="sm-frozen"' : ''}><td>${esc(d.date)}</td>` +
    `<td>${esc(dayTypeWords(d.day_type))}</td><td>${esc(shift)}</td><td>${esc(inPunch)}</td><td>${esc(outPunch)}</td>` +
    `<td>${esc(d.punch_count || 0)}</td><td>${esc(worked)}</td><td class="sm-status${marks.length ? ' sm-late' : ''}">` +
    `${esc(status)}${smNotArrivedHtml(d)}</td></tr>`;
}

const SM_LIST = listLoader({
  prefix: 'sm',
  path: '/api/attendance/self/month',
  params: () => ({ month: byId('sm-month').value }),
  failed: SM_TEXT.loadFailed,
  fill: (month) => {
    const summary = month.summary || {};
    // The counts are the month's; the waiting requests below are of every month.
    byId('sm-summary').innerHTML = `<strong class="sm-of">${esc(SM_TEXT.monthOf(month.month))}</strong>` +
      SM_TEXT.summary.map(([key, label]) =>
        `<span data-key="${esc(key)}">${esc(label)} <b>${esc(summary[key] || 0)}</b></span>`).join('');
    byId('sm-body').innerHTML = (month.days || []).map(smDayRow).join('');
    foldTable(byId('sm-body').closest('table'));
    smElsewhere();
  },
  paging: () => null,
  settled: (month) => { if (!month) for (const id of ['sm-body', 'sm-summary']) byId(id).innerHTML = ''; },
});

function smLoadMonth() { return SM_LIST.load(1); }

// The latest requests of the three kinds as one list, newest filing first.
function smHistory(list) {
  const rows = [];
  for (const r of list.leaves || []) rows.push(['leave', `${r.start_date}–${r.end_date}`, r.leave_type, r]);
  for (const r of list.overtime || []) rows.push(['overtime', r.date, `${r.start_time}–${r.end_time}`, r]);
  for (const r of list.corrections || []) {
    rows.push(['correction', r.work_date, `${r.punch_time} ${SM_TEXT.punchKind[r.punch_kind] || r.punch_kind}`, r]);
  }
  rows.sort((a, b) => String(b[3].created_at).localeCompare(String(a[3].created_at)));
  return rows.map(([kind, date, detail, r]) => `<tr data-kind="${kind}" data-id="${esc(r.id)}"><td>${esc(SM_TEXT.kind[kind])}</td>` +
    `<td>${esc(date)}</td><td>${esc(detail)}</td><td>${esc(r.reason)}</td>` +
    `<td>${esc(r.status === 'pending' && r.waiting ? r.waiting : SM_TEXT.status[r.status] || r.status)}</td>` +
    `<td>${esc(r.review_note)}</td></tr>`).join('');
}

const SR_LIST = listLoader({
  prefix: 'sr',
  path: '/api/attendance/self/requests',
  failed: SM_TEXT.requestsFailed,
  fill: (list) => {
    const names = (list.approvers || []).join('、');
    byId('sr-approvers').textContent = names ? SM_TEXT.approvers(names) : SM_TEXT.noApprovers;
    const pending = list.pending || [];
    SM.pending = pending;
    smElsewhere();
    byId('sr-pending').innerHTML = pending.length ? pending.map((p) => `<tr data-kind="${esc(p.kind)}" data-id="${esc(p.id)}">` +
      `<td>${esc(SM_TEXT.kind[p.kind] || p.kind)}</td><td>${esc(p.date)}</td><td>${esc(p.detail)}</td>` +
      `<td>${esc(p.reason)}</td><td>${esc(p.waiting || '')}</td></tr>`).join('')
      : `<tr><td colspan="5">${esc(SM_TEXT.noPending)}</td></tr>`;
    byId('sr-history').innerHTML = smHistory(list) || `<tr><td colspan="6">${esc(SM_TEXT.noHistory)}</td></tr>`;
    for (const id of ['sr-pending', 'sr-history']) foldTable(byId(id).closest('table'));
  },
  paging: () => null,
  settled: (list) => { if (!list) for (const id of ['sr-pending', 'sr-history', 'sr-elsewhere']) byId(id).innerHTML = ''; },
});

// The waiting requests are of every month, the counts above of the month shown: say how many of
// those listed lie outside it.
function smElsewhere() {
  const elsewhere = SM.pending.filter((p) => !smInMonth(p.date, byId('sm-month').value)).length;
  byId('sr-elsewhere').textContent = elsewhere ? SM_TEXT.elsewhere(elsewhere) : '';
}

// Whether a request's dates ("2026-12-04" or a span "2026-12-30–2027-01-02") touch the month.
function smInMonth(dates, month) {
  const months = String(dates || '').match(/\d{4}-\d{2}/g) || [];
  return !months.length || !month || (months[0] <= month && months[months.length - 1] >= month);
}

function smLoadRequests() { return SR_LIST.load(1); }

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-attendance-my-month')) return;
  byId('sm-go').addEventListener('click', smLoadMonth);
  byId('sm-month').addEventListener('change', smLoadMonth);
  OPENERS[SM_VIEW] = (params) => {
    if (params.get('month')) byId('sm-month').value = params.get('month');
    if (!byId('sm-month').value) byId('sm-month').value = smMonthNow();
    return Promise.all([smLoadMonth(), smLoadRequests()]);
  };
});

// The employee's own day (view self/attendance): the running attendance day as the day board has
// it (the administrator's words, 逾時未到 beside a shift under way without an in-punch), and the own
// photo box beside the heading, with the upload when self-service allows it.
const SA_VIEW = 'self/attendance';
const SA_TEXT = {
  noPhoto: '尚無照片',
  working: '處理中…',
  failed: '上傳失敗',
  noDay: '今天還沒有出勤資料',
  loadFailed: '無法讀取今日出勤',
};

async function loadSelfPhoto() {
  const box = byId('self-photo-box');
  box.hidden = true;
  let answer = null;
  try { answer = await getJson('/api/self/photo'); } catch (e) { return; }
  if (answer.enabled === false) return;
  // The access log's avatar of the own records is this photo too.
  if (AUTH && AUTH.person_user_no) PHOTO.thumbs[AUTH.person_user_no] = answer.photo || '';
  showPhoto(byId('self-photo-img'), answer.photo, (AUTH && AUTH.username) || '');
  byId('self-photo-upload').hidden = answer.can_upload !== true;
  byId('self-photo-hint').textContent = answer.photo ? '' : SA_TEXT.noPhoto;
  box.hidden = false;
}

async function uploadSelfPhoto(input) {
  const file = input.files && input.files[0];
  input.value = '';  // the same file may be chosen again
  if (!file) return;
  const hint = byId('self-photo-hint');
  hint.textContent = SA_TEXT.working;
  try {
    const payload = await photoPayload(file);
    const answer = await postForm('/api/self/photo', { photo: payload.photo, thumb: payload.thumb });
    showMessage(hint, answer.msg || '');
    await loadSelfPhoto();
    showMessage(hint, answer.msg || '');
  } catch (e) {
    showMessage(hint, (e && e.message) || SA_TEXT.failed);
  }
}

// The board of the attendance day running now (before the day cutoff, the day before), which is
// also the day the home page shows.
const SA_LIST = listLoader({
  prefix: 'sa',
  path: '/api/attendance/self',
  failed: SA_TEXT.loadFailed,
  fill: (board) => loadSelfDayShown(board),
  paging: () => null,
  settled: (board) => { if (!board) byId('sa-today').textContent = ''; },
});

function loadSelfDay() { return SA_LIST.load(1); }

function loadSelfDayShown(board) {
  const d = (board.rows || [])[0];
  const box = byId('sa-today');
  if (!d) { box.textContent = SA_TEXT.noDay; return; }
  const shift = d.shift ? `${d.shift.name || ''} ${d.shift.start || ''}–${d.shift.end || ''}`.trim() : dayTypeWords(d.day_type);
  const late = (board.not_arrived || []).map(Number).includes(Number(d.user_no));
  const word = esc(d.status) + smNotArrivedHtml({ not_arrived: late, shift: d.shift });
  box.innerHTML = [esc(board.date), esc(shift), word, esc(dayPunchWords(d.first, d.last, d.status))]
    .filter((x) => x).join(' · ');
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-self-attendance')) return;
  byId('self-photo-file').addEventListener('change', (ev) => uploadSelfPhoto(ev.target));
  OPENERS[SA_VIEW] = () => Promise.all([loadSelfPhoto(), loadSelfDay()]);
});
