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
  deleteQuestion: (n) => `刪除 ${n} 位？會從所有卡機移除；離線的卡機恢復連線後，請手動再移除。`,
  deleteWait: (s) => `確定刪除（${s}）`,
  deleteGo: '確定刪除',
  deleteFailed: '刪除失敗，沒有變更。',
  deleteNoAnswer: '未取得刪除結果；請重新整理確認。',
  undoBar: (n, s) => `已刪除 ${n} 位，${s} 秒內可復原`,
  undoFailed: '無法復原',
  disableQuestion: (n) => `停用 ${n} 位的卡片？這些人員會改成不可通行，並寫入卡機。`,
  disableNoAnswer: '未取得停用結果；請重新整理確認。',
  batchQuestion: (n) => `一次儲存 ${n} 位人員？`,
  batchClosing: '其他項目不變。只存電腦，卡機要再按「同步卡機」。',
  hrStored: '部門與任職已儲存；',
  nothingChosen: '請選擇要變更的項目',
  saveFailed: '儲存失敗，沒有變更。',
  lines: {
    department: '部門', position: '職務', status: '任職狀態', end: '離職生效日', from: '生效日',
    mode: '通行狀態', group: '門組', zone: '時段', expire: '期限', noExpire: '取消期限',
  },
  statusWords: { active: '在職', leave_pending: '待離職', inactive: '已離職' },
};
const DELETE_CONFIRM_SECONDS = 3;
const UNDO_SECONDS = 10;

const BATCH = { picked: new Set(), undo: null, deleteTimer: null, deleting: [], fromPerson: false, plan: null };

function bEl(id) { return document.getElementById(id); }

// ---- the selection ----

function pickHeadCell() {
  const rows = PEOPLE.rows || [];
  const all = rows.length > 0 && rows.every((u) => BATCH.picked.has(Number(u.user_no)));
  return `<th class="pick"><input type="checkbox" id="people-all" aria-label="${esc(BATCH_TEXT.pickAll)}"${all ? ' checked' : ''}></th>`;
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
  bEl('people-batch').hidden = n === 0;
  bEl('people-batch-count').textContent = BATCH_TEXT.picked(n);
  lockCtl('people-batch-delete', deleteLockReason());
  lockCtl('people-batch-disable', itemDenied('people.list') ? DENIED_REASON : '');
}

function clearPicked() {
  BATCH.picked.clear();
  for (const box of document.querySelectorAll('#people-table input[type=checkbox]')) box.checked = false;
  showPicked();
}

// ---- stopping cards ----

async function disablePeople(userNos, button) {
  if (!userNos.length || !window.confirm(BATCH_TEXT.disableQuestion(userNos.length))) return null;
  if (button) button.disabled = true;
  try {
    const answer = await post('/api/user/disable', { user_nos: userNos.join(',') }).catch(() => null);
    if (!answer) { toast(BATCH_TEXT.disableNoAnswer, false); return null; }
    toast(answer.msg, answer.ok === true);
    if (answer.ok !== true) return answer;
    SYNC_STATUS.at = 0;
    if (answer.job) {
      const box = currentView === PEOPLE_VIEW ? 'people-job' : 'person-job';
      PEOPLE_APPLY.running = box === 'people-job';
      try { await waitApplyRun(answer.job, box); } finally { PEOPLE_APPLY.running = false; }
    }
    return answer;
  } finally {
    if (button) { button.disabled = false; showPicked(); }
  }
}

// ---- the delayed deletion ----

function openDeleteDialog(userNos, fromPerson) {
  BATCH.deleting = userNos.slice();
  BATCH.fromPerson = !!fromPerson;
  bEl('people-delete-question').textContent = BATCH_TEXT.deleteQuestion(userNos.length);
  bEl('people-delete-msg').textContent = '';
  const button = bEl('people-delete-go');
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
  bEl('people-delete-dialog').showModal();
}

function closeDeleteDialog() {
  clearInterval(BATCH.deleteTimer);
  if (bEl('people-delete-dialog').open) bEl('people-delete-dialog').close();
}

async function confirmDelete() {
  const button = bEl('people-delete-go');
  button.disabled = true;
  const answer = await post('/api/users/batch-delete', { user_nos: BATCH.deleting.join(',') }).catch(() => null);
  if (!answer) { setFeedback('people-delete-msg', BATCH_TEXT.deleteNoAnswer, false); button.disabled = false; return; }
  if (answer.ok !== true) { setFeedback('people-delete-msg', answer.msg || BATCH_TEXT.deleteFailed, false); button.disabled = false; return; }
  closeDeleteDialog();
  for (const no of answer.user_nos || BATCH.deleting) BATCH.picked.delete(Number(no));
  startUndo(answer.token, Number(answer.count || 0), Number(answer.seconds) || UNDO_SECONDS);
  if (BATCH.fromPerson) { dirty = false; go(PEOPLE_VIEW); } else load(PEOPLE.page);
}

function drawUndo() {
  const u = BATCH.undo;
  bEl('people-undo').hidden = !u;
  if (u) bEl('people-undo-text').textContent = BATCH_TEXT.undoBar(u.count, u.left);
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
  bEl('people-undo-go').disabled = true;
  try {
    const answer = await post('/api/users/batch-delete/undo', { token: u.token }).catch(() => null);
    endUndo();
    toast((answer && answer.msg) || BATCH_TEXT.undoFailed, !!(answer && answer.ok === true));
    if (currentView === PEOPLE_VIEW) load(PEOPLE.page);
  } finally {
    bEl('people-undo-go').disabled = false;
  }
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
  bEl('pb-department').innerHTML = keepOptions(activeOf(org.departments), true);
  bEl('pb-position').innerHTML = keepOptions(activeOf(org.positions), true);
  bEl('pb-status').value = 'keep';
  for (const id of ['pb-end', 'pb-assign-from', 'pb-expire-date']) bEl(id).value = '';
  bEl('pb-mode').innerHTML = keepOptions(ACCESS_MODE_NAMES.map((n, i) => [i, n]), false);
  bEl('pb-group').innerHTML = keepOptions((CATALOG.groups || []).map((g) => [g.id, g.name]), false);
  const zones = [[0, zoneName(0)]].concat((CATALOG.zones || []).filter((z) => Number(z.idx) > 0 && !z.retired && !z.retired_at)
    .map((z) => [z.idx, `${z.name || ''} · ${String(z.idx).padStart(2, '0')}`]));
  bEl('pb-zone').innerHTML = keepOptions(zones, false);
  bEl('pb-expire').value = 'keep';
  bEl('pb-hr').hidden = !hasPermission('people');
  bEl('pb-access').hidden = !hasPermission('access');
  showBatchStep(false);
  bEl('pb-msg').textContent = '';
  bEl('people-batch-title').textContent = `批次修改 ${BATCH.picked.size} 位人員`;
  bEl('people-batch-dialog').showModal();
}

function showBatchStep(confirming) {
  bEl('pb-edit').hidden = confirming;
  bEl('pb-confirm').hidden = !confirming;
  bEl('pb-next').hidden = confirming;
  bEl('pb-go').hidden = !confirming;
  bEl('pb-back').hidden = !confirming;
  bEl('pb-go').disabled = false;
}

function chosenLabel(id) {
  const s = bEl(id);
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
    const dept = bEl('pb-department').value; const pos = bEl('pb-position').value; const status = bEl('pb-status').value;
    if (dept !== 'keep') { f.department_id = dept; lines.push(`${L.department}：${chosenLabel('pb-department')}`); }
    if (pos !== 'keep') { f.position_id = pos; lines.push(`${L.position}：${chosenLabel('pb-position')}`); }
    if (dept !== 'keep' || pos !== 'keep') {
      f.assign_from = bEl('pb-assign-from').value;
      if (f.assign_from) lines.push(`${L.from}：${f.assign_from}`);
    }
    if (status !== 'keep') {
      f.employment_status = status;
      lines.push(`${L.status}：${BATCH_TEXT.statusWords[status]}`);
      if (status !== 'active') { f.employment_end = bEl('pb-end').value; lines.push(`${L.end}：${f.employment_end}`); }
    }
    if (Object.keys(f).length) hr = f;
  }
  if (hasPermission('access')) {
    const f = {};
    for (const [key, id, label] of [['mode', 'pb-mode', L.mode], ['group', 'pb-group', L.group], ['zone', 'pb-zone', L.zone]]) {
      const v = bEl(id).value;
      if (v !== 'keep') { f[key] = v; lines.push(`${label}：${chosenLabel(id)}`); }
    }
    const expire = bEl('pb-expire').value;
    if (expire === 'none') { f.expire = 'none'; lines.push(`${L.expire}：${L.noExpire}`); }
    if (expire === 'date') { f.expire = bEl('pb-expire-date').value; lines.push(`${L.expire}：${f.expire}`); }
    if (Object.keys(f).length) access = f;
  }
  return { hr, access, lines };
}

function batchNext() {
  const plan = batchPlan();
  if (!plan.hr && !plan.access) { setFeedback('pb-msg', BATCH_TEXT.nothingChosen, false); return; }
  BATCH.plan = plan;
  bEl('pb-msg').textContent = '';
  bEl('pb-question').textContent = BATCH_TEXT.batchQuestion(BATCH.picked.size);
  bEl('pb-lines').innerHTML = plan.lines.map((l) => `<li>${esc(l)}</li>`).join('');
  bEl('pb-closing').textContent = BATCH_TEXT.batchClosing;
  showBatchStep(true);
}

async function batchSave() {
  const plan = BATCH.plan;
  const users = pickedList().join(',');
  bEl('pb-go').disabled = true;
  let hrDone = false;
  try {
    if (plan.hr) {
      const answer = await post('/api/users/batch-hr', Object.assign({ user_nos: users }, plan.hr)).catch(() => null);
      if (!answer || answer.ok !== true) { setFeedback('pb-msg', (answer && answer.msg) || BATCH_TEXT.saveFailed, false); return; }
      hrDone = true;
      toast(answer.msg, true);
    }
    if (plan.access) {
      const answer = await post('/api/users/batch-access', Object.assign({ user_nos: users }, plan.access)).catch(() => null);
      if (!answer || answer.ok !== true) {
        const refusal = (answer && answer.msg) || BATCH_TEXT.saveFailed;
        setFeedback('pb-msg', hrDone ? BATCH_TEXT.hrStored + refusal : refusal, false);
        if (hrDone) load(PEOPLE.page);
        return;
      }
      toast(answer.msg, true);
    }
    SYNC_STATUS.at = 0;
    bEl('people-batch-dialog').close();
    clearPicked();
    load(PEOPLE.page);
  } finally {
    bEl('pb-go').disabled = false;
  }
}

window.addEventListener('DOMContentLoaded', () => {
  if (!bEl('people-batch')) return;
  const onPick = (ev) => {
    const box = ev.target;
    if (!(box instanceof HTMLInputElement) || box.type !== 'checkbox') return;
    if (box.id === 'people-all') {
      for (const u of PEOPLE.rows || []) {
        if (box.checked) BATCH.picked.add(Number(u.user_no)); else BATCH.picked.delete(Number(u.user_no));
      }
      for (const b of bEl('people-body').querySelectorAll('input[data-pick]')) b.checked = box.checked;
    } else if (box.dataset.pick) {
      if (box.checked) BATCH.picked.add(Number(box.dataset.pick)); else BATCH.picked.delete(Number(box.dataset.pick));
      const all = bEl('people-all');
      if (all) all.checked = (PEOPLE.rows || []).every((u) => BATCH.picked.has(Number(u.user_no)));
    }
    showPicked();
  };
  bEl('people-head').addEventListener('change', onPick);
  bEl('people-body').addEventListener('change', onPick);
  bEl('people-batch-clear').addEventListener('click', clearPicked);
  bEl('people-batch-delete').addEventListener('click', () => openDeleteDialog(pickedList(), false));
  bEl('people-batch-disable').addEventListener('click', async (ev) => {
    const answer = await disablePeople(pickedList(), ev.currentTarget);
    if (answer && answer.ok === true) { clearPicked(); load(PEOPLE.page); }
  });
  bEl('people-batch-edit').addEventListener('click', () => openBatchDialog().catch((e) => toast(e.message, false)));
  bEl('people-delete-go').addEventListener('click', () => confirmDelete().catch(() => setFeedback('people-delete-msg', BATCH_TEXT.deleteNoAnswer, false)));
  bEl('people-delete-cancel').addEventListener('click', closeDeleteDialog);
  bEl('people-delete-dialog').addEventListener('close', () => clearInterval(BATCH.deleteTimer));
  bEl('people-undo-go').addEventListener('click', () => undoDelete());
  bEl('pb-next').addEventListener('click', batchNext);
  bEl('pb-back').addEventListener('click', () => showBatchStep(false));
  bEl('pb-go').addEventListener('click', () => batchSave());
  bEl('pb-close').addEventListener('click', () => bEl('people-batch-dialog').close());
  bEl('person-delete').addEventListener('click', () => { if (PERSON.userNo) openDeleteDialog([PERSON.userNo], true); });
  bEl('person-disable').addEventListener('click', async (ev) => {
    if (dirty) { toast(PEOPLE_TEXT.unsavedApply, false); return; }
    const answer = await disablePeople([PERSON.userNo], ev.currentTarget);
    if (!answer || answer.ok !== true || !PERSON.userNo) return;
    const progress = bEl('person-job').innerHTML;  // the form is drawn again; the job's end stays
    fillPersonForm(await loadPerson(PERSON.userNo));
    bEl('person-job').innerHTML = progress;
  });
});
