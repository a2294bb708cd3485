'use strict';
// The access log's quick actions on a record and the panel under a refused record that explains
// it, with the remedies the account may start from there (view log/list, with 08_log.js).

function logRowOf(key) { return LOG.rows.find((r) => logRowKey(r) === key); }

function logRowAction(act, r) {
  if (act === 'new-person') openView('people/new', new URLSearchParams({ card: r.card, time: String(r.time || '').slice(0, 16) }));
  else if (act === 'sync') openView('access/sync', new URLSearchParams({ device: r.source_device, users: String(r.card_owner) }));
  else if (act === 'view-person') openView('people/edit', new URLSearchParams({ user_no: String(r.card_owner) }));
  else if (act === 'devices') { openView('devices/list', new URLSearchParams({ device: r.source_device })); callHook('focusDevice', r.source_device); }
  else if (act === 'purge') openView('access/sync', new URLSearchParams({ device: r.source_device, purge: String(r.user_no) }));
  else if (act === 'why' || act === 'add-group') logOpenWhy(r);
}

function logCloseWhy() {
  const open = document.querySelector('#log-body tr.log-why');
  if (open) open.remove();
  LOG.whyKey = '';
  logArmLive();
}

function logWhyLine(html, cls) { return `<p class="log-why-line${cls ? ' ' + cls : ''}">${html}</p>`; }

async function logOpenWhy(r) {
  logCloseWhy();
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
  status.innerHTML = answer.text ? logWhyLine(esc(answer.text), answer.case === 'fixed' ? 'tone-good' : '') : '';
  if (answer.action && hasPermission('access')) logWhyActions(panel, answer, r);
  if (answer.case === 'other' && answer.person) logDiagnose(lines, answer.person, r);
}

function logWhyActions(panel, answer, r) {
  const box = panel.querySelector('.log-why-actions');
  const result = panel.querySelector('.log-why-result');
  const a = answer.action;
  const personPage = () => openView('people/edit', new URLSearchParams({ user_no: String(a.user_no || (answer.person || {}).user_no || '') }));
  const button = (label, fn) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.addEventListener('click', fn);
    box.appendChild(b);
    return b;
  };
  const send = async (path, fields) => {
    for (const b of box.querySelectorAll('button')) b.disabled = true;
    let got = null;
    let ok = false;
    try { got = await postForm(path, fields); ok = true; } catch (e) { got = e.answer || null; }
    if (!got) {
      result.innerHTML = logWhyLine(esc(LOG_TEXT.noAnswer), 'tone-bad');
      return;
    }
    result.innerHTML = logWhyLine(esc(got.msg || ''), ok ? 'tone-good' : 'tone-bad');
    if (got.job) {
      const view = document.createElement('button');
      view.type = 'button';
      view.textContent = LOG_TEXT.viewJob;
      view.addEventListener('click', () => openView('access/sync', new URLSearchParams({ job: String(got.job) })));
      result.appendChild(view);
    }
  };
  if (a.kind === 'new_person') button(LOG_ACTION_TEXT.newPerson, () => openView('people/new', new URLSearchParams({ card: r.card, time: String(r.time || '').slice(0, 16) })));
  else if (a.kind === 'person') button(LOG_ACTION_TEXT.personSettings, personPage);
  else if (a.kind === 'apply') button(`同步到「${a.device_name}」`, () => send('/api/apply/device', { device: a.device, users: String(a.user_no) }));
  else if (a.kind === 'add_group') {
    button(`把「${a.device_name}」加入門組…`, () => {
      box.innerHTML = '';
      const warn = document.createElement('p');
      warn.className = 'log-why-line tone-warn';
      warn.textContent = `「${a.device_name}」將開放給門組「${a.group_name}」共 ${a.members} 人，不只這一位。`;
      box.appendChild(warn);
      const fields = (apply) => ({ group_id: String(a.group_id), device: a.device, apply });
      button(LOG_ACTION_TEXT.addAndApply, () => send('/api/access/group/add-device', fields('1')));
      button(LOG_ACTION_TEXT.addOnly, () => send('/api/access/group/add-device', fields('0')));
      button(LOG_ACTION_TEXT.changeGroup, personPage);
    });
    button(LOG_ACTION_TEXT.changeGroup, personPage);
  }
}

async function logDiagnose(lines, person, r) {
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
  box.innerHTML = items.map((it) => {
    const word = it.status === 'blocked' ? LOG_TEXT.blocked : it.status === 'ok' ? LOG_TEXT.passes : LOG_TEXT.unsure;
    const tone = it.status === 'blocked' ? 'tone-bad' : it.status === 'ok' ? 'tone-good' : 'tone-warn';
    return logWhyLine(esc(`${word}｜${it.label}：${it.detail}`), tone);
  }).join('') + (answer.conclusion ? logWhyLine(`<b>${esc(answer.conclusion)}</b>`) : '');
}
