'use strict';
// The account menu (share address, password change, system settings, theme, sign-out) and the
// accounts page (view system/accounts): the account list with its batch actions and form, and
// the group editor with permissions and the items a group switches off.

const ACCOUNTS_VIEW = 'system/accounts';
const ACC_TEXT = {
  loadFailed: '無法讀取帳號',
  newAccount: '新增帳號',
  editAccount: (name) => `編輯帳號 ${name}`,
  newGroup: '新增群組',
  editGroup: (name) => `編輯群組 ${name}`,
  enabled: '啟用',
  disabled: '停用',
  noGroup: '（不屬於群組）',
  noneChosen: '請先勾選帳號',
  deleteGroupQuestion: (name) => `確定刪除群組「${name}」？`,
  passwordMismatch: '兩次輸入的新密碼不同',
  copied: '已複製網址',
  copyFailed: '無法複製，請手動選取網址',
  shareFailed: '無法取得分享網址',
  tabs: [['accounts', '帳號'], ['groups', '群組']],
  builtinLocked: '超級管理員群組的權限不可變更',
  kinds: { employee: '員工自助', manager: '主管（員工自助）' },
  ownOnly: '只看自己的出勤、申請與薪資單',
  passwordNew: '設定這個帳號的密碼',
  passwordKeep: '留空表示不變更',
};
const PERMISSION_ORDER = ['system', 'people', 'attendance', 'access', 'payroll', 'devices', 'remote', 'members'];
const MEMBERS_PERMISSION_NAME = '會員';
const ITEM_LABELS = [
  ['log.all', '', '查看所有人的進出紀錄'],
  ['people.list', 'people', '人員資料異動'], ['people.enroll', 'people', '連續建卡'], ['people.io', 'people', '人員匯入匯出'],
  ['people.org', 'people', '部門與職務'], ['people.settings', 'people', '人員欄位設定'],
  ['access.groups', 'access', '門組'], ['access.times', 'access', '時段'], ['access.holidays', 'access', '假日'],
  ['access.lifts', 'access', '樓層控制'], ['access.fingerprints', 'access', '指紋'], ['access.sync', 'access', '同步卡機'],
  ['attendance.daily', 'attendance', '每日出勤'], ['attendance.review', 'attendance', '考勤審核'],
  ['attendance.schedule', 'attendance', '排班'], ['attendance.close', 'attendance', '月結'],
  ['attendance.reports', 'attendance', '考勤報表'], ['attendance.settings', 'attendance', '考勤設定'],
  ['payroll.profiles', 'payroll', '人員薪資'], ['payroll.calculate', 'payroll', '薪資計算'], ['payroll.settings', 'payroll', '薪資設定'],
  ['system.accounts', 'system', '帳號與群組'], ['system.modules', 'system', '使用情境與功能'], ['system.lan', 'system', '內網存取'],
  ['system.cloud', 'system', '雲端服務'], ['system.backup', 'system', '備份'], ['system.audit', 'system', '操作紀錄'],
  ['system.updates', 'system', '更新'], ['system.migration', 'system', '舊系統移轉'],
];
const THEME_KEY = 'orvi-theme';

const ACC = { accounts: [], groups: [], tab: 'accounts', editing: null, editingGroup: null, loads: 0 };
function permissionLabel(p) { return p === 'members' ? MEMBERS_PERMISSION_NAME : permissionName(p); }

// ---- account menu ----

function closeAccountMenu() {
  byId('account-menu').hidden = true;
  byId('account-btn').setAttribute('aria-expanded', 'false');
}

function toggleAccountMenu() {
  const menu = byId('account-menu');
  const open = menu.hidden;
  menu.hidden = !open;
  byId('account-btn').setAttribute('aria-expanded', open ? 'true' : 'false');
  if (open) {
    byId('system-open').hidden = !hasPermission('system');
    const first = menu.querySelector('button:not([hidden])');
    if (first) first.focus();
  }
}

function openPasswordDialog(options) {
  const forced = !!(options && options.forced);
  byId('password-form').reset();
  byId('password-forced').hidden = !forced;
  byId('password-cancel').hidden = forced;
  byId('password-msg').textContent = '';
  byId('password-dialog').dataset.forced = forced ? '1' : '';
  byId('password-dialog').showModal();
  byId('password-current').focus();
}

async function changePassword() {
  const next = byId('password-new').value;
  if (next !== byId('password-again').value) { setFeedback('password-msg', ACC_TEXT.passwordMismatch, false); return; }
  const answer = await saveForm('password-msg', 'password-save', () => postForm('/api/auth/password/change',
    { current_password: byId('password-current').value, new_password: next }));
  if (!answer) return;
  if (answer.csrf) AUTH.csrf = answer.csrf;
  const forced = byId('password-dialog').dataset.forced === '1';
  byId('password-dialog').close();
  toast(answer.msg, true);
  if (forced) location.reload();
}

// A remote session without an e-mail address records one before anything else; the page
// starts again once it is saved.
function openEmailDialog() {
  byId('email-msg').textContent = '';
  byId('email-dialog').showModal();
  byId('email-address').focus();
}

async function saveMyEmail() {
  const answer = await saveForm('email-msg', 'email-save', () => postForm('/api/auth/my-email', { email: byId('email-address').value.trim() }));
  if (!answer) return;
  byId('email-dialog').close();
  toast(answer.msg, true);
  location.reload();
}

// The address other people can open the console with, as the server chooses it (the remote
// address, else the LAN address), or the reason why there is none.
async function openShareDialog() {
  byId('share-url').value = '';
  byId('share-reason').textContent = '';
  byId('share-msg').textContent = '';
  byId('share-qr').hidden = true;
  byId('share-copy').disabled = true;
  byId('share-dialog').showModal();
  try {
    const share = await getJson('/api/share');
    byId('share-url').value = share.url || '';
    byId('share-reason').textContent = share.reason || '';
    byId('share-url').hidden = !share.url;
    byId('share-copy').disabled = !share.url;
    if (share.qr) {
      // Shown as an image, so the drawing cannot run anything inside the page.
      byId('share-qr').src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(share.qr);
      byId('share-qr').hidden = false;
    }
    if (share.url) byId('share-url').select();
  } catch (e) {
    byId('share-url').hidden = true;
    setFeedback('share-msg', failureText(e, ACC_TEXT.shareFailed), false);
  }
}

async function copyShareUrl() {
  try {
    await navigator.clipboard.writeText(byId('share-url').value);
    setFeedback('share-msg', ACC_TEXT.copied, true);
  } catch (e) {
    byId('share-url').select();
    setFeedback('share-msg', ACC_TEXT.copyFailed, false);
  }
}

function toggleTheme() {
  const dark = document.documentElement.dataset.theme !== 'dark';
  if (dark) document.documentElement.dataset.theme = 'dark'; else delete document.documentElement.dataset.theme;
  try { localStorage.setItem(THEME_KEY, dark ? 'dark' : 'light'); } catch (e) { /* private mode keeps it for this page */ }
}

async function logOut() {
  try { await postForm('/api/auth/logout', {}); } catch (e) { /* the session ends either way */ }
  location.href = '/';
}

// ---- accounts page ----

function accountsWriteReason() {
  if (!hasPermission('system')) return '需要管理者權限';
  if (itemDenied('system.accounts')) return DENIED_REASON;
  return '';
}

function groupName(id) {
  const g = ACC.groups.find((x) => Number(x.id) === Number(id));
  return g ? g.name : '';
}

// An account linked to a person: who it is, one click from the person page.
function accountPersonCell(a) {
  if (!a.person_user_no) return '';
  const label = `#${a.person_user_no} ${a.person_name || ''}`.trim();
  return `<a href="#people/person?u=${esc(a.person_user_no)}" data-person="${esc(a.person_user_no)}">${esc(label)}</a>`;
}

// A person's own account holds no group; it says what kind of account it is instead.
function accountKindWord(a) { return a.person_user_no ? ACC_TEXT.kinds[a.role] || ACC_TEXT.kinds.employee : ''; }
function accountOwnWord(a) { return a.person_user_no ? ACC_TEXT.ownOnly : ''; }

function renderAccounts() {
  byId('acc-body').innerHTML = ACC.accounts.map((a) => `<tr data-account="${esc(a.id)}">` +
    `<td><input type="checkbox" data-pick="${esc(a.id)}" aria-label="${esc(a.username)}"></td>` +
    `<td><button type="button" class="link" data-edit="${esc(a.id)}">${esc(a.username)}</button></td>` +
    `<td>${accountPersonCell(a)}</td>` +
    `<td>${esc((a.groups || []).map(groupName).join('、') || accountKindWord(a))}</td>` +
    `<td>${esc((a.permissions || []).map(permissionLabel).join('、') || accountOwnWord(a))}</td>` +
    `<td class="${a.enabled ? 'tone-good' : 'tone-bad'}">${esc(a.enabled ? ACC_TEXT.enabled : ACC_TEXT.disabled)}</td>` +
    `<td>${esc(localTimestamp(a.last_login_at))}</td><td>${esc(a.email)}</td></tr>`).join('');
  const options = ACC.groups.map((g) => `<option value="${esc(g.id)}">${esc(g.name)}</option>`).join('');
  byId('acc-batch-group').innerHTML = options;
  byId('acc-group').innerHTML = `<option value="">${esc(ACC_TEXT.noGroup)}</option>` + options;
  byId('acc-all').checked = false;
  foldTable(byId('acc-table'));
}

function renderGroups() {
  byId('grp-body').innerHTML = ACC.groups.map((g) => `<tr data-group="${esc(g.id)}">` +
    `<td><button type="button" class="link" data-group-edit="${esc(g.id)}">${esc(g.name)}</button></td>` +
    `<td>${esc(g.description)}</td><td>${esc((g.permissions || []).map(permissionLabel).join('、'))}</td>` +
    `<td>${esc((g.denied || []).map((k) => (ITEM_LABELS.find((i) => i[0] === k) || [k, '', k])[2]).join('、'))}</td>` +
    `<td>${esc((g.members || []).map((m) => m.username).join('、'))}</td></tr>`).join('');
  foldTable(byId('grp-table'));
}

function showAccountsTab(tab) {
  ACC.tab = tab === 'groups' ? 'groups' : 'accounts';
  byId('acc-accounts-pane').hidden = ACC.tab !== 'accounts';
  byId('acc-groups-pane').hidden = ACC.tab !== 'groups';
  setPageTabs(ACC_TEXT.tabs, ACC.tab);
}

const ACC_LIST = listLoader({
  prefix: 'acc',
  path: '/api/auth/accounts',
  failed: ACC_TEXT.loadFailed,
  fill: (answer) => {
    ACC.accounts = answer.accounts || [];
    ACC.groups = answer.groups || [];
    renderAccounts();
    renderGroups();
    const reason = accountsWriteReason();
    for (const id of ['acc-new', 'acc-batch-go', 'grp-new']) lockCtl(id, reason);
  },
  paging: () => null,
});

function loadAccounts() { return ACC_LIST.load(1); }

function openAccountForm(account) {
  ACC.editing = account || null;
  byId('acc-form-title').textContent = account ? ACC_TEXT.editAccount(account.username) : ACC_TEXT.newAccount;
  byId('acc-username').value = account ? account.username : '';
  byId('acc-username').readOnly = !!account;
  byId('acc-password').value = '';
  byId('acc-password').placeholder = account ? ACC_TEXT.passwordKeep : ACC_TEXT.passwordNew;
  byId('acc-email').value = account ? account.email || '' : '';
  byId('acc-group').value = account && account.groups && account.groups.length ? String(account.groups[0]) : '';
  byId('acc-enabled').checked = account ? !!account.enabled : true;
  byId('acc-form-msg').textContent = '';
  byId('acc-form').hidden = false;
  lockCtl('acc-save', accountsWriteReason());
  byId(account ? 'acc-password' : 'acc-username').focus();
}

async function saveAccount() {
  const a = ACC.editing;
  const fields = {
    username: byId('acc-username').value.trim(), password: byId('acc-password').value, email: byId('acc-email').value.trim(),
    groups: byId('acc-group').value, enabled: byId('acc-enabled').checked ? '1' : '0',
    role: a ? (a.role === 'employee' || a.role === 'manager' ? a.role : 'general') : 'general',
  };
  if (a) {
    fields.id = String(a.id);
    if (a.person_user_no) fields.person_user_no = String(a.person_user_no);
    if ((a.manager_user_nos || []).length) fields.manager_user_nos = a.manager_user_nos.join(',');
    if (a.approver_override) fields.approver_override = String(a.approver_override);
  }
  const answer = await saveForm('acc-form-msg', 'acc-save', () => postForm('/api/auth/account/save', fields));
  if (!answer) return;
  toast(answer.msg, true);
  byId('acc-form').hidden = true;
  await loadAccounts();
}

async function batchAccounts() {
  const ids = Array.from(byId('acc-body').querySelectorAll('input[data-pick]:checked')).map((c) => c.dataset.pick);
  if (!ids.length) { setFeedback('acc-msg', ACC_TEXT.noneChosen, false); return; }
  const action = byId('acc-batch-action').value;
  const fields = { ids: ids.join(','), action };
  if (action === 'add_group' || action === 'remove_group') fields.group_id = byId('acc-batch-group').value;
  if (await saveForm('acc-msg', 'acc-batch-go', () => postForm('/api/auth/accounts/batch', fields))) await loadAccounts();
}

function checksHtml(list, chosen, kind) {
  return list.map(([value, label]) => `<label class="check"><input type="checkbox" data-${kind}="${esc(value)}"` +
    `${chosen.includes(value) ? ' checked' : ''}> ${esc(label)}</label>`).join('');
}

function openGroupForm(group) {
  ACC.editingGroup = group || null;
  byId('grp-form-title').textContent = group ? ACC_TEXT.editGroup(group.name) : ACC_TEXT.newGroup;
  byId('grp-name').value = group ? group.name : '';
  byId('grp-description').value = group ? group.description || '' : '';
  const perms = group ? group.permissions || [] : [];
  byId('grp-perms').innerHTML = checksHtml(PERMISSION_ORDER.map((p) => [p, permissionLabel(p)]), perms, 'perm');
  byId('grp-denied').innerHTML = checksHtml(ITEM_LABELS.map(([key, , label]) => [key, label]), group ? group.denied || [] : [], 'item');
  const superAdmin = !!(group && group.builtin === 'system');
  for (const box of byId('grp-perms').querySelectorAll('input')) box.disabled = superAdmin;
  for (const box of byId('grp-denied').querySelectorAll('input')) box.disabled = superAdmin;
  syncDeniedChoices();
  byId('grp-form-msg').textContent = superAdmin ? ACC_TEXT.builtinLocked : '';
  byId('grp-delete').hidden = !group;
  byId('grp-form').hidden = false;
  lockCtl('grp-save', accountsWriteReason());
  lockCtl('grp-delete', accountsWriteReason());
  byId('grp-name').focus();
}

// An item can be switched off only under a permission the group holds.
function syncDeniedChoices() {
  const held = Array.from(byId('grp-perms').querySelectorAll('input:checked')).map((b) => b.dataset.perm);
  const superAdmin = !!(ACC.editingGroup && ACC.editingGroup.builtin === 'system');
  for (const box of byId('grp-denied').querySelectorAll('input')) {
    const item = ITEM_LABELS.find((i) => i[0] === box.dataset.item);
    const usable = !superAdmin && (!item[1] || held.includes(item[1]));
    box.disabled = !usable;
    if (!usable && !superAdmin) box.checked = false;
  }
}

async function saveGroup() {
  const g = ACC.editingGroup;
  const picked = (kind) => Array.from(byId('grp-form').querySelectorAll(`input[data-${kind}]:checked`)).map((b) => b.dataset[kind]);
  const fields = { name: byId('grp-name').value.trim(), description: byId('grp-description').value.trim(),
    permissions: picked('perm').join(','), denied: picked('item').join(',') };
  if (g) fields.id = String(g.id);
  const answer = await saveForm('grp-form-msg', 'grp-save', () => postForm('/api/auth/group/save', fields));
  if (!answer) return;
  toast(answer.msg, true);
  byId('grp-form').hidden = true;
  await loadAccounts();
}

async function deleteGroup() {
  const g = ACC.editingGroup;
  if (!g || !window.confirm(ACC_TEXT.deleteGroupQuestion(g.name))) return;
  const answer = await saveForm('grp-form-msg', 'grp-delete', () => postForm('/api/auth/group/delete', { id: String(g.id) }));
  if (!answer) return;
  toast(answer.msg, true);
  byId('grp-form').hidden = true;
  await loadAccounts();
}

OPENERS[ACCOUNTS_VIEW] = (params) => { showAccountsTab(params.get('tab') || ACC.tab); return loadAccounts(); };

window.addEventListener('DOMContentLoaded', () => {
  const fail = (id) => (e) => setFeedback(id, e.message, false);
  byId('account-btn').addEventListener('click', (ev) => { ev.stopPropagation(); toggleAccountMenu(); });
  byId('account-menu').addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') { closeAccountMenu(); byId('account-btn').focus(); }
  });
  document.addEventListener('click', (ev) => { if (!ev.target.closest('.account')) closeAccountMenu(); });
  byId('share-open').addEventListener('click', () => { closeAccountMenu(); openShareDialog().catch(() => {}); });
  byId('password-open').addEventListener('click', () => { closeAccountMenu(); openPasswordDialog({ forced: false }); });
  byId('system-open').addEventListener('click', () => { closeAccountMenu(); go(ACCOUNTS_VIEW); });
  byId('theme-toggle').addEventListener('click', () => { closeAccountMenu(); toggleTheme(); });
  byId('logout').addEventListener('click', () => { closeAccountMenu(); logOut(); });
  byId('share-copy').addEventListener('click', () => copyShareUrl());
  byId('share-close').addEventListener('click', () => byId('share-dialog').close());
  byId('password-cancel').addEventListener('click', () => byId('password-dialog').close());
  byId('password-dialog').addEventListener('cancel', (ev) => { if (byId('password-dialog').dataset.forced === '1') ev.preventDefault(); });
  byId('password-form').addEventListener('submit', (ev) => { ev.preventDefault(); changePassword().catch(fail('password-msg')); });
  byId('email-dialog').addEventListener('cancel', (ev) => ev.preventDefault());
  byId('email-form').addEventListener('submit', (ev) => { ev.preventDefault(); saveMyEmail().catch(fail('email-msg')); });

  if (!byId('view-system-accounts')) return;
  byId('access-section-nav').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-tab]');
    if (b && currentView === ACCOUNTS_VIEW) showAccountsTab(b.dataset.tab);
  });
  byId('acc-new').addEventListener('click', () => openAccountForm(null));
  byId('acc-cancel').addEventListener('click', () => { byId('acc-form').hidden = true; });
  byId('acc-form').addEventListener('submit', (ev) => { ev.preventDefault(); saveAccount().catch(fail('acc-form-msg')); });
  byId('acc-batch-go').addEventListener('click', () => batchAccounts().catch(fail('acc-msg')));
  byId('acc-all').addEventListener('change', () => {
    for (const c of byId('acc-body').querySelectorAll('input[data-pick]')) c.checked = byId('acc-all').checked;
  });
  byId('acc-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-edit]');
    if (b) openAccountForm(ACC.accounts.find((a) => String(a.id) === b.dataset.edit));
  });
  byId('grp-new').addEventListener('click', () => openGroupForm(null));
  byId('grp-cancel').addEventListener('click', () => { byId('grp-form').hidden = true; });
  byId('grp-delete').addEventListener('click', () => deleteGroup().catch(fail('grp-form-msg')));
  byId('grp-perms').addEventListener('change', () => syncDeniedChoices());
  byId('grp-form').addEventListener('submit', (ev) => { ev.preventDefault(); saveGroup().catch(fail('grp-form-msg')); });
  byId('grp-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-group-edit]');
    if (b) openGroupForm(ACC.groups.find((g) => String(g.id) === b.dataset.groupEdit));
  });
});

// The audit log (view system/audit): pages of 100 rows under the filters as they stood when
// "搜尋" was pressed, and an export of every matching row in requests of 500.
const AUDIT_VIEW = 'system/audit';
const AUDIT_PAGE = 100;
const AUDIT_EXPORT_PAGE = 500;
const AUDIT_EXPORT_MAX = 100000;
const AUDIT_TEXT = {
  loading: '讀取中…',
  empty: '沒有符合的紀錄。',
  // The page and how many lines match in all (at least, past the count's bound); a line of the
  // table holds every record of one call, and the server pages and counts by lines.
  page: (page, pages, total, capped) => `第 ${page}／${pages} 頁 · 共 ${total.toLocaleString('en-US')} 筆紀錄${capped ? '以上' : ''}`,
  loadFailed: '讀取操作紀錄失敗，請稍後重試。',
  exportFailed: '匯出失敗，請稍後重試。',
  exported: (n) => `已匯出 ${n} 筆符合條件的紀錄。`,
  exportCapped: '已達單次匯出上限。',
  file: '操作紀錄.csv',
  header: ['時間', '操作者', '操作', '對象', '結果'],
};
const AUDIT = { offset: 0, rows: [], lines: [], total: 0, capped: false };

function auditQuery(limit, offset, byLine) {
  const q = new URLSearchParams({
    q: byId('audit-q').value.trim(), action: byId('audit-action').value, from: byId('audit-from').value,
    to: byId('audit-to').value, limit: String(limit), offset: String(offset),
  });
  if (byLine) q.set('by', 'line');
  return q;
}

// The rows of one request, or null when it failed.
async function auditFetch(limit, offset) {
  const answer = await getJson('/api/auth/audit', auditQuery(limit, offset)).catch(() => null);
  return answer && Array.isArray(answer.rows) ? answer.rows : null;
}

// The router writes a "request" row before a recorded call and a "result" row after it; what the
// call itself records lies between them. The page shows each call as one line in words (the
// server gives each row's words, and the line each row belongs to, newest first).
const AUDIT_CALL_ROWS = ['request', 'result'];
const AUDIT_WORDS = { raw: '原始紀錄', seeRaw: '見原始紀錄', actor: (person, account) => `${person}（${account}）` };

// The page's rows as lines: { rows (newest first), call (the "result" row, else the "request" row) }.
function auditLines(rows) {
  const lines = [];
  for (const r of rows) {
    const last = lines[lines.length - 1];
    if (last && last.index === r.line) last.rows.push(r);
    else lines.push({ index: r.line, rows: [r] });
  }
  for (const line of lines)
    line.call = line.rows.find((r) => r.action === 'result') || line.rows.find((r) => r.action === 'request') || null;
  return lines;
}

function auditLineWords(line) {
  const words = (r) => (r && r.words) || {};
  const first = line.rows.find((r) => !AUDIT_CALL_ROWS.includes(r.action));
  const oldest = line.rows[line.rows.length - 1];
  const call = line.call;
  // A call is named by its route; a call without a name by what it recorded.
  const action = call && (call.operation || !first) ? words(call).operation : words(first).operation;
  const target = words(first).subject || (call ? words(call).subject : '');
  let outcome;
  if (call && call.action === 'result') {
    const done = first ? words(first).outcome : '';
    outcome = call.outcome === 'ok' && done ? done : words(call).outcome;
  } else if (call && first) {
    // A call that writes its own answer leaves no row after it: what it recorded says how it ended.
    outcome = words(first).outcome;
  } else {
    // A read, or a call whose row after it was never written, says it was sent.
    outcome = words(call || first).outcome;
  }
  const head = line.rows[0];
  const actor = head.actor_person ? AUDIT_WORDS.actor(head.actor_person, head.actor) : head.actor;
  return { when: oldest.created_at, actor, action, target, outcome: outcome || AUDIT_WORDS.seeRaw };
}

function auditRawText(line) {
  return line.rows.slice().reverse().map((r) => [r.created_at, r.actor, r.action, r.target, r.outcome].join(' · ')).join('\n');
}

// The raw rows are written into the page only when opened: until then the page holds words alone.
function auditRow(line, index) {
  const w = auditLineWords(line);
  return `<tr><td><code>${esc(localTimestamp(w.when))}</code></td><td>${esc(w.actor)}</td><td>${esc(w.action)}</td>` +
    `<td>${esc(w.target || '—')}</td><td>${esc(w.outcome)}` +
    `<details class="audit-raw" data-line="${index}"><summary>${esc(AUDIT_WORDS.raw)}</summary><pre></pre></details></td></tr>`;
}
function auditRawOpened(ev) {
  const d = ev.target;
  if (!d.matches || !d.matches('details.audit-raw') || !d.open) return;
  const line = AUDIT.lines[Number(d.dataset.line)];
  const pre = d.querySelector('pre');
  if (line && pre && !pre.textContent) pre.textContent = auditRawText(line);
}

// Pages of 100 rows by offset; a failed page keeps what the table showed.
const AUDIT_LIST = listLoader({
  prefix: 'audit', status: 'audit-feedback', body: 'audit-rows',
  fetch: (page) => getJson('/api/auth/audit', auditQuery(AUDIT_PAGE, (page - 1) * AUDIT_PAGE, true)),
  rows: (answer) => {
    AUDIT.rows = Array.isArray(answer.rows) ? answer.rows : [];
    AUDIT.total = Number(answer.total) || 0;
    AUDIT.capped = !!answer.total_capped;
    AUDIT.lines = auditLines(AUDIT.rows);
    return AUDIT.lines;
  },
  row: auditRow, columns: 5, empty: AUDIT_TEXT.empty,
  failure: () => [AUDIT_TEXT.loadFailed, ''],
  paging: () => {
    const page = Math.floor(AUDIT.offset / AUDIT_PAGE) + 1;
    const pages = Math.max(page, Math.ceil(AUDIT.total / AUDIT_PAGE));
    return { page, last: AUDIT.lines.length < AUDIT_PAGE, text: AUDIT_TEXT.page(page, pages, AUDIT.total, AUDIT.capped) };
  },
});
pagerOn('audit', (page) => auditLoad((page - 1) * AUDIT_PAGE));

function auditLoad(offset) {
  AUDIT.offset = Math.max(0, offset);
  return AUDIT_LIST.load(Math.floor(AUDIT.offset / AUDIT_PAGE) + 1);
}

// A value on one CSV line: every run of line breaks becomes one blank.
function auditCsvValue(value) { return String(value === null || value === undefined ? '' : value).replace(/[\r\n]+/g, ' '); }

async function auditExport() {
  const button = byId('audit-export');
  const feedback = byId('audit-feedback');
  await busyWhile(button, async () => {
    const all = [];
    for (let offset = 0; offset < AUDIT_EXPORT_MAX; offset += AUDIT_EXPORT_PAGE) {
      const rows = await auditFetch(AUDIT_EXPORT_PAGE, offset);
      if (!rows) {
        feedback.textContent = AUDIT_TEXT.exportFailed;
        return;
      }
      all.push(...rows);
      if (rows.length < AUDIT_EXPORT_PAGE) break;
    }
    saveCsv(AUDIT_TEXT.file, AUDIT_TEXT.header, all.map((r) =>
      [r.created_at, r.actor, r.action, r.target, r.outcome].map(auditCsvValue)));
    feedback.textContent = AUDIT_TEXT.exported(all.length) + (all.length === AUDIT_EXPORT_MAX ? AUDIT_TEXT.exportCapped : '');
  });
}

OPENERS[AUDIT_VIEW] = () => auditLoad(0);

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-system-audit')) return;
  byId('audit-search').addEventListener('click', () => auditLoad(0));
  // A details element's toggle does not bubble: it is caught on its way down.
  byId('audit-rows').addEventListener('toggle', auditRawOpened, true);
  byId('audit-export').addEventListener('click', () => auditExport());
});

// ---- the login section of the person page ----
// The employee's own console account, made, renamed, stopped and given a new one-time password
// from the person page. The one-time password is shown once, right after it is made, and goes
// when another person is shown.
const PL_TEXT = {
  none: '還沒有登入帳號；填入登入帳號後儲存，會產生一組一次性密碼。',
  enabled: (name) => `登入帳號 ${name}：啟用中`,
  mustChange: '（本人還沒改掉一次性密碼）',
  disabled: (name) => `登入帳號 ${name}：已停用；再按一次儲存可重新啟用`,
  needsAdmin: '需要系統管理者權限',
  loadFailed: '無法讀取登入帳號',
  noAnswer: '未取得結果；請重新整理確認。',
  resetQuestion: (name) => `為 ${name} 產生新的一次性密碼？原本的密碼會失效，已登入的裝置會登出。`,
};

const PL = { userNo: null, loads: 0, account: null };
function plShowOtp(password) {
  byId('pl-otp').textContent = password || '';
  byId('pl-otp-box').hidden = !password;
}

function plDraw(a) {
  PL.account = a;
  const name = a.username;
  byId('pl-state').textContent = !name ? PL_TEXT.none
    : (a.enabled ? PL_TEXT.enabled(name) + (a.must_change_password ? PL_TEXT.mustChange : '') : PL_TEXT.disabled(name));
  byId('pl-login').value = name || '';
  byId('pl-reset').hidden = !name;
  const reason = a.manageable === false ? PL_TEXT.needsAdmin : '';
  lockCtl('pl-save', reason);
  lockCtl('pl-reset', reason);
  byId('pl-login').readOnly = !!reason;
}

async function loadPersonLogin(userNo) {
  const mine = ++PL.loads;
  if (userNo !== PL.userNo) { plShowOtp(''); byId('pl-msg').textContent = ''; }
  PL.userNo = userNo;
  const box = byId('person-login');
  box.hidden = true;
  if (!userNo || !(hasPermission('people') || hasPermission('system'))) return;
  let a;
  try { a = await getJson('/api/people/login', { user_no: userNo }); } catch (e) {
    if (mine !== PL.loads) return;
    setFeedback('pl-msg', failureText(e, PL_TEXT.loadFailed), false);
    box.hidden = false;
    return;
  }
  if (mine !== PL.loads) return;
  plDraw(a);
  box.hidden = false;
}

// A change of the person's login, reported beside it while the same person is shown.
async function plSend(button, path, fields) {
  const userNo = PL.userNo;
  let answer = null;
  let failure = '';
  try { answer = await busyWhile(button, () => postForm(path, fields)); } catch (e) { failure = failureText(e, PL_TEXT.noAnswer); }
  if (userNo !== PL.userNo) return null;
  setFeedback('pl-msg', answer ? answer.msg : failure, !!answer);
  return answer;
}

async function savePersonLogin() {
  const userNo = PL.userNo;
  if (!userNo) return;
  try {
    const answer = await plSend('pl-save', '/api/people/login/save', { user_no: String(userNo), login: byId('pl-login').value.trim() });
    if (!answer || userNo !== PL.userNo) return;
    plShowOtp(answer.one_time_password || '');
    await loadPersonLogin(userNo);  // the same person: the message and the password stay
  } finally {
    if (PL.account) plDraw(PL.account);
  }
}

async function resetPersonLogin() {
  const userNo = PL.userNo;
  if (!userNo || !PL.account || !PL.account.username) return;
  if (!window.confirm(PL_TEXT.resetQuestion(PL.account.username))) return;
  try {
    const answer = await plSend('pl-reset', '/api/people/login/reset', { user_no: String(userNo) });
    if (answer && userNo === PL.userNo) plShowOtp(answer.one_time_password || '');
  } finally {
    if (PL.account) plDraw(PL.account);
  }
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('person-login')) return;
  byId('person-login').addEventListener('submit', (ev) => {
    ev.preventDefault();
    savePersonLogin().catch(() => setFeedback('pl-msg', PL_TEXT.noAnswer, false));
  });
  byId('pl-reset').addEventListener('click', () => resetPersonLogin().catch(() => setFeedback('pl-msg', PL_TEXT.noAnswer, false)));
});
