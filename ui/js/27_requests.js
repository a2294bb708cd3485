'use strict';
// The request page (view attendance/requests): filing leave, overtime and punch corrections
// (attendance staff for any person, an employee for the own person only), and for the staff the
// month's overtime and correction requests with the cap figures, approved or rejected with a note.

const RQ_VIEW = 'attendance/requests';
const RQ_TEXT = {
  sendFailed: '送出失敗',
  loadFailed: '無法讀取申請',
  loading: '讀取中…',
  empty: '這段期間沒有申請',
  approve: '核准',
  reject: '退回',
  status: { pending: '待審', approved: '已核准', rejected: '已退回' },
  stageTwo: '（主管已核准）',
  kind: { in: '上班卡', out: '下班卡' },
  reviewLocked: '群組已關閉審核',
};

// focus: the request a to-do's 處理 → asked for ({ user_no, kind }), marked when its list shows.
const RQ = { rows: { overtime: [], correction: [], leave: [] }, people: [], focus: null };
function rqStaff() { return hasPermission('attendance'); }

// Hours as the answers give them, with two decimals.
function rqHours(n) { return Number(n || 0).toFixed(2); }

function rqMonthNow() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`;
}

function rqStatus(r) {
  const text = RQ_TEXT.status[r.status] || r.status;
  return r.status === 'pending' && Number(r.stage) > 1 ? text + RQ_TEXT.stageTwo : text;
}

// The note field and the two decisions of a pending row; a decided row shows its note.
function rqDecisionCells(kind, r) {
  if (r.status !== 'pending') return `<td>${esc(r.review_note)}</td><td></td>`;
  const note = `<input class="rq-note" data-kind="${esc(kind)}" data-id="${esc(r.id)}" maxlength="300">`;
  if (itemDenied('attendance.review')) return `<td>${note}</td><td>${lockedBtnHtml(RQ_TEXT.approve, RQ_TEXT.reviewLocked)}</td>`;
  const button = (decision, label) => `<button type="button" class="rq-decide" data-kind="${esc(kind)}" ` +
    `data-id="${esc(r.id)}" data-decision="${decision}">${esc(label)}</button>`;
  return `<td>${note}</td><td>${button('approved', RQ_TEXT.approve)} ${button('rejected', RQ_TEXT.reject)}</td>`;
}

function rqPerson(r) { return esc(r.name || '') + ` #${esc(r.user_no)}`; }

function rqOvertimeRow(r) {
  return `<tr data-id="${esc(r.id)}"><td>${rqPerson(r)}</td><td>${esc(r.work_date)}</td>` +
    `<td>${esc(r.start_time)}–${esc(r.end_time)}</td><td>${esc(r.minutes)}</td>` +
    `<td class="rq-hours">${rqHours(r.month_hours)}／${rqHours(r.three_month_hours)}</td>` +
    `<td class="rq-warning">${esc(r.cap_warning)}</td><td class="rq-status">${esc(rqStatus(r))}</td>` +
    rqDecisionCells('overtime', r) + '</tr>';
}

function rqLeaveRow(r) {
  const period = r.start_date === r.end_date ? r.start_date : `${r.start_date}–${r.end_date}`;
  return `<tr data-id="${esc(r.id)}"><td>${rqPerson(r)}</td><td>${esc(period)}</td><td>${esc(r.leave_label)}</td>` +
    `<td>${esc(r.detail)}</td><td>${esc(r.reason)}</td><td class="rq-status">${esc(rqStatus(r))}</td>` +
    rqDecisionCells('leave', r) + '</tr>';
}

function rqCorrectionRow(r) {
  return `<tr data-id="${esc(r.id)}"><td>${rqPerson(r)}</td><td>${esc(r.work_date)}</td>` +
    `<td>${esc(r.punch_date)} ${esc(r.time)}</td><td>${esc(RQ_TEXT.kind[r.kind] || r.kind)}</td>` +
    `<td>${esc(r.reason)}</td><td class="rq-status">${esc(rqStatus(r))}</td>` + rqDecisionCells('correction', r) + '</tr>';
}

// The month's overtime, corrections and leave, one list each; only the newest answer fills a list.
function rqList(prefix, path, kind, row, columns) {
  return listLoader({
    prefix, path, params: () => ({ month: byId('rq-month').value }), row, columns, empty: RQ_TEXT.empty,
    failed: RQ_TEXT.loadFailed, paging: () => null,
    shown: (list, rows) => { RQ.rows[kind] = rows; rqMarkFocus(prefix, kind, rows); },
    settled: (list) => { if (!list) { RQ.rows[kind] = []; byId(prefix + '-body').innerHTML = ''; } },
  });
}
const RQ_LISTS = [rqList('rq-ot', '/api/attendance/overtime', 'overtime', rqOvertimeRow, 9),
  rqList('rq-fix', '/api/attendance/corrections', 'correction', rqCorrectionRow, 8),
  rqList('rq-leave', '/api/attendance/leaves', 'leave', rqLeaveRow, 8)];

// The pending rows of the asked-for person are marked, and the first list holding one is brought
// into view once.
function rqMarkFocus(prefix, kind, rows) {
  const f = RQ.focus;
  if (!f || (f.kind && f.kind !== kind)) return;
  let first = null;
  for (const tr of byId(prefix + '-body').querySelectorAll('tr[data-id]')) {
    const r = rows.find((x) => String(x.id) === tr.dataset.id);
    const hit = !!r && r.status === 'pending' && String(r.user_no) === f.user_no;
    if (hit) tr.setAttribute('aria-current', 'true'); else tr.removeAttribute('aria-current');
    if (hit && !first) first = tr;
  }
  if (first && !f.shown) {
    f.shown = true;
    first.scrollIntoView({ block: 'center' });
  }
}

// A view address with a date opens the lists on that date's month; with a person, on the person's
// pending requests.
function rqTakeAddress() {
  const q = routeQuery();
  if (/^\d{4}-\d{2}/.test(q.date || '')) byId('rq-month').value = q.date.slice(0, 7);
  RQ.focus = /^\d+$/.test(q.user_no || '') ? { user_no: q.user_no, kind: RQ.rows[q.request_kind] ? q.request_kind : '', shown: false } : null;
}

async function rqLoad() {
  if (!rqStaff()) return;
  await Promise.all(RQ_LISTS.map((list) => list.load(1)));
}

// The people staff may file for, offered by name as "name #number".
async function rqLoadPeople() {
  try {
    RQ.people = (await getJson('/api/attendance/schedules')).users || [];
  } catch (e) {
    RQ.people = [];
  }
  byId('rq-people').innerHTML = RQ.people.map((u) =>
    `<option value="${esc(`${u.name || ''} #${u.user_no}`.trim())}"></option>`).join('');
}

// The person field read as a user number: a number, a chosen "name #number", or a name that
// exactly one person has; anything else goes as typed, for the server to refuse.
function rqUserNo() {
  const text = byId('rq-user').value.trim();
  if (/^\d+$/.test(text)) return text;
  const tagged = /#(\d+)$/.exec(text);
  if (tagged) return tagged[1];
  const named = (RQ.people || []).filter((u) => u.name === text);
  return named.length === 1 ? String(named[0].user_no) : text;
}

// Sends one filing form; the answer's message (with any cap warning) is shown as it is.
async function rqFile(path, fields, button) {
  if (await saveForm('rq-msg', button, () => postForm(path, Object.assign({ user_no: rqUserNo() }, fields)), RQ_TEXT.sendFailed,
    RQ_TEXT.sendFailed)) await rqLoad();
}

async function rqDecide(kind, id, decision) {
  const note = document.querySelector(`.rq-note[data-kind="${kind}"][data-id="${id}"]`);
  if (await saveForm('rq-review-msg', null, () => postForm(`/api/attendance/${kind}/review`, { id, decision, note: note ? note.value : '' }),
    RQ_TEXT.sendFailed, RQ_TEXT.sendFailed)) await rqLoad();
}

// An employee files only for the own person: the field is fixed to it.
// The employee's own view of the form: the kinds that self-service allows.
const RQ_OWN_VIEW = 'attendance/my-request';
const RQ_OWN_TITLE = '新增申請';
const RQ_OWN_KINDS = [['leave', 'rq-leave'], ['overtime', 'rq-overtime'], ['correction', 'rq-correction']];

async function rqSetUpPerson() {
  const own = !rqStaff() && AUTH && AUTH.person_user_no;
  const field = byId('rq-user');
  if (own) field.value = `${AUTH.person_name || ''} #${AUTH.person_user_no}`.trim();
  field.readOnly = !!own;
  byId('rq-own-note').hidden = !own;
  byId('rq-lists').hidden = !rqStaff();
  const title = byId('view-attendance-requests').querySelector('h2');
  if (!RQ.staffTitle) RQ.staffTitle = title.textContent;
  title.textContent = own ? RQ_OWN_TITLE : RQ.staffTitle;
  for (const [, id] of RQ_OWN_KINDS) byId(id).hidden = !!own;
  if (!own) return;
  const on = await getJson('/api/self-service').catch(() => null);
  for (const [kind, id] of RQ_OWN_KINDS) byId(id).hidden = !(on && on[kind] === true);
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-attendance-requests')) return;
  byId('rq-month').value = rqMonthNow();
  byId('rq-go').addEventListener('click', rqLoad);
  byId('rq-leave-send').addEventListener('click', () => rqFile('/api/attendance/leave/create', {
    leave_type: byId('rq-leave-type').value,
    duration_kind: byId('rq-leave-duration').value,
    start_date: byId('rq-leave-start').value,
    end_date: byId('rq-leave-end').value || byId('rq-leave-start').value,
    part: byId('rq-leave-part').value,
    start_time: byId('rq-leave-from').value,
    end_time: byId('rq-leave-to').value,
    reason: byId('rq-leave-reason').value,
  }, 'rq-leave-send'));
  byId('rq-ot-send').addEventListener('click', () => rqFile('/api/attendance/overtime/create', {
    work_date: byId('rq-ot-date').value,
    start_time: byId('rq-ot-start').value,
    end_time: byId('rq-ot-end').value,
    reason: byId('rq-ot-reason').value,
  }, 'rq-ot-send'));
  byId('rq-fix-send').addEventListener('click', () => rqFile('/api/attendance/correction/create', {
    work_date: byId('rq-fix-date').value,
    punch_date: byId('rq-fix-punch-date').value || byId('rq-fix-date').value,
    punch_time: byId('rq-fix-time').value,
    kind: byId('rq-fix-kind').value,
    reason: byId('rq-fix-reason').value,
  }, 'rq-fix-send'));
  for (const id of ['rq-ot-body', 'rq-fix-body', 'rq-leave-body']) {
    byId(id).addEventListener('click', (ev) => {
      const button = ev.target.closest('.rq-decide');
      if (button) rqDecide(button.dataset.kind, button.dataset.id, button.dataset.decision);
    });
  }
  document.addEventListener('viewopened', (ev) => {
    if (!ev.detail || (ev.detail.view !== RQ_VIEW && ev.detail.view !== RQ_OWN_VIEW)) return;
    rqSetUpPerson().catch(() => {});
    if (ev.detail.view === RQ_VIEW) rqTakeAddress();
    if (rqStaff()) rqLoadPeople();
    rqLoad();
  });
});
