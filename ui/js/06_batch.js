'use strict';
// Working on many people of the people list at once: the selection, the batch edit of their
// department, position, employment state and access settings, stopping their cards, and the
// delayed deletion with its undo bar. The person page uses the same deletion and stop for one.

const BATCH_TEXT = {
  picked: (n) => `已選 ${n} 位`,
  pickAll: '全選這一頁',
  pick: (name) => `選取 ${name}`,
  keep: '不變更',
  clear: '清除',
  deleteQuestion: (n) => `刪除 ${n} 位？會從所有卡機移除；離線的卡機恢復連線後，按「同步卡機」就會移除。`,
  deleteWait: (s) => `確定刪除（${s}）`,
  deleteGo: '確定刪除',
  deleteNoAnswer: '未取得刪除結果；請重新整理確認。',
  undoBar: (n, s) => `已刪除 ${n} 位，${s} 秒內可復原`,
  disableQuestion: (n, names) => `停用 ${n} 位的卡片（${names}）？這些人員會改成不可通行，並寫入卡機。`,
  disableOne: (who) => `停用 ${who} 的卡片？這位人員會改成不可通行，並寫入卡機。`,
  person: (no, name) => `#${no}${name ? ` ${name}` : ''}`,
  morePeople: (names, n) => `${names} 等 ${n} 位`,
  disableNoAnswer: '未取得停用結果；請重新整理確認。',
  batchQuestion: (n) => `一次儲存 ${n} 位人員？`,
  batchClosing: '其他項目不變。只存電腦，卡機要再按「同步卡機」。',
  hrStored: '部門與任職已儲存；',
  nothingChosen: '請選擇要變更的項目',
  saveFailed: '儲存失敗，沒有變更。',
  accessStored: '通行設定已儲存；',
  // The server's answer names a button of an older console; the sync page's button is 同步卡機.
  accessSaved: (n) => `已一次儲存 ${n} 位人員的通行設定；卡機尚未變更，要寫到卡機請按「同步卡機」。`,
  planStored: (n) => `考勤組別已套用 ${n} 位；`,
  planReason: '從今天或更早套用考勤組別時，請填寫至少 3 個字的原因。',
  planNoDay: '請選擇考勤組別的套用起日。',
  planLoadFailed: '無法讀取考勤組別，這次只能修改其他項目。',
  lines: {
    department: '部門', position: '職務', status: '任職狀態', end: '離職生效日', from: '生效日',
    mode: '通行狀態', group: '門組', zone: '時段', expire: '期限', noExpire: '取消期限',
    plan: (name, from) => `考勤組別：${name}（${from} 起）`,
  },
  statusWords: { active: '在職', leave_pending: '待離職', inactive: '已離職' },
};
// The workbench takes at most this many people in one assignment.
const PLAN_CHUNK = 500;
const PLAN_REASON_MIN = 3;
const DELETE_CONFIRM_SECONDS = 3;
const UNDO_SECONDS = 10;

const BATCH = { picked: new Set(), undo: null, deleteTimer: null, deleting: [], fromPerson: false, plan: null };
// ---- the selection ----

function pickHeadCell() {
  const rows = PEOPLE.rows || [];
  const all = rows.length > 0 && rows.every((u) => BATCH.picked.has(Number(u.user_no)));
  return `<th class="pick key"><input type="checkbox" id="people-all" aria-label="${esc(BATCH_TEXT.pickAll)}"${all ? ' checked' : ''}></th>`;
}

function pickCell(u) {
  const no = Number(u.user_no);
  return `<td class="pick"><input type="checkbox" data-pick="${esc(no)}" aria-label="${esc(BATCH_TEXT.pick(u.name || '#' + no))}"` +
    `${BATCH.picked.has(no) ? ' checked' : ''}></td>`;
}

function pickedList() { return Array.from(BATCH.picked).sort((a, b) => a - b); }

function deleteLockReason() {
  if (!hasPermission('people')) return PEOPLE_TEXT.needsPeople;
  if (itemDenied('people.list')) return DENIED_REASON;
  return '';
}

function showPicked() {
  const n = BATCH.picked.size;
  byId('people-batch').hidden = n === 0;
  byId('people-batch-count').textContent = BATCH_TEXT.picked(n);
  lockCtl('people-batch-delete', deleteLockReason());
  lockCtl('people-batch-disable', itemDenied('people.list') ? DENIED_REASON : '');
}

function clearPicked() {
  BATCH.picked.clear();
  for (const box of document.querySelectorAll('#people-table input[type=checkbox]')) box.checked = false;
  showPicked();
}

// ---- stopping cards ----

// A person named as the lists show them: number and name, where the page knows the name.
function personWords(no) {
  const known = [PERSON.row, ...(PEOPLE.rows || [])].find((u) => u && Number(u.user_no) === Number(no));
  return BATCH_TEXT.person(no, known ? known.name : '');
}

// The question in the console's own dialog; true when the stop is confirmed.
function askDisable(userNos) {
  const shown = userNos.slice(0, 5).map(personWords).join('、');
  byId('people-disable-question').textContent = userNos.length === 1 ? BATCH_TEXT.disableOne(shown)
    : BATCH_TEXT.disableQuestion(userNos.length, userNos.length > 5 ? BATCH_TEXT.morePeople(shown, userNos.length) : shown);
  const dialog = byId('people-disable-dialog');
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => dialog.addEventListener('close', () => resolve(dialog.returnValue === 'go'), { once: true }));
}

// The server names one person by position ("位置 7"); the page names the person.
function disabledWords(msg, userNos) {
  if (userNos.length !== 1) return msg;
  return String(msg).replace(`位置 ${userNos[0]} `, `${personWords(userNos[0])} `);
}

async function disablePeople(userNos, button) {
  if (!userNos.length || !(await askDisable(userNos))) return null;
  if (button) { button.disabled = true; button.setAttribute('aria-busy', 'true'); }
  try {
    let answer;
    try { answer = await postForm('/api/user/disable', { user_nos: userNos.join(',') }); } catch (e) {
      toast(e instanceof ApiError ? e.message : BATCH_TEXT.disableNoAnswer, false);
      return null;
    }
    toast(disabledWords(answer.msg, userNos), true);
    SYNC_STATUS.at = 0;
    if (answer.job) {
      const box = currentView === PEOPLE_VIEW ? 'people-job' : 'person-job';
      PEOPLE_APPLY.running = box === 'people-job';
      try { await waitApplyRun(answer.job, box); } finally { PEOPLE_APPLY.running = false; }
    }
    return answer;
  } finally {
    if (button) { button.removeAttribute('aria-busy'); button.disabled = false; showPicked(); }
  }
}

// ---- the delayed deletion ----

function openDeleteDialog(userNos, fromPerson) {
  BATCH.deleting = userNos.slice();
  BATCH.fromPerson = !!fromPerson;
  byId('people-delete-question').textContent = BATCH_TEXT.deleteQuestion(userNos.length);
  byId('people-delete-msg').textContent = '';
  const button = byId('people-delete-go');
  let left = DELETE_CONFIRM_SECONDS;
  button.disabled = true;
  button.textContent = BATCH_TEXT.deleteWait(left);
  clearInterval(BATCH.deleteTimer);
  // The confirm button waits a moment, so that a quick double click cannot delete.
  BATCH.deleteTimer = setInterval(() => {
    left -= 1;
    if (left > 0) { button.textContent = BATCH_TEXT.deleteWait(left); return; }
    clearInterval(BATCH.deleteTimer);
    button.textContent = BATCH_TEXT.deleteGo;
    button.disabled = false;
  }, 1000);
  byId('people-delete-dialog').showModal();
}

function closeDeleteDialog() {
  clearInterval(BATCH.deleteTimer);
  if (byId('people-delete-dialog').open) byId('people-delete-dialog').close();
}

async function confirmDelete() {
  let answer;
  try {
    answer = await busyWhile('people-delete-go', () => postForm('/api/users/batch-delete', { user_nos: BATCH.deleting.join(',') }));
  } catch (e) {
    setFeedback('people-delete-msg', e instanceof ApiError ? e.message : BATCH_TEXT.deleteNoAnswer, false);
    return;
  }
  if (!answer) return;
  closeDeleteDialog();
  for (const no of answer.user_nos || BATCH.deleting) BATCH.picked.delete(Number(no));
  startUndo(answer.token, Number(answer.count || 0), Number(answer.seconds) || UNDO_SECONDS);
  if (BATCH.fromPerson) { dirty = false; go(PEOPLE_VIEW); } else load(PEOPLE.page);
}

function drawUndo() {
  const u = BATCH.undo;
  byId('people-undo').hidden = !u;
  if (u) byId('people-undo-text').textContent = BATCH_TEXT.undoBar(u.count, u.left);
}

function endUndo() {
  if (BATCH.undo) clearInterval(BATCH.undo.timer);
  BATCH.undo = null;
  drawUndo();
}

// The deletion happens on the server when the time is up, whether or not this page stays open.
function startUndo(token, count, seconds) {
  endUndo();
  const u = { token, count, left: seconds, timer: null };
  u.timer = setInterval(() => {
    u.left -= 1;
    if (u.left > 0) { drawUndo(); return; }
    endUndo();
    if (currentView === PEOPLE_VIEW) load(PEOPLE.page);
  }, 1000);
  BATCH.undo = u;
  drawUndo();
}

async function undoDelete() {
  const u = BATCH.undo;
  if (!u) return;
  await toastWork('people-undo-go', async () => {
    try { return await postForm('/api/users/batch-delete/undo', { token: u.token }); } finally { endUndo(); }
  });
  if (currentView === PEOPLE_VIEW) load(PEOPLE.page);
}

// ---- the batch edit ----

function keepOptions(list, withClear) {
  const head = [['keep', BATCH_TEXT.keep]];
  if (withClear) head.push(['', BATCH_TEXT.clear]);
  return optionsHtml(head.concat(list), 'keep');
}

function activeOf(list) {
  return (list || []).filter((x) => x.active === undefined || Number(x.active) === 1 || x.active === true).map((x) => [x.id, x.name]);
}

async function openBatchDialog() {
  await loadPersonSources();
  const org = PERSON.org || {};
  byId('pb-department').innerHTML = keepOptions(activeOf(org.departments), true);
  byId('pb-position').innerHTML = keepOptions(activeOf(org.positions), true);
  byId('pb-status').value = 'keep';
  for (const id of ['pb-end', 'pb-assign-from', 'pb-expire-date']) byId(id).value = '';
  byId('pb-mode').innerHTML = keepOptions(ACCESS_MODE_NAMES.map((n, i) => [i, n]), false);
  byId('pb-group').innerHTML = keepOptions((CATALOG.groups || []).map((g) => [g.id, g.name]), false);
  const zones = [[0, zoneName(0)]].concat((CATALOG.zones || []).filter((z) => Number(z.idx) > 0 && !z.retired && !z.retired_at)
    .map((z) => [z.idx, `${z.name || ''} · ${String(z.idx).padStart(2, '0')}`]));
  byId('pb-zone').innerHTML = keepOptions(zones, false);
  byId('pb-expire').value = 'keep';
  byId('pb-hr').hidden = !hasPermission('people');
  byId('pb-access').hidden = !hasPermission('access');
  await fillBatchPlans();
  showBatchStep(false);
  byId('pb-msg').textContent = '';
  byId('people-batch-title').textContent = `批次修改 ${BATCH.picked.size} 位人員`;
  byId('people-batch-dialog').showModal();
}

function batchPlansOffered() {
  return MOD().attendance && hasPermission('attendance') && !itemDenied('attendance.schedule');
}

// The plans of the attendance workbench, as the person copy offers them under 考勤組別.
async function fillBatchPlans() {
  const box = byId('pb-attendance');
  box.hidden = true;
  if (!batchPlansOffered()) return;
  let config = null;
  try { config = await getJson('/api/attendance/workbench/config'); } catch (e) {
    setFeedback('pb-msg', BATCH_TEXT.planLoadFailed, false);
    return;
  }
  byId('pb-plan').innerHTML = keepOptions((config.plans || []).map((p) => [p.id, p.name]), false);
  byId('pb-plan-from').value = logToday();
  byId('pb-plan-reason').value = '';
  box.hidden = false;
}

function showBatchStep(confirming) {
  byId('pb-edit').hidden = confirming;
  byId('pb-confirm').hidden = !confirming;
  byId('pb-next').hidden = confirming;
  byId('pb-go').hidden = !confirming;
  byId('pb-back').hidden = !confirming;
  byId('pb-go').disabled = false;
}

function chosenLabel(id) {
  const s = byId(id);
  const o = s.options[s.selectedIndex];
  return o ? o.textContent : '';
}

// What the form asks for: the two requests' fields and one line per changed field.
function batchPlan() {
  const L = BATCH_TEXT.lines;
  const lines = [];
  let hr = null;
  let access = null;
  if (hasPermission('people')) {
    const f = {};
    const dept = byId('pb-department').value; const pos = byId('pb-position').value; const status = byId('pb-status').value;
    if (dept !== 'keep') { f.department_id = dept; lines.push(`${L.department}：${chosenLabel('pb-department')}`); }
    if (pos !== 'keep') { f.position_id = pos; lines.push(`${L.position}：${chosenLabel('pb-position')}`); }
    if (dept !== 'keep' || pos !== 'keep') {
      f.assign_from = byId('pb-assign-from').value;
      if (f.assign_from) lines.push(`${L.from}：${f.assign_from}`);
    }
    if (status !== 'keep') {
      f.employment_status = status;
      lines.push(`${L.status}：${BATCH_TEXT.statusWords[status]}`);
      if (status !== 'active') { f.employment_end = byId('pb-end').value; lines.push(`${L.end}：${f.employment_end}`); }
    }
    if (Object.keys(f).length) hr = f;
  }
  if (hasPermission('access')) {
    const f = {};
    for (const [key, id, label] of [['mode', 'pb-mode', L.mode], ['group', 'pb-group', L.group], ['zone', 'pb-zone', L.zone]]) {
      const v = byId(id).value;
      if (v !== 'keep') { f[key] = v; lines.push(`${label}：${chosenLabel(id)}`); }
    }
    const expire = byId('pb-expire').value;
    if (expire === 'none') { f.expire = 'none'; lines.push(`${L.expire}：${L.noExpire}`); }
    if (expire === 'date') { f.expire = byId('pb-expire-date').value; lines.push(`${L.expire}：${f.expire}`); }
    if (Object.keys(f).length) access = f;
  }
  let plan = null;
  if (!byId('pb-attendance').hidden && byId('pb-plan').value !== 'keep') {
    plan = { plan_id: Number(byId('pb-plan').value), from: byId('pb-plan-from').value, reason: byId('pb-plan-reason').value };
    lines.push(L.plan(chosenLabel('pb-plan'), plan.from));
  }
  return { hr, access, plan, lines };
}

// The workbench asks a reason for a start today or earlier; said here, before anything is stored.
function batchPlanProblem(plan) {
  if (!plan) return '';
  if (!plan.from) return BATCH_TEXT.planNoDay;
  if (plan.from <= logToday() && plan.reason.trim().length < PLAN_REASON_MIN) return BATCH_TEXT.planReason;
  return '';
}

// The plan goes to the workbench in chunks, each carrying the revision the one before left. The
// number of people assigned before a refusal rides on the error.
async function assignBatchPlan(plan, users) {
  let revision = (await getJson('/api/attendance/workbench/config')).revision;
  let done = 0;
  let answer = null;
  for (let at = 0; at < users.length; at += PLAN_CHUNK) {
    const chunk = users.slice(at, at + PLAN_CHUNK);
    const data = JSON.stringify({ user_nos: chunk, plan_id: plan.plan_id, from: plan.from, to: null, revision, reason: plan.reason });
    try {
      answer = await postForm('/api/attendance/workbench/assign', { data });
    } catch (e) {
      e.assigned = done;
      throw e;
    }
    revision = answer.revision;
    done += chunk.length;
  }
  return answer;
}

function batchNext() {
  const plan = batchPlan();
  if (!plan.hr && !plan.access && !plan.plan) { setFeedback('pb-msg', BATCH_TEXT.nothingChosen, false); return; }
  const problem = batchPlanProblem(plan.plan);
  if (problem) { setFeedback('pb-msg', problem, false); return; }
  BATCH.plan = plan;
  byId('pb-msg').textContent = '';
  byId('pb-question').textContent = BATCH_TEXT.batchQuestion(BATCH.picked.size);
  byId('pb-lines').innerHTML = plan.lines.map((l) => `<li>${esc(l)}</li>`).join('');
  byId('pb-closing').textContent = BATCH_TEXT.batchClosing;
  showBatchStep(true);
}

async function batchSave() {
  const plan = BATCH.plan;
  const picked = pickedList();
  const users = picked.join(',');
  let stored = '';
  await busyWhile('pb-go', async () => {
    try {
      if (plan.hr) {
        toast((await postForm('/api/users/batch-hr', Object.assign({ user_nos: users }, plan.hr))).msg, true);
        stored += BATCH_TEXT.hrStored;
      }
      if (plan.access) {
        await postForm('/api/users/batch-access', Object.assign({ user_nos: users }, plan.access));
        toast(BATCH_TEXT.accessSaved(picked.length), true);
        stored += BATCH_TEXT.accessStored;
      }
      if (plan.plan) toast((await assignBatchPlan(plan.plan, picked)).msg, true);
    } catch (e) {
      if (e.assigned) stored += BATCH_TEXT.planStored(e.assigned);
      const refusal = e.message || BATCH_TEXT.saveFailed;
      setFeedback('pb-msg', stored + refusal, false);
      if (stored) load(PEOPLE.page);
      return;
    }
    SYNC_STATUS.at = 0;
    byId('people-batch-dialog').close();
    clearPicked();
    load(PEOPLE.page);
  });
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('people-batch')) return;
  const onPick = (ev) => {
    const box = ev.target;
    if (!(box instanceof HTMLInputElement) || box.type !== 'checkbox') return;
    if (box.id === 'people-all') {
      for (const u of PEOPLE.rows || []) {
        if (box.checked) BATCH.picked.add(Number(u.user_no)); else BATCH.picked.delete(Number(u.user_no));
      }
      for (const b of byId('people-body').querySelectorAll('input[data-pick]')) b.checked = box.checked;
    } else if (box.dataset.pick) {
      if (box.checked) BATCH.picked.add(Number(box.dataset.pick)); else BATCH.picked.delete(Number(box.dataset.pick));
      const all = byId('people-all');
      if (all) all.checked = (PEOPLE.rows || []).every((u) => BATCH.picked.has(Number(u.user_no)));
    }
    showPicked();
  };
  byId('people-head').addEventListener('change', onPick);
  byId('people-body').addEventListener('change', onPick);
  byId('people-batch-clear').addEventListener('click', clearPicked);
  byId('people-batch-delete').addEventListener('click', () => openDeleteDialog(pickedList(), false));
  byId('people-batch-disable').addEventListener('click', async (ev) => {
    if (await disablePeople(pickedList(), ev.currentTarget)) { clearPicked(); load(PEOPLE.page); }
  });
  byId('people-batch-edit').addEventListener('click', () => openBatchDialog().catch((e) => toast(e.message, false)));
  byId('people-delete-go').addEventListener('click', () => confirmDelete().catch(() => setFeedback('people-delete-msg', BATCH_TEXT.deleteNoAnswer, false)));
  byId('people-delete-cancel').addEventListener('click', closeDeleteDialog);
  byId('people-delete-dialog').addEventListener('close', () => clearInterval(BATCH.deleteTimer));
  byId('people-undo-go').addEventListener('click', () => undoDelete());
  byId('pb-next').addEventListener('click', batchNext);
  byId('pb-back').addEventListener('click', () => showBatchStep(false));
  byId('pb-go').addEventListener('click', () => batchSave());
  byId('pb-close').addEventListener('click', () => byId('people-batch-dialog').close());
  byId('person-delete').addEventListener('click', () => { if (PERSON.userNo) openDeleteDialog([PERSON.userNo], true); });
  byId('person-disable').addEventListener('click', async (ev) => {
    if (dirty) { toast(PEOPLE_TEXT.unsavedApply, false); return; }
    const answer = await disablePeople([PERSON.userNo], ev.currentTarget);
    if (!answer || !PERSON.userNo) return;
    const progress = byId('person-job').innerHTML;  // the form is drawn again; the job's end stays
    fillPersonForm(await loadPerson(PERSON.userNo));
    byId('person-job').innerHTML = progress;
  });
});
