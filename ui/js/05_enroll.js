'use strict';
// Continuous enrolment (view people/enroll): the swipes of one card machine are followed from the
// moment listening starts, and each card that nobody holds goes to the next open user position
// (a new person at a free position, or the card of a stored person who has none). The people it
// made can be renamed, and the whole run can be taken back: its cards cleared, or the cards the
// positions had before restored, after a preview that the server checks again on apply.

const ENROLL_VIEW = 'people/enroll';
const EN_TEXT = {
  noDevice: '沒有使用中的卡機；請先到「卡機」新增。',
  noGroup: '請先到「門禁 → 門組」建立門組',
  listening: (name) => `接收中：請到 ${name} 刷卡。`,
  stopped: '已停止接收。',
  positions: (open, blocked, capacity) => `可放卡片的位置 ${open} 個；卡機移除中 ${blocked} 個；共 ${capacity} 個位置。`,
  noOpen: '沒有可用的用戶位置了。',
  held: (no, name) => `已登記給 #${no} ${name}`,
  created: '已建立新人員',
  given: '已填入卡號',
  renamed: (name) => `已改名為 ${name}`,
  newName: (no) => `新人 ${no}`,
  nothingToUndo: '本次還沒有可以變更的卡號。',
  previewHead: (n) => `會變更 ${n} 位人員的卡號：`,
  previewLine: (u) => `#${u.user_no} ${u.name}：${(u.devices || []).length ? '卡機 ' + u.devices.join('、') : '沒有卡機要改'}`,
  applied: (msg, queued, offline) => `${msg}（排入 ${queued} 台卡機${offline ? `，${offline} 台離線待處理` : ''}）`,
  cleared: '已清除卡號',
  restored: '已還原原本卡號',
  noAnswer: '未取得結果；請重新整理確認。',
  readFailed: '無法讀取刷卡紀錄',
  noCards: '沒有',
  reservedLine: (u) => `#${u.user_no} ${u.name || ''} · ${u.card}`,
  unregisteredLine: (c) => `${c.card} · ${c.device} · ${c.time}`,
  // What the run did and what is left: the people are made here, the card machines learn of them
  // only through a sync.
  taken: (n, created, given) => `本次已放入 ${n} 個用戶位置（新建 ${created} 位、填入卡號 ${given} 位）。`,
  unsent: (n) => `其中 ${n} 位還沒同步到卡機，刷卡還不能開門：按「同步到卡機」，或到「門禁 → 同步卡機」處理。`,
  sent: '本次的人員都已同步到卡機。',
};
const EN_POLL_MS = 1500;

const EN = { listening: false, since: 0, timer: null, device: '', next: 1, capacity: 0, users: new Map(), blocked: new Set(),
  run: [], plan: null, seq: 0, waiting: new Set() };
// The card code of a card text as the server reads it.
function enCardCode(text) {
  const t = String(text || '').trim();
  const m = /^(\d+)\s*:\s*(\d+)$/.exec(t);
  if (m) return (Number(m[1]) & 0xffff) * 65536 + (Number(m[2]) & 0xffff);
  return /^\d+$/.test(t) ? Number(t) : 0;
}

function enOpen(no) {
  if (EN.blocked.has(no)) return false;
  const u = EN.users.get(no);
  return !u || u.card !== null;
}

function enNextOpen(from) {
  for (let no = Math.max(1, from); no <= EN.capacity; no++) if (enOpen(no)) return no;
  return 0;
}

async function enLoadPositions() {
  const a = await getJson('/api/enroll/positions').catch(() => null);
  if (!a) return false;
  EN.capacity = Number(a.capacity || 0);
  EN.users = new Map((a.users || []).map((u) => [Number(u.user_no), u]));
  EN.blocked = new Set((a.blocked || []).map(Number));
  let open = 0;
  for (let no = 1; no <= EN.capacity; no++) if (enOpen(no)) open++;
  byId('en-positions').textContent = EN_TEXT.positions(open, EN.blocked.size, EN.capacity);
  return true;
}

async function enLoadLists() {
  const [un, res] = await Promise.all([
    getJson('/api/enroll/unregistered').catch(() => null),
    getJson('/api/enroll/reserved').catch(() => null),
  ]);
  const list = (items, line) => (items.length ? items.map((x) => `<li>${esc(line(x))}</li>`).join('') : `<li class="muted">${esc(EN_TEXT.noCards)}</li>`);
  byId('en-unregistered').innerHTML = list((un && un.cards) || [], EN_TEXT.unregisteredLine);
  byId('en-reserved').innerHTML = list((res && res.users) || [], EN_TEXT.reservedLine);
}

function enDrawRun() {
  byId('en-body').innerHTML = EN.run.slice().reverse().map((r) => `<tr data-user="${esc(r.user_no || '')}">` +
    `<td>${esc(r.time)}</td><td>${esc(r.cardText)}</td><td>${r.user_no ? '#' + esc(r.user_no) : ''}</td>` +
    `<td>${r.created ? `<input class="en-name" data-row="${esc(r.seq)}" value="${esc(r.name)}" maxlength="80" aria-label="姓名">` : esc(r.name || '')}</td>` +
    `<td class="${r.taken ? 'tone-good' : (r.held ? 'muted' : 'tone-bad')}">${esc(r.result)}</td></tr>`).join('');
  foldTable(byId('en-table'));
  const changeable = EN.run.some((r) => r.person_id);
  lockCtl('en-clear', changeable ? '' : EN_TEXT.nothingToUndo);
  lockCtl('en-restore', changeable ? '' : EN_TEXT.nothingToUndo);
  enDrawTally();
}

// The positions the run took, and which of their people the card machines do not hold yet, as the
// server's sync states tell it.
function enDrawTally() {
  const taken = EN.run.filter((r) => r.taken);
  byId('en-tally').hidden = !taken.length;
  if (!taken.length) return;
  const created = taken.filter((r) => r.created).length;
  const unsent = EN.waiting.size;
  byId('en-tally-text').textContent = EN_TEXT.taken(taken.length, created, taken.length - created) + ' ' +
    (unsent ? EN_TEXT.unsent(unsent) : EN_TEXT.sent);
  byId('en-tally').classList.toggle('warn', unsent > 0);
  byId('en-send').hidden = !unsent;
}

async function enLoadWaiting() {
  const users = [...new Set(EN.run.filter((r) => r.taken).map((r) => r.user_no))];
  if (!users.length) { EN.waiting = new Set(); return; }
  const a = await getJson('/api/sync', { users: users.join(',') }).catch(() => null);
  if (a) EN.waiting = new Set((a.people || []).filter((p) => (p.open || []).length).map((p) => Number(p.user_no)));
}

// Syncs the people of the run that the card machines do not hold yet.
async function enSend() {
  await applyPeople([...EN.waiting], byId('en-send'), 'en-send-progress');
  await enLoadWaiting();
  enDrawTally();
}

// One swipe: skipped when somebody holds the card already, else given to the next open position.
async function enTake(c) {
  const row = { seq: ++EN.seq, time: c.time, cardText: c.card, taken: false, result: '', name: '' };
  EN.run.push(row);
  if (c.user_no !== null && c.user_no !== undefined) {
    row.result = EN_TEXT.held(c.user_no, c.user_name);
    row.name = c.user_name;
    row.held = true;
    return;
  }
  if (EN.run.some((r) => r !== row && r.person_id && r.given === Number(c.card_tag))) { EN.run.pop(); return; }
  const no = enNextOpen(EN.next);
  if (!no) { row.result = EN_TEXT.noOpen; return; }
  const stored = EN.users.get(no);
  let answer;
  try {
    answer = stored
      ? await postForm('/api/user/set-card', { user_no: no, card: c.card, expect: stored.card, person_id: stored.person_id })
      : await postForm('/api/user/save', { create_only: '1', user_no: no, name: EN_TEXT.newName(no), card: c.card,
        access_mode: '1', zone: '0', group_id: byId('en-group').value, pin_action: 'clear' });
  } catch (e) {
    row.result = e.message || EN_TEXT.noAnswer;
    await enLoadPositions();
    return;
  }
  const p = answer.person || {};
  Object.assign(row, { taken: true, user_no: no, person_id: p.person_id, name: p.name || '', given: Number(p.card_tag),
    before: stored ? enCardCode(stored.card) : 0, created: !stored, result: stored ? EN_TEXT.given : EN_TEXT.created });
  EN.users.set(no, { user_no: no, person_id: p.person_id, name: p.name, card: null });
  EN.next = no + 1;
  byId('en-from').value = String(enNextOpen(EN.next) || '');
  // The position now holds a card: the count of open ones follows.
  await enLoadPositions();
}

async function enPoll() {
  if (!EN.listening) return;
  const mine = EN.timer;
  try {
    const q = new URLSearchParams({ device: EN.device, since: String(EN.since) });
    const a = await getJson('/api/enroll', q);
    if (!EN.listening || mine !== EN.timer) return;
    for (const c of a.cards || []) {
      EN.since = Math.max(EN.since, Number(c.id));
      await enTake(c);
    }
    if ((a.cards || []).length) { await enLoadWaiting(); enDrawRun(); }
  } catch (e) {
    if (EN.listening && mine === EN.timer) setFeedback('en-status', e.message || EN_TEXT.readFailed, false);
  }
  if (EN.listening && mine === EN.timer) EN.timer = setTimeout(enPoll, EN_POLL_MS);
}

async function enStart() {
  const device = byId('en-device').value;
  if (!device) return;
  await busyWhile('en-start', async () => {
    let first;
    try { first = await getJson('/api/enroll', { device }); } catch (e) { setFeedback('en-status', e.message, false); return; }
    await enLoadPositions();
    EN.device = device;
    EN.since = Number(first.since || 0);
    EN.next = Number(byId('en-from').value) || 1;
    EN.listening = true;
    const d = (CATALOG.devices || []).find((x) => x.key === device);
    setFeedback('en-status', EN_TEXT.listening(d ? deviceDisplayLabel(d) : device), true);
    byId('en-start').hidden = true;
    byId('en-stop').hidden = false;
    for (const id of ['en-device', 'en-group', 'en-from']) byId(id).disabled = true;
    EN.timer = setTimeout(enPoll, EN_POLL_MS);
  });
}

function enStop() {
  EN.listening = false;
  clearTimeout(EN.timer);
  EN.timer = null;
  byId('en-start').hidden = false;
  byId('en-stop').hidden = true;
  for (const id of ['en-device', 'en-group', 'en-from']) byId(id).disabled = false;
  if (byId('view-people-enroll') && !byId('view-people-enroll').hidden) setFeedback('en-status', EN_TEXT.stopped, true);
}

async function enRename(input) {
  const row = EN.run.find((r) => String(r.seq) === input.dataset.row);
  if (!row) return;
  const answer = await toastWork(null, () => postForm('/api/enroll/name', { user_no: row.user_no, person_id: row.person_id,
    expected: row.name, name: input.value }));
  if (!answer) { input.value = row.name; return; }
  row.name = answer.person.name;
  input.value = row.name;
  toast(EN_TEXT.renamed(row.name), true);
}

// The run's positions with the card each would get: 0 clears, else the card held before.
async function enPreview(restore) {
  const entries = EN.run.filter((r) => r.person_id).map((r) => ({ user_no: r.user_no, person_id: r.person_id, expected: r.given,
    card: restore ? r.before : 0 })).filter((e) => e.card !== e.expected);
  if (!entries.length) { setFeedback('en-msg', EN_TEXT.nothingToUndo, false); return; }
  const a = await saveForm('en-msg', restore ? 'en-restore' : 'en-clear', () => postForm('/api/enroll/cards/preview',
    { entries: JSON.stringify(entries) }));
  if (!a) return;
  EN.plan = { entries, token: a.token, restore };
  byId('en-msg').textContent = '';
  byId('en-preview-text').textContent = EN_TEXT.previewHead(entries.length);
  byId('en-preview-list').innerHTML = (a.users || []).map((u) => `<li>${esc(EN_TEXT.previewLine(u))}</li>`).join('');
  byId('en-preview').hidden = false;
}

async function enApply() {
  const plan = EN.plan;
  if (!plan) return;
  await busyWhile('en-apply', async () => {
    let a;
    try { a = await postForm('/api/enroll/cards/apply', { entries: JSON.stringify(plan.entries), token: plan.token }); } catch (e) {
      setFeedback('en-msg', e.message || EN_TEXT.noAnswer, false);
    }
    byId('en-preview').hidden = true;
    EN.plan = null;
    if (!a) return;
    setFeedback('en-msg', EN_TEXT.applied(a.msg, Number(a.queued || 0), Number(a.offline || 0)), true);
    for (const e of plan.entries) {
      const row = EN.run.find((r) => r.user_no === e.user_no && r.person_id === e.person_id);
      if (row) { row.given = e.card; row.result = plan.restore ? EN_TEXT.restored : EN_TEXT.cleared; }
    }
    SYNC_STATUS.at = 0;
    await enLoadPositions();
    await enLoadWaiting();
    enDrawRun();
  });
}

async function openEnrollView() {
  if (!CATALOG.groups.length || !CATALOG.devices.length) await loadCatalog().catch(() => {});
  const devices = CATALOG.devices || [];
  if (!EN.listening) {
    byId('en-device').innerHTML = optionsHtml(devices.map((d) => [d.key, deviceDisplayLabel(d)]), byId('en-device').value);
    byId('en-group').innerHTML = optionsHtml((CATALOG.groups || []).map((g) => [g.id, g.name]), byId('en-group').value);
  }
  const reason = !hasPermission('access') ? PEOPLE_TEXT.needsAccess
    : (itemDenied('people.enroll') ? DENIED_REASON : (!devices.length ? EN_TEXT.noDevice : (!(CATALOG.groups || []).length ? EN_TEXT.noGroup : '')));
  if (!EN.listening) lockCtl('en-start', reason);
  if (!hasPermission('access')) return;
  await enLoadPositions();
  if (!byId('en-from').value) byId('en-from').value = String(enNextOpen(1) || '');
  enDrawRun();
  await enLoadLists();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-people-enroll')) return;
  OPENERS[ENROLL_VIEW] = openEnrollView;
  byId('en-start').addEventListener('click', () => enStart().catch((e) => setFeedback('en-status', e.message, false)));
  byId('en-stop').addEventListener('click', enStop);
  byId('en-from').addEventListener('input', (ev) => { ev.target.value = ev.target.value.replace(/\D/g, ''); });
  byId('en-body').addEventListener('change', (ev) => {
    if (ev.target.classList.contains('en-name')) enRename(ev.target).catch(() => toast(EN_TEXT.noAnswer, false));
  });
  byId('en-clear').addEventListener('click', () => enPreview(false).catch(() => setFeedback('en-msg', EN_TEXT.noAnswer, false)));
  byId('en-restore').addEventListener('click', () => enPreview(true).catch(() => setFeedback('en-msg', EN_TEXT.noAnswer, false)));
  byId('en-apply').addEventListener('click', () => enApply().catch(() => setFeedback('en-msg', EN_TEXT.noAnswer, false)));
  byId('en-send').addEventListener('click', () => enSend().catch(() => setFeedback('en-msg', EN_TEXT.noAnswer, false)));
  byId('en-cancel').addEventListener('click', () => { byId('en-preview').hidden = true; EN.plan = null; });
  // Leaving the page stops listening: the swipes of later visitors must not be taken.
  document.addEventListener('viewopened', (ev) => { if (ev.detail && ev.detail.view !== ENROLL_VIEW && EN.listening) enStop(); });
});
