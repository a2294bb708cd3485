'use strict';
// The access log's filter pickers (people, departments, doors) and the event kinds. The people
// picker asks the server for the people matching its search, a few at a time, when it opens and
// as the search changes; the departments and doors come with the options and are searched here.

const LOG_FIND_LIMIT = 50;
const LOG_FIND_DELAY_MS = 250;
const LOG_PICK_TEXT = {
  chosen: '已選',
  searching: '搜尋中…',
  noMatch: '沒有符合的人員',
  more: (shown, total) => `共 ${logThousands(total)} 位符合，列出前 ${shown} 位；請輸入更多字縮小範圍。`,
  failed: '人員讀取失敗，請稍後重試。',
};

function logPersonItem(p) {
  return { id: String(p.user_no), label: `${p.user_no} ${p.name || ''}${p.inactive ? LOG_TEXT.inactive : ''}` };
}

// The people found by the latest search, grouped by department, after the chosen ones that it
// did not find (so that they can be unticked).
function logPeopleItems() {
  const groups = new Map();
  const found = (LOG.found && LOG.found.people) || [];
  const listed = new Set(found.map((p) => String(p.user_no)));
  const chosen = [...LOG.people].filter((id) => !listed.has(id)).sort((a, b) => Number(a) - Number(b));
  if (chosen.length) groups.set(LOG_PICK_TEXT.chosen, chosen.map((id) => logPersonItem(LOG.peopleSeen.get(id) || { user_no: id })));
  for (const p of found) {
    const g = p.dept || LOG_TEXT.noDept + logDeptLabel();
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g).push(logPersonItem(p));
  }
  return groups;
}

function logPickerItems(kind, needle) {
  if (kind === 'people') return logPeopleItems();
  const matches = (it) => !needle || it.search.includes(needle);
  if (kind === 'depts') {
    return new Map([['', logDepartments().map((d) => ({ id: d.id, label: d.name, search: d.name.toLowerCase() })).filter(matches)]]);
  }
  const groups = new Map();
  for (const door of logDoors()) {
    const it = { id: door.id, label: logDoorLabel(door), search: `${door.area} ${door.name}`.toLowerCase() };
    if (!matches(it)) continue;
    const g = door.area || LOG_TEXT.noArea;
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g).push(it);
  }
  return groups;
}
function logPickerSet(kind) { return kind === 'people' ? LOG.people : kind === 'depts' ? LOG.depts : LOG.doors; }
function logPickerTitle(kind) { return kind === 'people' ? LOG_TEXT.people : kind === 'depts' ? logDeptLabel() : LOG_TEXT.doors; }
function logPickerBox(kind) { return byId(kind === 'people' ? 'log-pick-people' : kind === 'depts' ? 'log-pick-depts' : 'log-pick-doors'); }
function logPickerVisible(kind) {
  if (!LOG.options) return false;
  if (kind === 'people') return logMayPickPeople() && logPeopleCount() > 0;
  if (kind === 'depts') return logMayPickPeople() && ((LOG.options.departments || []).length > 0);
  return logDoors().length >= 2;
}
function logPickerNeedle(box) { return ((box.querySelector('input[type=search]') || {}).value || '').trim().toLowerCase(); }

// The list of a picker and its note, without touching its search box.
function logRenderPickerList(kind) {
  const box = logPickerBox(kind);
  const ul = box.querySelector('ul');
  if (!ul) return;
  const chosen = logPickerSet(kind);
  let list = '';
  for (const [group, items] of logPickerItems(kind, logPickerNeedle(box))) {
    if (!items.length) continue;
    if (group) list += `<li class="log-group">${esc(group)}</li>`;
    list += items.map((it) => `<li><label><input type="checkbox" data-id="${esc(it.id)}"${chosen.has(it.id) ? ' checked' : ''}> ${esc(it.label)}</label></li>`).join('');
  }
  ul.innerHTML = list;
  const note = box.querySelector('.log-pick-note');
  if (!note) return;
  const f = LOG.found;
  let text = '';
  if (!f) text = LOG_PICK_TEXT.searching;
  else if (f.failed) text = LOG_PICK_TEXT.failed;
  else if (!f.people.length) text = LOG_PICK_TEXT.noMatch;
  else if (f.total > f.people.length) text = LOG_PICK_TEXT.more(f.people.length, f.total);
  note.textContent = text;
  note.hidden = !text;
}

function logRenderPicker(kind) {
  const box = logPickerBox(kind);
  box.hidden = !logPickerVisible(kind);
  if (box.hidden) return;
  const filter = (box.querySelector('input[type=search]') || {}).value || '';
  const range = kind === 'people'
    ? `<div class="log-range-pos">${esc(LOG_TEXT.positionPrefix)}<input id="log-user-from" inputmode="numeric" size="6" placeholder="${esc(LOG_TEXT.rangeFrom)}" value="${esc(LOG.userFrom)}">～<input id="log-user-to" inputmode="numeric" size="6" placeholder="${esc(LOG_TEXT.rangeTo)}" value="${esc(LOG.userTo)}"></div>`
    : '';
  const note = kind === 'people' ? '<p class="log-pick-note muted" role="status"></p>' : '';
  box.innerHTML = `<b>${esc(logPickerTitle(kind))}</b>` +
    `<input type="search" placeholder="${esc(LOG_TEXT.search)}" value="${esc(filter)}">` +
    `<div class="log-picker-actions"><button type="button" data-pick="all">${esc(LOG_TEXT.selectAll)}</button>` +
    `<button type="button" data-pick="none">${esc(LOG_TEXT.clear)}</button><button type="button" data-pick="done">${esc(LOG_TEXT.done)}</button></div>` +
    range + note + '<ul></ul>';
  logRenderPickerList(kind);
}
function logRenderKinds() {
  byId('log-kinds').innerHTML = LOG_KINDS.map((k) =>
    `<label><input type="checkbox" data-kind="${k}"${LOG.excluded.has(k) ? '' : ' checked'}> ${esc(LOG_KIND_LABELS[k])}</label>`).join(' ');
}
function logRenderPickers() {
  for (const kind of ['people', 'depts', 'doors']) logRenderPicker(kind);
  logRenderKinds();
  const devices = (LOG.options && LOG.options.devices) || [];
  byId('log-direction').hidden = !devices.some((d) => d.direction === 'in' || d.direction === 'out');
}

// The people matching the picker's search, from the server; only the newest answer counts.
async function logFindPeople() {
  const box = logPickerBox('people');
  if (box.hidden || !box.querySelector('ul')) return;
  const find = ++LOG.finds;
  const q = (box.querySelector('input[type=search]') || {}).value || '';
  try {
    const a = await getJson('/api/access/log/people', { q: q.trim(), limit: LOG_FIND_LIMIT });
    if (find !== LOG.finds) return;
    const people = Array.isArray(a.people) ? a.people : [];
    for (const p of people) LOG.peopleSeen.set(String(p.user_no), p);
    LOG.found = { people, total: Number(a.total) || 0 };
  } catch (e) {
    if (find !== LOG.finds) return;
    LOG.found = { people: [], total: 0, failed: true };
  }
  logRenderPickerList('people');
}

// The filter panel opened: the pickers drawn and the people asked for.
function logPickersOpened() {
  LOG.found = null;
  logRenderPickers();
  logFindPeople();
}

// A picker change reloads once the changes stop.
function logPickChanged() {
  clearTimeout(LOG.pickTimer);
  LOG.pickTimer = setTimeout(logReload, LOG_PICK_DELAY_MS);
}

function logWirePicker(box, kind) {
  box.addEventListener('input', (ev) => {
    const t = ev.target;
    if (t.type === 'search') {
      if (kind !== 'people') { logRenderPickerList(kind); return; }
      clearTimeout(LOG.findTimer);
      LOG.findTimer = setTimeout(logFindPeople, LOG_FIND_DELAY_MS);
      return;
    }
    if (t.id === 'log-user-from' || t.id === 'log-user-to') {
      t.value = t.value.replace(/\D/g, '');
      if (t.id === 'log-user-from') LOG.userFrom = t.value; else LOG.userTo = t.value;
      logPickChanged();
    }
  });
  box.addEventListener('change', (ev) => {
    const t = ev.target;
    if (t.type !== 'checkbox' || !t.dataset.id) return;
    const set = logPickerSet(kind);
    if (t.checked) set.add(t.dataset.id); else set.delete(t.dataset.id);
    logPickChanged();
  });
  box.addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-pick]');
    if (!b) return;
    const set = logPickerSet(kind);
    if (b.dataset.pick === 'done') {
      byId('log-filter-panel').hidden = true;
      byId('log-filter-open').setAttribute('aria-expanded', 'false');
      return;
    }
    // "全選" ticks what the picker lists: for people, the ones the search found.
    if (b.dataset.pick === 'all') {
      for (const [group, items] of logPickerItems(kind, logPickerNeedle(box)))
        if (group !== LOG_PICK_TEXT.chosen || kind !== 'people') for (const it of items) set.add(it.id);
    }
    if (b.dataset.pick === 'none') {
      set.clear();
      if (kind === 'people') { LOG.userFrom = ''; LOG.userTo = ''; }
    }
    if (kind === 'people') {
      const from = byId('log-user-from');
      const to = byId('log-user-to');
      if (from) from.value = LOG.userFrom;
      if (to) to.value = LOG.userTo;
    }
    logRenderPickerList(kind);
    logPickChanged();
  });
}
