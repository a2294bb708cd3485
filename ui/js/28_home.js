'use strict';
// The home strip above the access log (view log/list): the day's counts, the card-machine and
// collection status, the to-do bar, the account's own section and today's feed, all from the
// one answer of /api/overview, read when the view opens, after each to-do action and on the
// start sequence's timer. "#overview/todo" opens the same strip with every item shown.

const HOME_VIEW = 'log/list';
const HOME_TODO_VIEW = 'overview/todo';
const HOME_DEVICES_VIEW = 'devices/list';
const HOME_SYNC_VIEW = 'access/sync';
// The members of an item's target that the handling view reads.
const HOME_TODO_TARGET_KEYS = ['user_no', 'job_id', 'date', 'request_kind', 'device_key', 'employment', 'access'];
// The one system item that may wait longer than a day.
const HOME_LONG_SNOOZE_SYSTEM_KEY = 'backup_no_secondary';
const HOME_TODO_LABELS = {
  people: '人員同步', device: '卡機', queue: '事件收取', job: '同步工作', fingerprint: '指紋工作',
  attendance: '考勤', request: '申請', backup: '備份', update: '程式更新',
};
const HOME_TODO_STATES = [['action', '需要處理'], ['progress', '處理中'], ['waiting', '等待中']];
const HOME_TODO_SHOWN = 5;
const HOME_TEXT = {
  todoTitle: '待處理',
  todoUnit: '件',
  holds: '收取暫停',
  noTodos: '✓ 目前沒有待處理事項',
  showAll: (n) => `顯示全部（共 ${n} 筆）`,
  handle: '處理 →',
  snooze: '暫緩…',
  snoozeDays: (n) => `${n} 天`,
  snoozeReason: '暫緩原因（可留空）',
  dismiss: '刪除警告',
  dismissQuestion: '刪除這項首頁警告？工作紀錄保留，狀況改變時會重新提醒。',
  retire: '這台已拆除？停用',
  snoozed: (n) => `已暫緩 ${n}`,
  look: '查看',
  unsnooze: '恢復提醒',
  snoozedBy: (e) => `${e.account || '—'} 於 ${localTimestamp(e.created_at) || e.created_at} 暫緩至 ` +
    `${localTimestamp(e.until) || e.until}` + (e.reason ? `：${e.reason}` : ''),
  resumeHold: '確認後恢復收取',
  heldAt: (at) => `暫停於 ${at || '—'}`,
  collapse: '收合',
  failures: (list) => `部分來源暫時無法更新：${list.join('；')}。已顯示成功讀取的資料，不代表沒有待辦。`,
  passes: '今日通行',
  present: '今日到場',
  people: '在職人員',
  expected: '應出勤',
  late: '遲到',
  early: '早退',
  // The day's attendance exceptions; 待處理 is the to-do bar's count alone.
  missing: '出勤異常',
  devicesOnline: (on, all) => `卡機連線 ${on}／${all} 台`,
  ingestionOk: '事件收取正常',
  ingestionBad: '事件收取需要注意',
  ingestionHeld: '事件收取已暫停',
  syncOpen: (open, departed) => `${open} 人待同步` + (departed ? `（含已離職 ${departed} 人）` : ''),
  myDay: '我的今天',
  myBalances: '假別額度',
  myRequests: (c) => `我的申請：待審 ${c.pending}、已核准 ${c.approved}、已退回 ${c.rejected}`,
  quick: { leave: '請假', correction: '補登', overtime: '加班' },
  team: (t) => `團隊 ${t.date}：${t.total === null || t.total === undefined ? 0 : t.total} 人，待審申請 ${t.pending_total || 0} 件`,
  hr: (h) => `${h.month} 到職 ${h.hires} 人、離職 ${h.leaves} 人，在職 ${h.active} 人`,
  payroll: (p) => `${p.month} 薪資：${p.label}`,
  backup: (b) => `每日備份：${backupRunWords(b.status)}${b.last_date ? '（' + b.last_date + '）' : ''}`,
  update: (u) => `程式版本 ${u.current || '—'}${u.available ? '，可更新到 ' + u.latest : ''}`,
  rooms: (r) => `房間 ${Object.entries(r).map(([k, v]) => k + ' ' + v).join('、')}`,
  days: (n) => `${n} 天`,
};

const HOME = { state: '', all: false, loads: 0, snoozedOpen: false };
function homeTime(at) {
  if (!at) return '—';
  const when = new Date(at);
  return isNaN(when.getTime()) ? String(at) : when.toLocaleTimeString('zh-TW', { hour12: false });
}

function homeCount(label, value) {
  return `<span class="home-count"><b>${esc(value)}</b> ${esc(label)}</span>`;
}

function homeCounts(a) {
  const parts = [];
  if (a.today) parts.push(homeCount(HOME_TEXT.passes, a.today.passes), homeCount(HOME_TEXT.present, a.today.present));
  if (typeof a.people === 'number') parts.push(homeCount(HOME_TEXT.people, a.people));
  if (a.attendance) {
    for (const key of ['expected', 'late', 'early', 'missing'])
      parts.push(homeCount(HOME_TEXT[key], a.attendance[key] === null ? '—' : a.attendance[key]));
  }
  return parts.join('');
}

function homeHolds(a) {
  const model = a.ingestion && a.ingestion.ok === true ? a.ingestion.queue_model : null;
  return model && Array.isArray(model.holds) ? model.holds : [];
}

// The stored collection hold (after a restore, around a legacy import): collection is paused
// until a person lifts it; its to-do says how.
const HOME_HELD_KINDS = ['collection_held', 'collection_held_legacy'];
function homeCollectionHeld(a) {
  const warnings = a.ingestion && Array.isArray(a.ingestion.warnings) ? a.ingestion.warnings : [];
  return warnings.some((w) => HOME_HELD_KINDS.includes(w.kind));
}

// The link field carries the collection's health word: every state but a transport error (and
// no reading at all) means the machine answered, unless a write found it silent since.
function homeDeviceAnswered(d) {
  return d.link !== null && d.link !== undefined && d.link !== 'transport_error' && d.link !== 'offline' && !d.silent;
}

// Status chips coloured by their state; each leads to the page where the person acts on it.
function homeStatus(a) {
  const parts = [];
  const chip = (state, text, view) => chipHtml(state, text, canOpenView(view) ? view : '');
  if (a.devices && Array.isArray(a.devices.devices)) {
    const live = a.devices.devices.filter((d) => !d.retired_at);
    const on = live.filter(homeDeviceAnswered).length;
    const state = !live.length ? 'idle' : on === live.length ? 'ok' : 'bad';
    parts.push(chip(state, HOME_TEXT.devicesOnline(on, live.length), HOME_DEVICES_VIEW));
  }
  if (a.ingestion !== undefined) {
    const held = homeCollectionHeld(a);
    const good = !!(a.ingestion && a.ingestion.ok === true && homeHolds(a).length === 0) && !held;
    const text = held ? HOME_TEXT.ingestionHeld : good ? HOME_TEXT.ingestionOk : HOME_TEXT.ingestionBad;
    parts.push(chip(good ? 'ok' : 'bad', text, HOME_DEVICES_VIEW));
  }
  if (a.sync) parts.push(chip(a.sync.open ? 'warn' : 'ok', HOME_TEXT.syncOpen(a.sync.open, a.sync.departed), HOME_SYNC_VIEW));
  return parts.join('');
}

function homeSnoozeChoices(t) {
  if (!t.snoozable) return '';
  const long = t.domain !== 'system' || t.key === HOME_LONG_SNOOZE_SYSTEM_KEY;
  const days = long ? [1, 7, 30] : [1];
  return `<select data-todo-snooze aria-label="${esc(HOME_TEXT.snooze)}"><option value="">${esc(HOME_TEXT.snooze)}</option>` +
    days.map((n) => `<option value="${n}">${esc(HOME_TEXT.snoozeDays(n))}</option>`).join('') + '</select>';
}

// A card machine is named by its name: where an item's words carry a machine's key (address@node)
// the name stands in its place, once; a key of no machine listed reads as its address and node
// number, as the card-machine pages write them.
const HOME_DEVICE_KEY = /([0-9A-Za-z.:[\]_-]+)@(\d{1,3})(?!\d)/g;
function homeDeviceWords(a, parts) {
  const list = a.devices && Array.isArray(a.devices.devices) ? a.devices.devices : [];
  const named = list.filter((d) => d.key && d.name);
  const out = [];
  for (const part of parts) {
    if (!part) continue;
    let text = String(part);
    for (const d of named) text = text.replace(new RegExp(d.key.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '(?!\\d)', 'g'), d.name);
    text = text.replace(HOME_DEVICE_KEY, '$1 #$2');
    for (const piece of text.split(' · ')) if (piece && !out.includes(piece)) out.push(piece);
  }
  return out.join(' · ');
}

function homeTodoItem(a, t) {
  const label = HOME_TODO_LABELS[t.kind] || t.kind;
  const line = homeDeviceWords(a, [t.title, t.subject, t.meta]);
  const actions = [`<button type="button" data-todo-go>${esc(HOME_TEXT.handle)}</button>`, homeSnoozeChoices(t)];
  if (t.domain === 'access' || t.domain === 'system')
    actions.push(`<button type="button" data-todo-dismiss>${esc(HOME_TEXT.dismiss)}</button>`);
  if (String(t.key).startsWith('device_offline:') && hasPermission('access'))
    actions.push(`<button type="button" data-todo-retire>${esc(HOME_TEXT.retire)}</button>`);
  return `<li class="home-todo" data-todo-key="${esc(t.key)}"><span class="${t.state === 'action' ? 'warn' : ''}">${esc(label)}</span> ` +
    `${esc(line)}<div class="muted">${esc(t.reason || '')}</div>` +
    `<div class="home-todo-actions">${actions.filter((x) => x).join(' ')}</div></li>`;
}

function homeDeviceName(a, key) {
  const list = a.devices && Array.isArray(a.devices.devices) ? a.devices.devices : [];
  const d = list.find((x) => x.key === key);
  return d ? d.name : '';
}

function homeHoldItem(a, h) {
  const resume = hasPermission('access')
    ? ` <button type="button" data-hold-resume="${esc(h.device)}">${esc(HOME_TEXT.resumeHold)}</button>` : '';
  return `<li class="home-hold"><span class="warn">${esc(HOME_TEXT.holds)}</span> ` +
    `${esc(homeDeviceName(a, h.device) || homeDeviceWords(a, [h.device]))}` +
    `<div class="muted">${esc(h.reason || '')} · ${esc(HOME_TEXT.heldAt(h.held_at))}</div>${resume}</li>`;
}

function homeSnoozedList(a) {
  const list = Array.isArray(a.snoozed) ? a.snoozed : [];
  if (!list.length) return '';
  const rows = HOME.snoozedOpen ? `<ul>${list.map((e) => {
    const t = e.todo || {};
    const back = hasPermission(t.domain)
      ? ` <button type="button" data-todo-unsnooze="${esc(t.key)}">${esc(HOME_TEXT.unsnooze)}</button>` : '';
    return `<li class="home-snoozed-item">${esc([t.title, t.subject].filter((x) => x).join(' · '))}` +
      `<div class="muted">${esc(HOME_TEXT.snoozedBy(e))}</div>${back}</li>`;
  }).join('')}</ul>` : '';
  return `<div class="home-snoozed"><span>${esc(HOME_TEXT.snoozed(list.length))}</span> <button type="button" ` +
    `data-todo-snoozed>${esc(HOME.snoozedOpen ? HOME_TEXT.collapse : HOME_TEXT.look)}</button>${rows}</div>`;
}

function homeTodos(a) {
  const box = byId('home-todos');
  const items = Array.isArray(a.todos) ? a.todos : [];
  const failures = Array.isArray(a.todo_failures) ? a.todo_failures : [];
  const holds = homeHolds(a);
  const count = items.length + holds.length;
  const snoozed = Array.isArray(a.snoozed) ? a.snoozed : [];
  box.hidden = count === 0 && failures.length === 0 && snoozed.length === 0;
  if (box.hidden) { box.innerHTML = ''; return; }
  const bad = holds.length > 0 || items.some((t) => t.state === 'action' && (t.kind === 'device' || t.kind === 'queue'));
  box.classList.toggle('bad', bad);
  const kinds = {};
  for (const t of items) kinds[t.kind] = (kinds[t.kind] || 0) + 1;
  const summary = Object.entries(kinds).map(([k, n]) => (HOME_TODO_LABELS[k] || k) + ' ' + n);
  if (holds.length) summary.push(HOME_TEXT.holds + ' ' + holds.length);
  const states = HOME_TODO_STATES.map(([s, l]) => [s, l, items.filter((t) => t.state === s).length]);
  const first = states.find((s) => s[2] > 0);
  if (!states.some((s) => s[0] === HOME.state && s[2] > 0)) HOME.state = first ? first[0] : 'action';
  const chosen = items.filter((t) => t.state === HOME.state);
  const shown = HOME.all ? chosen : chosen.slice(0, HOME_TODO_SHOWN);
  const title = count ? `${HOME_TEXT.todoTitle} ${count} ${HOME_TEXT.todoUnit}` : HOME_TEXT.todoTitle;
  box.innerHTML = `<h3>${esc(title)}</h3><p class="muted">${esc(summary.join('、'))}</p>` +
    `<div class="home-todo-states seg" role="group">${states.map(([s, l, n]) => `<button type="button" data-todo-state="${esc(s)}"` +
      ` aria-pressed="${s === HOME.state}">${esc(l)} ${n}</button>`).join('')}</div>` +
    (holds.length ? `<ul class="home-holds">${holds.map((h) => homeHoldItem(a, h)).join('')}</ul>` : '') +
    (items.length ? `<ul>${shown.map((t) => homeTodoItem(a, t)).join('')}</ul>` : `<p>${esc(HOME_TEXT.noTodos)}</p>`) +
    (chosen.length > HOME_TODO_SHOWN ? `<button type="button" data-todo-all>${esc(HOME.all ? HOME_TEXT.collapse
      : HOME_TEXT.showAll(chosen.length))}</button>` : '') +
    (failures.length ? `<p class="feedback fail">${esc(HOME_TEXT.failures(failures))}</p>` : '') +
    homeSnoozedList(a);
}

function homeOwn(a) {
  const parts = [];
  if (a.me) {
    // The day as the day board has it: its word (with 逾時未到 beside a shift under way without an
    // in-punch), its one punch once where the day took it, and its shift.
    const t = a.me.today;
    const late = t && t.not_arrived ? ' ' + chipHtml('warn', DAY_TEXT.notArrived) : '';
    const day = t ? [esc(t.status) + late, esc(dayPunchWords(t.first, t.last, t.status)), esc(t.shift)]
      .filter((x) => x).join(' · ') : '';
    parts.push(`<p class="home-me"><b>${esc(HOME_TEXT.myDay)} ${esc(a.me.date)}</b> ${day}</p>`);
    if (Array.isArray(a.me.balances) && a.me.balances.length) {
      parts.push(`<p class="home-balances">${esc(HOME_TEXT.myBalances)}：` +
        a.me.balances.map((b) => esc(b.label + ' ' + HOME_TEXT.days(b.available_days))).join('、') + '</p>');
    }
  }
  if (Array.isArray(a.quick) && a.quick.length)
    parts.push(`<p class="home-quick">${a.quick.map((q) => `<button type="button" class="home-quick-go" data-go="attendance/my-request">${esc(HOME_TEXT.quick[q] || q)}</button>`).join('')}</p>`);
  if (a.my_requests && a.my_requests.counts) parts.push(`<p>${esc(HOME_TEXT.myRequests(a.my_requests.counts))}</p>`);
  if (a.team) parts.push(`<p>${esc(HOME_TEXT.team(a.team))}</p>`);
  if (a.hr) parts.push(`<p>${esc(HOME_TEXT.hr(a.hr))}</p>`);
  if (a.payroll) parts.push(`<p>${esc(HOME_TEXT.payroll(a.payroll))}</p>`);
  if (a.system && a.system.backup) parts.push(`<p>${esc(HOME_TEXT.backup(a.system.backup))}</p>`);
  if (a.system && a.system.update) parts.push(`<p>${esc(HOME_TEXT.update(a.system.update))}</p>`);
  if (a.rooms && typeof a.rooms === 'object') parts.push(`<p>${esc(HOME_TEXT.rooms(a.rooms))}</p>`);
  return parts.join('');
}

function homeFeedItem(e) {
  const card = e.card !== undefined ? ` <span class="home-card">${esc(e.card)}</span>` : '';
  return `<li class="home-entry tone-${esc(e.tone)}" data-kind="${esc(e.kind)}"><time>${esc(homeTime(e.at))}</time> ` +
    `<span class="home-device">${esc(e.device)}</span> <span class="home-text">${esc(e.text)}</span>` +
    (e.name ? ` <span class="home-name">${esc(e.name)}</span>` : '') + card + '</li>';
}

function homeRender(a) {
  byId('home-counts').innerHTML = homeCounts(a);
  byId('home-status').innerHTML = homeStatus(a);
  homeTodos(a);
  byId('home-own').innerHTML = homeOwn(a);
  // An empty day says so once, in the access log below; the feed only shows what happened.
  const feed = Array.isArray(a.feed) ? a.feed : [];
  byId('home-feed').hidden = feed.length === 0;
  byId('home-feed').innerHTML = feed.map(homeFeedItem).join('');
  byId('home-strip').hidden = false;
}

// Called by the start sequence's timers while the home view shows.
async function refreshOverview() {
  const strip = byId('home-strip');
  if (!strip) return;
  const load = ++HOME.loads;
  try {
    const answer = await getJson('/api/overview');
    if (load !== HOME.loads) return;
    HOME.last = answer;
    homeRender(answer);
  } catch (e) {
    if (load === HOME.loads) strip.hidden = true;
  }
}

function homeTodoByKey(key) {
  const items = HOME.last && Array.isArray(HOME.last.todos) ? HOME.last.todos : [];
  return items.find((t) => t.key === key) || null;
}

function homeOpenTodo(t) {
  const params = {};
  const target = t.target && typeof t.target === 'object' ? t.target : {};
  for (const k of HOME_TODO_TARGET_KEYS) if (target[k] !== undefined && target[k] !== null) params[k] = target[k];
  go(t.route, params);
}

// Every to-do action answers with a message and is followed by a fresh answer.
async function homeAct(path, fields) {
  await toastWork(null, () => postForm(path, fields));
  await refreshOverview();
}

async function homeTodoClick(ev) {
  const el = ev.target;
  const state = el.closest('[data-todo-state]');
  if (state) { HOME.state = state.dataset.todoState; HOME.all = false; homeTodos(HOME.last); return; }
  if (el.closest('[data-todo-all]')) { HOME.all = !HOME.all; homeTodos(HOME.last); return; }
  if (el.closest('[data-todo-snoozed]')) { HOME.snoozedOpen = !HOME.snoozedOpen; homeTodos(HOME.last); return; }
  const back = el.closest('[data-todo-unsnooze]');
  if (back) { await homeAct('/api/todos/unsnooze', { key: back.dataset.todoUnsnooze }); return; }
  const hold = el.closest('[data-hold-resume]');
  if (hold) {
    if (!window.confirm(DEVICES_TEXT.resolveQuestion)) return;
    await homeAct('/api/queue/resolve', { device: hold.dataset.holdResume });
    return;
  }
  const row = el.closest('[data-todo-key]');
  const t = row ? homeTodoByKey(row.dataset.todoKey) : null;
  if (!t) return;
  if (el.closest('[data-todo-go]')) { homeOpenTodo(t); return; }
  if (el.closest('[data-todo-dismiss]')) {
    if (!window.confirm(HOME_TEXT.dismissQuestion)) return;
    await homeAct('/api/todos/dismiss', { key: t.key });
    return;
  }
  if (el.closest('[data-todo-retire]')) {
    const key = t.target && t.target.device_key;
    const name = homeDeviceName(HOME.last, key) || homeDeviceWords(HOME.last, [key]);
    if (!key || !window.confirm(DEV_TEXT.retireQuestion(name))) return;
    await homeAct('/api/device/retire', { action: 'retire', key });
  }
}

async function homeSnoozeChange(ev) {
  const select = ev.target.closest('[data-todo-snooze]');
  const row = select ? select.closest('[data-todo-key]') : null;
  if (!row || !select.value) return;
  const days = select.value;
  select.value = '';
  const reason = window.prompt(HOME_TEXT.snoozeReason, '');
  if (reason === null) return;
  await homeAct('/api/todos/snooze', { key: row.dataset.todoKey, days, reason });
}

OPENERS[HOME_TODO_VIEW] = async () => {
  HOME.all = true;
  await refreshOverview();
  const box = byId('home-todos');
  if (box && !box.hidden) box.scrollIntoView({ block: 'start' });
};

window.addEventListener('DOMContentLoaded', () => {
  const box = byId('home-todos');
  if (box) {
    box.addEventListener('click', (ev) => {
      if (HOME.last) homeTodoClick(ev);
    });
    box.addEventListener('change', (ev) => {
      if (HOME.last) homeSnoozeChange(ev);
    });
  }
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === HOME_VIEW) refreshOverview();
  });
});
