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
  pinSet: '已設定密碼；留空表示不變更',
  pinNone: '尚未設定密碼',
  noDoors: '（門組沒有門）',
  doors: '門：',
  noGroup: '請選擇門組',
  noDepartment: '（未指定）',
  nothingToApply: '這一頁沒有待同步的人員',
  applyFailed: '無法建立套用工作',
  progress: '套用進度',
  done: (ok, total) => `${ok}/${total} 完成`,
  offline: '離線待套用',
  failed: (n) => `${n} 筆失敗`,
  review: (n) => `${n} 筆待確認`,
  noChange: '資料相同，不需套用',
};
const PEOPLE_COLUMNS = [
  ['user_no', '位置', ''], ['name', '姓名', 'name'], ['emp_id', '工號', 'emp_id'], ['card', '卡號', 'card'],
  ['department', '部門', 'department'], ['group', '門組', 'group'], ['access', '通行', 'access'],
  ['employment', '任職', 'start'], ['sync', '同步', 'reminder'],
];
const EMPLOYMENT_NAMES = { active: '在職', leave_pending: '待離職', inactive: '已離職' };
const SYNC_NAMES = { 1: ['同步失敗', 'tone-bad'], 2: ['待同步', 'tone-warn'] };
const SYNCED_NAME = ['已同步', 'tone-good'];
const JOB_POLL_MS = 1500;
// Where a refusal of the save belongs, by the words it starts with or holds.
const PERSON_REFUSAL_FIELDS = [
  ['姓名', 'name'], ['卡號', 'card'], ['密碼', 'pin'], ['工號', 'emp_id'], ['門組', 'group_id'],
  ['時段', 'zone'], ['通行狀態', 'access_mode'], ['期限', 'expire_until'], ['離職', 'employment_end'],
  ['到職', 'employment_start'], ['任職', 'employment_status'], ['位置', 'user_no'], ['樓層', 'lift_floors'],
  ['部門', 'department_id'], ['職稱', 'position_id'],
];

const PERSON = { userNo: null, row: null, dirty: false, org: null, job: null, polls: 0 };

function pEl(id) { return document.getElementById(id); }

function syncCell(u) {
  if (!hasPermission('access')) return ['', ''];
  if (!u.group_id) return ['—', ''];
  return SYNC_NAMES[u.reminder] || SYNCED_NAME;
}

function userCells(u) {
  const [sync, tone] = syncCell(u);
  return {
    user_no: esc(u.user_no),
    name: `<button type="button" class="link" data-open="${esc(u.user_no)}">${esc(u.name || '#' + u.user_no)}</button>` +
      (u.alias ? ` <span class="muted">${esc(u.alias)}</span>` : ''),
    emp_id: esc(u.emp_id), card: esc(u.card), department: esc(u.department), group: esc(u.group_name),
    access: esc(ACCESS_MODE_NAMES[u.access_mode] || ''), employment: esc(EMPLOYMENT_NAMES[u.employment_status] || u.employment_status),
    sync: sync ? `<span class="sync ${esc(tone)}">${esc(sync)}</span>` : '',
  };
}

function peopleColumns() { return PEOPLE_COLUMNS.filter((c) => c[0] !== 'sync' || hasPermission('access')); }

function renderUsers() {
  const cols = peopleColumns();
  pEl('people-head').innerHTML = '<tr>' + cols.map(([key, label, sort]) => {
    if (!sort) return `<th>${esc(label)}</th>`;
    const on = PEOPLE.sort === sort;
    const order = on ? (PEOPLE.desc ? 'descending' : 'ascending') : 'none';
    return `<th aria-sort="${order}"><button type="button" class="sort" data-sort="${esc(sort)}">${esc(label)}` +
      `${on ? (PEOPLE.desc ? ' ▼' : ' ▲') : ''}</button></th>`;
  }).join('') + '</tr>';
  pEl('people-body').innerHTML = PEOPLE.rows.length ? PEOPLE.rows.map((u) => {
    const cells = userCells(u);
    return `<tr data-user="${esc(u.user_no)}">` + cols.map((c) => `<td data-col="${c[0]}">${cells[c[0]]}</td>`).join('') + '</tr>';
  }).join('') : `<tr><td colspan="${cols.length}">${esc(PEOPLE_TEXT.empty)}</td></tr>`;
  pEl('people-page').textContent = PEOPLE_TEXT.page(PEOPLE.page, PEOPLE.pages, PEOPLE.total);
  pEl('people-prev').disabled = PEOPLE.page <= 1;
  pEl('people-next').disabled = PEOPLE.page >= PEOPLE.pages;
}

function saveLockReason() {
  if (!hasPermission('people')) return PEOPLE_TEXT.needsPeople;
  if (itemDenied('people.list')) return DENIED_REASON;
  return '';
}

function applyLockReason() { return hasPermission('access') ? '' : PEOPLE_TEXT.needsAccess; }

function openPerson(userNo) { go(PERSON_VIEW, { user: String(userNo) }); }

// ---- the person form ----

function fieldOf(name) { return pEl('pf-' + name); }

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
  for (const note of pEl('person-form').querySelectorAll('.field-error')) note.hidden = true;
  for (const el of pEl('person-form').querySelectorAll('[aria-invalid]')) el.removeAttribute('aria-invalid');
}

function refusalField(msg) {
  const text = String(msg || '');
  const hit = PERSON_REFUSAL_FIELDS.find(([word]) => text.includes(word));
  return hit ? hit[1] : '';
}

function optionsHtml(list, chosen) {
  return list.map(([value, label]) => `<option value="${esc(value)}"${String(value) === String(chosen) ? ' selected' : ''}>` +
    `${esc(label)}</option>`).join('');
}

function fillChoices(row) {
  const groups = [['', PEOPLE_TEXT.noGroup]].concat((CATALOG.groups || []).map((g) => [g.id, g.name]));
  fieldOf('group_id').innerHTML = optionsHtml(groups, row ? row.group_id || '' : '');
  const zones = [[0, zoneName(0)]].concat((CATALOG.zones || []).filter((z) => Number(z.idx) > 0)
    .map((z) => [z.idx, `${z.name || ''} · ${String(z.idx).padStart(2, '0')}`]));
  fieldOf('zone').innerHTML = optionsHtml(zones, row ? row.zone || 0 : 0);
  fieldOf('access_mode').innerHTML = optionsHtml(ACCESS_MODE_NAMES.map((n, i) => [i, n]), row ? row.access_mode : 1);
  const org = PERSON.org || { departments: [], positions: [] };
  const none = [['', PEOPLE_TEXT.noDepartment]];
  fieldOf('department_id').innerHTML = optionsHtml(none.concat((org.departments || []).map((d) => [d.id, d.name])),
    row && row.department_id ? row.department_id : '');
  fieldOf('position_id').innerHTML = optionsHtml(none.concat((org.positions || []).map((p) => [p.id, p.name])),
    row && row.position_id ? row.position_id : '');
  showGroupDoors();
}

function showGroupDoors() {
  const group = groupById(fieldOf('group_id').value);
  const doors = groupDoorsText(group);
  pEl('pf-group-doors').textContent = group ? (doors ? PEOPLE_TEXT.doors + doors : PEOPLE_TEXT.noDoors) : '';
}

// The other way of writing the card number: "site:number" and the plain number of the same card.
function cardOtherText(text) {
  const t = String(text || '').trim();
  if (!t) return '';
  const m = /^(\d+)\s*:\s*(\d+)$/.exec(t);
  if (m) {
    const site = Number(m[1]) & 0xffff; const card = Number(m[2]) & 0xffff;
    return `＝ ${site * 65536 + card}`;
  }
  if (/^\d+$/.test(t)) {
    const n = Number(t);
    if (n > 0xffffffff) return '';
    return `＝ ${Math.floor(n / 65536)}:${String(n % 65536).padStart(5, '0')}`;
  }
  return '';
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
  v('name', row && row.name); v('alias', row && row.alias); v('emp_id', row && row.emp_id); v('card', row && row.card);
  v('pin', '');
  fieldOf('pin-clear').checked = false;
  pEl('pf-pin-state').textContent = row && row.has_pin ? PEOPLE_TEXT.pinSet : PEOPLE_TEXT.pinNone;
  v('employment_status', (row && row.employment_status) || 'active');
  v('employment_start', row && row.employment_start); v('employment_end', row && row.employment_end);
  fieldOf('expire_enable').checked = !!(row && row.expire_enable);
  v('expire_until', expiryText(row));
  v('lift_floors', row && row.lift_floors);
  fillChoices(row);
  pEl('pf-card-other').textContent = cardOtherText(fieldOf('card').value);
  pEl('person-title').textContent = row ? PEOPLE_TEXT.editTitle(row.user_no, row.name) : PEOPLE_TEXT.newTitle;
  pEl('person-msg').textContent = '';
  pEl('person-job').innerHTML = '';
  clearFieldErrors();
  PERSON.dirty = false;
  lockCtl('person-save', saveLockReason());
  lockCtl('person-apply', applyLockReason() || (row ? '' : '請先儲存'));
}

async function loadOrganisation() {
  if (!hasPermission('people')) return;
  try {
    const answer = await (await apiFetch('/api/hr/organization')).json();
    if (answer && answer.ok) PERSON.org = answer;
  } catch (e) { /* the form works without the organisation choices */ }
}

async function openPersonView(params, isNew) {
  PERSON.userNo = isNew ? null : Number(params.get('user')) || null;
  if (!CATALOG.groups.length) await loadCatalog().catch((e) => toast(e.message, false));
  if (!PERSON.org) await loadOrganisation();
  if (!PERSON.userNo) { fillPersonForm(null); fieldOf('name').focus(); return; }
  const row = await loadPerson(PERSON.userNo);
  if (!row) { fillPersonForm(null); setFeedback('person-msg', PEOPLE_TEXT.notFound, false); return; }
  fillPersonForm(row);
}

function personFields() {
  const f = {};
  for (const name of ['name', 'alias', 'emp_id', 'card', 'employment_status', 'employment_start', 'employment_end',
    'group_id', 'zone', 'access_mode', 'expire_until', 'lift_floors']) f[name] = fieldOf(name).value.trim();
  const no = fieldOf('user_no').value.trim();
  if (no) f.user_no = no;
  if (!PERSON.row) f.create_only = no ? '1' : '';
  if (!f.create_only) delete f.create_only;
  f.expire_enable = fieldOf('expire_enable').checked ? '1' : '';
  if (!fieldOf('expire_enable').checked) f.expire_until = '';
  const pin = fieldOf('pin').value;
  if (fieldOf('pin-clear').checked) f.pin_action = 'clear';
  else if (pin) { f.pin_action = 'set'; f.pin = pin; } else f.pin_action = PERSON.row ? 'preserve' : 'clear';
  const row = PERSON.row || {};
  const dept = fieldOf('department_id').value; const pos = fieldOf('position_id').value;
  if (String(dept) !== String(row.department_id || '') || String(pos) !== String(row.position_id || '')) {
    if (hasPermission('people') && (dept || pos || PERSON.row)) {
      f.assign = '1'; f.department_id = dept; f.position_id = pos;
    }
  }
  if (!f.lift_floors && !row.lift_floors) delete f.lift_floors;
  return f;
}

async function savePerson() {
  clearFieldErrors();
  const answer = await post('/api/user/save', personFields());
  if (!answer || answer.ok !== true) {
    const msg = (answer && answer.msg) || '';
    const field = refusalField(msg);
    if (field) fieldError(field, msg);
    setFeedback('person-msg', msg, false);
    if (field) fieldOf(field).focus();
    return null;
  }
  PERSON.dirty = false;
  PERSON.userNo = answer.user_no;
  toast(answer.msg, true);
  const row = await loadPerson(answer.user_no);
  history.replaceState(null, '', `#${PERSON_VIEW}?user=${encodeURIComponent(answer.user_no)}`);
  currentView = PERSON_VIEW;
  renderNav();
  if (row) fillPersonForm(row);
  setFeedback('person-msg', answer.msg, true);
  return answer;
}

// ---- applying people to the card machines ----

function deviceSettled(d) {
  return Number(d.running || 0) === 0 && Number(d.paused || 0) === 0 && (Number(d.total || 0) > 0 || d.status !== 'queued');
}

function jobDeviceLine(d) {
  const name = d.door_name || d.name || d.device;
  const ok = Number(d.verified || 0) + Number(d.unchanged || 0);
  const parts = [];
  if (d.status === 'offline') parts.push(PEOPLE_TEXT.offline);
  else if (Number(d.total || 0) === 0 && d.status !== 'queued') parts.push(PEOPLE_TEXT.noChange);
  else parts.push(PEOPLE_TEXT.done(ok, d.total || 0));
  if (Number(d.failed || 0)) parts.push(PEOPLE_TEXT.failed(d.failed));
  if (Number(d.review || 0)) parts.push(PEOPLE_TEXT.review(d.review));
  const tone = Number(d.failed || 0) ? 'tone-bad' : (deviceSettled(d) ? 'tone-good' : 'tone-warn');
  const done = deviceSettled(d) && ok === Number(d.total || 0) && Number(d.total || 0) > 0;
  return `<li class="${tone}" data-device="${esc(d.device)}" data-state="${done ? 'verified' : esc(d.status)}">` +
    `${esc(name)}：${esc(parts.join('，'))}${d.msg ? ` <span class="muted">${esc(d.msg)}</span>` : ''}</li>`;
}

async function watchJob(jobId, targetId) {
  const mine = ++PERSON.polls;
  const box = pEl(targetId);
  for (;;) {
    const answer = await (await apiFetch(`/api/apply/run?job=${encodeURIComponent(jobId)}`)).json().catch(() => null);
    if (mine !== PERSON.polls) return;
    if (!answer || answer.ok !== true) { box.innerHTML = stateMessage('error', PEOPLE_TEXT.progress, answer && answer.msg); return; }
    const devices = answer.devices || [];
    box.innerHTML = `<b>${esc(PEOPLE_TEXT.progress)} #${esc(jobId)}</b><ul>${devices.map(jobDeviceLine).join('')}</ul>`;
    if (devices.every(deviceSettled)) return;
    await new Promise((r) => setTimeout(r, JOB_POLL_MS));
  }
}

// Starts one apply job for the people given and follows its progress in the box.
async function applyPeople(userNos, targetId) {
  const list = (userNos || []).filter((n) => n);
  if (!list.length) { toast(PEOPLE_TEXT.nothingToApply, false); return; }
  const answer = await post('/api/apply/person', { users: list.join(',') });
  if (!answer || answer.ok !== true) { toast((answer && answer.msg) || PEOPLE_TEXT.applyFailed, false); return; }
  toast(answer.msg, true);
  await watchJob(answer.job, targetId);
  if (currentView === PEOPLE_VIEW) load(PEOPLE.page);
}

function mayLeavePerson() { return !PERSON.dirty || window.confirm(PEOPLE_TEXT.leaveQuestion); }

OPENERS[PEOPLE_VIEW] = () => {
  lockCtl('people-new', saveLockReason());
  lockCtl('people-apply', applyLockReason());
  return load(PEOPLE.page);
};
OPENERS[PERSON_VIEW] = (params) => openPersonView(params, false);
OPENERS[NEW_PERSON_VIEW] = (params) => openPersonView(params, true);

window.addEventListener('DOMContentLoaded', () => {
  if (!pEl('view-people-list')) return;
  let typing = null;
  pEl('people-q').addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(() => load(1), 300); });
  pEl('people-employment').addEventListener('change', () => load(1));
  pEl('people-access').addEventListener('change', () => load(1));
  pEl('people-prev').addEventListener('click', () => load(PEOPLE.page - 1));
  pEl('people-next').addEventListener('click', () => load(PEOPLE.page + 1));
  pEl('people-new').addEventListener('click', () => go(NEW_PERSON_VIEW));
  pEl('people-head').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-sort]');
    if (!b) return;
    if (PEOPLE.sort === b.dataset.sort) PEOPLE.desc = !PEOPLE.desc; else { PEOPLE.sort = b.dataset.sort; PEOPLE.desc = false; }
    load(1);
  });
  pEl('people-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-open]');
    if (b) openPerson(b.dataset.open);
  });
  pEl('people-apply').addEventListener('click', () => {
    const waiting = PEOPLE.rows.filter((u) => u.group_id && (u.reminder === 1 || u.reminder === 2)).map((u) => u.user_no);
    applyPeople(waiting, 'people-status');
  });

  const form = pEl('person-form');
  form.addEventListener('input', (ev) => {
    PERSON.dirty = true;
    if (ev.target.id === 'pf-card') pEl('pf-card-other').textContent = cardOtherText(ev.target.value);
    if (ev.target.id === 'pf-pin' && ev.target.value) fieldOf('pin-clear').checked = false;
  });
  form.addEventListener('change', (ev) => {
    PERSON.dirty = true;
    if (ev.target.id === 'pf-group_id') showGroupDoors();
  });
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    savePerson().catch((e) => setFeedback('person-msg', e.message, false));
  });
  pEl('person-apply').addEventListener('click', () => {
    if (PERSON.userNo) applyPeople([PERSON.userNo], 'person-job').catch((e) => toast(e.message, false));
  });
  pEl('person-back').addEventListener('click', () => { if (mayLeavePerson()) go(PEOPLE_VIEW); });
});
