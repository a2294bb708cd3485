'use strict';
// The weekly roster page (view attendance/rosters): the shift catalogue, weekly rosters, their
// assignment to people, company date exceptions and the preview of a roster over coming days. The
// schedules come whole, a whole staff's people and assignments among them: the person picker and
// the assignment list show them a page at a time, the picker found by name or number.

const ROSTER_VIEW = 'attendance/rosters';
const ROSTER_WEEKDAYS = ['週日', '週一', '週二', '週三', '週四', '週五', '週六'];
const ROSTER_HOLIDAY_MODES = [['same', '照常'], ['rest', '休息'], ['shift', '改上假日班別']];
// Which day off of the week a day without a shift is; the planning checks read 例假 and 休息日.
const ROSTER_OFF_KINDS = [['', '未區分'], ['regular_off', '例假'], ['rest_day', '休息日']];
// A new roster starts as the standard week: Sunday the 例假, Saturday the 休息日.
const ROSTER_NEW_OFF = { 0: 'regular_off', 6: 'rest_day' };
const ROSTER_KIND_LABELS = { holiday: '假日', workday: '補班日', rest: '休息日', shift: '指定班別' };
const ROSTER_TEXT = {
  loadFailed: '無法讀取班表',
  needAttendance: '需要考勤權限',
  itemDenied: '群組已關閉這項功能',
  newRoster: '（新增週班表）',
  noShift: '（不上班）',
  chooseShift: '（選擇班別）',
  noEnd: '不限',
  remove: '刪除',
  edit: '編輯',
  failed: '操作失敗，請稍後重試',
  loading: '讀取中…',
  // A roster in use is not changed (its days stay as the attendance already counted them): it is
  // copied, and the copy is assigned from a future date.
  inUse: (people) => `這個週班表已有 ${people} 位人員開始使用：班別、遇假日安排與名稱不能再改（不上班日是例假或休息日仍可改）；` +
    '要改班請按「複製為新班表」，存成新的週班表後再從未來日期指派。',
  copyName: (name) => `${name}（新）`.slice(0, 40),
  copied: (name) => `已把「${name}」的每週班別複製成新的週班表（尚未儲存）：請確認名稱、調整班別，再按「儲存週班表」。`,
  copySaved: '接著在「指派人員」選這個週班表，從未來的生效日指派給人員。',
  picked: (n) => `已勾選 ${n} 位`,
  noPeople: '沒有符合的人員',
  noAssignments: '尚未指派週班表',
  sorting: '排序中…',
};
const ROSTER_PAGE_SIZE = 50;
const ROSTER_ASSIGN_COLUMNS = [['人員', 'name', 'key'], ['週班表', 'roster'], ['期間', 'period'], ['', '']];

// picked: the people ticked in the picker (user numbers as text), kept across its pages until the
// schedules are read again; assignments: the listed assignments in the chosen order.
const ROSTER = { data: null, loaded: false, copiedFrom: '', picked: new Set(), pickPage: 1, search: '',
  assignPage: 1, sort: { sort: '', desc: false }, assignments: [], sorts: 0 };
// A local date "YYYY-MM-DD", `offset` days from today.
function rosterDate(offset) {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}
function rosterTomorrow() { return rosterDate(1); }

function rosterShiftLabel(shift) {
  if (!shift) return '';
  return `${shift.name}（${shift.start}–${shift.end}）`;
}

function rosterShiftOptions(selected, emptyLabel) {
  const shifts = (ROSTER.data && ROSTER.data.shifts) || [];
  const none = `<option value="">${esc(emptyLabel)}</option>`;
  return none + shifts.map((s) =>
    `<option value="${esc(s.id)}"${String(s.id) === String(selected) ? ' selected' : ''}>${esc(rosterShiftLabel(s))}</option>`).join('');
}

function rosterOptions(withNew) {
  const rosters = (ROSTER.data && ROSTER.data.rosters) || [];
  const head = withNew ? `<option value="">${esc(ROSTER_TEXT.newRoster)}</option>` : '';
  return head + rosters.map((r) => `<option value="${esc(r.id)}">${esc(r.name)}</option>`).join('');
}

// Who may use which controls: the shift catalogue is an attendance setting, the rest scheduling.
function rosterLockReason(item) {
  if (!hasPermission('attendance')) return ROSTER_TEXT.needAttendance;
  if (itemDenied(item)) return ROSTER_TEXT.itemDenied;
  return '';
}

function rosterApplyLocks() {
  const settings = rosterLockReason('attendance.settings');
  const schedule = rosterLockReason('attendance.schedule');
  lockCtl('shift-save', settings);
  for (const id of ['roster-save', 'roster-copy', 'assign-save', 'calendar-save']) lockCtl(id, schedule);
  for (const b of document.querySelectorAll('#shift-list button')) b.disabled = !!settings;
  for (const b of document.querySelectorAll('#assign-list button, #calendar-list button')) b.disabled = !!schedule;
}

function rosterRenderWeek(roster) {
  const days = roster ? roster.days : [];
  byId('roster-week').innerHTML = ROSTER_WEEKDAYS.map((label, d) => {
    const day = days[d] || { workday: null, holiday_mode: 'same', holiday: null, off: roster ? '' : ROSTER_NEW_OFF[d] || '' };
    const modes = ROSTER_HOLIDAY_MODES.map(([v, text]) =>
      `<option value="${v}"${day.holiday_mode === v ? ' selected' : ''}>${esc(text)}</option>`).join('');
    const offs = ROSTER_OFF_KINDS.map(([v, text]) =>
      `<option value="${v}"${(day.off || '') === v ? ' selected' : ''}>${esc(text)}</option>`).join('');
    return `<tr><td>${esc(label)}</td>` +
      `<td><select id="roster-work-${d}">${rosterShiftOptions(day.workday && day.workday.id, ROSTER_TEXT.noShift)}</select></td>` +
      `<td><select id="roster-mode-${d}">${modes}</select></td>` +
      `<td><select id="roster-holiday-${d}">${rosterShiftOptions(day.holiday && day.holiday.id, ROSTER_TEXT.chooseShift)}</select></td>` +
      `<td><select id="roster-off-${d}" aria-label="${esc(label)}不上班時">${offs}</select></td></tr>`;
  }).join('');
  for (let d = 0; d < 7; d++) byId(`roster-work-${d}`).addEventListener('change', rosterOffLocks);
  rosterOffLocks();
}

// The day-off kind applies only to a weekday without a shift.
function rosterOffLocks() {
  for (let d = 0; d < 7; d++) {
    const off = byId(`roster-off-${d}`);
    if (off) off.disabled = !!byId(`roster-work-${d}`).value;
  }
}

// The roster picked for editing, none for a new one.
function rosterPicked() {
  return ((ROSTER.data && ROSTER.data.rosters) || []).find((r) => String(r.id) === byId('roster-pick').value);
}

// How many people a roster's assignments that have begun cover; the server refuses to change it then.
function rosterPeopleInUse(roster) {
  if (!roster) return 0;
  const today = rosterDate(0);
  const people = new Set(((ROSTER.data && ROSTER.data.assignments) || [])
    .filter((a) => String(a.roster_id) === String(roster.id) && a.starts_on <= today).map((a) => a.user_no));
  return people.size;
}

// A saved roster may be copied; one in use says so beside its buttons.
function rosterShowInUse() {
  const roster = rosterPicked();
  const people = rosterPeopleInUse(roster);
  const note = byId('roster-in-use');
  note.textContent = people ? ROSTER_TEXT.inUse(people) : '';
  note.hidden = !people;
  byId('roster-copy').hidden = !roster;
}

// The copy starts as the roster's days as they stand in the form (changes made there included),
// under a new name, as a new roster: saving it creates one and leaves the original as it was.
function rosterCopy() {
  const roster = rosterPicked();
  if (!roster) return;
  byId('roster-pick').value = '';
  byId('roster-name').value = ROSTER_TEXT.copyName(roster.name);
  ROSTER.copiedFrom = roster.name;
  rosterShowInUse();
  setFeedback('roster-save-msg', ROSTER_TEXT.copied(roster.name), true);
  byId('roster-name').focus();
  byId('roster-name').select();
}

function rosterRender() {
  const data = ROSTER.data;
  byId('shift-list').innerHTML = data.shifts.map((s) =>
    `<tr data-shift="${esc(s.id)}"><td>${esc(s.name)}</td><td>${esc(s.start)}–${esc(s.end)}</td>` +
    `<td><button type="button" data-delete-shift="${esc(s.id)}">${esc(ROSTER_TEXT.remove)}</button></td></tr>`).join('');
  const picked = byId('roster-pick').value;
  byId('roster-pick').innerHTML = rosterOptions(true);
  if (data.rosters.some((r) => String(r.id) === picked)) byId('roster-pick').value = picked;
  rosterRenderWeek(rosterPicked());
  rosterShowInUse();
  for (const id of ['assign-roster', 'preview-roster']) {
    const keep = byId(id).value;
    byId(id).innerHTML = rosterOptions(false);
    if (data.rosters.some((r) => String(r.id) === keep)) byId(id).value = keep;
  }
  byId('calendar-shift').innerHTML = rosterShiftOptions('', ROSTER_TEXT.chooseShift);
  ROSTER.picked.clear();
  rosterRenderPicker();
  rosterSortAssignments();
  byId('calendar-list').innerHTML = data.calendar.map((c) =>
    `<tr><td>${esc(c.date)}</td><td>${esc(ROSTER_KIND_LABELS[c.kind] || c.kind)}${c.shift ? ' · ' + esc(c.shift.name) : ''}</td>` +
    `<td>${esc(c.name)}</td><td><button type="button" data-delete-date="${esc(c.date)}">${esc(ROSTER_TEXT.remove)}</button></td></tr>`).join('');
  rosterApplyLocks();
}

// ---- the person picker: the people found by the search, a page at a time ----

function rosterPickerPeople() {
  const users = (ROSTER.data && ROSTER.data.users) || [];
  const q = ROSTER.search.trim().toLowerCase();
  if (!q) return users;
  const number = q.replace(/^#/, '');
  return users.filter((u) => String(u.user_no) === number || String(u.name || '').toLowerCase().includes(q));
}

// The shown page's boxes as they stand (a box may be ticked without a change event) go into the
// picked set.
function rosterTakeShownPicks() {
  for (const box of byId('assign-people').querySelectorAll('input[type=checkbox]')) {
    if (box.checked) ROSTER.picked.add(box.value); else ROSTER.picked.delete(box.value);
  }
}

function rosterRenderPicker() {
  const people = rosterPickerPeople();
  const pages = Math.max(1, Math.ceil(people.length / ROSTER_PAGE_SIZE));
  ROSTER.pickPage = Math.min(Math.max(1, ROSTER.pickPage), pages);
  const from = (ROSTER.pickPage - 1) * ROSTER_PAGE_SIZE;
  byId('assign-people').innerHTML = people.length ? people.slice(from, from + ROSTER_PAGE_SIZE).map((u) =>
    `<label><input type="checkbox" value="${esc(u.user_no)}"${ROSTER.picked.has(String(u.user_no)) ? ' checked' : ''}>` +
    `${esc(u.name || '#' + u.user_no)}</label>`).join('') : esc(ROSTER_TEXT.noPeople);
  pagerShow('assign-pick', { page: ROSTER.pickPage, pages, total: people.length });
  rosterShowPicked();
}

function rosterShowPicked() { byId('assign-picked').textContent = ROSTER_TEXT.picked(ROSTER.picked.size); }

// ---- the assignment list: sortable, a page at a time ----

function rosterAssignmentValue(a, key) {
  if (key === 'name') return a.name || '#' + a.user_no;
  if (key === 'roster') return a.roster_name;
  return a.starts_on;
}

function rosterAssignmentRow(a) {
  return `<tr data-assignment="${esc(a.id)}"><td>${esc(a.name || '#' + a.user_no)}</td><td>${esc(a.roster_name)}</td>` +
    `<td>${esc(a.starts_on)} ～ ${esc(a.ends_on || ROSTER_TEXT.noEnd)}</td>` +
    `<td><button type="button" data-delete-assignment="${esc(a.id)}">${esc(ROSTER_TEXT.remove)}</button></td></tr>`;
}

function rosterRenderAssignments() {
  const list = ROSTER.assignments;
  const pages = Math.max(1, Math.ceil(list.length / ROSTER_PAGE_SIZE));
  ROSTER.assignPage = Math.min(Math.max(1, ROSTER.assignPage), pages);
  const from = (ROSTER.assignPage - 1) * ROSTER_PAGE_SIZE;
  byId('assign-head').innerHTML = sortHeadHtml(ROSTER_ASSIGN_COLUMNS, ROSTER.sort);
  byId('assign-list').innerHTML = list.length ? list.slice(from, from + ROSTER_PAGE_SIZE).map(rosterAssignmentRow).join('')
    : `<tr><td colspan="4">${esc(ROSTER_TEXT.noAssignments)}</td></tr>`;
  pagerShow('assign', { page: ROSTER.assignPage, pages, total: list.length });
  rosterApplyLocks();
}

// The assignments in the chosen order, put in order in slices (a whole staff's names take longer
// than a page may be held); only the newest order is shown.
async function rosterSortAssignments() {
  const all = (ROSTER.data && ROSTER.data.assignments) || [];
  const mine = ++ROSTER.sorts;
  if (ROSTER.sort.sort && all.length > ROSTER_PAGE_SIZE) pagerShow('assign', { page: ROSTER.assignPage, pages: 1, text: ROSTER_TEXT.sorting });
  const sorted = await sortedRowsInSlices(all, ROSTER.sort, rosterAssignmentValue);
  if (mine !== ROSTER.sorts) return;
  ROSTER.assignments = sorted;
  rosterRenderAssignments();
}

const ROSTER_LIST = listLoader({
  prefix: 'roster',
  fetch: () => getJsonInSlices('/api/attendance/schedules'),
  failure: () => [ROSTER_TEXT.loadFailed, ''],
  fill: (answer) => {
    ROSTER.data = answer;
    ROSTER.loaded = true;
    rosterRender();
  },
  paging: () => null,
  settled: (answer) => { if (!answer) rosterApplyLocks(); },
});

function rosterLoad() { return ROSTER_LIST.load(1); }

// Runs one write, shows its message (in `feedback`, the page's line unless named), and reads the
// page again after a success; gives the answer.
async function rosterPost(path, fields, button, feedback = 'roster-msg') {
  let answer = null;
  try {
    answer = await busyWhile(button, () => postForm(path, fields));
  } catch (e) {
    setFeedback(feedback, e.message || ROSTER_TEXT.failed, false);
    return null;
  }
  if (!answer) return null;
  // The message comes once the lists show the change, so the next action picks from them.
  await rosterLoad();
  setFeedback(feedback, answer.msg || ROSTER_TEXT.failed, true);
  return answer;
}

// A saved night shift that ends after the day cutoff comes with a note on it.
async function rosterSaveShift() {
  const answer = await rosterPost('/api/attendance/shift/save', {
    name: byId('shift-name').value, start: byId('shift-start').value, end: byId('shift-end').value,
    break_start: byId('shift-break-start').value, break_end: byId('shift-break-end').value,
    segments: byId('shift-segments').value, late_grace: byId('shift-late').value,
    early_grace: byId('shift-early').value,
  }, 'shift-save');
  if (!answer) return;
  const note = byId('shift-cutoff-note');
  note.textContent = answer.cutoff_note || '';
  note.hidden = !note.textContent;
}

// The answer is said beside the button, where a roster in use is refused and its copy offered. A
// new roster is picked once saved, and offered for assignment.
async function rosterSaveRoster() {
  const fields = { id: byId('roster-pick').value, name: byId('roster-name').value };
  for (let d = 0; d < 7; d++) {
    fields[`work_${d}`] = byId(`roster-work-${d}`).value;
    fields[`holiday_mode_${d}`] = byId(`roster-mode-${d}`).value;
    fields[`holiday_${d}`] = byId(`roster-holiday-${d}`).value;
    fields[`off_${d}`] = byId(`roster-work-${d}`).value ? '' : byId(`roster-off-${d}`).value;
  }
  const copy = !fields.id && ROSTER.copiedFrom;
  const answer = await rosterPost('/api/attendance/roster/save', fields, 'roster-save', 'roster-save-msg');
  if (!answer) {
    // The copy stands beside the refusal, ready to be asked for.
    rosterShowInUse();
    if (!byId('roster-copy').hidden) byId('roster-copy').focus();
    return null;
  }
  ROSTER.copiedFrom = '';
  const name = fields.name.trim().toLowerCase();
  const saved = (ROSTER.data.rosters || []).find((r) => String(r.name).toLowerCase() === name);
  if (saved && !fields.id) {
    byId('roster-pick').value = String(saved.id);
    byId('assign-roster').value = String(saved.id);
    rosterPickChanged();
  }
  setFeedback('roster-save-msg', copy ? `${answer.msg} ${ROSTER_TEXT.copySaved}` : answer.msg, true);
  return answer;
}

function rosterAssign() {
  rosterTakeShownPicks();
  const people = [...ROSTER.picked];
  return rosterPost('/api/attendance/assign', {
    roster_id: byId('assign-roster').value, user_nos: people.join(','),
    starts_on: byId('assign-from').value, ends_on: byId('assign-to').value,
  }, 'assign-save');
}

function rosterSaveDate() {
  return rosterPost('/api/attendance/calendar/save', {
    date: byId('calendar-date').value, kind: byId('calendar-kind').value,
    shift_id: byId('calendar-shift').value, name: byId('calendar-name').value,
  }, 'calendar-save');
}

async function rosterPreview() {
  const query = new URLSearchParams({ roster_id: byId('preview-roster').value, days: byId('preview-days').value });
  if (byId('preview-from').value) query.set('from', byId('preview-from').value);
  const body = byId('preview-body');
  try {
    const answer = await getJson('/api/attendance/roster-preview', query);
    const days = answer.days || [];
    if (days.length) holidayNote('preview-holiday-note', days[0].date, days[days.length - 1].date);
    body.innerHTML = answer.days.map((d) =>
      `<tr data-date="${esc(d.date)}"><td>${esc(d.date)}</td><td>${esc(d.weekday)}</td><td>${esc(d.day_type)}</td>` +
      `<td>${esc(d.source)}</td><td>${esc(d.shift ? rosterShiftLabel(d.shift) : '')}</td></tr>`).join('');
  } catch (e) {
    if (e instanceof ApiError) body.innerHTML = '';
    setFeedback('roster-msg', e.message || ROSTER_TEXT.failed, false);
  }
}

function rosterPickChanged() {
  const roster = rosterPicked();
  byId('roster-name').value = roster ? roster.name : '';
  ROSTER.copiedFrom = '';
  setFeedback('roster-save-msg', '', true);
  rosterRenderWeek(roster);
  rosterShowInUse();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-attendance-rosters')) return;
  byId('assign-from').value = rosterTomorrow();
  byId('shift-save').addEventListener('click', rosterSaveShift);
  byId('roster-save').addEventListener('click', rosterSaveRoster);
  byId('roster-copy').addEventListener('click', rosterCopy);
  byId('assign-save').addEventListener('click', rosterAssign);
  byId('calendar-save').addEventListener('click', rosterSaveDate);
  byId('preview-go').addEventListener('click', rosterPreview);
  byId('roster-pick').addEventListener('change', rosterPickChanged);
  byId('shift-list').addEventListener('click', (ev) => {
    const id = ev.target.dataset && ev.target.dataset.deleteShift;
    // The note on a saved shift goes with the shift.
    if (!id) return;
    rosterPost('/api/attendance/shift/delete', { id }, ev.target).then((answer) => {
      if (answer) byId('shift-cutoff-note').hidden = true;
    });
  });
  byId('assign-search').addEventListener('input', (ev) => {
    rosterTakeShownPicks();
    ROSTER.search = ev.target.value;
    ROSTER.pickPage = 1;
    rosterRenderPicker();
  });
  byId('assign-people').addEventListener('change', (ev) => {
    const box = ev.target.closest('input[type=checkbox]');
    if (!box) return;
    if (box.checked) ROSTER.picked.add(box.value); else ROSTER.picked.delete(box.value);
    rosterShowPicked();
  });
  pagerOn('assign-pick', (page) => { rosterTakeShownPicks(); ROSTER.pickPage = page; rosterRenderPicker(); });
  pagerOn('assign', (page) => { ROSTER.assignPage = page; rosterRenderAssignments(); });
  byId('assign-head').addEventListener('click', (ev) => {
    if (!sortHeadClick(ev, ROSTER.sort)) return;
    ROSTER.assignPage = 1;
    byId('assign-head').innerHTML = sortHeadHtml(ROSTER_ASSIGN_COLUMNS, ROSTER.sort);
    rosterSortAssignments();
  });
  byId('assign-list').addEventListener('click', (ev) => {
    const id = ev.target.dataset && ev.target.dataset.deleteAssignment;
    if (id) rosterPost('/api/attendance/assignment/delete', { id }, ev.target);
  });
  byId('calendar-list').addEventListener('click', (ev) => {
    const date = ev.target.dataset && ev.target.dataset.deleteDate;
    if (date) rosterPost('/api/attendance/calendar/delete', { date }, ev.target);
  });
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === ROSTER_VIEW) rosterLoad();
  });
});
