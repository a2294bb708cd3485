'use strict';
// The access log's quick actions on a record and the panel under a refused record that explains
// it, with the remedies the account may start from there (view log/list, with 08_log.js).

// What to do, after the explanation's own words: by its case, and for the diagnosis's causes the
// page each fix opens.
const WHY_TEXT = {
  todo: {
    unknown_card: '按「新增人員」把這張卡登記給一位人員，儲存後按「同步卡機」。',
    disabled: '按「查看人員設定」設定通行狀態、門組與時段（已離職的人先改回在職），儲存後按「同步卡機」。',
    no_door: (a) => `把「${a.device_name}」加入門組「${a.group_name}」（門組裡的人都能進出這扇門），或改這個人的門組；之後同步到這台卡機。`,
    not_applied: (a) => `按「同步到「${a.device_name}」」把目前的設定寫入這台卡機。`,
    mismatch: (a) => `按「同步到「${a.device_name}」」把目前的設定重新寫入這台卡機。`,
  },
  details: '逐項檢查',
  zone: (name) => `修改時段「${name}」`,
  group: (name) => `修改門組「${name}」`,
  applyTo: (name) => `同步到「${name}」`,
};

function logRowOf(key) { return LOG.rows.find((r) => logRowKey(r) === key); }

function logRowAction(act, r) {
  if (act === 'new-person') followView('people/new', new URLSearchParams({ card: r.card, time: String(r.time || '').slice(0, 16) }));
  else if (act === 'sync') followView('access/sync', new URLSearchParams({ device: r.source_device, users: String(r.card_owner) }));
  else if (act === 'view-person') logPersonPage(r.card_owner);
  else if (act === 'devices') { followView('devices/list', new URLSearchParams({ device: r.source_device })); callHook('focusDevice', r.source_device); }
  else if (act === 'purge') followView('access/sync', new URLSearchParams({ device: r.source_device, purge: String(r.user_no) }));
  else if (act === 'why' || act === 'add-group') logOpenWhy(r, act);
}

function logCloseWhy() {
  const open = document.querySelector('#log-body tr.log-why');
  if (open) open.remove();
  LOG.whyKey = '';
  logArmLive();
}

function logWhyLine(html, cls) { return `<p class="log-why-line${cls ? ' ' + cls : ''}">${html}</p>`; }

async function logOpenWhy(r, intent) {
  logCloseWhy();
  LOG.whyIntent = intent || 'why';
  const key = logRowKey(r);
  const tr = document.querySelector(`#log-body tr[data-key="${CSS.escape(key)}"]`);
  if (!tr) return;
  LOG.whyKey = key;
  clearTimeout(LOG.liveTimer);
  const panel = document.createElement('tr');
  panel.className = 'log-why';
  panel.innerHTML = `<td colspan="${LOG.columns.length + 1}"><div class="log-why-box">` +
    `<b class="log-why-title"></b> <button type="button" data-why="close">${esc(LOG_TEXT.close)}</button>` +
    `<div class="log-why-lines"></div><div class="log-why-actions"></div><div class="log-why-result"></div></div></td>`;
  tr.insertAdjacentElement('afterend', panel);
  panel.querySelector('[data-why="close"]').addEventListener('click', logCloseWhy);
  const title = panel.querySelector('.log-why-title');
  const lines = panel.querySelector('.log-why-lines');
  const setTitle = (name) => { title.textContent = `${LOG_TEXT.whyTitle}${name || LOG_TEXT.unregistered} · ${r.time}`; };
  setTitle(Number(r.user_no) ? r.name : '');
  lines.innerHTML = logWhyLine(esc(LOG_TEXT.reported + logAfterFirstBar(r.event)));
  if (!r.source_device) {
    lines.innerHTML += logWhyLine(esc(LOG_TEXT.noDevice));
    return;
  }
  const status = document.createElement('div');
  status.innerHTML = logWhyLine(esc(LOG_TEXT.checking));
  lines.appendChild(status);
  let answer = null;
  let failure = '';
  try { answer = await getJson('/api/access/why', { id: r.id }); } catch (e) { failure = e.message; }
  if (LOG.whyKey !== key) return;
  if (!answer) {
    status.innerHTML = logWhyLine(esc(failure || LOG_TEXT.cannotTell), 'tone-bad');
    return;
  }
  if (answer.person && answer.person.name) setTitle(answer.person.name);
  const todo = WHY_TEXT.todo[answer.case];
  const todoText = typeof todo === 'function' ? (answer.action ? todo(answer.action) : '') : (todo || '');
  status.innerHTML = (answer.text ? logWhyLine(esc(answer.text), answer.case === 'fixed' ? 'tone-good' : 'log-why-cause') : '') +
    (todoText && answer.action && hasPermission('access') ? logWhyLine(esc(todoText), 'log-why-todo') : '');
  if (answer.action && hasPermission('access')) logWhyActions(panel, answer, r);
  if (answer.case === 'other' && answer.person) logDiagnose(panel, lines, answer.person, r);
}

// A button in the panel's toolbar.
function logWhyButton(box, label, fn, cls) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  if (cls) b.className = cls;
  b.addEventListener('click', fn);
  box.appendChild(b);
  return b;
}

// Sends a remedy: every button of the toolbar stays disabled, the answer shows below it.
async function logWhySend(panel, path, fields) {
  const box = panel.querySelector('.log-why-actions');
  const result = panel.querySelector('.log-why-result');
  for (const b of box.querySelectorAll('button')) b.disabled = true;
  let got = null;
  let ok = false;
  try { got = await postForm(path, fields); ok = true; } catch (e) { got = e.answer || null; }
  if (!got) {
    result.innerHTML = logWhyLine(esc(LOG_TEXT.noAnswer), 'tone-bad');
    return;
  }
  result.innerHTML = logWhyLine(esc(got.msg || ''), ok ? 'tone-good' : 'tone-bad');
  if (got.job) logWhyButton(result, LOG_TEXT.viewJob, () => followView('access/sync', new URLSearchParams({ job: String(got.job) })));
}

function logPersonPage(userNo) { followView('people/person', new URLSearchParams({ u: String(userNo || '') })); }

function logWhyActions(panel, answer, r) {
  const box = panel.querySelector('.log-why-actions');
  const a = answer.action;
  const personPage = () => logPersonPage(a.user_no || (answer.person || {}).user_no);
  const button = (label, fn, cls) => logWhyButton(box, label, fn, cls);
  const send = (path, fields) => logWhySend(panel, path, fields);
  if (a.kind === 'new_person') button(LOG_ACTION_TEXT.newPerson, () => followView('people/new', new URLSearchParams({ card: r.card, time: String(r.time || '').slice(0, 16) })), 'primary');
  else if (a.kind === 'person') button(LOG_ACTION_TEXT.personSettings, personPage, 'primary');
  else if (a.kind === 'apply') button(WHY_TEXT.applyTo(a.device_name), () => send('/api/apply/device', { device: a.device, users: String(a.user_no) }), 'primary');
  else if (a.kind === 'add_group') {
    const addStep = () => {
      box.innerHTML = '';
      const warn = document.createElement('p');
      warn.className = 'log-why-line tone-warn';
      warn.textContent = `「${a.device_name}」將開放給門組「${a.group_name}」共 ${a.members} 人，不只這一位。`;
      box.appendChild(warn);
      const fields = (apply) => ({ group_id: String(a.group_id), device: a.device, apply });
      button(LOG_ACTION_TEXT.addAndApply, () => send('/api/access/group/add-device', fields('1')), 'primary');
      button(LOG_ACTION_TEXT.addOnly, () => send('/api/access/group/add-device', fields('0')));
      button(LOG_ACTION_TEXT.changeGroup, personPage);
    };
    button(`把「${a.device_name}」加入門組…`, addStep, 'primary');
    button(LOG_ACTION_TEXT.changeGroup, personPage);
    // Opened from the row's 加入門組, the panel goes on to what that button says.
    if (LOG.whyIntent === 'add-group') addStep();
  }
}

// The fix of one cause of the diagnosis, as a button, when the account may open its page.
function logAdviceButton(panel, box, advice, person, r) {
  const id = String(advice.id || '');
  if (advice.fix === 'person') logWhyButton(box, LOG_ACTION_TEXT.personSettings, () => logPersonPage(person.user_no));
  else if (advice.fix === 'zone' && canOpenView('access/times'))
    logWhyButton(box, WHY_TEXT.zone(advice.name), () => followView('access/times', new URLSearchParams({ id })));
  else if (advice.fix === 'group' && canOpenView('access/groups'))
    logWhyButton(box, WHY_TEXT.group(advice.name), () => followView('access/groups', new URLSearchParams({ id })));
  else if (advice.fix === 'devices' && canOpenView('devices/list'))
    logWhyButton(box, LOG_ACTION_TEXT.deviceList, () => followView('devices/list', new URLSearchParams({ device: r.source_device })));
  else if (advice.fix === 'apply')
    logWhyButton(box, WHY_TEXT.applyTo(advice.name), () => logWhySend(panel, '/api/apply/device', { device: r.source_device, users: String(person.user_no) }));
}

// The diagnosis: each cause in words with what to do and its fix, the check lines folded below
// the explanation's first line, one click away.
async function logDiagnose(panel, lines, person, r) {
  const key = LOG.whyKey;
  const box = document.createElement('div');
  box.innerHTML = logWhyLine(esc(LOG_TEXT.checking));
  lines.appendChild(box);
  const q = { user_no: person.user_no, device: r.source_device, door: '1', at: String(r.time || '').slice(0, 16).replace(' ', 'T') };
  let answer = null;
  let failure = '';
  try { answer = await getJson('/api/access/diagnose', q); } catch (e) { failure = e.message; }
  if (LOG.whyKey !== key) return;
  if (!answer) {
    box.innerHTML = logWhyLine(esc(failure || LOG_TEXT.cannotCheck), 'tone-bad');
    return;
  }
  const items = Array.isArray(answer.items) ? answer.items : [];
  const checks = items.map((it) => {
    const word = it.status === 'blocked' ? LOG_TEXT.blocked : it.status === 'ok' ? LOG_TEXT.passes : LOG_TEXT.unsure;
    const tone = it.status === 'blocked' ? 'tone-bad' : it.status === 'ok' ? 'tone-good' : 'tone-warn';
    return logWhyLine(esc(`${word}｜${it.label}：${it.detail}`), tone);
  }).join('') + (answer.conclusion ? logWhyLine(`<b>${esc(answer.conclusion)}</b>`) : '');
  const advice = Array.isArray(answer.advice) ? answer.advice : [];
  box.innerHTML = `<details class="log-why-checks"><summary>${esc(WHY_TEXT.details)}</summary>${checks}</details>` +
    advice.map((a) => logWhyLine(esc(a.cause), 'log-why-cause') + logWhyLine(esc(a.todo), 'log-why-todo')).join('');
  if (!hasPermission('access')) return;
  const actions = panel.querySelector('.log-why-actions');
  const seen = new Set();
  for (const a of advice) {
    const k = `${a.fix}:${a.id}`;
    if (!a.fix || seen.has(k)) continue;
    seen.add(k);
    logAdviceButton(panel, actions, a, person, r);
  }
  // A zone or a group is shared: the person's own settings are the other way out.
  if (advice.some((a) => a.fix === 'zone' || a.fix === 'group') && !seen.has('person:0'))
    logAdviceButton(panel, actions, { fix: 'person' }, person, r);
  const first = actions.querySelector('button');
  if (first) first.classList.add('primary');
}
