'use strict';
// The request inboxes. Attendance staff (view attendance/inbox) see every pending request of the
// company with whom it waits for and who approved it at stage 1, and give the decision; a manager
// (view attendance/team-queue) sees the stage-1 requests of the own people and approves or
// rejects them. Both lists are paged by the server in pages of 50; the inbox's headers sort it
// there too.

const IB_VIEW = 'attendance/inbox';
const TQ_VIEW = 'attendance/team-queue';
const IB_TEXT = {
  loading: '讀取中…',
  loadFailed: '無法讀取待審申請',
  empty: '沒有符合條件的待審申請',
  sendFailed: '送出失敗',
  approve: '核准',
  reject: '退回',
  reviewLocked: '群組已關閉審核',
  kind: { correction: '補登', overtime: '加班', leave: '請假' },
  // Each waiting request falls under exactly one counter, worded as its row's waiting text: a
  // request whose person has no approving manager waits for attendance staff, not for a manager.
  counts: [['pending_total', '全部待審', (a) => a.pending_total],
    ['stage1_total', '待主管審核', (a) => (a.stage1_total || 0) - (a.unassigned_total || 0)],
    ['unassigned_total', '待考勤人員審核（未指派主管）', (a) => a.unassigned_total],
    ['stage2_total', '主管已核准，待最後審核', (a) => a.stage2_total]],
  stage1: (by, at, note) => `${by}（${at}）${note ? '：' + note : ''}`,
  page: (page, pages, total) => `第 ${page}／${pages} 頁，共 ${total} 筆`,
  queueCounts: (total, all) => `符合 ${total} 筆，待審共 ${all} 筆`,
};

// A header orders every matching request on the server, then the inbox is paged.
// On a phone a request's kind, person, note and decisions stay on its first line.
const IB_COLUMNS = [['種類', 'kind', 'key'], ['人員', 'person', 'key'], ['日期', 'date'], ['內容', ''], ['原因', ''],
  ['等待', 'waiting'], ['主管核准', 'stage1_at'], ['當月／近 3 月（小時）', ''], ['審核備註', '', 'key'], ['', '', 'key']];
const IB = { sort: { sort: '', desc: false } };

function ibHours(r) {
  if (r.kind !== 'overtime') return '';
  const h = (n) => Number(n || 0).toFixed(2);
  return `${h(r.month_hours)}／${h(r.three_month_hours)}` + (r.cap_warning ? `<br><span class="ib-warning">${esc(r.cap_warning)}</span>` : '');
}

// The note field and the two decisions of one request.
function ibDecisionCells(r, locked) {
  const attrs = `data-kind="${esc(r.kind)}" data-id="${esc(r.id)}"`;
  const note = `<td><input class="ib-note" ${attrs} maxlength="300"></td>`;
  if (locked) return note + `<td>${lockedBtnHtml(IB_TEXT.approve, IB_TEXT.reviewLocked)}</td>`;
  const button = (decision, label, cls) => `<button type="button" class="ib-decide ${cls}" ${attrs} data-decision="${decision}">` +
    `${esc(label)}</button>`;
  return note + `<td class="ib-decisions">${button('approved', IB_TEXT.approve, 'primary')} ${button('rejected', IB_TEXT.reject, 'danger')}</td>`;
}

function ibPerson(r) { return esc(r.name || '') + ` #${esc(r.user_no)}` + (r.emp_id ? `（${esc(r.emp_id)}）` : ''); }

function ibRow(r) {
  const stage1 = r.stage1_by || r.stage1_at ? IB_TEXT.stage1(r.stage1_by, r.stage1_at, r.stage1_note) : '';
  return `<tr data-kind="${esc(r.kind)}" data-id="${esc(r.id)}" data-user="${esc(r.user_no)}">` +
    `<td>${esc(IB_TEXT.kind[r.kind] || r.kind)}</td><td>${ibPerson(r)}</td><td>${esc(r.date)}</td><td>${esc(r.detail)}</td><td>${esc(r.reason)}</td>` +
    `<td class="ib-waiting">${esc(r.waiting)}</td><td class="ib-stage1">${esc(stage1)}</td><td>${ibHours(r)}</td>` +
    ibDecisionCells(r, itemDenied('attendance.review')) + '</tr>';
}

function tqRow(r) {
  return `<tr data-kind="${esc(r.kind)}" data-id="${esc(r.id)}"><td>${esc(IB_TEXT.kind[r.kind] || r.kind)}</td>` +
    `<td>${esc(r.name || '')} #${esc(r.user_no)}</td><td>${esc(r.date)}</td><td>${esc(r.detail)}</td>` +
    `<td>${esc(r.reason)}</td><td>${ibHours(r)}</td>` + ibDecisionCells(r, false) + '</tr>';
}

// Both lists are pages of the server's, 50 at a time.
const IB_LIST = listLoader({
  prefix: 'ib',
  path: '/api/attendance/requests/inbox',
  params: (page) => {
    const query = new URLSearchParams({ page: String(page), kind: byId('ib-kind').value, stage: byId('ib-stage').value,
      month: byId('ib-month').value, q: byId('ib-q').value.trim() });
    setSortQuery(query, IB.sort);
    return query;
  },
  row: ibRow, columns: 10, empty: IB_TEXT.empty, failed: IB_TEXT.loadFailed, pageText: IB_TEXT.page,
  shown: (answer) => {
    byId('ib-counts').innerHTML = IB_TEXT.counts.map(([key, label, count]) =>
      `<span data-key="${esc(key)}">${esc(label)} <b>${esc(count(answer) || 0)}</b></span>`).join('');
  },
});

const TQ_LIST = listLoader({
  prefix: 'tq',
  path: '/api/attendance/manager/queue',
  params: (page) => ({ page, kind: byId('tq-kind').value, q: byId('tq-q').value.trim() }),
  row: tqRow, columns: 8, empty: IB_TEXT.empty, failed: IB_TEXT.loadFailed, pageText: IB_TEXT.page,
  shown: (answer) => { byId('tq-counts').textContent = IB_TEXT.queueCounts(answer.total || 0, answer.pending_total || 0); },
});

function ibLoad(page) {
  byId('ib-head').innerHTML = sortHeadHtml(IB_COLUMNS, IB.sort);
  return IB_LIST.load(page);
}

function tqLoad(page) { return TQ_LIST.load(page); }

async function ibDecide(prefix, button, path, fields, reload) {
  const note = byId(prefix + '-body').querySelector(
    `.ib-note[data-kind="${button.dataset.kind}"][data-id="${button.dataset.id}"]`);
  const answer = await saveForm(prefix + '-msg', button, () => postForm(path, Object.assign({ id: button.dataset.id,
    decision: button.dataset.decision, note: note ? note.value : '' }, fields)), IB_TEXT.sendFailed, IB_TEXT.sendFailed);
  if (answer) await reload();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-attendance-inbox')) return;
  byId('ib-head').innerHTML = sortHeadHtml(IB_COLUMNS, IB.sort);
  byId('ib-head').addEventListener('click', (ev) => { if (sortHeadClick(ev, IB.sort)) ibLoad(1); });
  byId('ib-go').addEventListener('click', () => ibLoad(1));
  for (const id of ['ib-kind', 'ib-stage', 'ib-month']) byId(id).addEventListener('change', () => ibLoad(1));
  byId('ib-q').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') ibLoad(1); });
  byId('ib-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('.ib-decide');
    if (b) ibDecide('ib', b, `/api/attendance/${b.dataset.kind}/review`, {}, () => ibLoad(IB_LIST.page));
  });
  byId('tq-go').addEventListener('click', () => tqLoad(1));
  byId('tq-kind').addEventListener('change', () => tqLoad(1));
  byId('tq-q').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') tqLoad(1); });
  byId('tq-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('.ib-decide');
    if (b) ibDecide('tq', b, '/api/attendance/manager/review', { kind: b.dataset.kind }, () => tqLoad(TQ_LIST.page));
  });
  OPENERS[IB_VIEW] = () => ibLoad(IB_LIST.page);
  OPENERS[TQ_VIEW] = () => tqLoad(TQ_LIST.page);
});
