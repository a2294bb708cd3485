'use strict';
// The organisation page (view people/org): the department tree with the positions, the editor of
// the selected department with its members, and the recent assignment changes. Everything goes
// through the organisation routes; the page keeps only the last answer and its own view state.

const ORG_VIEW = 'people/org';
const ORG_WORDS = {
  company: { top: '部門', unit: '部門', position: '職務', left: '已離職', child: '下層' },
  community: { top: '樓層', unit: '戶別', position: '身分', left: '已遷出', child: '戶別' },
  lodging: { top: '樓層', unit: '房號', position: '身分', left: '已退房', child: '戶別' },
};
const ORG_TEXT = {
  loading: '正在讀取',
  stale: '資料未更新',
  loadFailed: '組織資料讀取失敗',
  noAnswer: '請確認連線後重新整理。',
  noResult: '未取得結果，請重新整理確認。',
  top: '（最上層）',
  unassigned: '未指派',
  disabled: '已停用 ',
  noName: '待補姓名',
  unnamed: '未命名',
  noPosition: '（無）',
  moveOut: '（移出，不指派）',
  added: (name) => `已新增「${name}」，可以繼續輸入下一個`,
  deleteDept: (name) => `刪除「${name}」？\n\n沒有成員、沒有下層才能刪除；異動紀錄會保留。`,
  deletePosition: (word, name) => `刪除${word}「${name}」？\n\n還有人使用時不能刪除。`,
  count: (n) => `${n} 位`,
  countNested: (n, own) => `${n} 位（本層 ${own}、下層 ${n - own}）`,
  noHistory: '尚無異動紀錄。',
  unsavedPerson: '請先儲存目前的人員修改，再設定部門與職務。',
};
const ORG_MEMBER_MATCHES = 30;
const ORG_EDGE = 0.28;

const ORG = {
  data: null, loads: 0, selected: null, proposedParent: '', folded: new Set(), ticked: new Set(),
  position: null, showDisabled: false, drag: null, approvers: [],
};
function orgWords() {
  const scenario = (AUTH && AUTH.modules && AUTH.modules.scenario) || 'company';
  return ORG_WORDS[scenario] || ORG_WORDS.company;
}
function orgAttendanceOn() { return !(AUTH && AUTH.modules && AUTH.modules.attendance === false); }
function orgDepartments() { return (ORG.data && ORG.data.departments) || []; }
function orgMembers() { return (ORG.data && ORG.data.members) || []; }
function orgDept(id) { return orgDepartments().find((d) => d.id === id) || null; }

// Active departments as a tree: a department under a missing or switched-off parent is a root.
function orgTree() {
  const active = orgDepartments().filter((d) => d.active);
  const ids = new Set(active.map((d) => d.id));
  const children = new Map();
  for (const d of active) {
    const parent = d.parent_id && ids.has(d.parent_id) ? d.parent_id : 0;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(d);
  }
  const names = collator({ numeric: true, sensitivity: 'base' });
  for (const list of children.values()) {
    list.sort((a, b) => (a.sort_order - b.sort_order) || names.compare(a.name, b.name));
  }
  return children;
}

function orgDescendants(tree, id) {
  const out = [];
  const walk = (at) => { for (const c of tree.get(at) || []) { out.push(c.id); walk(c.id); } };
  walk(id);
  return out;
}

function orgDirectMembers(id) { return orgMembers().filter((m) => (m.department_id || 0) === id); }

function orgMatches(text, m) {
  return String(m.user_no).includes(text) || String(m.name || '').toLowerCase().includes(text)
    || String(m.emp_id || '').toLowerCase().includes(text);
}

// The departments a search keeps: a name or a direct member matches, and every ancestor of one.
function orgKept(tree, text) {
  if (!text) return null;
  const kept = new Set();
  const parentOf = new Map();
  for (const [parent, list] of tree) for (const d of list) parentOf.set(d.id, parent);
  for (const list of tree.values()) {
    for (const d of list) {
      const hit = d.name.toLowerCase().includes(text) || orgDirectMembers(d.id).some((m) => orgMatches(text, m));
      if (!hit) continue;
      for (let at = d.id; at; at = parentOf.get(at) || 0) kept.add(at);
    }
  }
  return kept;
}

function orgManagerName(d) {
  if (!orgAttendanceOn() || !d.manager_user_no) return '';
  const m = orgMembers().find((x) => x.user_no === d.manager_user_no);
  return m ? m.name || '#' + m.user_no : '#' + d.manager_user_no;
}

function orgNodeHtml(tree, d, depth, kept, searching) {
  if (kept && !kept.has(d.id)) return '';
  const below = orgDescendants(tree, d.id);
  const count = orgDirectMembers(d.id).length + below.reduce((n, id) => n + orgDirectMembers(id).length, 0);
  const kids = tree.get(d.id) || [];
  const folded = !searching && ORG.folded.has(d.id);
  const manager = orgManagerName(d);
  const fold = kids.length ? `<button type="button" class="org-fold" data-fold="${esc(d.id)}" aria-label="展開或收合">${folded ? '▸' : '▾'}</button>` : '<span class="org-fold"></span>';
  let html = `<li role="treeitem" aria-level="${depth + 1}"><div class="org-node${ORG.selected === d.id ? ' selected' : ''}" draggable="true" data-dept="${esc(d.id)}" tabindex="0">`
    + `${fold}<span class="org-name">${esc(d.name)}</span>`
    + (manager ? `<small class="org-manager">${esc(manager)}</small>` : '')
    + `<span class="org-count">${count ? esc(count) : '—'}</span></div>`;
  if (kids.length && !folded) {
    html += `<ul role="group">${kids.map((c) => orgNodeHtml(tree, c, depth + 1, kept, searching)).join('')}</ul>`;
  }
  return html + '</li>';
}

function orgRenderTree() {
  const tree = orgTree();
  const text = byId('org-q').value.trim().toLowerCase();
  const kept = orgKept(tree, text);
  const words = orgWords();
  let html = (tree.get(0) || []).map((d) => orgNodeHtml(tree, d, 0, kept, !!text)).join('');
  const unassigned = orgDirectMembers(0).length;
  if (unassigned > 0 && !text) {
    html += `<li role="treeitem"><div class="org-node${ORG.selected === 0 ? ' selected' : ''}" data-dept="0" tabindex="0">`
      + `<span class="org-fold"></span><span class="org-name">${esc(ORG_TEXT.unassigned + words.unit)}</span>`
      + `<span class="org-count">${esc(unassigned)}</span></div></li>`;
  }
  byId('org-tree').innerHTML = html;
  const disabled = orgDepartments().filter((d) => !d.active && (!text || d.name.toLowerCase().includes(text)));
  byId('org-disabled').hidden = disabled.length === 0;
  byId('org-disabled-toggle').textContent = ORG_TEXT.disabled + disabled.length;
  byId('org-disabled-list').hidden = !ORG.showDisabled;
  byId('org-disabled-list').innerHTML = disabled.map((d) =>
    `<li><div class="org-node off${ORG.selected === d.id ? ' selected' : ''}" data-dept="${esc(d.id)}" tabindex="0">`
    + `<span class="org-name">${esc(d.name)}</span><span class="org-count">${orgDirectMembers(d.id).length || '—'}</span></div></li>`).join('');
}

function orgRenderPositions() {
  const positions = (ORG.data && ORG.data.positions) || [];
  byId('org-positions-title').textContent = orgWords().position;
  byId('org-positions').innerHTML = positions.map((p) => {
    const n = orgMembers().filter((m) => m.position_id === p.id).length;
    return `<button type="button" class="org-chip${p.active ? '' : ' off'}${ORG.position === p.id ? ' selected' : ''}" data-position="${esc(p.id)}">`
      + `${esc(p.name)} <small>${esc(n)}</small>${p.active ? '' : ' <small>已停用</small>'}</button>`;
  }).join('');
  const chosen = positions.find((p) => p.id === ORG.position);
  byId('org-position-name').value = chosen ? chosen.name : '';
  byId('org-position-save').textContent = chosen ? '改名' : '新增';
  byId('org-position-toggle').hidden = !chosen;
  byId('org-position-delete').hidden = !chosen;
  if (chosen) byId('org-position-toggle').textContent = chosen.active ? '停用' : '啟用';
}

// The active departments as an indented list of options, without `skip` and its descendants.
function orgDeptOptions(skip, first) {
  const tree = orgTree();
  const hidden = skip ? new Set([skip, ...orgDescendants(tree, skip)]) : new Set();
  const out = [first];
  const walk = (at, depth) => {
    for (const d of tree.get(at) || []) {
      if (hidden.has(d.id)) continue;
      out.push(`<option value="${esc(d.id)}">${'　'.repeat(depth)}${esc(d.name)}</option>`);
      walk(d.id, depth + 1);
    }
  };
  walk(0, 0);
  return out.join('');
}

function orgRenderEditor() {
  const box = byId('org-editor');
  const isNew = ORG.selected === 'new';
  const d = typeof ORG.selected === 'number' && ORG.selected > 0 ? orgDept(ORG.selected) : null;
  box.hidden = !isNew && !d;
  if (box.hidden) return;
  const words = orgWords();
  byId('org-editor-title').textContent = isNew ? '新增' + (ORG.proposedParent ? words.unit : words.top) : d.name;
  byId('org-name').value = isNew ? '' : d.name;
  byId('org-parent').innerHTML = orgDeptOptions(isNew ? null : d.id, `<option value="">${esc(ORG_TEXT.top)}</option>`);
  byId('org-parent').value = isNew ? String(ORG.proposedParent || '') : String(d.parent_id || '');
  const attendance = orgAttendanceOn();
  byId('org-manager-row').hidden = !attendance;
  byId('org-approvers-row').hidden = !attendance;
  if (attendance) {
    const current = d ? d.manager_user_no : null;
    const candidates = orgMembers().filter((m) => m.employment_status !== 'inactive' || m.user_no === current);
    byId('org-manager').innerHTML = '<option value="">（未設定）</option>' + candidates.map((m) =>
      `<option value="${esc(m.user_no)}">${esc('#' + m.user_no + ' ' + (m.name || ORG_TEXT.noName))}</option>`).join('');
    byId('org-manager').value = current ? String(current) : '';
    ORG.approvers = d ? (d.approvers || []).slice() : [];
    orgRenderApprovers();
  }
  byId('org-child').hidden = isNew;
  byId('org-child').textContent = '＋' + words.child;
  byId('org-toggle').hidden = isNew;
  byId('org-delete').hidden = isNew;
  if (d) byId('org-toggle').textContent = d.active ? '停用' : '啟用';
  if (isNew) byId('org-name').focus();
}

function orgPersonName(user_no) {
  const m = orgMembers().find((x) => x.user_no === user_no);
  return m ? m.name || '#' + user_no : '#' + user_no;
}

function orgRenderApprovers() {
  byId('org-approvers').innerHTML = ORG.approvers.map((u) =>
    `<span class="org-chip">${esc(orgPersonName(u))} <button type="button" data-unapprove="${esc(u)}" aria-label="移除">×</button></span>`).join('');
}

function orgMemberRows(id) {
  if (id === 0) return orgDirectMembers(0);
  const ids = new Set([id, ...orgDescendants(orgTree(), id)]);
  return orgMembers().filter((m) => ids.has(m.department_id || 0));
}

function orgPositionSelect(m) {
  const positions = ((ORG.data && ORG.data.positions) || []).filter((p) => p.active || p.id === m.position_id);
  return `<select data-member-position="${esc(m.user_no)}" aria-label="${esc(orgWords().position)}">`
    + `<option value="">${esc(ORG_TEXT.noPosition)}</option>`
    + positions.map((p) => `<option value="${esc(p.id)}"${p.id === m.position_id ? ' selected' : ''}>${esc(p.name)}</option>`).join('')
    + '</select>';
}

function orgRenderMembers() {
  const box = byId('org-members-box');
  const id = ORG.selected;
  box.hidden = !(typeof id === 'number');
  if (box.hidden) return;
  const rows = orgMemberRows(id);
  const own = id === 0 ? rows.length : orgDirectMembers(id).length;
  byId('org-member-count').textContent = rows.length > own ? ORG_TEXT.countNested(rows.length, own) : ORG_TEXT.count(rows.length);
  const words = orgWords();
  byId('org-members').innerHTML = rows.map((m) => {
    const elsewhere = m.department_id && m.department_id !== id ? orgDept(m.department_id) : null;
    return `<li draggable="true" data-member="${esc(m.user_no)}"><label><input type="checkbox" data-tick="${esc(m.user_no)}"${ORG.ticked.has(m.user_no) ? ' checked' : ''}> `
      + `#${esc(m.user_no)} ${esc(m.name || ORG_TEXT.noName)}</label> <small>${esc(m.emp_id || '')}</small>`
      + (elsewhere ? ` <small class="org-in">${esc(elsewhere.name)}</small>` : '')
      + (m.employment_status === 'inactive' ? ` <small class="org-left">${esc(words.left)}</small>` : '')
      + ` ${orgPositionSelect(m)}`
      + (m.department_id ? ` <button type="button" data-take-out="${esc(m.user_no)}">移出</button>` : '') + '</li>';
  }).join('');
  const bar = byId('org-bulk');
  bar.hidden = ORG.ticked.size === 0;
  byId('org-bulk-count').textContent = `已勾選 ${ORG.ticked.size} 位`;
  byId('org-bulk-move').innerHTML = orgDeptOptions(null, '<option value="">移到…</option>')
    + `<option value="none">${esc(ORG_TEXT.moveOut)}</option>`;
  byId('org-bulk-position').innerHTML = `<option value="">設定${esc(words.position)}…</option><option value="none">（清除）</option>`
    + ((ORG.data && ORG.data.positions) || []).filter((p) => p.active).map((p) => `<option value="${esc(p.id)}">${esc(p.name)}</option>`).join('');
  const d = id > 0 ? orgDept(id) : null;
  byId('org-add-member').hidden = !(d && d.active);
  orgRenderMatches();
}

function orgMatchList() {
  const text = byId('org-add-q').value.trim().toLowerCase();
  if (!text) return [];
  const id = ORG.selected;
  return orgMembers().filter((m) => m.employment_status !== 'inactive' && (m.department_id || 0) !== id && orgMatches(text, m))
    .slice(0, ORG_MEMBER_MATCHES);
}

function orgRenderMatches() {
  byId('org-add-matches').innerHTML = orgMatchList().map((m) => {
    const dept = m.department_id ? (orgDept(m.department_id) || {}).name || '' : ORG_TEXT.unassigned;
    return `<li><button type="button" data-add-member="${esc(m.user_no)}">#${esc(m.user_no)} ${esc(m.name || ORG_TEXT.noName)}</button> <small>${esc(dept)}</small></li>`;
  }).join('');
}

function orgRenderHistory() {
  const rows = (ORG.data && ORG.data.history) || [];
  const side = (dept, pos) => [dept, pos].filter(Boolean).join(' · ') || ORG_TEXT.unassigned;
  byId('org-history-body').innerHTML = rows.length ? rows.map((h) =>
    `<tr><td>${esc((h.name || ORG_TEXT.unnamed) + ' #' + h.user_no)}</td><td>${esc(side(h.old_department, h.old_position))}</td>`
    + `<td>${esc(side(h.department, h.position))}</td><td>${esc(h.effective_from)}</td>`
    + `<td>${esc(h.changed_by)} ${esc(localTimestamp(h.changed_at))}</td></tr>`).join('')
    : `<tr><td colspan="5">${esc(ORG_TEXT.noHistory)}</td></tr>`;
}

function orgRender() {
  const words = orgWords();
  byId('org-title').textContent = `${words.unit}與${words.position}`;
  byId('org-new-top').textContent = '＋' + words.top;
  orgRenderTree();
  orgRenderPositions();
  orgRenderEditor();
  orgRenderMembers();
  orgRenderHistory();
}

// A reload after a change shows no loading line; a failure says the page may be out of date.
const ORG_LIST = listLoader({
  prefix: 'org',
  path: '/api/hr/organization',
  failure: (e) => [ORG_TEXT.stale, e instanceof ApiError ? e.message : ORG_TEXT.noAnswer],
  fill: (data) => {
    ORG.data = data;
    if (typeof ORG.selected === 'number' && ORG.selected > 0 && !orgDept(ORG.selected)) ORG.selected = null;
    const members = new Set(orgMembers().map((m) => m.user_no));
    for (const u of [...ORG.ticked]) if (!members.has(u)) ORG.ticked.delete(u);
    orgRender();
  },
  paging: () => null,
});

function orgLoad() { return ORG_LIST.load(1, { quiet: !!ORG.data }); }

// Every action: the server's text as a notice, and on success the data again; the answer, or
// null when it failed.
async function orgSend(path, fields) {
  const answer = await toastWork(null, () => postForm(path, fields), '', ORG_TEXT.noResult);
  if (answer) await orgLoad();
  return answer;
}

function orgAssign(userNos, fields) {
  return orgSend('/api/hr/assignment/batch', Object.assign({ user_nos: userNos.join(',') }, fields));
}

function orgSelect(id) {
  ORG.selected = id;
  ORG.ticked.clear();
  byId('org-add-q').value = '';
  setFeedback('org-editor-msg', '', true);
  orgRender();
}

function orgNewUnder(parent) {
  ORG.proposedParent = parent || '';
  orgSelect('new');
}

async function orgSaveDepartment() {
  const isNew = ORG.selected === 'new';
  const d = isNew ? null : orgDept(ORG.selected);
  const name = byId('org-name').value.trim();
  const fields = { id: isNew ? '' : d.id, name, active: isNew ? '1' : (d.active ? '1' : '0'), parent_id: byId('org-parent').value };
  if (orgAttendanceOn()) {
    fields.manager_user_no = byId('org-manager').value;
    fields.approvers = ORG.approvers.join(',');
  }
  const answer = await saveForm('org-editor-msg', 'org-save', () => postForm('/api/hr/department/save', fields), '', ORG_TEXT.noResult);
  if (!answer) return;
  if (isNew) {
    const parent = fields.parent_id;
    await orgLoad();
    ORG.proposedParent = parent ? Number(parent) : '';
    ORG.selected = 'new';
    orgRender();
    setFeedback('org-editor-msg', ORG_TEXT.added(name), true);
  } else {
    toast(answer.msg, true);
    await orgLoad();
  }
}

async function orgToggleDepartment() {
  const d = orgDept(ORG.selected);
  if (!d) return;
  const answer = await orgSend('/api/hr/department/save', { id: d.id, name: d.name, active: d.active ? '0' : '1' });
  if (answer && d.active) { ORG.showDisabled = true; orgRenderTree(); }
}

async function orgDeleteDepartment() {
  const d = orgDept(ORG.selected);
  if (!d || !confirm(ORG_TEXT.deleteDept(d.name))) return;
  const answer = await orgSend('/api/hr/department/delete', { id: d.id });
  if (answer) { ORG.selected = null; orgRender(); }
}

async function orgSavePosition(ev) {
  ev.preventDefault();
  const positions = (ORG.data && ORG.data.positions) || [];
  const chosen = positions.find((p) => p.id === ORG.position);
  const name = byId('org-position-name').value.trim();
  await orgSend('/api/hr/position/save', { id: chosen ? chosen.id : '', name, active: chosen ? (chosen.active ? '1' : '0') : '1' });
}

async function orgTogglePosition() {
  const p = ((ORG.data && ORG.data.positions) || []).find((x) => x.id === ORG.position);
  if (p) await orgSend('/api/hr/position/save', { id: p.id, name: p.name, active: p.active ? '0' : '1' });
}

async function orgDeletePosition() {
  const p = ((ORG.data && ORG.data.positions) || []).find((x) => x.id === ORG.position);
  if (!p || !confirm(ORG_TEXT.deletePosition(orgWords().position, p.name))) return;
  const answer = await orgSend('/api/hr/position/delete', { id: p.id });
  if (answer) { ORG.position = null; orgRenderPositions(); }
}

// Dropping a department: the upper and lower edges of the target place it beside, the middle
// makes it the target's last child; the target's new sibling list goes with the move.
function orgDropDepartment(dragged, target, ratio) {
  const tree = orgTree();
  if (dragged === target || orgDescendants(tree, dragged).includes(target)) return null;
  const targetDept = orgDept(target);
  if (!targetDept || !targetDept.active) return null;
  const activeIds = new Set(orgDepartments().filter((d) => d.active).map((d) => d.id));
  const parentOf = (d) => (d.parent_id && activeIds.has(d.parent_id) ? d.parent_id : 0);
  let parent;
  let order;
  if (ratio > ORG_EDGE && ratio < 1 - ORG_EDGE) {
    parent = target;
    order = (tree.get(target) || []).map((d) => d.id).filter((id) => id !== dragged);
    order.push(dragged);
  } else {
    parent = parentOf(targetDept);
    order = (tree.get(parent) || []).map((d) => d.id).filter((id) => id !== dragged);
    const at = order.indexOf(target) + (ratio >= 1 - ORG_EDGE ? 1 : 0);
    order.splice(at, 0, dragged);
  }
  return { id: dragged, parent_id: parent ? String(parent) : '', order: order.join(',') };
}

function orgBind() {
  byId('org-q').addEventListener('input', orgRenderTree);
  byId('org-new-top').addEventListener('click', () => orgNewUnder(''));
  byId('org-disabled-toggle').addEventListener('click', () => { ORG.showDisabled = !ORG.showDisabled; orgRenderTree(); });
  const pickNode = (ev) => {
    const fold = ev.target.closest('[data-fold]');
    if (fold) {
      const id = Number(fold.dataset.fold);
      if (ORG.folded.has(id)) ORG.folded.delete(id); else ORG.folded.add(id);
      orgRenderTree();
      return;
    }
    const node = ev.target.closest('[data-dept]');
    if (node) orgSelect(Number(node.dataset.dept));
  };
  for (const id of ['org-tree', 'org-disabled-list']) {
    byId(id).addEventListener('click', pickNode);
    byId(id).addEventListener('keydown', (ev) => { if (ev.key === 'Enter') pickNode(ev); });
  }
  byId('org-positions').addEventListener('click', (ev) => {
    const chip = ev.target.closest('[data-position]');
    if (!chip) return;
    const id = Number(chip.dataset.position);
    ORG.position = ORG.position === id ? null : id;
    orgRenderPositions();
  });
  byId('org-position-form').addEventListener('submit', orgSavePosition);
  byId('org-position-toggle').addEventListener('click', orgTogglePosition);
  byId('org-position-delete').addEventListener('click', orgDeletePosition);

  byId('org-editor-form').addEventListener('submit', (ev) => { ev.preventDefault(); orgSaveDepartment(); });
  byId('org-name').addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && ORG.selected === 'new') orgSelect(ORG.proposedParent ? Number(ORG.proposedParent) : null);
  });
  byId('org-child').addEventListener('click', () => orgNewUnder(ORG.selected));
  byId('org-toggle').addEventListener('click', orgToggleDepartment);
  byId('org-delete').addEventListener('click', orgDeleteDepartment);
  byId('org-manager').addEventListener('change', () => {
    const chosen = Number(byId('org-manager').value);
    ORG.approvers = ORG.approvers.filter((u) => u !== chosen);
    orgRenderApprovers();
  });
  byId('org-approver-q').addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    const text = byId('org-approver-q').value.trim().toLowerCase();
    const manager = Number(byId('org-manager').value);
    const found = text && orgMembers().find((m) => m.employment_status !== 'inactive' && m.user_no !== manager
      && !ORG.approvers.includes(m.user_no) && orgMatches(text, m));
    if (found) { ORG.approvers.push(found.user_no); byId('org-approver-q').value = ''; orgRenderApprovers(); }
  });
  byId('org-approvers').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-unapprove]');
    if (b) { ORG.approvers = ORG.approvers.filter((u) => u !== Number(b.dataset.unapprove)); orgRenderApprovers(); }
  });

  const members = byId('org-members');
  members.addEventListener('change', (ev) => {
    const tick = ev.target.closest('[data-tick]');
    if (tick) {
      const u = Number(tick.dataset.tick);
      if (tick.checked) ORG.ticked.add(u); else ORG.ticked.delete(u);
      orgRenderMembers();
      return;
    }
    const pos = ev.target.closest('[data-member-position]');
    if (pos) orgAssign([Number(pos.dataset.memberPosition)], { position_id: pos.value });
  });
  members.addEventListener('click', (ev) => {
    const out = ev.target.closest('[data-take-out]');
    if (out) orgAssign([Number(out.dataset.takeOut)], { department_id: '' });
  });
  byId('org-bulk-all').addEventListener('click', () => {
    for (const m of orgMemberRows(ORG.selected)) ORG.ticked.add(m.user_no);
    orgRenderMembers();
  });
  byId('org-bulk-clear').addEventListener('click', () => { ORG.ticked.clear(); orgRenderMembers(); });
  byId('org-bulk-move').addEventListener('change', async (ev) => {
    const value = ev.target.value;
    if (!value) return;
    const users = [...ORG.ticked];
    ORG.ticked.clear();
    await orgAssign(users, { department_id: value === 'none' ? '' : value });
  });
  byId('org-bulk-position').addEventListener('change', async (ev) => {
    const value = ev.target.value;
    if (!value) return;
    const users = [...ORG.ticked];
    ORG.ticked.clear();
    await orgAssign(users, { position_id: value === 'none' ? '' : value });
  });
  byId('org-add-q').addEventListener('input', orgRenderMatches);
  byId('org-add-q').addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    const first = orgMatchList()[0];
    if (first) { byId('org-add-q').value = ''; orgAssign([first.user_no], { department_id: ORG.selected }); }
  });
  byId('org-add-matches').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-add-member]');
    if (b) { byId('org-add-q').value = ''; orgAssign([Number(b.dataset.addMember)], { department_id: ORG.selected }); }
  });

  const view = byId('view-people-org');
  view.addEventListener('dragstart', (ev) => {
    const member = ev.target.closest('[data-member]');
    const dept = ev.target.closest('.org-node:not(.off)[data-dept]');
    if (member) {
      const u = Number(member.dataset.member);
      ORG.drag = { members: ORG.ticked.has(u) ? [...ORG.ticked] : [u] };
    } else if (dept && Number(dept.dataset.dept) > 0) {
      ORG.drag = { dept: Number(dept.dataset.dept) };
    } else {
      ORG.drag = null;
      return;
    }
    ev.dataTransfer.effectAllowed = 'move';
    ev.dataTransfer.setData('text/plain', 'org');
  });
  view.addEventListener('dragover', (ev) => { if (ORG.drag && ev.target.closest('[data-dept]')) ev.preventDefault(); });
  view.addEventListener('drop', async (ev) => {
    const node = ev.target.closest('[data-dept]');
    const drag = ORG.drag;
    ORG.drag = null;
    if (!node || !drag) return;
    ev.preventDefault();
    const target = Number(node.dataset.dept);
    if (drag.members) {
      ORG.ticked.clear();
      await orgAssign(drag.members, { department_id: target > 0 ? target : '' });
      return;
    }
    if (target <= 0) return;
    const box = node.getBoundingClientRect();
    const move = orgDropDepartment(drag.dept, target, box.height ? (ev.clientY - box.top) / box.height : 0.5);
    if (!move) return;
    const answer = await orgSend('/api/hr/department/move', move);
    if (answer && move.parent_id) { ORG.folded.delete(Number(move.parent_id)); orgRenderTree(); }
  });

  document.addEventListener('viewopened', (ev) => {
    if (ev.detail.view !== ORG_VIEW) return;
    const dept = parseViewAddress(location.hash).params.get('dept');
    if (dept !== null) ORG.selected = Number(dept);
    orgLoad();
  });
}

// The person page opens this page on a person's department (0: the unassigned node).
window.openOrganisationFor = function openOrganisationFor(departmentId, personFormDirty) {
  if (personFormDirty) { toast(ORG_TEXT.unsavedPerson, false); return false; }
  openView(ORG_VIEW, new URLSearchParams({ dept: String(departmentId || 0) }));
  return true;
};

window.addEventListener('DOMContentLoaded', () => { if (byId('view-people-org')) orgBind(); });

// The lift half: the person page's lift box writes the shown person to every lift car in turn,
// with the same queueing and waiting as the lift page.
const PERSON_LIFT_TEXT = {
  write: '寫入',
  writeTip: '把這位的樓層寫入電梯卡機',
  writing: '寫入中…',
  noAnswer: '未取得結果',
  edit: '改樓層 ›',
  editTip: '樓層在「門禁 → 樓層控制」設定',
};
const PERSON_LIFT = { userNo: null, busy: false, text: '' };

function drawLiftBoxActions(box) {
  const pos = PERSON.userNo ? Number(PERSON.userNo) : 0;
  if (!pos) return;
  if (PERSON_LIFT.userNo !== pos) Object.assign(PERSON_LIFT, { userNo: pos, busy: false, text: '' });
  box.insertAdjacentHTML('beforeend', `<div class="bar"><button type="button" id="pf-lift-write" title="${esc(PERSON_LIFT_TEXT.writeTip)}"` +
    `${PERSON_LIFT.busy ? ' disabled' : ''}>${esc(PERSON_LIFT_TEXT.write)}</button>` +
    `<a href="#access/lifts?u=${pos}" id="pf-lift-edit" title="${esc(PERSON_LIFT_TEXT.editTip)}">${esc(PERSON_LIFT_TEXT.edit)}</a>` +
    ` <span id="pf-lift-result">${esc(PERSON_LIFT.busy ? PERSON_LIFT_TEXT.writing : PERSON_LIFT.text)}</span></div>`);
}

async function writePersonLifts() {
  const pos = PERSON_LIFT.userNo;
  const cars = (PERSON.lifts && PERSON.lifts.cars) || [];
  if (!pos || PERSON_LIFT.busy || !cars.length) return;
  PERSON_LIFT.busy = true;
  drawLiftBox();
  const parts = [];
  for (const car of cars) {
    let text;
    try {
      text = (await lWriteRange(car.id, [pos], false)).text;
    } catch (e) {
      text = PERSON_LIFT_TEXT.noAnswer;
    }
    parts.push(`${car.name}：${text}`);
  }
  PERSON_LIFT.busy = false;
  if (PERSON_LIFT.userNo === pos) PERSON_LIFT.text = parts.join('；');
  drawLiftBox();
}

window.addEventListener('DOMContentLoaded', () => {
  const box = byId('pf-lift-box');
  if (!box) return;
  box.addEventListener('click', (ev) => {
    if (ev.target.closest('#pf-lift-write')) writePersonLifts();
    const edit = ev.target.closest('#pf-lift-edit');
    if (edit) { ev.preventDefault(); go('access/lifts', { u: String(PERSON_LIFT.userNo) }); }
  });
});
