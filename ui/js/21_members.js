'use strict';
// The members page (view members/list): counters as filter buttons, search, the member list with
// its actions (QR, extend, reissue, share, revoke, recycle), issuing one pass, the batch issue
// from a pasted list, and the member settings (editable only with the system permission).

const MEMBERS_VIEW = 'members/list';
const MEMBERS_SEARCH_DELAY_MS = 350;
const MEMBERS_FILTERS = [['', '全部', 'all'], ['active', '有效', 'active'], ['expiring', '即將到期', 'expiring'],
  ['expired', '已到期', 'expired'], ['recyclable', '可回收', 'recyclable']];
const MEMBERS_STATUS = { active: '有效', expiring: '即將到期', expired: '已到期', revoked: '已停用' };
const MEMBERS_TERM_LABELS = { member: '會員的稱呼', plan: '方案的稱呼', join: '入會日的稱呼', expire: '到期日的稱呼' };
const MEMBERS_TEXT = {
  loadFailed: '讀取失敗，請稍後重試。',
  empty: '沒有符合的會員',
  today: '今天來訪：',
  nobodyToday: '今天還沒有會員來訪',
  qr: 'QR', extend: '延長', reissue: '換發', share: '分享', revoke: '停用', recycle: '回收',
  extendTo: '延長到', apply: '確定', until: '到期日', hours: '小時',
  confirmRevoke: '停用 #{} 的卡？',
  confirmRecycle: '回收 #{}？這位會員與卡號會被刪除。',
  shareOnce: '連結只顯示這一次，請現在複製：',
  needName: '請填姓名。',
  needText: '請貼上名單。',
  previewSummary: '可發 {} 筆，有問題 {} 筆',
  readOnly: '只有系統權限可以修改會員設定。',
  recycleDays: '到期後可回收天數', anonymizeDays: '停用後匿名化天數（0 不匿名）', shareLink: '允許分享連結',
  planName: '名稱', planDays: '天數', planHours: '小時', planGroup: '門組', planActive: '啟用',
  noGroup: '（未設定）',
  // An automatic revocation that a card machine has not taken: until it has, the machine still
  // opens the door for the card.
  notTaken: '卡機尚未停用',
  notTakenNote: (n) => `${n} 位會員的通行證今天已到時間停用，但還有卡機沒有收到停用（卡機可能連不上）；收到之前，` +
    '這些卡在那台卡機仍能開門。系統今天每 5 分鐘會再送一次，也可以到「同步卡機」頁查看。',
};

const MEMBERS = { filter: '', q: '', rows: [], settings: null, groups: [], canEdit: false, timer: null,
  batchText: '' };
function membersFill(template, value) { return template.replace('{}', String(value)); }

// A change of members or of the settings, reported in its own line; the answer, or null.
function membersSend(id, button, path, fields) {
  return saveForm(id, button, () => postForm(path, fields), '', MEMBERS_TEXT.loadFailed);
}

// ---- list -------------------------------------------------------------------------------------

const MEMBERS_LIST = listLoader({
  prefix: 'members',
  path: '/api/members',
  params: () => ({ filter: MEMBERS.filter, q: MEMBERS.q }),
  failure: (e) => [e.message || MEMBERS_TEXT.loadFailed, ''],
  fill: (answer) => {
    MEMBERS.rows = answer.members || [];
    membersDrawFilters(answer.counts || {});
    membersDrawNotTaken((answer.counts || {}).revoke_pending || 0);
    membersDrawToday(answer.today_visitors || [], (answer.counts || {}).today || 0);
    membersDrawRows();
    byId('members-table').dataset.loaded = String(MEMBERS_LIST.loads);
  },
  paging: () => null,
});

function membersLoad() { return MEMBERS_LIST.load(1); }

function membersDrawFilters(counts) {
  byId('members-filters').innerHTML = MEMBERS_FILTERS.map(([key, label, counter]) =>
    `<button type="button" data-filter="${esc(key)}" aria-pressed="${key === MEMBERS.filter}">` +
    `${esc(label)} <span class="count">${esc(counts[counter] || 0)}</span></button>`).join('');
}

function membersDrawNotTaken(n) {
  const box = byId('members-not-taken');
  box.hidden = !n;
  box.innerHTML = n ? stateMessage('neutral', MEMBERS_TEXT.notTakenNote(n)) : '';
}

function membersDrawToday(list, total) {
  byId('members-today').textContent = total
    ? MEMBERS_TEXT.today + list.map((v) => `#${v.user_no} ${v.name}`).join('、') + (total > list.length ? ` …（${total}）` : '')
    : MEMBERS_TEXT.nobodyToday;
}

function membersDrawRows() {
  const body = byId('members-body');
  if (!MEMBERS.rows.length) { body.innerHTML = `<tr><td colspan="9">${esc(MEMBERS_TEXT.empty)}</td></tr>`; return; }
  body.innerHTML = MEMBERS.rows.map((m) => {
    const actions = [['qr', MEMBERS_TEXT.qr], ['extend', MEMBERS_TEXT.extend], ['reissue', MEMBERS_TEXT.reissue],
      ['share', MEMBERS_TEXT.share], ['revoke', MEMBERS_TEXT.revoke]];
    if (m.recyclable) actions.push(['recycle', MEMBERS_TEXT.recycle]);
    return `<tr data-user="${esc(m.user_no)}"><td>#${esc(m.user_no)}</td><td>${esc(m.name)}</td><td>${esc(m.phone)}</td>` +
      `<td>${esc(m.plan)}</td><td>${esc(m.valid_until || m.expire)}</td>` +
      `<td class="status-${esc(m.status)}">${esc(MEMBERS_STATUS[m.status] || m.status)}` +
      `${m.revoke_pending ? `<br><span class="tone-bad">${esc(MEMBERS_TEXT.notTaken)}</span>` : ''}</td>` +
      `<td>${esc(m.last_visit)}</td><td>${esc(m.month_visits)}</td><td>` +
      actions.map(([a, label]) => `<button type="button" data-act="${a}">${esc(label)}</button>`).join(' ') + '</td></tr>';
  }).join('');
  // On a phone a row folds below the member, its status in view.
  foldTable(byId('members-table'));
}

// ---- actions on one member ----------------------------------------------------------------------

function membersPanel(title, html) {
  byId('members-action-title').textContent = title;
  byId('members-action-body').innerHTML = html;
  byId('members-action').hidden = false;
}

async function membersShowQr(userNo) {
  let answer;
  try { answer = await getJson('/api/members/qr', { user_no: userNo }); } catch (e) { toast(e.message || MEMBERS_TEXT.loadFailed, false); return; }
  membersPanel(`#${userNo} ${MEMBERS_TEXT.qr}`, `<div class="qr" id="members-qr">${answer.svg || ''}</div>`);
}

function membersAskExtend(userNo) {
  membersPanel(`#${userNo} ${MEMBERS_TEXT.extend}`,
    `<label>${esc(MEMBERS_TEXT.extendTo)} <input type="date" id="members-extend-until"></label> ` +
    `<button type="button" id="members-extend-go" data-user="${esc(userNo)}">${esc(MEMBERS_TEXT.apply)}</button>` +
    '<div id="members-extend-result"></div>');
}

async function membersAct(act, userNo) {
  if (act === 'qr') return membersShowQr(userNo);
  if (act === 'extend') return membersAskExtend(userNo);
  if (act === 'revoke' && !confirm(membersFill(MEMBERS_TEXT.confirmRevoke, userNo))) return;
  if (act === 'recycle' && !confirm(membersFill(MEMBERS_TEXT.confirmRecycle, userNo))) return;
  let answer;
  try { answer = await postForm('/api/members/' + act, { user_no: userNo }); } catch (e) {
    toast(e.message || MEMBERS_TEXT.loadFailed, false);
    return;
  }
  if (act === 'share') {
    membersPanel(`#${userNo} ${MEMBERS_TEXT.share}`, `<p>${esc(answer.msg)}</p><p>${esc(MEMBERS_TEXT.shareOnce)}</p>` +
      `<input readonly id="members-share-url" value="${esc(answer.url)}" size="60">`);
    return;
  }
  toast(answer.msg || MEMBERS_TEXT.loadFailed, true);
  membersLoad();
  // The old code stops working: the member needs the new one now.
  if (act === 'reissue') membersShowQr(userNo);
}

async function membersExtend(userNo) {
  const until = byId('members-extend-until').value;
  if (await membersSend('members-extend-result', 'members-extend-go', '/api/members/extend', { user_no: userNo, until })) membersLoad();
}

// ---- issue and batch --------------------------------------------------------------------------

async function membersIssue() {
  const name = byId('members-issue-name').value.trim();
  if (!name) { setFeedback('members-issue-result', MEMBERS_TEXT.needName, false); return; }
  const answer = await membersSend('members-issue-result', 'members-issue-go', '/api/members/issue', {
    name, phone: byId('members-issue-phone').value.trim(), plan: byId('members-issue-plan').value });
  if (!answer) return;
  byId('members-issue-name').value = '';
  byId('members-issue-phone').value = '';
  membersLoad();
  if (answer.user_no) membersShowQr(answer.user_no);
}

function membersBatchRows(rows) {
  return '<div class="table-wrap"><table class="grid" id="members-batch-rows"><thead><tr><th>列</th><th>姓名</th><th>電話</th>' +
    '<th>方案</th><th>開始</th><th>到期</th><th>結果</th></tr></thead><tbody>' + rows.map((r) =>
    `<tr><td>${esc(r.line)}</td><td>${esc(r.name)}</td><td>${esc(r.phone)}</td><td>${esc(r.plan)}</td>` +
    `<td>${esc(r.start)}</td><td>${esc(r.until)}</td><td>${esc(r.error || r.result)}</td></tr>`)
    .join('') + '</tbody></table></div>';
}

async function membersBatchPreview() {
  const text = byId('members-batch-text').value;
  byId('members-batch-apply').disabled = true;
  if (!text.trim()) { setFeedback('members-batch-result', MEMBERS_TEXT.needText, false); return; }
  const answer = await membersSend('members-batch-result', 'members-batch-preview', '/api/members/batch/preview', { text });
  if (!answer) return;
  MEMBERS.batchText = text;
  byId('members-batch-result').innerHTML =
    `<p id="members-batch-summary">${esc(membersFill(membersFill(MEMBERS_TEXT.previewSummary, answer.good), answer.bad))}</p>` +
    membersBatchRows(answer.rows || []);
  byId('members-batch-apply').disabled = !(answer.good > 0);
}

async function membersBatchApply() {
  const answer = await membersSend('members-batch-result', 'members-batch-apply', '/api/members/batch/apply', { text: MEMBERS.batchText });
  byId('members-batch-apply').disabled = true;
  if (!answer) return;
  byId('members-batch-result').innerHTML = `<p id="members-batch-summary">${esc(answer.msg)}</p>` +
    membersBatchRows(answer.rows || []);
  membersLoad();
}

// ---- settings ---------------------------------------------------------------------------------

async function membersLoadSettings() {
  let answer;
  try { answer = await getJson('/api/members/settings'); } catch (e) {
    setFeedback('members-settings-status', e.message || MEMBERS_TEXT.loadFailed, false);
    return;
  }
  MEMBERS.settings = answer.settings;
  MEMBERS.groups = answer.groups || [];
  MEMBERS.canEdit = !!answer.can_edit;
  membersDrawSettings();
}

function membersDrawSettings() {
  const s = MEMBERS.settings;
  const off = MEMBERS.canEdit ? '' : ' disabled';
  const terms = s.terms || {};
  const groupOptions = (selected) => [`<option value="0">${esc(MEMBERS_TEXT.noGroup)}</option>`].concat(MEMBERS.groups.map((g) =>
    `<option value="${esc(g.id)}"${Number(g.id) === Number(selected) ? ' selected' : ''}>${esc(g.name)}</option>`)).join('');
  byId('members-plan-head').textContent = terms.plan || '會員方案';
  byId('members-settings').innerHTML =
    Object.keys(MEMBERS_TERM_LABELS).map((k) => `<label>${esc(MEMBERS_TERM_LABELS[k])} ` +
      `<input data-term="${k}" value="${esc(terms[k] || '')}"${off}></label>`).join(' ') +
    `<p><label>${esc(MEMBERS_TEXT.recycleDays)} <input type="number" id="members-set-recycle" value="${esc(s.recycle_days)}"${off}></label> ` +
    `<label>${esc(MEMBERS_TEXT.anonymizeDays)} <input type="number" id="members-set-anonymize" value="${esc(s.anonymize_days)}"${off}></label> ` +
    `<label><input type="checkbox" id="members-set-share"${s.share_link !== false ? ' checked' : ''}${off}> ${esc(MEMBERS_TEXT.shareLink)}</label></p>` +
    `<div class="table-wrap"><table class="grid" id="members-plans"><thead><tr><th>${esc(MEMBERS_TEXT.planName)}</th>` +
    `<th>${esc(MEMBERS_TEXT.planDays)}</th><th>${esc(MEMBERS_TEXT.planHours)}</th><th>${esc(MEMBERS_TEXT.planGroup)}</th>` +
    `<th>${esc(MEMBERS_TEXT.planActive)}</th></tr></thead><tbody>` + (s.plans || []).map((p, i) =>
      `<tr data-plan="${i}"><td><input data-k="name" value="${esc(p.name)}"${off}></td>` +
      `<td><input type="number" data-k="days" value="${esc(p.days)}"${off}></td>` +
      `<td><input type="number" data-k="hours" value="${esc(p.hours || 0)}"${off}></td>` +
      `<td><select data-k="group_id"${off}>${groupOptions(p.group_id)}</select></td>` +
      `<td><input type="checkbox" data-k="active"${p.active ? ' checked' : ''}${off}></td></tr>`).join('') +
    '</tbody></table></div>';
  byId('members-settings-save').hidden = !MEMBERS.canEdit;
  if (!MEMBERS.canEdit) byId('members-settings-status').textContent = MEMBERS_TEXT.readOnly;
  byId('members-issue-plan').innerHTML = (s.plans || []).filter((p) => p.active).map((p) =>
    `<option value="${esc(p.id)}">${esc(p.name)}</option>`).join('');
  byId('members-settings').dataset.loaded = '1';
}

function membersSettingsFromForm() {
  const s = JSON.parse(JSON.stringify(MEMBERS.settings));
  s.terms = s.terms || {};
  for (const input of byId('members-settings').querySelectorAll('[data-term]')) s.terms[input.dataset.term] = input.value;
  s.recycle_days = Number(byId('members-set-recycle').value);
  s.anonymize_days = Number(byId('members-set-anonymize').value);
  s.share_link = byId('members-set-share').checked;
  for (const row of byId('members-plans').querySelectorAll('tr[data-plan]')) {
    const p = s.plans[Number(row.dataset.plan)];
    p.name = row.querySelector('[data-k="name"]').value;
    p.days = Number(row.querySelector('[data-k="days"]').value);
    const hours = Number(row.querySelector('[data-k="hours"]').value);
    if (hours) p.hours = hours; else delete p.hours;
    p.group_id = Number(row.querySelector('[data-k="group_id"]').value);
    p.active = row.querySelector('[data-k="active"]').checked;
  }
  return s;
}

async function membersSaveSettings() {
  const answer = await membersSend('members-settings-status', 'members-settings-save', '/api/members/settings/save',
    { payload: JSON.stringify(membersSettingsFromForm()) });
  if (!answer) return;
  MEMBERS.settings = answer.settings;
  membersDrawSettings();
}

// ---- wiring -----------------------------------------------------------------------------------

function membersWire() {
  byId('members-refresh').addEventListener('click', membersLoad);
  byId('members-q').addEventListener('input', () => {
    clearTimeout(MEMBERS.timer);
    MEMBERS.timer = setTimeout(() => { MEMBERS.q = byId('members-q').value; membersLoad(); }, MEMBERS_SEARCH_DELAY_MS);
  });
  byId('members-filters').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-filter]');
    if (!b) return;
    MEMBERS.filter = b.dataset.filter;
    membersLoad();
  });
  byId('members-body').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-act]');
    if (b) membersAct(b.dataset.act, b.closest('tr').dataset.user).catch((err) => toast(err.message, false));
  });
  // Closing also drops the panel's content: a share link is shown this once only.
  byId('members-action-close').addEventListener('click', () => {
    byId('members-action').hidden = true;
    byId('members-action-body').innerHTML = '';
  });
  byId('members-action-body').addEventListener('click', (e) => {
    const b = e.target.closest('#members-extend-go');
    if (b) membersExtend(b.dataset.user).catch((err) => toast(err.message, false));
  });
  byId('members-issue-go').addEventListener('click', () => membersIssue().catch((err) => toast(err.message, false)));
  byId('members-batch-preview').addEventListener('click', () => membersBatchPreview().catch((err) => toast(err.message, false)));
  byId('members-batch-apply').addEventListener('click', () => membersBatchApply().catch((err) => toast(err.message, false)));
  byId('members-settings-save').addEventListener('click', () => membersSaveSettings().catch((err) => toast(err.message, false)));
}

let membersWired = false;
OPENERS[MEMBERS_VIEW] = () => {
  if (!membersWired) { membersWire(); membersWired = true; }
  byId('members-action').hidden = true;
  membersLoadSettings().catch((err) => setFeedback('members-settings-status', err.message, false));
  membersLoad();
};
