'use strict';
// The door-group page (view access/groups): the groups on the left, one group's doors on the
// right as tiles by area, with the door bits of multi-door controllers in an advanced section.
// Saving changes only the database; the page then offers to write the affected people.

const GROUP_VIEW = 'access/groups';
const GROUP_TEXT = {
  busy: '門組正在更新，請稍候。',
  leave: '門組有尚未儲存的修改，確定離開？',
  newName: '新門組',
  unsaved: (n) => `未儲存 · ${n} 門`,
  listLine: (builtin, members, doors) => `${builtin ? '內建 · ' : ''}${Number(members || 0).toLocaleString()} 人 · ${doors} 門`,
  viewing: '目前查看',
  editing: '目前編輯',
  doors: (n) => `${n} 個門`,
  saving: '儲存中…',
  deleting: '刪除中…',
  notDone: '儲存未完成',
  dirty: '未儲存變更',
  stored: '已儲存於電腦',
  typeName: '輸入門組名稱後儲存',
  save: '儲存變更',
  members: (n) => `${n} 人`,
  loading: '載入中…',
  noMembers: '尚無成員',
  membersFailed: '成員載入失敗',
  unnamed: '未命名',
  noArea: '未分區域',
  areaCount: (sel, all) => `${sel}／${all}`,
  all: '全選',
  none: '全不選',
  noDevices: '尚無使用中的設備。',
  directions: { in: '進', out: '出', single: '單機' },
  machines: (n) => `${n} 台`,
  orphan: '尚未加入任何門組',
  orphanTip: '所有人刷卡都會被拒絕',
  builtinTip: '系統內建門組永遠包含所有門，不能修改',
  advancedNote: '進階：門號 1～16 對應多門控制器的門位元；一般獨立卡機保留全門即可。',
  pickFirst: '先點選上面的門。',
  advancedHide: '隱藏進階門號',
  advancedShow: '進階：門號',
  builtinRefused: '「全部門（ALL）」是系統內建門組，不能改名或改門。',
  nameMissing: '請填寫門組名稱。',
  bitsMissing: '已選的門在「進階：門號」至少要選一個門號。',
  savedTitle: '已儲存',
  savedQuestion: (n, name) => `同步這 ${n} 位到卡機？門組「${name}」的門有變更，寫入後會讀回核對。`,
  saveNoAnswer: '未取得儲存結果，請重新載入核對。',
  copySuffix: ' 複本',
  deleteQuestion: (name) => `刪除門組「${name}」？`,
  deleteMembers: (n) => `這 ${n} 位會改成「全部門（ALL）」，可以進所有的門。`,
  deleteFinal: '刪除後無法復原。',
  deletedTitle: '門組已刪除',
  deletedQuestion: (n) => `同步這 ${n} 位到卡機？他們已改成「全部門（ALL）」，寫入後會讀回核對。`,
  deleteNoAnswer: '未取得刪除結果，請重新載入核對。',
  later: '已存到電腦，卡機還沒寫入；之後到「同步卡機」寫入。',
};
const GROUP_ALL_BITS = 65535;
const GROUP_NAME_MAX = 60;
const GROUP_SEARCH_FROM = 8;
const GRP = {
  id: '', name: '', map: {}, saved: '', advanced: false, search: '', busy: false, busyLabel: '',
  failed: false, back: '', syncList: [], memberLoads: 0,
};
function grpBuiltin(g) { return !!g && g.builtin === 'all'; }
function grpCurrent() { return GRP.id ? groupById(GRP.id) : null; }
function grpForm() {
  const pairs = Object.keys(GRP.map).sort().map((k) => [k, GRP.map[k]]);
  return JSON.stringify([GRP.name.trim(), pairs]);
}
function grpDirty() { return grpForm() !== GRP.saved; }

// The card machines that share one door: the same area and the same non-empty door name.
function grpDoors() {
  const doors = [];
  const byName = new Map();
  for (const d of CATALOG.devices || []) {
    if (d.door_name) {
      const key = JSON.stringify([d.area || '', d.door_name]);
      if (byName.has(key)) { byName.get(key).devices.push(d); continue; }
      const door = { name: d.door_name, area: d.area || '', devices: [d] };
      byName.set(key, door);
      doors.push(door);
    } else {
      doors.push({ name: '', area: d.area || '', devices: [d] });
    }
  }
  return doors;
}
function grpSelected(door, map) { return door.devices.every((d) => map[d.key] !== undefined); }

function grpStoredMap(g) {
  const map = {};
  for (const d of CATALOG.devices || []) {
    const bits = grpBuiltin(g) ? GROUP_ALL_BITS : Number((g.door_bits || {})[d.key] || 0);
    if (bits) map[d.key] = bits;
  }
  return map;
}

function grpDoorCount(map) { return grpDoors().filter((door) => grpSelected(door, map)).length; }

function grpSelect(g, preset) {
  GRP.id = g ? String(g.id) : '';
  GRP.name = g ? g.name : '';
  GRP.map = g ? grpStoredMap(g) : {};
  GRP.saved = grpForm();
  if (preset) { GRP.name = preset.name; GRP.map = { ...preset.map }; }
  GRP.advanced = !grpBuiltin(g) && Object.values(GRP.map).some((b) => Number(b) !== GROUP_ALL_BITS);
  GRP.failed = false;
  byId('dg-feedback').textContent = '';
  byId('dg-members').hidden = true;
  GRP.memberLoads++;
  grpRender();
}

function grpMayLeave() {
  if (GRP.busy) { toast(GROUP_TEXT.busy, false); return false; }
  if (grpDirty() && !window.confirm(GROUP_TEXT.leave)) return false;
  return true;
}
window.groupLeaveOk = () => currentView !== GROUP_VIEW || grpMayLeave();

function grpRenderList() {
  const groups = CATALOG.groups || [];
  const search = GRP.search.trim().toLowerCase();
  const box = byId('dg-search');
  box.hidden = groups.length < GROUP_SEARCH_FROM && !GRP.search;
  const items = groups.filter((g) => String(g.id) === GRP.id || !search || String(g.name).toLowerCase().includes(search))
    .map((g) => {
      const mine = String(g.id) === GRP.id;
      const name = mine && GRP.name.trim() ? GRP.name : g.name;
      const doors = mine ? grpDoorCount(GRP.map) : grpDoorCount(grpStoredMap(g));
      return `<li><button type="button" data-group="${esc(g.id)}" aria-pressed="${mine}">` +
        `<b>${esc(name)}</b>` +
        `<small>${esc(GROUP_TEXT.listLine(grpBuiltin(g), g.members, doors))}</small></button></li>`;
    });
  if (!GRP.id) {
    items.push(`<li><button type="button" aria-pressed="true">` +
      `<b>${esc(GRP.name.trim() || GROUP_TEXT.newName)}</b><small>${esc(GROUP_TEXT.unsaved(grpDoorCount(GRP.map)))}</small></button></li>`);
  }
  byId('dg-list').innerHTML = items.join('');
}

function grpDeviceLine(door) {
  if (door.devices.length > 1) {
    const dirs = door.devices.map((d) => GROUP_TEXT.directions[d.direction]).filter(Boolean).join('／');
    return `${dirs} ${GROUP_TEXT.machines(door.devices.length)}`;
  }
  const d = door.devices[0];
  return door.name ? deviceDisplayLabel(d) : (d.address || '');
}

// Card machines that no group opens: every card of them is refused.
function grpOrphanKeys() {
  const open = new Set();
  for (const g of CATALOG.groups || []) {
    if (grpBuiltin(g)) { if (Number(g.members) > 0) for (const d of CATALOG.devices || []) open.add(d.key); continue; }
    for (const [k, b] of Object.entries(g.door_bits || {})) if (Number(b)) open.add(k);
  }
  return open;
}

function grpRenderDoors() {
  const g = grpCurrent();
  const builtin = grpBuiltin(g);
  const doors = grpDoors();
  if (!doors.length) { byId('dg-doors').innerHTML = `<p class="muted">${esc(GROUP_TEXT.noDevices)}</p>`; return; }
  const open = grpOrphanKeys();
  const named = [...new Set(doors.map((d) => d.area).filter(Boolean))].sort((a, b) => a.localeCompare(b, 'zh-Hant'));
  const areas = doors.some((d) => !d.area) ? [...named, ''] : named;
  byId('dg-doors').innerHTML = areas.map((area) => {
    const indexes = doors.map((d, i) => (d.area === area ? i : -1)).filter((i) => i >= 0);
    const sel = indexes.filter((i) => grpSelected(doors[i], GRP.map)).length;
    const links = builtin ? '' : ` <button type="button" class="link" data-area-all="${esc(area)}">${esc(GROUP_TEXT.all)}</button>` +
      ` <button type="button" class="link" data-area-none="${esc(area)}">${esc(GROUP_TEXT.none)}</button>`;
    const tiles = indexes.map((i) => {
      const door = doors[i];
      const on = grpSelected(door, GRP.map);
      const orphan = !builtin && !on && door.devices.some((d) => !open.has(d.key));
      const title = builtin ? ` title="${esc(GROUP_TEXT.builtinTip)}"` : '';
      return `<button type="button" class="tile door-tile" data-door="${i}" aria-pressed="${on}"${builtin ? ' disabled' : ''}${title}>` +
        `<b>${esc(door.name || deviceDisplayLabel(door.devices[0]))}</b><small>${esc(grpDeviceLine(door))}</small>` +
        (orphan ? `<span class="badge" title="${esc(GROUP_TEXT.orphanTip)}">${esc(GROUP_TEXT.orphan)}</span>` : '') + '</button>';
    }).join('');
    return `<div class="door-area"><h4>${esc(area || GROUP_TEXT.noArea)} <small>${esc(GROUP_TEXT.areaCount(sel, indexes.length))}</small>${links}</h4>` +
      `<div class="tiles door-tiles">${tiles}</div></div>`;
  }).join('');
}

function grpRenderAdvanced() {
  const box = byId('dg-advanced');
  const builtin = grpBuiltin(grpCurrent());
  box.hidden = !GRP.advanced || builtin;
  byId('dg-advanced-toggle').textContent = GRP.advanced && !builtin ? GROUP_TEXT.advancedHide : GROUP_TEXT.advancedShow;
  if (box.hidden) return;
  const rows = (CATALOG.devices || []).filter((d) => GRP.map[d.key] !== undefined).map((d) => {
    const bits = Number(GRP.map[d.key]);
    const boxes = Array.from({ length: 16 }, (_, k) => `<label><input type="checkbox" data-bits-device="${esc(d.key)}" ` +
      `data-bit="${k}"${bits & (1 << k) ? ' checked' : ''}>${k + 1}</label>`).join('');
    return `<div class="bits-row"><span>${esc(deviceDisplayLabel(d))} · ${esc(doorLabel(bits))}</span>${boxes}</div>`;
  });
  box.innerHTML = `<p class="muted">${esc(GROUP_TEXT.advancedNote)}</p>` +
    (rows.length ? rows.join('') : `<p class="muted">${esc(GROUP_TEXT.pickFirst)}</p>`);
}

function grpRenderState() {
  const g = grpCurrent();
  const builtin = grpBuiltin(g);
  const dirty = grpDirty();
  byId('dg-caption').textContent = `${builtin ? GROUP_TEXT.viewing : GROUP_TEXT.editing}：${GRP.name.trim() || (g && g.name) || GROUP_TEXT.newName}`;
  byId('dg-summary').textContent = GROUP_TEXT.doors(grpDoorCount(GRP.map));
  byId('dg-state').textContent = GRP.busy ? GRP.busyLabel : GRP.failed ? GROUP_TEXT.notDone : dirty ? GROUP_TEXT.dirty
    : g ? GROUP_TEXT.stored : GROUP_TEXT.typeName;
  const save = byId('dg-save');
  save.textContent = GRP.busy ? GRP.busyLabel : GROUP_TEXT.save;
  save.disabled = GRP.busy || !dirty;
  byId('dg-name').disabled = builtin;
  byId('dg-builtin').hidden = !builtin;
  byId('dg-save-bar').hidden = builtin;
  const members = byId('dg-members-btn');
  members.hidden = !g;
  members.disabled = !g || !Number(g.members);
  members.textContent = GROUP_TEXT.members(g ? Number(g.members || 0) : 0);
  byId('dg-copy').disabled = !g;
  byId('dg-delete').disabled = !g || builtin;
  byId('view-access-groups').querySelector('.split-main').inert = GRP.busy;
}

function grpRender() {
  if (byId('dg-name') !== document.activeElement) byId('dg-name').value = GRP.name;
  grpRenderList();
  grpRenderDoors();
  grpRenderAdvanced();
  grpRenderState();
}

function grpToggleDoors(doors, on) {
  for (const door of doors) {
    for (const d of door.devices) {
      if (!on) delete GRP.map[d.key];
      else if (GRP.map[d.key] === undefined) GRP.map[d.key] = GROUP_ALL_BITS;
    }
  }
  grpRender();
}

async function grpShowMembers() {
  const g = grpCurrent();
  if (!g) return;
  const box = byId('dg-members');
  const mine = ++GRP.memberLoads;
  box.hidden = false;
  box.textContent = GROUP_TEXT.loading;
  try {
    const answer = await getJson('/api/users');
    if (mine !== GRP.memberLoads) return;
    const list = (Array.isArray(answer) ? answer : answer.users || []).filter((u) => Number(u.group_id) === Number(g.id));
    box.innerHTML = list.length ? list.map((u) => `<a href="#people/person?u=${esc(u.user_no)}">${esc(u.name || GROUP_TEXT.unnamed)} ` +
      `#${esc(u.user_no)}</a>`).join(' ') : esc(GROUP_TEXT.noMembers);
  } catch (e) {
    if (mine === GRP.memberLoads) box.textContent = GROUP_TEXT.membersFailed;
  }
}

function grpFail(text) {
  GRP.failed = true;
  byId('dg-feedback').textContent = text;
  grpRenderState();
}

function grpAskSync(title, text, users) {
  GRP.syncList = users.map(Number).filter((n) => n);
  if (!GRP.syncList.length || !hasPermission('access')) return;
  byId('dg-sync-title').textContent = title;
  byId('dg-sync-text').textContent = text;
  byId('dg-sync-dialog').showModal();
}

async function grpMembersOf(id) {
  const answer = await getJson('/api/users');
  return (Array.isArray(answer) ? answer : answer.users || []).filter((u) => Number(u.group_id) === Number(id)).map((u) => u.user_no);
}

async function grpSave() {
  if (GRP.busy) return;
  const g = grpCurrent();
  if (grpBuiltin(g)) return grpFail(GROUP_TEXT.builtinRefused);
  if (!GRP.name.trim()) { grpFail(GROUP_TEXT.nameMissing); byId('dg-name').focus(); return; }
  if (Object.values(GRP.map).some((b) => !Number(b))) {
    GRP.advanced = true;
    grpRenderAdvanced();
    return grpFail(GROUP_TEXT.bitsMissing);
  }
  const doorsChanged = JSON.stringify(JSON.parse(grpForm())[1]) !== JSON.stringify(JSON.parse(GRP.saved)[1]);
  byId('dg-feedback').textContent = '';
  GRP.failed = false;
  GRP.busy = true;
  GRP.busyLabel = GROUP_TEXT.saving;
  grpRenderState();
  const keys = Object.keys(GRP.map).sort();
  const fields = { id: GRP.id, name: GRP.name.trim(), devices: keys.join(',') };
  for (const k of keys) fields['doors:' + k] = String(GRP.map[k]);
  let answer = null;
  let refusal = '';
  try { answer = await busyWhile('dg-save', () => postForm('/api/access/group/save', fields)); } catch (e) {
    refusal = e instanceof ApiError && e.answer && e.answer.msg ? e.message : GROUP_TEXT.saveNoAnswer;
  }
  try {
    if (!answer) return grpFail(refusal || GROUP_TEXT.saveNoAnswer);
    await loadCatalog();
    await load(PEOPLE.page).catch(() => {});
    const saved = groupById(answer.id);
    GRP.busy = false;
    grpSelect(saved || null);
    if (doorsChanged && saved && Number(saved.members) > 0) {
      const users = await grpMembersOf(saved.id);
      if (GRP.id === String(saved.id)) grpAskSync(GROUP_TEXT.savedTitle, GROUP_TEXT.savedQuestion(users.length, saved.name), users);
    }
  } catch (e) {
    grpFail(GROUP_TEXT.saveNoAnswer);
  } finally {
    GRP.busy = false;
    grpRenderState();
  }
}

async function grpDelete() {
  const g = grpCurrent();
  if (!g || grpBuiltin(g) || GRP.busy) return;
  const members = Number(g.members || 0);
  const question = [GROUP_TEXT.deleteQuestion(g.name), members ? GROUP_TEXT.deleteMembers(members) : '', GROUP_TEXT.deleteFinal]
    .filter(Boolean).join('\n');
  if (!window.confirm(question)) return;
  GRP.busy = true;
  GRP.busyLabel = GROUP_TEXT.deleting;
  grpRenderState();
  let answer = null;
  let refusal = '';
  try { answer = await busyWhile('dg-delete', () => postForm('/api/access/group/delete', { id: String(g.id) })); } catch (e) {
    refusal = e instanceof ApiError && e.answer && e.answer.msg ? e.message : GROUP_TEXT.deleteNoAnswer;
  }
  try {
    if (!answer) return grpFail(refusal || GROUP_TEXT.deleteNoAnswer);
    GRP.saved = grpForm();
    await loadCatalog();
    await load(PEOPLE.page).catch(() => {});
    GRP.busy = false;
    grpSelect((CATALOG.groups || []).find(grpBuiltin) || (CATALOG.groups || [])[0] || null);
    toast(answer.msg, true);
    const users = Array.isArray(answer.users) ? answer.users : [];
    grpAskSync(GROUP_TEXT.deletedTitle, GROUP_TEXT.deletedQuestion(users.length), users);
  } catch (e) {
    grpFail(GROUP_TEXT.deleteNoAnswer);
  } finally {
    GRP.busy = false;
    grpRenderState();
  }
}

OPENERS[GROUP_VIEW] = async (params) => {
  const id = params && params.get ? params.get('id') : null;
  GRP.back = (params && params.get && params.get('back')) || '';
  byId('dg-back').hidden = !GRP.back.startsWith('people/');
  // The caption names the group only once the fresh catalogue has been drawn into the form.
  byId('dg-caption').textContent = GROUP_TEXT.loading;
  await loadCatalog();
  const groups = CATALOG.groups || [];
  const wanted = id || GRP.id;
  const g = groups.find((x) => String(x.id) === String(wanted)) || groups.find(grpBuiltin) || groups[0] || null;
  grpSelect(g);
};

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-access-groups')) return;
  byId('dg-back').addEventListener('click', () => go(GRP.back.split('?')[0], new URLSearchParams(GRP.back.split('?')[1] || '')));
  byId('dg-search').addEventListener('input', (ev) => { GRP.search = ev.target.value; grpRenderList(); });
  byId('dg-name').addEventListener('input', (ev) => { GRP.name = ev.target.value; grpRenderList(); grpRenderState(); });
  byId('dg-list').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-group]');
    if (!b || b.dataset.group === GRP.id || !grpMayLeave()) return;
    grpSelect(groupById(b.dataset.group));
  });
  byId('dg-new').addEventListener('click', () => {
    if (!GRP.id && !grpDirty()) { byId('dg-name').focus(); return; }
    if (!grpMayLeave()) return;
    grpSelect(null);
    byId('dg-name').focus();
  });
  byId('dg-copy').addEventListener('click', () => {
    const g = grpCurrent();
    if (!g || !grpMayLeave()) return;
    const name = Array.from(g.name + GROUP_TEXT.copySuffix).slice(0, GROUP_NAME_MAX).join('');
    grpSelect(null, { name, map: grpStoredMap(g) });
    byId('dg-name').value = GRP.name;
    byId('dg-name').focus();
    byId('dg-name').select();
  });
  byId('dg-advanced-toggle').addEventListener('click', () => { GRP.advanced = !GRP.advanced; grpRenderAdvanced(); });
  byId('dg-delete').addEventListener('click', () => grpDelete());
  byId('dg-save').addEventListener('click', () => grpSave());
  byId('dg-members-btn').addEventListener('click', () => grpShowMembers());
  byId('dg-doors').addEventListener('click', (ev) => {
    const b = ev.target.closest('button');
    if (!b || b.disabled) return;
    const doors = grpDoors();
    if (b.dataset.door !== undefined) {
      const door = doors[Number(b.dataset.door)];
      grpToggleDoors([door], !grpSelected(door, GRP.map));
      const again = byId('dg-doors').querySelector(`[data-door="${b.dataset.door}"]`);
      if (again) again.focus();
    } else if (b.dataset.areaAll !== undefined) {
      grpToggleDoors(doors.filter((d) => d.area === b.dataset.areaAll), true);
    } else if (b.dataset.areaNone !== undefined) {
      grpToggleDoors(doors.filter((d) => d.area === b.dataset.areaNone), false);
    }
  });
  byId('dg-advanced').addEventListener('change', (ev) => {
    const box = ev.target.closest('input[data-bits-device]');
    if (!box) return;
    const key = box.dataset.bitsDevice;
    let bits = 0;
    for (const c of byId('dg-advanced').querySelectorAll('input[data-bits-device]'))
      if (c.dataset.bitsDevice === key && c.checked) bits |= 1 << Number(c.dataset.bit);
    GRP.map[key] = bits;
    grpRender();
  });
  byId('dg-sync-go').addEventListener('click', () => {
    byId('dg-sync-dialog').close();
    applyPeople(GRP.syncList);
  });
  byId('dg-sync-later').addEventListener('click', () => {
    byId('dg-sync-dialog').close();
    toast(GROUP_TEXT.later, true);
  });
});
