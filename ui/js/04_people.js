'use strict';
// The people list (view people/list) and the person form (views people/person and people/new):
// search, filters, sorting and paging by the server, the sync state of each person, the save with
// its refusals beside their fields, and the apply to the card machines with the job's progress.

const PEOPLE_VIEW = 'people/list';
const PERSON_VIEW = 'people/person';
const NEW_PERSON_VIEW = 'people/new';
const PEOPLE_TEXT = {
  empty: '沒有符合條件的人員',
  page: (page, pages, total) => `第 ${page}／${pages} 頁，共 ${total} 人`,
  newTitle: '新增人員',
  editTitle: (no, name) => `#${no} ${name}`,
  notFound: '找不到這位人員',
  leaveQuestion: '人員資料尚未儲存，確定離開？',
  needsPeople: '需要人員權限',
  needsAccess: '需要門禁權限',
  saveFirst: '請先儲存',
  pinSet: '已設定密碼；留空表示不變更',
  pinNone: '尚未設定密碼',
  noDoors: '（門組沒有門）',
  doors: '門：',
  noGroup: '請選擇門組',
  groupEntry: (name, n) => `${name} · ${n} 個門`,
  noDepartment: '（未指定）',
  unsavedApply: '請先儲存編輯中的人員。',
  nothingToApply: '沒有要套用的人員。',
  applying: '同步卡機中…',
  processing: '，處理中…',
  stillRunning: '仍在背景處理；請到「門禁 → 同步卡機」查看逐台結果。',
  noAnswer: '未取得套用結果；請到「門禁 → 同步卡機」查看逐台結果。',
  needsAction: '需處理',
  progress: '同步進度',
  done: (ok, total) => `${ok}/${total} 完成`,
  // A machine the job could not reach got nothing; items skipped while it was offline wait too.
  unreached: (people) => `離線待同步，沒有寫入${people ? `（${people} 人待同步）` : ''}`,
  offlineItems: (n) => `${n} 筆離線待同步`,
  failed: (n) => `${n} 筆需處理`,
  review: (n) => `${n} 筆待確認`,
  noChange: '資料相同，不需同步',
  liftBlocked: '不可通行，不能搭',
  liftNoGroup: '不在門組，不能搭',
  liftNone: '沒有樓層',
};
// The list's columns: key, header by scenario (company, community, lodging), server sort word.
const PEOPLE_COLUMNS = [
  ['position', ['用戶位置'], ''], ['name', ['姓名'], 'name'], ['emp_id', ['工號', '編號', '編號'], 'emp_id'],
  ['department', ['部門', '戶別', '房號'], 'department'], ['card', ['卡號'], 'card'], ['access', ['通行'], 'access'],
  ['reminder', ['提醒'], 'reminder'], ['group', ['門組'], 'group'], ['sync', ['同步'], ''],
];
// The columns a phone keeps on a row's first line: who, and whether the cards work.
const PEOPLE_KEY_COLUMNS = ['name', 'access', 'sync'];
const ACCESS_WORDS = { none: '尚未設定', blocked: '不可通行', allowed: '可通行' };
const LEAVING_WORDS = ['待離職', '待遷出', '待退房'];
const LEFT_WORDS = ['已離職', '已遷出', '已退房'];
const SYNC_WORDS = { synced: ['已同步', 'tone-good'], pending: ['待同步', 'tone-warn'], failed: ['同步失敗', 'tone-bad'],
  unset: ['未設定', 'muted'] };
const JOB_POLL_MS = 1000;
const JOB_POLLS = 300;

// Access flags of the card machine that the form does not edit.
const PERSON_KEPT_FLAGS = ['patrol', 'fp_card_omit', 'card_fp_omit', 'guest', 'antipassback'];

let dirty = false;  // unsaved changes in the person form
const PEOPLE_APPLY = { running: false };  // an apply of the list's people is being followed
const PERSON = { userNo: null, row: null, org: null, lifts: null, polls: 0 };
function scenarioIndex() { return LODGING ? 2 : (COMMUNITY ? 1 : 0); }

function accessWord(u) {
  if (typeof u.access_mode !== 'number') return ACCESS_WORDS.none;
  return u.access_mode === 0 ? ACCESS_WORDS.blocked : ACCESS_WORDS.allowed;
}

function reminderWord(u) {
  const access = hasPermission('access');
  if (u.reminder === 1 && access) return '需處理';
  if (u.reminder === 2 && access) return '待同步';
  if (u.reminder === 3) return LEAVING_WORDS[scenarioIndex()];
  if (u.reminder === 4) return LEFT_WORDS[scenarioIndex()];
  if (u.employment_status === 'leave_pending') return LEAVING_WORDS[scenarioIndex()];
  if (u.employment_status === 'inactive') return LEFT_WORDS[scenarioIndex()];
  return '';
}

function syncCell(u) {
  const p = SYNC_STATUS.people[u.user_no];
  let state = p ? p.state : '';
  if (!state && typeof u.access_mode === 'number') state = u.reminder === 1 ? 'failed' : (u.reminder === 2 ? 'pending' : 'synced');
  const word = SYNC_WORDS[state];
  if (!word) return '';
  const title = p && p.total ? `${p.synced || 0}/${p.total}` : '';
  return `<span class="sync ${word[1]}" data-state="${esc(state)}" title="${esc(title)}">${esc(word[0])}</span>`;
}

function userCells(u) {
  const str = (v) => (typeof v === 'string' ? v : '');
  const word = reminderWord(u);
  return {
    position: esc(u.user_no),
    name: `<button type="button" class="link" data-open="${esc(u.user_no)}">${esc(str(u.name) || '#' + u.user_no)}</button>` +
      (u.alias ? ` <span class="muted">${esc(u.alias)}</span>` : ''),
    emp_id: esc(str(u.emp_id)), department: esc(str(u.department)),
    card: esc(str(u.card) === '0:0' ? '' : str(u.card)), access: esc(accessWord(u)),
    reminder: word ? `<span class="${u.reminder === 1 && word === '需處理' ? 'tone-bad' : 'tone-warn'}">${esc(word)}</span>` : '',
    group: esc(str(u.group_name)), sync: syncCell(u),
  };
}

function peopleColumns() { return PEOPLE_COLUMNS.filter((c) => c[0] !== 'sync' || hasPermission('access')); }

function renderUsers() {
  const cols = peopleColumns();
  const at = scenarioIndex();
  byId('people-head').innerHTML = '<tr>' + pickHeadCell() +
    sortHeadCells(cols.map(([key, labels, sort]) => [labels[at] || labels[0], sort, PEOPLE_KEY_COLUMNS.includes(key) ? 'key' : '']), PEOPLE) + '</tr>';
  byId('people-body').innerHTML = PEOPLE.rows.length ? PEOPLE.rows.map((u) => {
    const cells = userCells(u);
    return `<tr data-user="${esc(u.user_no)}">` + pickCell(u) + cols.map((c) => `<td data-col="${c[0]}">${cells[c[0]]}</td>`).join('') + '</tr>';
  }).join('') : `<tr><td colspan="${cols.length + 1}">${esc(PEOPLE_TEXT.empty)}</td></tr>`;
  showPicked();
  foldTable(byId('people-table'));
}

function saveLockReason() {
  if (!hasPermission('people')) return PEOPLE_TEXT.needsPeople;
  if (itemDenied('people.list')) return DENIED_REASON;
  return '';
}

function applyLockReason() { return hasPermission('access') ? '' : PEOPLE_TEXT.needsAccess; }

// Opens the person page of a position; options.access opens it from the access pages.
function openPerson(userNo, options) {
  const params = { u: String(userNo) };
  if (options && options.access) params.from = 'access';
  go(PERSON_VIEW, params);
}

// ---- the person form ----

function fieldOf(name) { return byId('pf-' + name); }

function fieldError(name, text) {
  const el = fieldOf(name);
  if (!el) return;
  const host = el.closest('label') || el;
  let note = host.nextElementSibling;
  if (!note || !note.classList.contains('field-error')) {
    note = document.createElement('span');
    note.className = 'field-error';
    note.setAttribute('role', 'alert');
    host.insertAdjacentElement('afterend', note);
  }
  note.textContent = text || '';
  note.hidden = !text;
  if (text) el.setAttribute('aria-invalid', 'true'); else el.removeAttribute('aria-invalid');
}

function clearFieldErrors() {
  for (const note of byId('person-form').querySelectorAll('.field-error')) note.hidden = true;
  for (const el of byId('person-form').querySelectorAll('[aria-invalid]')) el.removeAttribute('aria-invalid');
}

function optionsHtml(list, chosen) {
  return list.map(([value, label]) => `<option value="${esc(value)}"${String(value) === String(chosen) ? ' selected' : ''}>` +
    `${esc(label)}</option>`).join('');
}

function groupChoices() {
  return [['', PEOPLE_TEXT.noGroup]].concat((CATALOG.groups || []).map((g) => [g.id, PEOPLE_TEXT.groupEntry(g.name, personGroupDoors(g).length)]));
}

// The person's current position id: the list rows carry its name only.
function rowPositionId(row) {
  if (!row || !row.position) return '';
  const hit = ((PERSON.org && PERSON.org.positions) || []).find((x) => x.name === row.position);
  return hit ? hit.id : '';
}

// Active choices plus the one the person holds now, so that showing a form never changes it.
function choicesWith(list, currentId, currentName) {
  const out = (list || []).filter((x) => x.active === undefined || Number(x.active) === 1 || x.active === true)
    .map((x) => [x.id, x.name]);
  if (currentId && !out.some(([id]) => String(id) === String(currentId))) out.push([currentId, currentName || '#' + currentId]);
  return [['', PEOPLE_TEXT.noDepartment]].concat(out);
}

function fillChoices(row) {
  const keep = (name, fallback) => (row === undefined ? fieldOf(name).value : fallback);
  fieldOf('group_id').innerHTML = optionsHtml(groupChoices(), keep('group_id', row ? row.group_id || '' : ''));
  const zones = [[0, zoneName(0)]].concat((CATALOG.zones || []).filter((z) => Number(z.idx) > 0 && !z.retired && !z.retired_at)
    .map((z) => [z.idx, `${z.name || ''} · ${String(z.idx).padStart(2, '0')}`]));
  const zone = Number(keep('zone', row ? row.zone || 0 : 0));
  if (!zones.some(([idx]) => Number(idx) === zone)) zones.push([zone, zoneName(zone)]);
  fieldOf('zone').innerHTML = optionsHtml(zones, zone);
  fieldOf('access_mode').innerHTML = optionsHtml(ACCESS_MODE_NAMES.map((n, i) => [i, n]), keep('access_mode', row && typeof row.access_mode === 'number' ? row.access_mode : 1));
  const org = PERSON.org || {};
  const shown = row === undefined ? PERSON.row : row;
  const dept = keep('department_id', row && row.department_id ? row.department_id : '');
  fieldOf('department_id').innerHTML = optionsHtml(choicesWith(org.departments, dept,
    shown && String(shown.department_id) === String(dept) ? shown.department : ''), dept);
  const pos = keep('position_id', rowPositionId(row));
  fieldOf('position_id').innerHTML = optionsHtml(choicesWith(org.positions, pos, shown ? shown.position : ''), pos);
  showGroupDoors();
}

// The catalogue was read again: the form keeps what the user chose.
function refreshPersonChoices() {
  if (byId('person-form') && currentView && currentView.startsWith('people/')) fillChoices(undefined);
}

function showGroupDoors() {
  const group = groupById(fieldOf('group_id').value);
  const doors = personGroupDoors(group).map((d) => d.door_name || deviceDisplayLabel(d));
  byId('pf-group-doors').textContent = group ? (doors.length ? PEOPLE_TEXT.doors + doors.join('、') : PEOPLE_TEXT.noDoors) : '';
  drawLiftBox();
}

// Each lift car with what the person may ride, by the form's door group and access mode.
function drawLiftBox() {
  const box = byId('pf-lift-box');
  const cars = (PERSON.lifts && PERSON.lifts.cars) || [];
  box.hidden = cars.length === 0;
  if (!cars.length) { box.innerHTML = ''; return; }
  const group = groupById(fieldOf('group_id').value);
  const held = String(fieldOf('lift_floors').value || '').split(',').map((x) => x.trim()).filter(Boolean);
  box.innerHTML = cars.map((car) => {
    let text;
    if (String(fieldOf('access_mode').value) === '0') text = PEOPLE_TEXT.liftBlocked;
    else if (!group || (group.builtin !== 'all' && !(group.devices || []).includes(car.device_key))) text = PEOPLE_TEXT.liftNoGroup;
    else {
      const floors = (car.floors || []).filter((f) => f.relay !== null && f.relay !== undefined && held.includes(f.name)).map((f) => f.name);
      text = floors.length ? floors.join('、') : PEOPLE_TEXT.liftNone;
    }
    return `<div class="lift-car"><b>${esc(car.name)}</b>：${esc(text)}</div>`;
  }).join('');
  callHook('drawLiftBoxActions', box);
}

// The other way of writing the card number: "site:number" and the plain number of the same card.
// Nothing for a text the save takes as no card or refuses: a part above 65535 (the card machines
// keep 16 bits of each), 0 or the all-ones code.
function cardOtherText(text) {
  const t = String(text || '').trim();
  const m = /^(\d+)\s*:\s*(\d+)$/.exec(t);
  const code = m ? (Number(m[1]) <= 0xffff && Number(m[2]) <= 0xffff ? Number(m[1]) * 65536 + Number(m[2]) : NaN)
    : /^\d+$/.test(t) ? Number(t) : NaN;
  if (!(code > 0 && code < 0xffffffff)) return '';
  return m ? `＝ ${code}` : `＝ ${Math.floor(code / 65536)}:${String(code % 65536).padStart(5, '0')}`;
}

function expiryText(row) {
  if (!row || !row.expire_y) return '';
  return `20${String(row.expire_y).padStart(2, '0')}-${String(row.expire_m).padStart(2, '0')}-${String(row.expire_d).padStart(2, '0')}`;
}

function fillPersonForm(row) {
  PERSON.row = row;
  const v = (name, value) => { fieldOf(name).value = value === null || value === undefined ? '' : value; };
  v('user_no', row ? row.user_no : '');
  fieldOf('user_no').readOnly = !!row;
  v('name', row && row.name); v('alias', row && row.alias); v('emp_id', row && row.emp_id);
  v('card', row && row.card !== '0:0' ? row.card : '');
  v('pin', '');
  fieldOf('pin-clear').checked = false;
  byId('pf-pin-state').textContent = row && row.has_pin ? PEOPLE_TEXT.pinSet : PEOPLE_TEXT.pinNone;
  v('employment_status', (row && row.employment_status) || 'active');
  v('employment_start', row && row.employment_start); v('employment_end', row && row.employment_end);
  fieldOf('expire_enable').checked = !!(row && row.expire_enable);
  v('expire_until', expiryText(row));
  v('lift_floors', row && row.lift_floors);
  fillChoices(row);
  byId('pf-card-other').textContent = cardOtherText(fieldOf('card').value);
  byId('person-title').textContent = row ? PEOPLE_TEXT.editTitle(row.user_no, row.name) : PEOPLE_TEXT.newTitle;
  byId('person-msg').textContent = '';
  byId('person-job').innerHTML = '';
  clearFieldErrors();
  dirty = false;
  lockCtl('person-save', saveLockReason());
  lockCtl('person-apply', applyLockReason() || (row ? '' : PEOPLE_TEXT.saveFirst));
  showPersonMenu();
  loadPersonPhoto(row ? row.user_no : null).catch(() => {});
  loadPersonLogin(row ? row.user_no : null).catch(() => {});
}

async function loadPersonSources() {
  const reads = [];
  if (!PERSON.org && hasPermission('people')) {
    reads.push(getJson('/api/hr/organization').then((a) => { PERSON.org = a; }).catch(() => {}));
  }
  if (!PERSON.lifts && hasPermission('access')) {
    reads.push(getJson('/api/lifts').then((a) => { PERSON.lifts = a; }).catch(() => {}));
  }
  if (!CATALOG.groups.length) reads.push(loadCatalog().catch((e) => toast(e.message, false)));
  await Promise.all(reads);  // the form works without any of them
}

// The form takes no input while a person is being read, so nothing typed is overwritten.
function setPersonFormBusy(busy) {
  const form = byId('person-form');
  form.setAttribute('aria-busy', busy ? 'true' : 'false');
  for (const fs of form.querySelectorAll('fieldset')) fs.disabled = busy;
}

async function openPersonView(params, isNew) {
  PERSON.userNo = isNew ? null : Number(params.get('u')) || null;
  setPersonFormBusy(true);
  try {
    await loadPersonSources();
    if (!PERSON.userNo) {
      fillPersonForm(null);
      // The access log's remedy for an unknown card opens this form with the card it saw.
      const card = String(params.get('card') || '').trim();
      if (card) { fieldOf('card').value = card; byId('pf-card-other').textContent = cardOtherText(card); }
      return;
    }
    const row = await loadPerson(PERSON.userNo);
    fillPersonForm(row);
    if (!row) setFeedback('person-msg', PEOPLE_TEXT.notFound, false);
  } finally {
    setPersonFormBusy(false);
    if (!PERSON.userNo) fieldOf('name').focus();
  }
}

function personFields() {
  const f = {};
  for (const name of ['name', 'alias', 'emp_id', 'card', 'employment_status', 'employment_start', 'employment_end',
    'group_id', 'zone', 'access_mode', 'expire_until', 'lift_floors']) f[name] = fieldOf(name).value.trim();
  const no = fieldOf('user_no').value.trim();
  if (no) f.user_no = no;
  if (!PERSON.row && no) f.create_only = '1';
  f.expire_enable = fieldOf('expire_enable').checked ? '1' : '';
  if (!fieldOf('expire_enable').checked) f.expire_until = '';
  const pin = fieldOf('pin').value;
  if (fieldOf('pin-clear').checked) f.pin_action = 'clear';
  else if (pin) { f.pin_action = 'set'; f.pin = pin; } else f.pin_action = PERSON.row ? 'preserve' : 'clear';
  const row = PERSON.row || {};
  const dept = fieldOf('department_id').value; const pos = fieldOf('position_id').value;
  const changed = String(dept) !== String(row.department_id || '') || String(pos) !== String(rowPositionId(PERSON.row));
  if (changed && hasPermission('people')) { f.assign = '1'; f.department_id = dept; f.position_id = pos; }
  if (!f.lift_floors && !row.lift_floors) delete f.lift_floors;
  // Settings the form does not show are sent back as stored; the save would clear them otherwise.
  f.zone2 = String(row.zone2 || 0);
  for (const flag of PERSON_KEPT_FLAGS) f[flag] = row[flag] ? '1' : '';
  return f;
}

async function savePerson() {
  clearFieldErrors();
  let answer;
  try {
    answer = await busyWhile('person-save', () => postForm('/api/user/save', personFields()));
  } catch (e) {
    // A refusal about one of the inputs names it.
    const field = e.answer && e.answer.field ? fieldOf(e.answer.field) : null;
    if (field) {
      fieldError(e.answer.field, e.message);
      field.focus();
      // On a phone the input may stand far above the save button: bring it and its note on screen.
      field.scrollIntoView({ block: 'center' });
    }
    setFeedback('person-msg', e.message, false);
    return null;
  }
  if (!answer) return null;
  dirty = false;
  PERSON.userNo = answer.user_no;
  SYNC_STATUS.at = 0;  // the save changed what the card machines should hold
  toast(answer.msg, true);
  const row = await loadPerson(answer.user_no);
  history.replaceState(null, '', `#${PERSON_VIEW}?u=${encodeURIComponent(answer.user_no)}`);
  currentView = PERSON_VIEW;
  renderNav();
  if (row) fillPersonForm(row);
  setFeedback('person-msg', answer.msg, true);
  return answer;
}

// ---- applying people to the card machines ----

function deviceRunning(d) { return Number(d.running || 0) > 0; }

function jobDeviceState(d) {
  // An item found equal before writing is verified too ("unchanged" counts a part of "verified").
  const ok = Number(d.verified || 0);
  const total = Number(d.total || 0);
  const parts = [];
  if (d.status === 'offline') parts.push(PEOPLE_TEXT.unreached(Number(d.pending || 0)));
  else if (total === 0) parts.push(PEOPLE_TEXT.noChange);
  else parts.push(PEOPLE_TEXT.done(ok, total));
  if (Number(d.offline || 0)) parts.push(PEOPLE_TEXT.offlineItems(d.offline));
  if (Number(d.failed || 0)) parts.push(PEOPLE_TEXT.failed(d.failed));
  if (Number(d.review || 0)) parts.push(PEOPLE_TEXT.review(d.review));
  const verified = !deviceRunning(d) && total > 0 && ok === total;
  return { text: `${d.door_name || d.name || d.device}：${parts.join('，')}`, verified,
    tone: Number(d.failed || 0) ? 'tone-bad' : (verified ? 'tone-good' : 'tone-warn') };
}

function jobDeviceLine(d) {
  const st = jobDeviceState(d);
  const note = d.now || d.msg;
  return `<li class="${st.tone}" data-device="${esc(d.device)}" data-state="${st.verified ? 'verified' : esc(d.status)}">` +
    `${esc(st.text)}${note ? ` <span class="muted">${esc(note)}</span>` : ''}</li>`;
}

function jobSummary(devices) { return devices.map((d) => jobDeviceState(d).text).join('；'); }

// Follows a job until no card machine of it has running items; draws its progress into the box
// when one is given. Answers the last progress, or null when the job never answered.
async function waitApplyRun(jobId, boxId) {
  const mine = ++PERSON.polls;
  const box = boxId ? byId(boxId) : null;
  let last = null;
  for (let i = 0; i < JOB_POLLS; i++) {
    const answer = await getJson('/api/apply/run', { job: jobId }).catch(() => null);
    if (mine !== PERSON.polls) return last;
    if (answer) {
      last = answer;
      const devices = answer.devices || [];
      if (box) box.innerHTML = `<b>${esc(PEOPLE_TEXT.progress)} #${esc(jobId)}</b><ul>${devices.map(jobDeviceLine).join('')}</ul>`;
      if (!devices.some(deviceRunning)) return Object.assign(last, { settled: true });
    }
    await new Promise((r) => setTimeout(r, JOB_POLL_MS));
  }
  return last;
}

// Starts one apply job for the people given and follows it; the button shows the work meanwhile.
async function applyPeople(userNos, button, boxId) {
  if (dirty && currentView === PERSON_VIEW) { toast(PEOPLE_TEXT.unsavedApply, false); return; }
  const list = (userNos || []).filter((n) => n);
  if (!list.length) { toast(PEOPLE_TEXT.nothingToApply, false); return; }
  const label = button ? button.textContent : '';
  if (button) { button.disabled = true; button.setAttribute('aria-busy', 'true'); button.textContent = PEOPLE_TEXT.applying; }
  try {
    const answer = await postForm('/api/apply/person', { users: list.join(',') });
    toast(answer.msg + PEOPLE_TEXT.processing, true);
    const run = await waitApplyRun(answer.job, boxId);
    if (!run) toast(PEOPLE_TEXT.noAnswer, false);
    else if (!run.settled) toast(PEOPLE_TEXT.stillRunning, false);
    else {
      const summary = jobSummary(run.devices || []);
      toast(summary, !summary.includes(PEOPLE_TEXT.needsAction));
    }
    SYNC_STATUS.at = 0;
    if (hasPermission('access')) await loadSyncStatus().catch(() => {});
    if (currentView === PEOPLE_VIEW) load(PEOPLE.page);
  } catch (e) {
    toast(e.message || PEOPLE_TEXT.noAnswer, false);
  } finally {
    if (button) {
      button.textContent = label;
      button.removeAttribute('aria-busy');
      button.disabled = false;
      lockCtl(button, button.id === 'person-apply' ? applyLockReason() : '');
    }
  }
}

LEAVE_CHECKS[PERSON_VIEW] = () => !dirty || window.confirm(PEOPLE_TEXT.leaveQuestion);

// Opened with filters (from a to-do): the list shows those people from its first page.
function takePeopleFilters(params) {
  if (!params || !params.get('access')) return;
  let changed = false;
  for (const [name, id] of [['access', 'people-access'], ['employment', 'people-employment']]) {
    const value = params.get(name);
    const select = byId(id);
    if (!value || ![...select.options].some((o) => o.value === value)) continue;
    select.value = value;
    changed = true;
  }
  if (changed) PEOPLE.page = 1;
}

OPENERS[PEOPLE_VIEW] = (params) => {
  // An ended job's progress was seen when it ended; opening the list again starts without it.
  if (!PEOPLE_APPLY.running) byId('people-job').innerHTML = '';
  takePeopleFilters(params);
  lockCtl('people-new', saveLockReason());
  byId('people-more').hidden = !hasPermission('people');
  lockCtl('people-export-open', ioLockReason());
  lockCtl('people-import-open', ioLockReason());
  lockCtl('people-template', ioLockReason());
  lockCtl('people-apply', applyLockReason());
  return load(PEOPLE.page);
};
OPENERS[PERSON_VIEW] = (params) => openPersonView(params, false);
OPENERS[NEW_PERSON_VIEW] = (params) => openPersonView(params, true);

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-people-list')) return;
  let typing = null;
  byId('people-q').addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(() => load(1), 300); });
  byId('people-employment').addEventListener('change', () => load(1));
  byId('people-access').addEventListener('change', () => load(1));
  byId('people-new').addEventListener('click', () => go(NEW_PERSON_VIEW));
  byId('people-head').addEventListener('click', (ev) => { if (sortHeadClick(ev, PEOPLE)) load(1); });
  byId('people-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-open]');
    if (b) openPerson(b.dataset.open);
  });
  byId('people-apply').addEventListener('click', async (ev) => {
    // The people of this page that a card machine still waits for.
    const waiting = PEOPLE.rows.filter((u) => u.reminder === 1 || u.reminder === 2).map((u) => u.user_no);
    PEOPLE_APPLY.running = true;
    try { await applyPeople(waiting, ev.currentTarget, 'people-job'); } finally { PEOPLE_APPLY.running = false; }
  });

  const form = byId('person-form');
  form.addEventListener('input', (ev) => {
    dirty = true;
    if (ev.target.id === 'pf-card') byId('pf-card-other').textContent = cardOtherText(ev.target.value);
    if (ev.target.id === 'pf-pin' && ev.target.value) fieldOf('pin-clear').checked = false;
    if (ev.target.id === 'pf-lift_floors') drawLiftBox();
  });
  form.addEventListener('change', (ev) => {
    dirty = true;
    if (ev.target.id === 'pf-group_id') showGroupDoors();
    if (ev.target.id === 'pf-access_mode') drawLiftBox();
  });
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    savePerson().catch((e) => setFeedback('person-msg', e.message, false));
  });
  byId('person-apply').addEventListener('click', (ev) => {
    if (PERSON.userNo) applyPeople([PERSON.userNo], ev.currentTarget, 'person-job');
  });
  byId('person-back').addEventListener('click', () => go(PEOPLE_VIEW));

  byId('people-more-open').addEventListener('click', () => {
    const menu = byId('people-more-menu');
    menu.hidden = !menu.hidden;
    byId('people-more-open').setAttribute('aria-expanded', String(!menu.hidden));
  });
});

// The copy dialog of the person page: copies ticked parts of the person on screen to a range of
// positions. It previews on its own while the user types and only a clean preview can be
// confirmed; writing to the card machines stays a separate step.
const PC_ITEMS = [
  ['access', '管制模式＋次選項', '一進一出、訪客等', () => hasPermission('access')],
  ['zone', '通行時段', '', () => hasPermission('access')],
  ['group', '通行門組', '', () => hasPermission('access')],
  ['attendance', '考勤組別', '今天起套用這位目前的考勤方案；已離職的略過', () => MOD().attendance && hasPermission('attendance')],
  ['dept', '部門＋職稱', '', () => hasPermission('people')],
  ['name', '姓名＋別名＋工號', '工號依序遞增', () => hasPermission('people')],
  ['card', '卡號', '從這位的卡號 +1 依序；密碼不複製', () => hasPermission('people') || hasPermission('access')],
  ['expire', '指定期限', '', () => hasPermission('access')],
  ['car', '車牌號碼', '', () => hasPermission('people')],
  ['identity', '性別＋身分證號', '', () => hasPermission('people')],
  ['contact', 'Email＋電話＋地址', '', () => hasPermission('people')],
];
const PC_TEXT = {
  unsaved: '請先儲存這位人員的修改，再做連續設定。',
  source: (no, name) => `把用戶位置 ${no} ${name} 勾選的項目，複製到下面這段用戶位置。空著的位置會建立新人員；這位自己會略過。`,
  noName: '（未填姓名）',
  start: '請輸入結束位置並勾選要複製的項目。',
  noItems: '請勾選要複製的項目。',
  noRange: '請輸入開始與結束位置。',
  noPreview: '無法預覽，請重試。',
  refused: '無法預覽',
  conflicts: '有重複，整批不會儲存',
  plan: (targets, update, create) => `會設定 <b>${targets}</b> 位：更新 ${update} 位、新增 ${create} 位`,
  newBlank: '（新增的人員只有勾選的項目，姓名留空）',
  cards: '卡號 ',
  empIds: '工號 ',
  between: ' ～ ',
  attendance: (plan, from, n) => `考勤組別「${plan}」從 ${from} 起套用到 ${n} 位`,
  today: '今天',
  skipped: (n) => `（已離職 ${n} 位略過）`,
  unsetAccess: (n) => `其中 ${n} 位原本沒有通行設定，管制模式、時段、門組會一起照這位設定。`,
  overwrite: '勾選的項目會覆蓋原本的資料；只存電腦，寫入卡機要再按「同步卡機」。',
  applying: '設定中…',
  confirm: '確認',
  noResult: '未取得結果；請重新整理確認人員資料後再操作。',
  noModule: '未啟用考勤模組',
  noRight: '沒有權限',
};
const PC_MAX_POSITION = 65535;
const PC_PREVIEW_MS = 300;
const PC = { source: null, timer: null, seq: 0, nos: [], ready: false };

function pcNumber(n) { return esc(Number(n || 0).toLocaleString()); }

function pcDrawItems() {
  byId('pc-items').innerHTML = PC_ITEMS.map(([key, label, hint, allowed]) => {
    const ok = allowed();
    const why = key === 'attendance' && !MOD().attendance ? PC_TEXT.noModule : PC_TEXT.noRight;
    const note = ok ? hint : why;
    return `<label class="check" data-item="${key}"${ok ? '' : ' style="opacity:.55"'}>` +
      `<input type="checkbox" value="${key}"${ok ? '' : ' disabled'}> ${esc(label)}` +
      (note ? ` <small class="muted">${esc(note)}</small>` : '') + '</label>';
  }).join('');
}

function pcTicked() {
  return [...byId('pc-items').querySelectorAll('input:checked')].map((c) => c.value);
}

function pcFields(apply) {
  return { source: PC.source, from: byId('pc-from').value.trim(), to: byId('pc-to').value.trim(),
    items: pcTicked().join(','), apply: apply ? '1' : '0' };
}

function pcFailure(text) { byId('pc-preview').innerHTML = `<p class="tone-bad">${esc(text)}</p>`; }

function pcSpan(first, last) { return esc(first) + (String(first) !== String(last) ? PC_TEXT.between + esc(last) : '') + '。'; }

// Draws a preview or an apply answer; true when it is one without conflicts.
function pcShow(answer, apply, ok) {
  const problems = Array.isArray(answer.problems) ? answer.problems : [];
  const box = byId('pc-preview');
  if (!ok && !problems.length) { pcFailure(answer.msg || PC_TEXT.refused); return false; }
  if (problems.length) {
    box.innerHTML = `<p class="tone-bad"><b>${esc(answer.msg || PC_TEXT.conflicts)}</b></p>` +
      `<ul>${problems.map((p) => `<li>${esc(p)}</li>`).join('')}</ul>`;
    return false;
  }
  const lines = [];
  if (apply) lines.push(`<b class="tone-good">${esc(answer.msg)}</b>`);
  else {
    lines.push(PC_TEXT.plan(pcNumber(answer.targets), pcNumber(answer.update), pcNumber(answer.create)) +
      (Number(answer.create) ? PC_TEXT.newBlank : '') + '。');
  }
  if (answer.card_first) lines.push(PC_TEXT.cards + pcSpan(answer.card_first, answer.card_last));
  if (answer.emp_first) lines.push(PC_TEXT.empIds + pcSpan(answer.emp_first, answer.emp_last));
  if (answer.att_plan) {
    lines.push(esc(PC_TEXT.attendance(answer.att_plan, answer.att_from || PC_TEXT.today, Number(answer.att_targets || 0).toLocaleString())) +
      (Number(answer.att_skipped) ? esc(PC_TEXT.skipped(Number(answer.att_skipped).toLocaleString())) : '') + '。');
  }
  if (Number(answer.unset_access)) lines.push(esc(PC_TEXT.unsetAccess(Number(answer.unset_access).toLocaleString())));
  if (!apply) lines.push(esc(PC_TEXT.overwrite));
  box.innerHTML = lines.map((l) => `<p>${l}</p>`).join('');
  return ok;
}

function pcSchedule() {
  clearTimeout(PC.timer);
  PC.ready = false;
  byId('pc-go').disabled = true;
  PC.timer = setTimeout(() => pcPreview(), PC_PREVIEW_MS);
}

async function pcPreview() {
  clearTimeout(PC.timer);
  const mine = ++PC.seq;
  PC.ready = false;
  byId('pc-go').disabled = true;
  const fields = pcFields(false);
  if (!fields.items) { byId('pc-preview').textContent = PC_TEXT.noItems; return; }
  if (!fields.from || !fields.to) { byId('pc-preview').textContent = PC_TEXT.noRange; return; }
  let answer = null;
  let ok = false;
  try { answer = await postForm('/api/user/copy-range', fields); ok = true; } catch (e) { answer = e.answer || null; }
  if (mine !== PC.seq) return;  // a newer preview has started
  if (!answer || typeof answer !== 'object') { pcFailure(PC_TEXT.noPreview); return; }
  PC.ready = pcShow(answer, false, ok);
  byId('pc-go').disabled = !PC.ready;
}

function pcSetInputs(enabled) {
  for (const el of [byId('pc-from'), byId('pc-to'), ...byId('pc-items').querySelectorAll('input')]) {
    if (enabled) el.disabled = el.closest('label[data-item]') ? !PC_ITEMS.find((i) => i[0] === el.value)[3]() : false;
    else el.disabled = true;
  }
}

function openCopyRange() {
  if (dirty) { toast(PC_TEXT.unsaved, false); return; }
  const row = PERSON.row;
  if (!row) return;
  clearTimeout(PC.timer);
  Object.assign(PC, { source: Number(row.user_no), timer: null, seq: PC.seq + 1, nos: [], ready: false });
  byId('pc-source').textContent = PC_TEXT.source(row.user_no, row.name || PC_TEXT.noName);
  byId('pc-from').value = String(Math.min(PC.source + 1, PC_MAX_POSITION));
  byId('pc-to').value = '';
  pcDrawItems();
  pcSetInputs(true);
  byId('pc-preview').textContent = PC_TEXT.start;
  const go = byId('pc-go');
  go.hidden = false;
  go.disabled = true;
  go.textContent = PC_TEXT.confirm;
  byId('pc-sync').hidden = true;
  byId('pc-dialog').showModal();
  byId('pc-to').focus();
}

async function confirmCopyRange() {
  if (!PC.ready) return;
  const go = byId('pc-go');
  go.disabled = true;
  go.textContent = PC_TEXT.applying;
  let answer = null;
  let ok = false;
  try { answer = await postForm('/api/user/copy-range', pcFields(true)); ok = true; } catch (e) { answer = e.answer || null; }
  go.textContent = PC_TEXT.confirm;
  PC.ready = false;
  if (!answer || typeof answer !== 'object') { pcFailure(PC_TEXT.noResult); return; }
  const done = ok && !(Array.isArray(answer.problems) && answer.problems.length);
  pcShow(answer, done, ok);
  if (!done) return;
  PC.nos = Array.isArray(answer.user_nos) ? answer.user_nos : [];
  go.hidden = true;
  byId('pc-sync').hidden = !hasPermission('access');
  pcSetInputs(false);
  SYNC_STATUS.at = 0;
  load(PEOPLE.page).catch(() => {});
  toast(answer.msg, true);
}

// The menu entries of a stored person; a new, unsaved person has none.
function showPersonMenu() {
  const stored = !!PERSON.row && (hasPermission('people') || hasPermission('access'));
  byId('person-copy-range').hidden = !stored;
  byId('person-qr-open').hidden = !stored;
  // Deleting needs people (as the route does); stopping the card writes the card machines.
  byId('person-delete').hidden = !PERSON.row || !hasPermission('people');
  byId('person-disable').hidden = !PERSON.row || !hasPermission('access');
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('pc-dialog') || !byId('view-people-person')) return;
  byId('person-copy-range').addEventListener('click', () => openCopyRange());
  for (const id of ['pc-from', 'pc-to']) {
    byId(id).addEventListener('input', (ev) => {
      const digits = ev.target.value.replace(/[^0-9]/g, '');
      if (digits !== ev.target.value) ev.target.value = digits;
      pcSchedule();
    });
  }
  byId('pc-items').addEventListener('change', () => pcSchedule());
  byId('pc-go').addEventListener('click', () => confirmCopyRange());
  byId('pc-sync').addEventListener('click', async (ev) => {
    await applyPeople(PC.nos, ev.currentTarget, 'person-job');
    byId('pc-dialog').close();
  });
  byId('pc-close').addEventListener('click', () => byId('pc-dialog').close());
  byId('pc-dialog').addEventListener('close', () => { clearTimeout(PC.timer); PC.seq += 1; });
});

// The person form's photo box and the view people/photos with the photo switches.
const PERSON_PHOTO_TEXT = {
  hint: (at) => `更新於 ${at}`,
  none: '尚無照片；照片只存在本機，上傳時自動縮小。',
  working: '處理中…',
  failed: '上傳失敗',
  deleteQuestion: '刪除這位人員的照片？',
};
const PHOTOS_VIEW = 'people/photos';
let personPhotoLoads = 0;

async function loadPersonPhoto(userNo) {
  const mine = ++personPhotoLoads;
  const box = byId('person-photo-box');
  box.hidden = true;
  byId('person-photo-off').hidden = true;
  if (!userNo) return;
  if (!(await photoSetting())) {
    // Nothing else on the page says why there is no photo: the switch is on another page.
    if (PHOTO.read && mine === personPhotoLoads && Number(PERSON.userNo) === Number(userNo)) {
      byId('person-photo-off').hidden = false;
      byId('person-photo-switch').hidden = !canOpenView(PHOTOS_VIEW);
    }
    return;
  }
  let answer = null;
  try { answer = await getJson('/api/people/photo', { user_no: userNo }); } catch (e) { return; }
  // Another person may be on screen by now.
  if (mine !== personPhotoLoads || Number(PERSON.userNo) !== Number(userNo)) return;
  if (answer.enabled === false) return;
  showPhoto(byId('person-photo-img'), answer.photo, fieldOf('name').value);
  byId('person-photo-delete').hidden = !answer.photo;
  byId('person-photo-tools').hidden = !hasPermission('people');
  byId('person-photo-hint').textContent = answer.photo ? PERSON_PHOTO_TEXT.hint(answer.updated_at) : PERSON_PHOTO_TEXT.none;
  box.hidden = false;
}

async function uploadPersonPhoto(input) {
  const file = input.files && input.files[0];
  const userNo = PERSON.userNo;
  input.value = '';  // the same file may be chosen again
  if (!file || !userNo) return;
  const hint = byId('person-photo-hint');
  hint.textContent = PERSON_PHOTO_TEXT.working;
  try {
    const payload = await photoPayload(file);
    const answer = await postForm('/api/people/photo', { user_no: userNo, photo: payload.photo, thumb: payload.thumb });
    toast(answer.msg, true);
    delete PHOTO.thumbs[userNo];
    await loadPersonPhoto(userNo);
    await hydrateAvatars();
    if (currentView === PEOPLE_VIEW) renderUsers();
    await hydrateAvatars();
  } catch (e) {
    showMessage(hint, (e && e.message) || PERSON_PHOTO_TEXT.failed);
  }
}

async function deletePersonPhoto() {
  const userNo = PERSON.userNo;
  if (!userNo || !window.confirm(PERSON_PHOTO_TEXT.deleteQuestion)) return;
  if (!(await toastWork('person-photo-delete', () => postForm('/api/people/photo/delete', { user_no: userNo })))) return;
  PHOTO.thumbs[userNo] = '';
  await loadPersonPhoto(userNo);
  if (currentView === PEOPLE_VIEW) renderUsers();
}

async function openPhotosView() {
  PHOTO.at = 0;
  const answer = await getJson('/api/self-service');
  for (const box of byId('view-people-photos').querySelectorAll('input[data-switch]')) box.checked = answer[box.dataset.switch] === true;
}

async function savePhotoSwitch(box) {
  const answer = await saveForm('photos-msg', box, () => postForm('/api/self-service/save', { [box.dataset.switch]: box.checked ? '1' : '0' }));
  PHOTO.at = 0;
  if (!answer) box.checked = !box.checked;
}

OPENERS[PHOTOS_VIEW] = () => openPhotosView();

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('person-photo-box')) return;
  const box = byId('person-photo-box');
  // Choosing a file is no change of the person.
  for (const type of ['input', 'change']) box.addEventListener(type, (ev) => ev.stopPropagation());
  byId('person-photo-file').addEventListener('change', (ev) => uploadPersonPhoto(ev.target));
  byId('person-photo-delete').addEventListener('click', () => deletePersonPhoto().catch((e) => toast(e.message, false)));
  if (byId('view-people-photos')) {
    byId('view-people-photos').addEventListener('change', (ev) => {
      if (ev.target.matches('input[data-switch]')) savePhotoSwitch(ev.target);
    });
  }
});

// The person's QR card, drawn by the server: the QR code the card machines read as the card.
const QR_TEXT = { failed: '無法讀取 QR Code 卡片' };

async function openQrCard() {
  const userNo = PERSON.userNo;
  if (!userNo) return;
  const box = byId('qr-card');
  box.innerHTML = stateMessage('loading', '讀取中…');
  byId('qr-dialog').showModal();
  let answer = null;
  try { answer = await getJson('/api/people/card-qr', { user_no: userNo }); } catch (e) {
    box.innerHTML = stateMessage('error', QR_TEXT.failed, e.message);
    return;
  }
  // The drawing is the server's own SVG of the card text, not anything a user typed.
  box.innerHTML = `<div class="qr-code">${answer.svg}</div><p><b>${esc(answer.name)}</b> · ${esc(answer.card)}</p>`;
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('qr-dialog') || !byId('person-qr-open')) return;
  byId('person-qr-open').addEventListener('click', () => openQrCard());
  byId('qr-close').addEventListener('click', () => byId('qr-dialog').close());
});
