'use strict';
// The request page (view attendance/requests): filing leave, overtime and punch corrections
// (attendance staff for any person, an employee for the own person only), and for the staff the
// month's overtime and correction requests with the cap figures, approved or rejected with a note.
// The routes answer the whole month; each list is shown a page at a time.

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

// focus: the request a to-do's 處理 → asked for ({ user_no, kind }), marked when its list shows;
// pages: the page each list shows.
const RQ = { rows: { overtime: [], correction: [], leave: [] }, pages: { overtime: 1, correction: 1, leave: 1 }, people: [],
  focus: null };
const RQ_PAGE_SIZE = 50;
// Up to this many people the person field offers everybody; past it, those whose name or number
// holds what is typed, this many at most (a whole staff in the list holds the page while it is built).
const RQ_SUGGESTED = 50;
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

// The month's overtime, corrections and leave, one list each, a page at a time; only the newest
// answer fills a list. A list opened for a person's pending requests starts on the page of the
// first of them; read again after a decision it keeps its page.
function rqList(prefix, path, kind, row, columns) {
  const show = () => {
    const rows = RQ.rows[kind];
    const pages = Math.max(1, Math.ceil(rows.length / RQ_PAGE_SIZE));
    RQ.pages[kind] = Math.min(Math.max(1, RQ.pages[kind]), pages);
    const from = (RQ.pages[kind] - 1) * RQ_PAGE_SIZE;
    const body = byId(prefix + '-body');
    body.innerHTML = rows.length ? rows.slice(from, from + RQ_PAGE_SIZE).map(row).join('')
      : `<tr class="empty"><td colspan="${columns}">${esc(RQ_TEXT.empty)}</td></tr>`;
    foldTable(body.closest('table'));
    pagerShow(prefix, { page: RQ.pages[kind], pages, total: rows.length });
    rqMarkFocus(prefix, kind, rows);
  };
  const list = listLoader({
    prefix, path, params: () => ({ month: byId('rq-month').value }), failed: RQ_TEXT.loadFailed, paging: () => null,
    fill: (answer, rows, how) => {
      RQ.rows[kind] = rows;
      const focused = rqFocusIndex(kind, rows);
      if (focused >= 0) RQ.pages[kind] = Math.floor(focused / RQ_PAGE_SIZE) + 1;
      else if (!how.keepPage) RQ.pages[kind] = 1;
      show();
    },
    settled: (answer) => { if (!answer) { RQ.rows[kind] = []; byId(prefix + '-body').innerHTML = ''; } },
  });
  pagerOn(prefix, (page) => { RQ.pages[kind] = page; show(); });
  return list;
}
const RQ_LISTS = [rqList('rq-ot', '/api/attendance/overtime', 'overtime', rqOvertimeRow, 9),
  rqList('rq-fix', '/api/attendance/corrections', 'correction', rqCorrectionRow, 8),
  rqList('rq-leave', '/api/attendance/leaves', 'leave', rqLeaveRow, 8)];

// Where the asked-for person's first pending request stands in a list, -1 when nowhere (or
// once it has been shown).
function rqFocusIndex(kind, rows) {
  const f = RQ.focus;
  if (!f || f.shown || (f.kind && f.kind !== kind)) return -1;
  return rows.findIndex((r) => r.status === 'pending' && String(r.user_no) === f.user_no);
}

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

// keepPage: read again after a decision, each list staying on its page.
async function rqLoad(keepPage) {
  if (!rqStaff()) return;
  await Promise.all(RQ_LISTS.map((list) => list.load(1, { keepPage: keepPage === true })));
}

// The people staff may file for, offered by name as "name #number".
async function rqLoadPeople() {
  try {
    RQ.people = (await getJsonInSlices('/api/attendance/schedules')).users || [];
  } catch (e) {
    RQ.people = [];
  }
  rqSuggestPeople();
}

function rqPersonText(u) { return `${u.name || ''} #${u.user_no}`.trim(); }

// The person field's offers: everybody of a small staff, else those that hold what is typed.
function rqSuggestPeople() {
  const people = RQ.people || [];
  let offered = people;
  if (people.length > RQ_SUGGESTED) {
    const typed = byId('rq-user').value.trim().toLowerCase();
    offered = [];
    for (let i = 0; typed && i < people.length && offered.length < RQ_SUGGESTED; i++)
      if (rqPersonText(people[i]).toLowerCase().includes(typed)) offered.push(people[i]);
  }
  byId('rq-people').innerHTML = offered.map((u) => `<option value="${esc(rqPersonText(u))}"></option>`).join('');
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
    RQ_TEXT.sendFailed, RQ_TEXT.sendFailed)) await rqLoad(true);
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
  byId('rq-go').addEventListener('click', () => rqLoad());
  byId('rq-user').addEventListener('input', rqSuggestPeople);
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
