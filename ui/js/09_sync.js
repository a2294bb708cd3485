'use strict';
// The official rate tables page (view payroll/sources): one readiness card per official table,
// the versions with their review actions, and the dialog that asks for the first pay month
// when a version is approved. Everything it shows comes from GET /api/payroll/sources.

const SRC_VIEW = 'payroll/sources';
const SRC_KEYS = ['labor_grade', 'labor_share', 'labor_disaster_rate', 'labor_pension_grade', 'health_grade',
  'health_share', 'withholding_table'];
const SRC_TITLES = {
  labor_grade: '勞保投保薪資分級表',
  labor_share: '勞就保保險費分擔金額表',
  labor_disaster_rate: '職災保險行業別基礎費率表',
  labor_pension_grade: '勞工退休金月提繳分級表',
  health_grade: '健保投保金額分級表',
  health_share: '有一定雇主受僱者健保費負擔金額表',
  withholding_table: '薪資所得扣繳稅額表',
};
const SRC_CARDS = {
  labor_grade: ['勞保投保級距', '同步勞保局', ''],
  labor_share: ['勞保／就保費率與分擔', '同步保費分擔表', ''],
  labor_disaster_rate: ['職災行業別基礎費率', '同步職災費率表', '實績調整仍以公司核定費率為準'],
  labor_pension_grade: ['勞退月提繳級距', '同步勞退級距', ''],
  health_grade: ['健保投保級距', '同步健保署', ''],
  health_share: ['健保保費分擔', '同步健保分擔表', ''],
  withholding_table: ['薪資所得扣繳表', '同步財政部', ''],
};
const SRC_STATUS = { pending: '待確認', active: '使用中', superseded: '舊版保留', revoked: '已撤銷' };
const SRC_ACTIVATE_LABELS = { pending: '核准並確認適用日', active: '調整適用起日', superseded: '回復並確認適用日' };
const SRC_DIALOG_NAMES = { pending: '核准新版本', active: '調整適用日', superseded: '回復舊版' };
const SRC_SUBMIT_LABELS = { pending: '核准並啟用此版本', active: '儲存適用起日', superseded: '回復並套用此版本' };
const SRC_MONTH_PATTERN = /^\d{4}-(0[1-9]|1[0-2])$/;
const SRC_DEFAULT_REASON = '承辦手動撤銷';

const SRC_TEXT = {
  listFailed: '無法讀取官方資料版本',
  listReloadFailed: '資料版本清單讀取失敗',
  syncFailed: '同步失敗；既有版本保留',
  syncOneFailed: '同步失敗',
  syncProgress: '同步第 {n}/{total} 項：{title}…',
  syncSomeFailed: '同步完成，{ok}/{total} 項成功。未成功：',
  syncAllDone: '七項官方資料同步完成；新版本仍待逐項核對並手動啟用。',
  badgePending: '待確認新版本',
  badgeActive: '使用中',
  badgeNone: '尚未同步',
  cardPending: '#{id} 待核准',
  cardCurrent: '（目前使用 {month} 起）',
  cardActive: '{month} 起適用 · {count} 筆',
  cardNone: '尚未同步或啟用官方版本',
  approve: '核准並啟用',
  allActive: '7/7 使用中',
  activeOf: '{n}/7 使用中',
  pendingCount: '{n} 待確認',
  missingCount: '{n} 尚未同步',
  effective: '來源版本：',
  notConfirmed: '尚未確認',
  reviewed: '核准 ',
  link: '官方來源 ↗',
  dialogLink: '開啟官方來源 ↗',
  archived: '已撤銷（封存保留）',
  revoke: '撤銷',
  emptyFiltered: '目前沒有待確認或使用中的版本；可切換上方「含舊版保留」檢視歷史紀錄。',
  emptyAll: '尚未同步官方資料。',
  badMonth: '請選擇有效的適用月份。',
  activateFailed: '版本核准失敗',
  revokeConfirm: '確定要撤銷「{title} #{id}」？撤銷後此版本不能再啟用或回復。',
  revokePrompt: '請輸入撤銷原因（選填）：',
  revokeFailed: '版本撤銷失敗',
};

// `noCatalogue`: no catalogue address is set, so no sync can run (the catalogue box below).
const SRC = { list: [], filter: 'current', syncing: false, chosen: null, noCatalogue: false };

function srcFill(template, values) {
  return template.replace(/\{(\w+)\}/g, (m, k) => (values[k] === undefined ? m : String(values[k])));
}

function srcGrouped(n) { return Number(n || 0).toLocaleString('en-US'); }

function srcMonth(version) { return String((version && version.applicable_from) || '').slice(0, 7); }

function srcTitle(key) { return SRC_TITLES[key] || key; }

function srcFeedback(message, ok) { setFeedback('src-feedback', message, ok); }

function srcLink(url, label) {
  const u = String(url || '');
  if (!u.startsWith('https://')) return '';
  return `<a href="${esc(u)}" target="_blank" rel="noopener noreferrer">${esc(label)}</a>`;
}

// The first pending and the first active version of each key, in list order.
function srcBoard() {
  const board = {};
  for (const key of SRC_KEYS) board[key] = { pending: null, active: null };
  for (const v of SRC.list) {
    const b = board[v.key];
    if (!b) continue;
    if (v.status === 'pending' && !b.pending) b.pending = v;
    if (v.status === 'active' && !b.active) b.active = v;
  }
  return board;
}

function srcRenderSummary(board) {
  const el = byId('src-summary');
  let active = 0, pending = 0, missing = 0;
  for (const key of SRC_KEYS) {
    const b = board[key];
    if (b.active) active += 1;
    if (b.pending) pending += 1;
    if (!b.active && !b.pending) missing += 1;
  }
  el.classList.remove('tone-good', 'tone-warn', 'tone-bad');
  if (active === SRC_KEYS.length && pending === 0) {
    el.textContent = SRC_TEXT.allActive;
    el.classList.add('tone-good');
    return;
  }
  const parts = [srcFill(SRC_TEXT.activeOf, { n: active })];
  if (pending) parts.push(srcFill(SRC_TEXT.pendingCount, { n: pending }));
  if (missing) parts.push(srcFill(SRC_TEXT.missingCount, { n: missing }));
  el.textContent = parts.join(' · ');
  el.classList.add(missing ? 'tone-bad' : 'tone-warn');
}

function srcRenderCards(board) {
  const cards = SRC_KEYS.map((key) => {
    const [label, syncLabel, note] = SRC_CARDS[key];
    const { pending, active } = board[key];
    let badge = SRC_TEXT.badgeNone, tone = 'tone-bad', detail = SRC_TEXT.cardNone;
    if (pending) {
      badge = SRC_TEXT.badgePending;
      tone = 'tone-warn';
      detail = srcFill(SRC_TEXT.cardPending, { id: pending.id }) +
        (active ? srcFill(SRC_TEXT.cardCurrent, { month: srcMonth(active) || '—' }) : '');
    } else if (active) {
      badge = SRC_TEXT.badgeActive;
      tone = 'tone-good';
      detail = srcFill(SRC_TEXT.cardActive, { month: srcMonth(active), count: srcGrouped(active.count) });
    }
    const approve = pending
      ? `<button type="button" class="src-primary" data-src-act="activate" data-id="${esc(pending.id)}">${esc(SRC_TEXT.approve)}</button>`
      : '';
    const syncClass = !pending && !active ? ' class="src-primary"' : '';
    return `<div class="src-card" data-key="${esc(key)}">` +
      `<div class="src-card-head"><b>${esc(label)}</b><span class="log-badge ${tone}">${esc(badge)}</span></div>` +
      `<div class="src-card-detail">${esc(detail)}</div>` +
      (note ? `<div class="src-note">${esc(note)}</div>` : '') +
      `<div class="src-card-actions">${approve}<button type="button"${syncClass} data-src-act="sync" data-key="${esc(key)}">${esc(syncLabel)}</button></div>` +
      '</div>';
  });
  byId('src-cards').innerHTML = cards.join('');
}

// Which official table a version belongs to, in words, when its own title does not say it; the
// stored key is never shown.
function srcKindLine(v) {
  const kind = SRC_TITLES[v.key];
  return kind && kind !== v.title ? `<div class="src-sub">${esc(kind)}</div>` : '';
}

function srcRow(v) {
  const label = SRC_STATUS[v.status] || v.status;
  const effective = v.effective ? `<div class="src-sub">${esc(SRC_TEXT.effective + v.effective)}</div>` : '';
  const reviewed = v.reviewed ? `<div class="src-sub">${esc(SRC_TEXT.reviewed + v.reviewed)}</div>` : '';
  let actions = esc(SRC_TEXT.archived);
  if (v.status !== 'revoked') {
    actions = `<button type="button" data-src-act="activate" data-id="${esc(v.id)}">${esc(SRC_ACTIVATE_LABELS[v.status] || SRC_ACTIVATE_LABELS.pending)}</button>` +
      `<button type="button" data-src-act="revoke" data-id="${esc(v.id)}">${esc(SRC_TEXT.revoke)}</button>`;
  }
  return `<tr data-id="${esc(v.id)}" data-status="${esc(v.status)}">` +
    `<td>${esc(v.title)}${srcKindLine(v)}</td>` +
    `<td>#${esc(v.id)} <span class="log-badge">${esc(label)}</span>${effective}</td>` +
    `<td>${esc(v.applicable_from || SRC_TEXT.notConfirmed)}</td>` +
    `<td>${esc(srcGrouped(v.count))}</td>` +
    `<td>${esc(v.retrieved)}${reviewed}</td>` +
    `<td><code>${esc(String(v.sha256 || '').slice(0, 16))}…</code></td>` +
    `<td>${srcLink(v.url, SRC_TEXT.link)}</td>` +
    `<td class="log-actions">${actions}</td></tr>`;
}

function srcRenderTable() {
  const current = SRC.list.filter((v) => v.status === 'pending' || v.status === 'active');
  byId('src-count-current').textContent = String(current.length);
  byId('src-count-all').textContent = String(SRC.list.length);
  for (const b of document.querySelectorAll('[data-src-filter]'))
    b.setAttribute('aria-pressed', String(b.dataset.srcFilter === SRC.filter));
  const rows = SRC.filter === 'all' ? SRC.list : current;
  const body = byId('src-body');
  if (!rows.length) {
    const text = SRC.list.length ? SRC_TEXT.emptyFiltered : SRC_TEXT.emptyAll;
    body.innerHTML = `<tr><td colspan="8">${esc(text)}</td></tr>`;
    return;
  }
  body.innerHTML = rows.map(srcRow).join('');
}

function srcRender() {
  const board = srcBoard();
  srcRenderSummary(board);
  srcRenderCards(board);
  srcRenderTable();
  srcLockButtons();
}

// While a sync runs, no sync or review button can be used.
function srcLockButtons() {
  const buttons = document.querySelectorAll('#view-payroll-sources [data-src-act], #src-sync-all');
  for (const b of buttons) b.disabled = SRC.syncing || (SRC.noCatalogue && (b.id === 'src-sync-all' || b.dataset.srcAct === 'sync'));
}

async function srcLoad() {
  const res = await apiFetch('/api/payroll/sources');
  const answer = await res.json();
  if (!answer || answer.ok === false || !Array.isArray(answer.sources))
    throw new Error((answer && answer.msg) || SRC_TEXT.listFailed);
  SRC.list = answer.sources;
  srcRender();
}

async function srcReload() {
  try {
    await srcLoad();
  } catch (e) {
    srcFeedback(e.message || SRC_TEXT.listFailed, false);
  }
}

async function srcSyncOne(key) {
  if (SRC.syncing) return;
  SRC.syncing = true;
  srcLockButtons();
  try {
    const answer = await post('/api/payroll/sources/sync', { source: key });
    srcFeedback(answer.msg, !!answer.ok);
    if (answer.ok) await srcReload();
  } catch (e) {
    srcFeedback(e.message || SRC_TEXT.syncFailed, false);
  } finally {
    SRC.syncing = false;
    srcLockButtons();
  }
}

async function srcSyncAll() {
  if (SRC.syncing) return;
  SRC.syncing = true;
  srcLockButtons();
  const failures = [];
  let succeeded = 0;
  try {
    for (let i = 0; i < SRC_KEYS.length; i += 1) {
      const key = SRC_KEYS[i];
      srcFeedback(srcFill(SRC_TEXT.syncProgress, { n: i + 1, total: SRC_KEYS.length, title: srcTitle(key) }), true);
      try {
        const answer = await post('/api/payroll/sources/sync', { source: key });
        if (answer.ok) succeeded += 1;
        else failures.push(srcTitle(key) + '：' + (answer.msg || SRC_TEXT.syncOneFailed));
      } catch (e) {
        failures.push(srcTitle(key) + '：' + (e.message || SRC_TEXT.syncOneFailed));
      }
    }
    try {
      await srcLoad();
    } catch (e) {
      failures.push(SRC_TEXT.listReloadFailed);
    }
  } finally {
    SRC.syncing = false;
    srcLockButtons();
  }
  if (failures.length)
    srcFeedback(srcFill(SRC_TEXT.syncSomeFailed, { ok: succeeded, total: SRC_KEYS.length }) + failures.join('；'), false);
  else srcFeedback(SRC_TEXT.syncAllDone, true);
}

function srcVersion(id) { return SRC.list.find((v) => String(v.id) === String(id)); }

function srcOpenDialog(id) {
  const v = srcVersion(id);
  if (!v || v.status === 'revoked') return;
  SRC.chosen = { id: v.id, status: v.status };
  byId('src-dialog-name').textContent = v.title + ' · ' + (SRC_DIALOG_NAMES[v.status] || '');
  byId('src-dialog-version').textContent = '#' + v.id + ' · ' + (SRC_STATUS[v.status] || v.status) +
    (v.effective ? ' · ' + SRC_TEXT.effective + v.effective : '');
  byId('src-dialog-sha').textContent = v.sha256 || '';
  byId('src-dialog-link').innerHTML = srcLink(v.url, SRC_TEXT.dialogLink);
  byId('src-dialog-month').value = srcMonth(v);
  byId('src-dialog-submit').textContent = SRC_SUBMIT_LABELS[v.status] || '';
  setFeedback('src-dialog-msg', '', true);
  byId('src-dialog').showModal();
}

async function srcSubmitDialog() {
  const chosen = SRC.chosen;
  if (!chosen) return;
  const month = byId('src-dialog-month').value.trim();
  if (!SRC_MONTH_PATTERN.test(month)) {
    setFeedback('src-dialog-msg', SRC_TEXT.badMonth, false);
    return;
  }
  try {
    const answer = await post('/api/payroll/sources/activate', { id: chosen.id, applicable_from: month + '-01' });
    setFeedback('src-dialog-msg', answer.msg, !!answer.ok);
    if (!answer.ok) return;
    byId('src-dialog').close();
    SRC.chosen = null;
    srcFeedback(answer.msg, true);
    await srcReload();
  } catch (e) {
    setFeedback('src-dialog-msg', e.message || SRC_TEXT.activateFailed, false);
  }
}

async function srcRevoke(id) {
  const v = srcVersion(id);
  if (!v) return;
  if (!window.confirm(srcFill(SRC_TEXT.revokeConfirm, { title: v.title, id: v.id }))) return;
  const given = window.prompt(SRC_TEXT.revokePrompt, SRC_DEFAULT_REASON);
  if (given === null) return;
  const reason = given.trim() ? given : SRC_DEFAULT_REASON;
  try {
    const answer = await post('/api/payroll/sources/revoke', { id: v.id, reason });
    srcFeedback(answer.msg, !!answer.ok);
    if (answer.ok) await srcReload();
  } catch (e) {
    srcFeedback(e.message || SRC_TEXT.revokeFailed, false);
  }
}

function srcWire() {
  const view = byId('view-payroll-sources');
  view.addEventListener('click', (ev) => {
    const filter = ev.target.closest('[data-src-filter]');
    if (filter) {
      SRC.filter = filter.dataset.srcFilter === 'all' ? 'all' : 'current';
      srcRenderTable();
      srcLockButtons();
      return;
    }
    const act = ev.target.closest('[data-src-act]');
    if (!act || act.disabled) return;
    if (act.dataset.srcAct === 'sync') srcSyncOne(act.dataset.key);
    else if (act.dataset.srcAct === 'activate') srcOpenDialog(act.dataset.id);
    else if (act.dataset.srcAct === 'revoke') srcRevoke(act.dataset.id);
  });
  byId('src-sync-all').addEventListener('click', () => srcSyncAll());
  byId('src-dialog-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    srcSubmitDialog();
  });
  byId('src-dialog-cancel').addEventListener('click', () => {
    SRC.chosen = null;
    byId('src-dialog').close();
  });
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-payroll-sources')) return;
  srcWire();
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === SRC_VIEW) srcReload();
  });
});

// ---- The official rate tables page, its catalogue box: where the government
// open-data catalogue is and which extra certificate authorities to trust. Shown to every payroll
// account, changed only by one holding the system permission. Without an address no sync can
// run, so the page says so and the sync buttons wait.

const SRC_CAT_TEXT = {
  loadFailed: '無法讀取政府資料目錄設定',
  saveFailed: '儲存失敗，請稍後重試',
  set: '已設定',
  unset: '尚未設定',
  unsetEdit: '尚未設定政府資料目錄位址，所以還不能同步。請在下方填入政府資料開放平臺的 https:// 位址後儲存。',
  unsetAsk: '尚未設定政府資料目錄位址，所以還不能同步。請具系統權限的管理者開啟這一頁，在「政府資料目錄」填入位址。',
  setTo: (base) => `同步時讀取：${base}`,
  caTo: (file) => `另外信任的憑證檔：${file}`,
  needSystem: '需要系統權限才能修改',
};
function srcCatRender(answer) {
  const base = String(answer.base || ''), ca = String(answer.ca_file || '');
  SRC.noCatalogue = !base;
  byId('src-cat-badge').textContent = base ? SRC_CAT_TEXT.set : SRC_CAT_TEXT.unset;
  byId('src-cat-badge').className = `src-badge ${base ? 'tone-good' : 'tone-bad'}`;
  byId('src-cat-state').innerHTML = base
    ? `<p>${esc(SRC_CAT_TEXT.setTo(base))}</p>${ca ? `<p>${esc(SRC_CAT_TEXT.caTo(ca))}</p>` : ''}`
    : stateMessage('error', answer.may_edit ? SRC_CAT_TEXT.unsetEdit : SRC_CAT_TEXT.unsetAsk);
  byId('src-cat-base').value = base;
  byId('src-cat-ca').value = ca;
  byId('src-cat-form').hidden = !answer.may_edit && !!base;
  for (const id of ['src-cat-base', 'src-cat-ca']) byId(id).disabled = !answer.may_edit;
  lockCtl('src-cat-save', answer.may_edit ? '' : SRC_CAT_TEXT.needSystem);
  if (!base) byId('src-catalogue').open = true;
  srcLockButtons();
}

async function srcCatLoad() {
  try {
    const res = await apiFetch('/api/payroll/sources/catalogue');
    const answer = await res.json().catch(() => null);
    if (!answer || answer.ok !== true) throw new Error((answer && answer.msg) || SRC_CAT_TEXT.loadFailed);
    srcCatRender(answer);
  } catch (e) {
    byId('src-cat-state').innerHTML = stateMessage('error', SRC_CAT_TEXT.loadFailed);
  }
}

async function srcCatSave() {
  const button = byId('src-cat-save');
  button.disabled = true;
  try {
    const answer = await post('/api/payroll/sources/catalogue',
      { base: byId('src-cat-base').value, ca_file: byId('src-cat-ca').value });
    if (answer && answer.ok) await srcCatLoad();
    setFeedback('src-cat-msg', (answer && answer.msg) || SRC_CAT_TEXT.saveFailed, !!(answer && answer.ok));
  } catch (e) {
    setFeedback('src-cat-msg', e.message || SRC_CAT_TEXT.saveFailed, false);
  } finally {
    button.disabled = false;
  }
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('src-catalogue')) return;
  byId('src-cat-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    srcCatSave();
  });
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === SRC_VIEW) srcCatLoad();
  });
});

// ---- payroll profiles page (view payroll/profiles) ---------------------------------------------
// The month's people with their profile at a glance, a drawer with the pay profile editor and
// the person's recurring items, and the recurring items tab. Everything comes from
// GET /api/payroll/setup of the chosen month.

const PP_VIEW = 'payroll/profiles';
const PP_TEXT = {
  loadFailed: '薪資設定讀取失敗',
  unnamed: '未命名',
  payTypes: { monthly: '月薪', daily: '日薪', hourly: '時薪', part_time: '部分工時' },
  payUnknown: '待確認',
  allowances: '+{sum} 固定津貼（{n} 項）',
  deductions: '−{sum} 代扣（{n} 項）',
  sameGrades: '{amount} 四險同額',
  noGrades: '皆不保／未設',
  notInsured: '不保',
  resident: '境內居住',
  nonresident: '非居住者',
  fivePercent: '全月 5%',
  byTable: '依扣繳表',
  residencyUnknown: '稅籍待確認',
  unset: '未設定',
  included: '計入',
  excluded: '排除',
  emptyFiltered: '沒有符合條件的人員。',
  emptyAll: '沒有在職人員。',
  leaveQuestion: '目前薪資設定有尚未儲存的修改，確定不儲存就離開？',
  drawerHead: '適用月份 {month} · #{user_no}',
  counters: { all: '人數', included: '計入', unset: '未設定', excluded: '排除' },
  recurringInForce: '本月生效固定津貼 {n} 項',
  noRecurring: '目前沒有生效中的固定津貼或代扣。',
  history: '歷史已結束項目（{n}）',
  planned: '預排 ',
  ongoing: '持續',
  countsAsWage: '計入工資',
  notWage: '不計入工資',
  end: '結束',
  remove: '刪除',
  endMonth: '最後月份',
  confirmEnd: '確認結束',
  cancel: '取消',
  endNeedsMonth: '請選擇最後一個發放月份。',
  removeQuestion: '刪除這筆固定津貼？已定稿月份用過的不能刪，請改用「結束」。',
  rcEmptyFiltered: '目前篩選條件下沒有固定津貼或代扣。',
  rcEmptyAll: '尚未設定固定津貼。',
  noPeople: '沒有在職人員',
  yes: '是',
  no: '否',
};
const PP_KINDS = { allowance: '津貼', meal: '伙食津貼', deduction: '固定代扣' };
const PP_KIND_BADGES = { allowance: '津貼', meal: '伙食', deduction: '代扣' };
const PP_GRADE_LETTERS = [['labor_wage', '勞'], ['disaster_wage', '職'], ['health_wage', '健'], ['pension_wage', '退']];
const PP_STATUS_ORDER = { unset: 0, excluded: 1, included: 2 };
const PP_COLLATOR = new Intl.Collator('zh-Hant-TW');

const PP = { month: '', tab: 'profiles', filter: 'all', search: '', sort: 'status', desc: false, setup: null,
  suggestions: [], drawerUser: null, order: [], editor: null, dirty: false, endingId: null, loadSeq: 0 };

function ppFill(template, values) { return srcFill(template, values); }
function ppNow() { const d = new Date(); return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0'); }
function ppStatus(p) { return p.profile_id === null || p.profile_id === undefined ? 'unset' : (p.included ? 'included' : 'excluded'); }
function ppRate(p) {
  if (p.pay_type === 'daily') return Number(p.daily_rate || 0);
  if (p.pay_type === 'hourly' || p.pay_type === 'part_time') return Number(p.hourly_rate || 0);
  return Number(p.base_salary || 0);
}
function ppItems() { return (PP.setup && Array.isArray(PP.setup.recurring)) ? PP.setup.recurring : []; }
function ppInForce(item) { return !item.to_month || item.to_month >= PP.month; }
function ppPersonItems(userNo) { return ppItems().filter((i) => Number(i.user_no) === Number(userNo)); }

function ppGradesText(p) {
  if (ppStatus(p) === 'unset') return '—';
  const amounts = PP_GRADE_LETTERS.map(([k]) => Number(p[k] || 0));
  if (amounts.every((a) => a > 0 && a === amounts[0])) return ppFill(PP_TEXT.sameGrades, { amount: srcGrouped(amounts[0]) });
  if (amounts.every((a) => a === 0)) return PP_TEXT.noGrades;
  const groups = [];
  PP_GRADE_LETTERS.forEach(([, letter], i) => {
    const g = groups.find((x) => x.amount === amounts[i]);
    if (g) g.letters += letter;
    else groups.push({ amount: amounts[i], letters: letter });
  });
  return groups.map((g) => g.letters + ' ' + (g.amount ? srcGrouped(g.amount) : PP_TEXT.notInsured)).join(' · ');
}

function ppPayText(p) {
  if (ppStatus(p) === 'unset') return '—';
  const rate = ppRate(p);
  const parts = [(PP_TEXT.payTypes[p.pay_type] || PP_TEXT.payUnknown) + ' ' + (rate ? srcGrouped(rate) + ' 元' : '—')];
  const items = ppPersonItems(p.user_no).filter((i) => i.from_month <= PP.month && ppInForce(i));
  const plus = items.filter((i) => i.kind !== 'deduction');
  const minus = items.filter((i) => i.kind === 'deduction');
  const sum = (list) => srcGrouped(list.reduce((s, i) => s + Number(i.amount || 0), 0));
  const extra = [];
  if (plus.length) extra.push(ppFill(PP_TEXT.allowances, { sum: sum(plus), n: plus.length }));
  if (minus.length) extra.push(ppFill(PP_TEXT.deductions, { sum: sum(minus), n: minus.length }));
  return parts.concat(extra).join(' · ');
}

function ppTaxText(p) {
  if (ppStatus(p) === 'unset') return '—';
  const method = p.monthly_withholding_method === 'five_percent' ? PP_TEXT.fivePercent : PP_TEXT.byTable;
  if (p.tax_residency !== 'resident' && p.tax_residency !== 'nonresident') return PP_TEXT.residencyUnknown + '\n' + method;
  const base = p.tax_residency === 'resident' ? PP_TEXT.resident : PP_TEXT.nonresident;
  return p.pay_type === 'monthly' ? base + ' · ' + method : base;
}

function ppVisiblePeople() {
  const people = (PP.setup && PP.setup.people) || [];
  const q = PP.search.trim().toLowerCase();
  const list = people.filter((p) => {
    if (PP.filter !== 'all' && ppStatus(p) !== PP.filter) return false;
    if (!q) return true;
    return [p.name, p.emp_id, '#' + p.user_no, String(p.user_no)].some((t) => String(t || '').toLowerCase().includes(q));
  });
  const key = (p) => (PP.sort === 'wage' ? ppRate(p) : PP.sort === 'effective' ? (p.effective_from || '') : PP_STATUS_ORDER[ppStatus(p)]);
  list.sort((a, b) => {
    const ka = key(a), kb = key(b);
    let c = ka < kb ? -1 : ka > kb ? 1 : 0;
    if (PP.desc) c = -c;
    return c || PP_COLLATOR.compare(a.name || '', b.name || '') || a.user_no - b.user_no;
  });
  return list;
}

function ppRenderCounters() {
  const people = (PP.setup && PP.setup.people) || [];
  const n = { all: people.length, included: 0, unset: 0, excluded: 0 };
  for (const p of people) n[ppStatus(p)] += 1;
  const inForce = ppItems().filter((i) => ppInForce(i)).length;
  byId('pp-counters').innerHTML = ['all', 'included', 'unset', 'excluded'].map((k) =>
    `<button type="button" data-pp-filter="${k}" aria-pressed="${PP.filter === k}"${k === 'unset' && n.unset > 0 ? ' class="src-warn"' : ''}>` +
    `${esc(PP_TEXT.counters[k])} <span data-pp-count="${k}">${n[k]}</span></button>`).join('') +
    ` <span class="src-badge" id="pp-recurring-count">${esc(ppFill(PP_TEXT.recurringInForce, { n: inForce }))}</span>`;
}

function ppRenderList() {
  ppRenderCounters();
  const list = ppVisiblePeople();
  const body = byId('pp-body');
  if (!list.length) {
    const any = ((PP.setup && PP.setup.people) || []).length > 0;
    body.innerHTML = `<tr><td colspan="6">${esc(any ? PP_TEXT.emptyFiltered : PP_TEXT.emptyAll)}</td></tr>`;
    return;
  }
  body.innerHTML = list.map((p) => {
    const status = ppStatus(p);
    const statusText = status === 'unset' ? PP_TEXT.unset : status === 'included' ? PP_TEXT.included
      : PP_TEXT.excluded + (p.exception_note ? ' ' + p.exception_note : '');
    return `<tr tabindex="0" data-pp-user="${p.user_no}" data-status="${status}">` +
      `<td>${esc(p.name || PP_TEXT.unnamed)} <small>#${esc(p.user_no)}${p.emp_id ? ' · ' + esc(p.emp_id) : ''}</small></td>` +
      `<td>${esc(ppPayText(p))}</td><td>${esc(ppGradesText(p))}</td><td>${esc(ppTaxText(p))}</td>` +
      `<td>${esc(p.effective_from || '—')}</td><td>${esc(statusText)}</td></tr>`;
  }).join('');
}

function ppRender() {
  byId('pp-profiles-tab').hidden = PP.tab !== 'profiles';
  byId('pp-recurring-tab').hidden = PP.tab !== 'recurring';
  for (const b of document.querySelectorAll('[data-pp-tab]')) b.setAttribute('aria-pressed', String(b.dataset.ppTab === PP.tab));
  ppRenderList();
  rcRender();
  if (PP.drawerUser !== null) ppRenderDrawerRecurring();
}

async function ppLoad() {
  const seq = ++PP.loadSeq;
  try {
    const res = await apiFetch('/api/payroll/setup?' + new URLSearchParams({ month: PP.month }).toString());
    const answer = await res.json();
    if (seq !== PP.loadSeq) return;
    if (!answer || answer.ok === false) throw new Error((answer && answer.msg) || PP_TEXT.loadFailed);
    PP.setup = answer;
    ppRender();
  } catch (e) {
    if (seq === PP.loadSeq) setFeedback('pp-feedback', e.message || PP_TEXT.loadFailed, false);
  }
}

async function ppLoadSuggestions() {
  try {
    const res = await apiFetch('/api/payroll/recurring');
    const answer = await res.json();
    if (answer && Array.isArray(answer.suggestions)) PP.suggestions = answer.suggestions;
  } catch (e) { /* the form works without suggestions */ }
}

function ppMayLeave() { return !PP.dirty || window.confirm(PP_TEXT.leaveQuestion); }

function ppOpenDrawer(userNo, order) {
  if (PP.drawerUser !== null && Number(userNo) !== Number(PP.drawerUser) && !ppMayLeave()) return;
  if (order) PP.order = order;
  PP.drawerUser = Number(userNo);
  PP.dirty = false;
  const p = ((PP.setup && PP.setup.people) || []).find((x) => Number(x.user_no) === PP.drawerUser) || { user_no: userNo };
  byId('pp-drawer').hidden = false;
  byId('pp-drawer-head').textContent = ppFill(PP_TEXT.drawerHead, { month: PP.month, user_no: p.user_no }) +
    (p.emp_id ? ' · ' + p.emp_id : '');
  byId('pp-drawer-name').textContent = p.name || PP_TEXT.unnamed;
  const at = PP.order.indexOf(PP.drawerUser);
  byId('pp-prev').disabled = at <= 0;
  byId('pp-next').disabled = at < 0 || at >= PP.order.length - 1;
  byId('pp-add-form').hidden = true;
  setFeedback('pp-drawer-feedback', '', true);
  PP.editor.open(PP.drawerUser, PP.month);
  ppRenderDrawerRecurring();
}

function ppCloseDrawer() {
  if (!ppMayLeave()) return;
  PP.drawerUser = null;
  PP.dirty = false;
  byId('pp-drawer').hidden = true;
}

function ppStep(delta) {
  const at = PP.order.indexOf(PP.drawerUser);
  const next = PP.order[at + delta];
  if (at < 0 || next === undefined) return;
  ppOpenDrawer(next);
}

function rcItemLine(i) {
  const planned = i.from_month > PP.month ? ` <span class="src-badge">${esc(PP_TEXT.planned + i.from_month)}</span>` : '';
  const months = i.from_month + '～' + (i.to_month || PP_TEXT.ongoing);
  const amount = (i.kind === 'deduction' ? '−' : '') + srcGrouped(i.amount) + ' 元';
  return { planned, months, amount };
}

function rcActions(i) {
  if (PP.endingId === i.id)
    return `<label>${esc(PP_TEXT.endMonth)} <input type="month" data-rc-end-month value="${esc(PP.month)}"></label>` +
      `<button type="button" data-rc-act="confirm-end" data-id="${i.id}">${esc(PP_TEXT.confirmEnd)}</button>` +
      `<button type="button" data-rc-act="cancel-end">${esc(PP_TEXT.cancel)}</button>`;
  return (i.to_month ? '' : `<button type="button" data-rc-act="end" data-id="${i.id}">${esc(PP_TEXT.end)}</button>`) +
    `<button type="button" data-rc-act="delete" data-id="${i.id}">${esc(PP_TEXT.remove)}</button>`;
}

function ppRenderDrawerRecurring() {
  const items = ppPersonItems(PP.drawerUser);
  const current = items.filter((i) => ppInForce(i));
  const ended = items.filter((i) => !ppInForce(i));
  const row = (i) => {
    const l = rcItemLine(i);
    return `<li data-rc-item="${i.id}">${esc(i.label)} <span class="src-badge">${esc(PP_KIND_BADGES[i.kind] || i.kind)}</span>${l.planned} ` +
      `${esc(l.months)} · ${esc(i.counts_as_wage ? PP_TEXT.countsAsWage : PP_TEXT.notWage)} ${esc(l.amount)} ${rcActions(i)}</li>`;
  };
  byId('pp-drawer-recurring').innerHTML =
    (current.length ? `<ul>${current.map(row).join('')}</ul>` : `<p>${esc(PP_TEXT.noRecurring)}</p>`) +
    (ended.length ? `<details><summary>${esc(ppFill(PP_TEXT.history, { n: ended.length }))}</summary><ul>${ended.map(row).join('')}</ul></details>` : '');
}

// The fields of an add form: kind, label with suggestions, amount, months and the wage flag.
function rcFieldsHtml(prefix) {
  const kinds = Object.entries(PP_KINDS).map(([k, label]) => `<option value="${k}">${esc(label)}</option>`).join('');
  const suggestions = PP.suggestions.map((s) => `<option value="${esc(s.label)}"></option>`).join('');
  const quick = PP.suggestions.map((s, n) => `<button type="button" data-rc-quick="${n}">${esc(s.label)}</button>`).join('');
  return `<label>類型 <select data-rc="kind">${kinds}</select></label>` +
    `<label>項目名稱 <input type="text" data-rc="label" list="${prefix}-labels" maxlength="40" required></label>` +
    `<datalist id="${prefix}-labels">${suggestions}</datalist><span class="rc-quick">${quick}</span>` +
    `<label>金額（元） <input type="number" data-rc="amount" min="1" max="10000000" step="1" required></label>` +
    `<label>開始月份 <input type="month" data-rc="from_month" value="${esc(PP.month)}" required></label>` +
    `<label>最後月份 <input type="month" data-rc="to_month"></label>` +
    `<label><input type="checkbox" data-rc="counts_as_wage" checked> 計入工資</label>`;
}

function rcField(form, name) { return form.querySelector(`[data-rc="${name}"]`); }

function rcSyncKind(form) {
  const box = rcField(form, 'counts_as_wage');
  const deduction = rcField(form, 'kind').value === 'deduction';
  if (deduction) box.checked = false;
  box.disabled = deduction;
}

function rcApplySuggestion(form, s, withAmount) {
  rcField(form, 'kind').value = s.kind;
  rcField(form, 'label').value = s.label;
  rcField(form, 'counts_as_wage').checked = !!s.counts_as_wage;
  rcSyncKind(form);
  rcField(form, 'counts_as_wage').checked = !!s.counts_as_wage && s.kind !== 'deduction';
  if (withAmount && s.amount) rcField(form, 'amount').value = String(s.amount);
}

function rcWireForm(form) {
  form.addEventListener('input', (ev) => {
    if (ev.target.dataset.rc === 'kind') rcSyncKind(form);
    if (ev.target.dataset.rc === 'label') {
      const s = PP.suggestions.find((x) => x.label === ev.target.value);
      if (s) rcApplySuggestion(form, s, false);
    }
  });
  form.addEventListener('change', (ev) => { if (ev.target.dataset.rc === 'kind') rcSyncKind(form); });
  form.addEventListener('click', (ev) => {
    const q = ev.target.closest('[data-rc-quick]');
    if (q) rcApplySuggestion(form, PP.suggestions[Number(q.dataset.rcQuick)], true);
  });
}

async function rcSubmit(form, userNo, feedbackId) {
  for (const el of form.querySelectorAll('input, select')) {
    if (!el.disabled && !el.checkValidity()) {
      el.reportValidity();
      setFeedback(feedbackId, el.validationMessage, false);
      return false;
    }
  }
  const fields = { user_no: userNo, kind: rcField(form, 'kind').value, label: rcField(form, 'label').value,
    amount: rcField(form, 'amount').value, from_month: rcField(form, 'from_month').value,
    to_month: rcField(form, 'to_month').value, counts_as_wage: rcField(form, 'counts_as_wage').checked ? '1' : '0' };
  try {
    const answer = await post('/api/payroll/recurring/save', fields);
    setFeedback(feedbackId, answer.msg, !!answer.ok);
    if (!answer.ok) return false;
    rcField(form, 'label').value = '';
    rcField(form, 'amount').value = '';
    rcField(form, 'to_month').value = '';
    await rcChanged();
    return true;
  } catch (e) {
    setFeedback(feedbackId, e.message, false);
    return false;
  }
}

async function rcChanged() {
  await ppLoad();
  if (PP.editor && PP.drawerUser !== null) PP.editor.refreshSuggestion();
}

async function rcAct(act, id, scope) {
  const feedbackId = scope === 'drawer' ? 'pp-drawer-feedback' : 'pp-feedback';
  if (act === 'end') { PP.endingId = Number(id); ppRender(); return; }
  if (act === 'cancel-end') { PP.endingId = null; ppRender(); return; }
  try {
    let answer;
    if (act === 'confirm-end') {
      const input = document.querySelector(`#view-payroll-profiles [data-rc-item="${id}"] [data-rc-end-month], #rc-body [data-rc-row="${id}"] [data-rc-end-month]`);
      const month = input ? input.value : '';
      if (!month) { setFeedback(feedbackId, PP_TEXT.endNeedsMonth, false); return; }
      answer = await post('/api/payroll/recurring/save', { id, to_month: month });
    } else if (act === 'delete') {
      if (!window.confirm(PP_TEXT.removeQuestion)) return;
      answer = await post('/api/payroll/recurring/delete', { id });
    } else {
      return;
    }
    setFeedback(feedbackId, answer.msg, !!answer.ok);
    if (answer.ok) { PP.endingId = null; await rcChanged(); }
  } catch (e) {
    setFeedback(feedbackId, e.message, false);
  }
}

function rcRender() {
  const items = ppItems();
  const showEnded = byId('rc-show-ended').checked;
  const q = byId('rc-search').value.trim().toLowerCase();
  const list = items.filter((i) => (showEnded || ppInForce(i)) && (!q ||
    [i.name, '#' + i.user_no, String(i.user_no), i.label].some((t) => String(t || '').toLowerCase().includes(q))));
  const body = byId('rc-body');
  if (!list.length) {
    body.innerHTML = `<tr><td colspan="7">${esc(items.length ? PP_TEXT.rcEmptyFiltered : PP_TEXT.rcEmptyAll)}</td></tr>`;
    return;
  }
  body.innerHTML = list.map((i) => {
    const l = rcItemLine(i);
    return `<tr data-rc-row="${i.id}"><td>${esc(i.name || '#' + i.user_no)}<br><small>#${esc(i.user_no)}</small></td>` +
      `<td>${esc(PP_KINDS[i.kind] || i.kind)}</td><td>${esc(i.label)}${l.planned}</td><td>${esc(l.amount)}</td>` +
      `<td>${esc(l.months)}</td><td>${esc(i.counts_as_wage ? PP_TEXT.yes : PP_TEXT.no)}</td><td>${rcActions(i)}</td></tr>`;
  }).join('');
}

function rcOpenDialog() {
  const people = (PP.setup && PP.setup.people) || [];
  byId('rc-person').innerHTML = people.length
    ? people.map((p) => `<option value="${p.user_no}">#${esc(p.user_no)} · ${esc(p.name)}</option>`).join('')
    : `<option value="">${esc(PP_TEXT.noPeople)}</option>`;
  const form = byId('rc-fields');
  form.innerHTML = rcFieldsHtml('rc');
  rcSyncKind(form);
  setFeedback('rc-dialog-msg', '', true);
  byId('rc-dialog').showModal();
}

function ppWire() {
  const view = byId('view-payroll-profiles');
  PP.editor = createPayProfileEditor(byId('pp-editor'), {
    drawer: true,
    onDirty: (on) => { PP.dirty = on; },
    onSaved: () => ppLoad(),
  });
  byId('pp-month').addEventListener('change', (ev) => {
    if (!ev.target.value) return;
    PP.month = ev.target.value;
    ppLoad();
  });
  byId('pp-search').addEventListener('input', (ev) => { PP.search = ev.target.value; ppRenderList(); });
  byId('rc-search').addEventListener('input', () => rcRender());
  byId('rc-show-ended').addEventListener('change', () => rcRender());
  view.addEventListener('click', (ev) => {
    const tab = ev.target.closest('[data-pp-tab]');
    if (tab) { PP.tab = tab.dataset.ppTab; ppRender(); return; }
    const filter = ev.target.closest('[data-pp-filter]');
    if (filter) { PP.filter = filter.dataset.ppFilter; ppRenderList(); return; }
    const sort = ev.target.closest('[data-pp-sort]');
    if (sort) {
      if (PP.sort === sort.dataset.ppSort) PP.desc = !PP.desc;
      else { PP.sort = sort.dataset.ppSort; PP.desc = false; }
      ppRenderList();
      return;
    }
    const act = ev.target.closest('[data-rc-act]');
    if (act) { rcAct(act.dataset.rcAct, act.dataset.id, act.closest('#pp-drawer') ? 'drawer' : 'tab'); return; }
    const row = ev.target.closest('[data-pp-user]');
    if (row) ppOpenDrawer(row.dataset.ppUser, ppVisiblePeople().map((p) => Number(p.user_no)));
  });
  view.addEventListener('keydown', (ev) => {
    const row = ev.target.closest && ev.target.closest('[data-pp-user]');
    if (!row || (ev.key !== 'Enter' && ev.key !== ' ')) return;
    ev.preventDefault();
    ppOpenDrawer(row.dataset.ppUser, ppVisiblePeople().map((p) => Number(p.user_no)));
  });
  byId('pp-prev').addEventListener('click', () => ppStep(-1));
  byId('pp-next').addEventListener('click', () => ppStep(1));
  byId('pp-close').addEventListener('click', () => ppCloseDrawer());
  const addForm = byId('pp-add-form');
  byId('pp-add-toggle').addEventListener('click', () => {
    addForm.hidden = !addForm.hidden;
    if (!addForm.hidden) {
      addForm.innerHTML = rcFieldsHtml('pp') + '<button type="submit" class="src-primary">新增</button>';
      rcSyncKind(addForm);
    }
  });
  rcWireForm(addForm);
  addForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (await rcSubmit(addForm, PP.drawerUser, 'pp-drawer-feedback')) addForm.hidden = true;
  });
  const dialogFields = byId('rc-fields');
  rcWireForm(dialogFields);
  byId('rc-add-open').addEventListener('click', () => rcOpenDialog());
  byId('rc-cancel').addEventListener('click', () => byId('rc-dialog').close());
  byId('rc-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const person = byId('rc-person').value;
    if (await rcSubmit(dialogFields, person, 'rc-dialog-msg')) byId('rc-dialog').close();
  });
}

function ppOpened() {
  const { params } = parseViewAddress(location.hash);
  const month = params.get('month');
  PP.month = /^\d{4}-(0[1-9]|1[0-2])$/.test(month || '') ? month : ppNow();
  if (params.get('tab') === 'recurring') PP.tab = 'recurring';
  byId('pp-month').value = PP.month;
  ppLoadSuggestions();
  ppLoad().then(() => {
    const user = params.get('user_no');
    if (user && PP.drawerUser === null) ppOpenDrawer(Number(user), ppVisiblePeople().map((p) => Number(p.user_no)));
  });
}

// ---- payroll rules page (view payroll/rules) ---------------------------------------------------

const RULES_VIEW = 'payroll/rules';
const RULES_LEAVES = [['sick', '病假（只能按比例扣，保障天數內不扣）', false], ['personal', '事假', false], ['other', '其他假', false],
  ['annual', '特休（依法不影響全勤）', true], ['official', '公假（依法不影響全勤）', true], ['menstrual', '生理假（依法不影響全勤）', true]];
const RULES_CHOICES = [
  ['personal_method', '事假等其他假的扣法', [['prorate', '按比例扣（全勤 ÷ 30 × 日數）'], ['full', '有請就全扣']]],
  ['overtime_basis', '加班時數採計', [['approved', '核准時數'], ['approved_with_punch', '核准且與打卡重疊的時數']]],
  ['bonus_pay_types', '全勤適用對象', [['monthly_only', '僅月薪人員'], ['all', '全部計薪人員（含日時薪）']]],
  ['bonus_partial_month', '破月到離職全勤發放', [['prorate', '依在職日比例發（預設）'], ['none', '須滿整月才發'], ['full', '未扣全勤即全額發給']]],
  ['late_bonus_method', '遲到早退對全勤', [['none', '不影響'], ['prorate', '按比例扣（全勤 ÷ 30 × 分鐘 ÷ 每日分鐘）'], ['full', '有遲到早退就全扣']]],
  ['absent_bonus_method', '曠職對全勤', [['prorate', '按比例扣（全勤 ÷ 30 × 分鐘 ÷ 每日分鐘）'], ['full', '有曠職就全扣'], ['none', '不影響']]],
];
const RULES_TEXT = { loadFailed: '計薪規則讀取失敗', saveFailed: '計薪規則儲存失敗', affects: '影響全勤的假別', save: '儲存規則' };
// The form's groups, as the people form groups its fields: [legend, the fields in it].
const RULES_GROUPS = [
  ['全勤獎金', ['attendance_bonus_amount', 'bonus_pay_types', 'bonus_partial_month', 'late_bonus_method', 'absent_bonus_method']],
  [RULES_TEXT.affects, ['affects']],
  ['請假扣薪', ['sick_protected_days', 'personal_method']],
  ['加班', ['overtime_basis']],
  ['遲到早退與曠職扣薪', ['late_early_deduct', 'absent_deduct']],
];

function rulesRender(rules) {
  const r = rules || {};
  const value = (k, fallback) => (r[k] === undefined || r[k] === null ? fallback : r[k]);
  const affects = r.affects || {};
  const fields = {};
  for (const [k, label, options] of RULES_CHOICES) {
    const current = value(k, k === 'bonus_pay_types' ? 'monthly_only' : k === 'bonus_partial_month' ? 'prorate' : options[0][0]);
    fields[k] = `<label>${esc(label)} <select name="${k}">` + options.map(([v, l]) =>
      `<option value="${v}"${v === current ? ' selected' : ''}>${esc(l)}</option>`).join('') + '</select></label>';
  }
  fields.affects = RULES_LEAVES.map(([k, label, locked]) =>
    `<label class="check"><input type="checkbox" name="affects_${k}"${locked ? ' disabled' : affects[k] ? ' checked' : ''}> ${esc(label)}</label>`).join('');
  fields.attendance_bonus_amount = `<label>全勤獎金（元／月，0＝不發） <input type="number" name="attendance_bonus_amount" min="0" max="1000000" step="1" value="${esc(value('attendance_bonus_amount', 0))}"></label>`;
  fields.sick_protected_days = `<label>病假年度保障天數 <input type="number" name="sick_protected_days" min="10" max="366" step="1" value="${esc(value('sick_protected_days', 10))}"></label>`;
  fields.late_early_deduct = `<label class="check"><input type="checkbox" name="late_early_deduct"${r.late_early_deduct ? ' checked' : ''}> 扣遲到早退分鐘薪資</label>`;
  fields.absent_deduct = `<label class="check"><input type="checkbox" name="absent_deduct"${r.absent_deduct ? ' checked' : ''}> 扣曠職分鐘薪資</label>`;
  byId('rules-form').innerHTML = RULES_GROUPS.map(([legend, keys]) =>
    `<fieldset><legend>${esc(legend)}</legend>${keys.map((k) => fields[k]).join('')}</fieldset>`).join('') +
    `<div class="bar"><button type="submit" class="src-primary">${esc(RULES_TEXT.save)}</button></div>`;
}

async function rulesLoad() {
  try {
    const res = await apiFetch('/api/payroll/rules');
    const answer = await res.json();
    if (!answer || answer.ok === false) return;
    rulesRender(answer.rules);
  } catch (e) {
    setFeedback('rules-feedback', e.message || RULES_TEXT.loadFailed, false);
  }
}

async function rulesSave() {
  const form = byId('rules-form');
  const el = (n) => form.elements.namedItem(n);
  const fields = {};
  for (const n of ['attendance_bonus_amount', 'sick_protected_days']) fields[n] = el(n).value;
  for (const [k] of RULES_CHOICES) fields[k] = el(k).value;
  for (const n of ['late_early_deduct', 'absent_deduct']) fields[n] = el(n).checked ? '1' : '0';
  // A locked leave never counts, whatever the markup says.
  for (const [k, , locked] of RULES_LEAVES) {
    const box = el('affects_' + k);
    fields['affects_' + k] = !locked && !box.disabled && box.checked ? '1' : '0';
  }
  try {
    const answer = await post('/api/payroll/rules/save', fields);
    setFeedback('rules-feedback', answer.msg, !!answer.ok);
    if (answer.ok) await rulesLoad();
  } catch (e) {
    setFeedback('rules-feedback', e.message || RULES_TEXT.saveFailed, false);
  }
}

// ---- minimum wage page (view payroll/minwage) --------------------------------------------------

const MW_VIEW = 'payroll/minwage';
const MW_TEXT = { current: '目前適用基準', upcoming: '預告基準', none: '尚未設定',
  noneDetail: '尚未設定基本工資公告；健檢無法判斷是否低於基本工資。',
  summary: '{month} 起 · 月基本工資 {monthly} 元 ／ 基本時薪 {hourly} 元', empty: '尚未設定。', saveFailed: '基本工資儲存失敗' };
const MW = { month: '', list: [] };

function mwRender() {
  const first = MW.month + '-01';
  const applying = MW.list.find((w) => w.effective_from <= first) || MW.list[0];
  const summary = byId('mw-summary');
  if (!applying) {
    summary.innerHTML = `<span class="src-badge">${esc(MW_TEXT.none)}</span> ${esc(MW_TEXT.noneDetail)}`;
  } else {
    const badge = applying.effective_from <= first ? MW_TEXT.current : MW_TEXT.upcoming;
    summary.innerHTML = `<span class="src-badge">${esc(badge)}</span> ` + esc(srcFill(MW_TEXT.summary, {
      month: String(applying.effective_from).slice(0, 7), monthly: srcGrouped(applying.monthly), hourly: srcGrouped(applying.hourly) }));
  }
  byId('mw-body').innerHTML = MW.list.length
    ? MW.list.map((w) => `<tr><td>${esc(String(w.effective_from).slice(0, 7))}</td><td>${esc(srcGrouped(w.monthly))}</td>` +
      `<td>${esc(srcGrouped(w.hourly))}</td><td>${esc(w.source_note || '')}</td></tr>`).join('')
    : `<tr><td colspan="4">${esc(MW_TEXT.empty)}</td></tr>`;
}

async function mwLoad() {
  try {
    const res = await apiFetch('/api/payroll/setup?' + new URLSearchParams({ month: MW.month }).toString());
    const answer = await res.json();
    if (!answer || answer.ok === false) throw new Error((answer && answer.msg) || PP_TEXT.loadFailed);
    MW.list = answer.minimum_wages || [];
    mwRender();
  } catch (e) {
    setFeedback('mw-feedback', e.message || PP_TEXT.loadFailed, false);
  }
}

async function mwSave() {
  const form = byId('mw-form');
  if (!form.reportValidity()) return;
  try {
    const answer = await post('/api/payroll/minimum-wage/save', {
      effective_from: byId('mw-month').value + '-01', monthly: byId('mw-monthly').value,
      hourly: byId('mw-hourly').value, source_note: byId('mw-note').value });
    setFeedback('mw-feedback', answer.msg, !!answer.ok);
    if (answer.ok) { form.hidden = true; await mwLoad(); }
  } catch (e) {
    setFeedback('mw-feedback', e.message || MW_TEXT.saveFailed, false);
  }
}

// ---- industry templates page (view payroll/templates) -----------------------------------------

const TPL_VIEW = 'payroll/templates';
const TPL_PATTERNS = { fixed: '固定班', three_shift: '三班輪替', overnight: '跨夜班', rotation: '輪班週期', scheduled: '依排班', split_shift: '兩頭班' };
const TPL_WAGES = { monthly: '月薪', daily: '日薪', hourly: '時薪', part_time: '部分工時' };
const TPL_FIELDS = {
  general_office: [['late_grace_minutes', '遲到寬限（分鐘）', 'number', 240], ['leave_allowances', '假別額度', 'object'],
    ['salary_rates', '公司薪資基準', 'object'], ['official_rate_tables', '官方費率表參照', 'object']],
  manufacturing_shift: [['shift_cycle', '輪班週期', 'nullable'], ['night_shift_allowance', '夜班津貼基準（元）', 'number', 1000000000],
    ['salary_rates', '公司薪資基準', 'object'], ['official_rate_tables', '官方費率表參照', 'object']],
  retail_hourly: [['hourly_rates', '時薪基準', 'object'], ['salary_rates', '其他薪資基準', 'object'], ['official_rate_tables', '官方費率表參照', 'object']],
};
const TPL_TEXT = {
  loadFailed: '範本讀取失敗', selectFailed: '選擇保存失敗', saveFailed: '參數保存失敗',
  approved: '已審核', pending: '待專業審核', noSources: '尚無來源', lawRef: '法規參考',
  editHead: '編輯範本設定',
  editNote: '逐項編輯範本設定；未核定項目維持留白或 null。JSON 欄位只保存資料，絕不套用費率或薪資公式。',
  numberNote: '留白代表尚未核定；保存不會套用到薪資公式。',
  objectNote: '每列分開編輯；內容需填合法 JSON 值。未核定資料可留空物件或 null。保存只供追溯，不會套用費率或薪資公式。',
  keepNull: '尚未設定（保留 null）', addRow: '新增項目', removeRow: '移除此項目', name: '項目名稱', content: '內容（JSON 值）',
  save: '保存範本設定', current: '目前選擇', choose: '選擇範本', chooseNone: '選擇此項',
  noneTitle: '先不用考勤薪資', noneDetail: '不選擇行業範本，不會建立薪資設定。',
  badNumber: '{label}請填寫非負整數或留白', blankName: '{label}的項目名稱不可空白', duplicate: '{label}有重複的項目名稱：{name}',
  badJson: '{label}「{name}」內容不是合法 JSON 值', missing: '找不到設定欄位：{label}',
};
const TPL = { answer: null, busy: false };

function tplRowHtml(name, content) {
  return `<div class="tpl-row"><label>${esc(TPL_TEXT.name)} <input type="text" data-tpl-name maxlength="64" value="${esc(name)}"></label>` +
    `<label>${esc(TPL_TEXT.content)} <input type="text" data-tpl-content value="${esc(content)}"></label>` +
    `<button type="button" data-tpl-act="remove-row">${esc(TPL_TEXT.removeRow)}</button></div>`;
}

function tplFieldHtml(t, [key, label, kind, max]) {
  const value = t.parameters ? t.parameters[key] : undefined;
  if (kind === 'number')
    return `<div class="tpl-field" data-tpl-field="${key}"><label>${esc(label)} <input type="number" min="0" max="${max}" step="1" data-tpl-number value="${value === null || value === undefined ? '' : esc(value)}"></label><small>${esc(TPL_TEXT.numberNote)}</small></div>`;
  const isNull = value === null || value === undefined;
  const members = !isNull && typeof value === 'object' ? Object.entries(value) : [];
  const nullBox = kind === 'nullable'
    ? `<label><input type="checkbox" data-tpl-null${isNull ? ' checked' : ''}> ${esc(TPL_TEXT.keepNull)}</label>` : '';
  const hidden = kind === 'nullable' && isNull;
  return `<fieldset class="tpl-field" data-tpl-field="${key}"><legend>${esc(label)}</legend>${nullBox}` +
    `<div data-tpl-rows${hidden ? ' hidden' : ''}>${members.map(([k, v]) => tplRowHtml(k, JSON.stringify(v))).join('')}</div>` +
    `<button type="button" data-tpl-act="add-row"${hidden ? ' disabled' : ''}>${esc(TPL_TEXT.addRow)}</button>` +
    `<small>${esc(TPL_TEXT.objectNote)}</small></fieldset>`;
}

function tplRender() {
  const a = TPL.answer;
  const selected = a.selected || 'none';
  const cards = (a.templates || []).map((t) => {
    const patterns = (t.work_patterns || []).map((p) => TPL_PATTERNS[p] || p).join('、');
    const wages = (t.wage_types || []).map((w) => TPL_WAGES[w] || w).join('、');
    const sources = t.legal_sources || [];
    const links = sources.length ? sources.map((s) => `<li><a href="${esc(s.url)}" target="_blank" rel="noopener noreferrer">${esc(s.title)}（${esc(s.applicable_from || TPL_TEXT.lawRef)}）</a></li>`).join('')
      : `<li>${esc(TPL_TEXT.noSources)}</li>`;
    const fields = (TPL_FIELDS[t.id] || []).map((f) => tplFieldHtml(t, f)).join('');
    const isSelected = selected === t.id;
    return `<article class="src-card" data-tpl="${esc(t.id)}"><h3>${esc(t.name)} <span class="src-badge">${esc(t.use_label)}</span></h3>` +
      `<p>${esc(t.summary)}</p><p>版本 ${esc(t.version)} · ${esc(t.review_status === 'approved' ? TPL_TEXT.approved : TPL_TEXT.pending)}</p>` +
      `<p>工時：${esc(patterns)}；薪資類型：${esc(wages)}</p>` +
      `<details><summary>參考法源（${sources.length} 筆）</summary><ul>${links}</ul></details>` +
      `<form data-tpl-form="${esc(t.id)}"><h4>${esc(TPL_TEXT.editHead)}</h4><p>${esc(TPL_TEXT.editNote)}</p>${fields}` +
      `<button type="submit">${esc(TPL_TEXT.save)}</button></form>` +
      `<button type="button" data-tpl-select="${esc(t.id)}"${isSelected ? ' class="src-primary"' : ''}>${esc(isSelected ? TPL_TEXT.current : TPL_TEXT.choose)}</button></article>`;
  });
  const none = selected === 'none';
  cards.push(`<article class="src-card" data-tpl="none"><h3>${esc(TPL_TEXT.noneTitle)}</h3><p>${esc(TPL_TEXT.noneDetail)}</p>` +
    `<button type="button" data-tpl-select="none"${none ? ' class="src-primary"' : ''}>${esc(none ? TPL_TEXT.current : TPL_TEXT.chooseNone)}</button></article>`);
  byId('tpl-cards').innerHTML = cards.join('');
}

async function tplLoad() {
  try {
    const res = await apiFetch('/api/payroll/templates');
    const answer = await res.json();
    if (!answer || answer.ok === false) throw new Error((answer && answer.msg) || TPL_TEXT.loadFailed);
    TPL.answer = answer;
    tplRender();
  } catch (e) {
    byId('tpl-cards').innerHTML = stateMessage('error', e.message || TPL_TEXT.loadFailed);
  }
}

function tplLock(on) {
  TPL.busy = on;
  for (const b of document.querySelectorAll('#view-payroll-templates button')) b.disabled = on;
}

// The parameters of one template from its form, or the first problem as a text.
function tplParameters(form, id) {
  const out = {};
  for (const [key, label, kind] of TPL_FIELDS[id] || []) {
    const field = form.querySelector(`[data-tpl-field="${key}"]`);
    if (!field) return { error: srcFill(TPL_TEXT.missing, { label }) };
    if (kind === 'number') {
      const text = field.querySelector('[data-tpl-number]').value.trim();
      if (!text) { out[key] = null; continue; }
      const n = Number(text);
      if (!/^\d+$/.test(text) || !Number.isSafeInteger(n)) return { error: srcFill(TPL_TEXT.badNumber, { label }) };
      out[key] = n;
      continue;
    }
    const nullBox = field.querySelector('[data-tpl-null]');
    if (nullBox && nullBox.checked) { out[key] = null; continue; }
    const obj = {};
    for (const row of field.querySelectorAll('.tpl-row')) {
      const name = row.querySelector('[data-tpl-name]').value.trim();
      if (!name) return { error: srcFill(TPL_TEXT.blankName, { label }) };
      if (Object.prototype.hasOwnProperty.call(obj, name)) return { error: srcFill(TPL_TEXT.duplicate, { label, name }) };
      try {
        obj[name] = JSON.parse(row.querySelector('[data-tpl-content]').value);
      } catch (e) {
        return { error: srcFill(TPL_TEXT.badJson, { label, name }) };
      }
    }
    out[key] = obj;
  }
  return { value: out };
}

async function tplSelect(id) {
  tplLock(true);
  try {
    const answer = await post('/api/payroll/templates/select', { template_id: id });
    setFeedback('tpl-feedback', answer.msg || (answer.ok ? '' : TPL_TEXT.selectFailed), !!answer.ok);
    if (answer.ok) await tplLoad();
  } catch (e) {
    setFeedback('tpl-feedback', e.message || TPL_TEXT.selectFailed, false);
  }
  tplLock(false);
}

async function tplSave(form) {
  const id = form.dataset.tplForm;
  const built = tplParameters(form, id);
  if (built.error) { setFeedback('tpl-feedback', built.error, false); return; }
  try {
    const answer = await post('/api/payroll/templates/parameters', { template_id: id, parameters: JSON.stringify(built.value) });
    setFeedback('tpl-feedback', answer.msg || (answer.ok ? '' : TPL_TEXT.saveFailed), !!answer.ok);
    if (answer.ok) await tplLoad();
  } catch (e) {
    setFeedback('tpl-feedback', e.message || TPL_TEXT.saveFailed, false);
  }
}

function tplWire() {
  const view = byId('view-payroll-templates');
  view.addEventListener('click', (ev) => {
    const select = ev.target.closest('[data-tpl-select]');
    if (select && !TPL.busy) { tplSelect(select.dataset.tplSelect); return; }
    const act = ev.target.closest('[data-tpl-act]');
    if (!act) return;
    const field = act.closest('.tpl-field');
    if (act.dataset.tplAct === 'remove-row') act.closest('.tpl-row').remove();
    if (act.dataset.tplAct === 'add-row') {
      const box = field.querySelector('[data-tpl-null]');
      if (box) box.checked = false;
      const rows = field.querySelector('[data-tpl-rows]');
      rows.hidden = false;
      rows.insertAdjacentHTML('beforeend', tplRowHtml('', ''));
    }
  });
  view.addEventListener('change', (ev) => {
    if (!ev.target.matches('[data-tpl-null]')) return;
    const field = ev.target.closest('.tpl-field');
    field.querySelector('[data-tpl-rows]').hidden = ev.target.checked;
    field.querySelector('[data-tpl-act="add-row"]').disabled = ev.target.checked;
  });
  view.addEventListener('submit', (ev) => {
    const form = ev.target.closest('[data-tpl-form]');
    if (!form) return;
    ev.preventDefault();
    tplSave(form);
  });
}

window.addEventListener('DOMContentLoaded', () => {
  if (byId('view-payroll-profiles')) ppWire();
  const rules = byId('rules-form');
  if (rules) rules.addEventListener('submit', (ev) => { ev.preventDefault(); rulesSave(); });
  const mwForm = byId('mw-form');
  if (mwForm) {
    byId('mw-add-toggle').addEventListener('click', () => {
      mwForm.hidden = !mwForm.hidden;
      if (!mwForm.hidden) byId('mw-month').value = MW.month;
    });
    mwForm.addEventListener('submit', (ev) => { ev.preventDefault(); mwSave(); });
  }
  if (byId('view-payroll-templates')) tplWire();
  document.addEventListener('viewopened', (ev) => {
    const view = ev.detail && ev.detail.view;
    if (view === PP_VIEW) ppOpened();
    else if (view === RULES_VIEW) rulesLoad();
    else if (view === MW_VIEW) {
      const { params } = parseViewAddress(location.hash);
      const month = params.get('month');
      MW.month = /^\d{4}-(0[1-9]|1[0-2])$/.test(month || '') ? month : ppNow();
      mwLoad();
    } else if (view === TPL_VIEW) tplLoad();
  });
});

// ---- payroll month health panel (view payroll/calculate) --------------------------------------
// The month's readiness checks from GET /api/payroll/health, with the rows that no person
// identity claims: each can be attached by hand to one of the identities of its position.

const PH_VIEW = 'payroll/calculate';
const PH_TABLES = {
  attendance_leave_requests: '請假單', attendance_overtime_requests: '加班單', attendance_corrections: '出勤補登',
  attendance_leave_balances: '假別額度', payroll_profiles: '薪資設定', payroll_items: '薪資項目',
  payroll_month_overrides: '加退保例外',
};
const PH_TEXT = {
  loading: '讀取中…',
  loadFailed: '健檢讀取失敗',
  block: '要處理',
  warn: '提醒',
  blocking: '有紅色項目待處理',
  clear: '沒有阻擋項目',
  none: '本月沒有健檢項目',
  rows: (n) => `逐筆指定（${n} 筆）`,
  columns: ['資料', '用戶位置', '日期', '指定歸屬人員'],
  choiceLabel: '指定歸屬人員',
  choose: '請選擇歸屬人員…',
  currentFallback: '在職人員',
  current: ' · 目前在職',
  former: (date) => `已離職／前任（${date} 移除）`,
  assign: '指定',
  pickFirst: '請先選擇要指定的人員。',
  assignFailed: '指定失敗',
  goTo: (page) => `前往「${page}」`,
};
const PH = { month: '', loads: 0 };
// The checks name where each matter is fixed by its place in the settings; these are the pages.
const PH_GO_VIEWS = {
  'attendance/close': 'attendance/month-check', 'payroll/settings/rules': 'payroll/rules',
  'payroll/settings/sources': 'payroll/sources', 'payroll/settings/minwage': 'payroll/minwage',
};

// The link to the page that clears a check, named as the navigation names that page.
function phGoLink(go) {
  const view = PH_GO_VIEWS[go] || go;
  if (!view || !view.includes('/') || view === PH_VIEW) return '';
  let label = '';
  for (const m of MODULES) for (const p of m.pages) if (!label && entryHolds(p[0], view)) label = p[1];
  if (!label) return '';
  const query = view === 'attendance/month-check' ? `?month=${encodeURIComponent(PH.month)}` : '';
  return ` <a class="button ph-go" href="#${esc(view + query)}">${esc(PH_TEXT.goTo(label))}</a>`;
}
function phCandidateText(c) {
  const who = c.active
    ? (c.name || PH_TEXT.currentFallback) + (c.emp_id ? `（${c.emp_id}）` : '') + PH_TEXT.current
    : PH_TEXT.former(String(c.retired_at || '').slice(0, 10));
  return `${who} [#${c.person_id}]`;
}

function phChoice(row) {
  const key = `data-ph-table="${esc(row.table)}" data-ph-id="${esc(row.id)}"`;
  const candidates = row.candidates || [];
  if (!candidates.length)
    return `<input type="number" min="1" step="1" placeholder="person_id" aria-label="${esc(PH_TEXT.choiceLabel)}" ${key} data-ph-choice>`;
  return `<select aria-label="${esc(PH_TEXT.choiceLabel)}" ${key} data-ph-choice><option value="">${esc(PH_TEXT.choose)}</option>` +
    candidates.map((c) => `<option value="${esc(c.person_id)}">${esc(phCandidateText(c))}</option>`).join('') + '</select>';
}

function phUnlinkedRows(rows) {
  const head = PH_TEXT.columns.map((c) => `<th>${esc(c)}</th>`).join('');
  const body = rows.map((r) => `<tr><td>${esc(PH_TABLES[r.table] || r.table)} <small class="muted mono">#${esc(r.id)}</small></td>` +
    `<td class="mono">${esc(r.user_no)}</td><td class="mono">${esc(r.date === null || r.date === undefined ? '' : String(r.date))}</td>` +
    `<td>${phChoice(r)} <button type="button" data-ph-assign data-ph-table="${esc(r.table)}" data-ph-id="${esc(r.id)}">` +
    `${esc(PH_TEXT.assign)}</button></td></tr>`).join('');
  return `<details><summary>${esc(PH_TEXT.rows(rows.length))}</summary><div class="log-table-wrap">` +
    `<table class="log-table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div></details>`;
}

function renderPayrollHealth(answer) {
  const checks = (answer && answer.checks) || [];
  byId('payroll-health-badge').textContent = answer && answer.blocking ? PH_TEXT.blocking : PH_TEXT.clear;
  if (!checks.length) {
    byId('payroll-health').innerHTML = stateMessage('neutral', PH_TEXT.none);
    return;
  }
  byId('payroll-health').innerHTML = '<ul class="ph-checks">' + checks.map((c) => {
    const level = c.level === 'block' ? 'block' : 'warn';
    const rows = c.code === 'person_unlinked' && Array.isArray(c.rows) ? phUnlinkedRows(c.rows) : '';
    return `<li class="ph-check ph-${level}" data-ph-code="${esc(c.code)}"><span class="src-badge">${esc(PH_TEXT[level])}</span> ` +
      `${esc(c.message)}${phGoLink(String(c.go || ''))}${rows}</li>`;
  }).join('') + '</ul>';
}

// Reads and draws the month's checks; the failure text, or '' when drawn.
async function loadPayrollHealth() {
  const load = ++PH.loads;
  byId('payroll-health').innerHTML = stateMessage('loading', PH_TEXT.loading);
  try {
    const res = await apiFetch('/api/payroll/health?' + new URLSearchParams({ month: PH.month }));
    const answer = await res.json().catch(() => null);
    if (load !== PH.loads) return '';
    if (!answer || answer.ok !== true) {
      const text = (answer && answer.msg) || PH_TEXT.loadFailed;
      byId('payroll-health').innerHTML = stateMessage('error', PH_TEXT.loadFailed, text);
      return text;
    }
    renderPayrollHealth(answer);
    callHook('payrollHealthLoaded', !!answer.blocking);
    return '';
  } catch (e) {
    const text = e.message || PH_TEXT.loadFailed;
    if (load === PH.loads) byId('payroll-health').innerHTML = stateMessage('error', PH_TEXT.loadFailed, text);
    return text;
  }
}

async function phAssign(button) {
  const table = button.dataset.phTable, id = button.dataset.phId;
  const choice = Array.from(document.querySelectorAll('#payroll-health [data-ph-choice]'))
    .find((c) => c.dataset.phTable === table && c.dataset.phId === id);
  if (!choice || !choice.value) {
    setFeedback('payroll-health-feedback', PH_TEXT.pickFirst, false);
    if (choice) choice.focus();
    return;
  }
  button.disabled = true;
  try {
    const answer = await post('/api/payroll/person-link/assign', { table, id, person_id: choice.value });
    setFeedback('payroll-health-feedback', (answer && answer.msg) || PH_TEXT.assignFailed, !!(answer && answer.ok));
    if (answer && answer.ok) {
      const failed = await loadPayrollHealth();
      if (failed) setFeedback('payroll-health-feedback', failed, false);
    }
  } catch (e) {
    setFeedback('payroll-health-feedback', e.message || PH_TEXT.assignFailed, false);
  } finally {
    if (button.isConnected) button.disabled = false;
  }
}

window.addEventListener('DOMContentLoaded', () => {
  const view = byId('view-payroll-calculate');
  if (!view) return;
  byId('ph-month').addEventListener('change', () => {
    if (!/^\d{4}-(0[1-9]|1[0-2])$/.test(byId('ph-month').value)) return;
    PH.month = byId('ph-month').value;
    loadPayrollHealth();
  });
  byId('payroll-health-refresh').addEventListener('click', () => loadPayrollHealth());
  view.addEventListener('click', (ev) => {
    const button = ev.target.closest('[data-ph-assign]');
    if (button) phAssign(button);
  });
  document.addEventListener('viewopened', (ev) => {
    if (!ev.detail || ev.detail.view !== PH_VIEW) return;
    const month = parseViewAddress(location.hash).params.get('month');
    PH.month = /^\d{4}-(0[1-9]|1[0-2])$/.test(month || '') ? month : ppNow();
    byId('ph-month').value = PH.month;
    loadPayrollHealth();
  });
});

// ---- The card-machine sync page (view access/sync): the apply jobs with their progress, the
// problem items of one job with retry and cancel, and the people still waiting for a card machine.

const SYNC_VIEW = 'access/sync';
const SYNC_TEXT = {
  loadFailed: '無法讀取同步狀態',
  noJobs: '目前沒有套用工作',
  noPeople: '所有人員都已同步',
  progress: (done, total) => `${done}/${total} 完成`,
  problems: (n) => `${n} 筆問題`,
  offline: (n) => `${n} 筆離線待套用`,
  retry: '重試失敗項目',
  cancel: '取消',
  items: '明細',
  cancelQuestion: '確定取消這個工作尚未完成的項目？',
  clearQuestion: '確定清除已完成的工作紀錄？',
  denied: '群組已關閉這項功能',
  needsAccess: '需要門禁權限',
  summary: (people, pending, failed) => `${people} 人待同步；${pending} 筆待套用，${failed} 筆失敗`,
  noProblems: '沒有問題項目',
};
const SYNC_STATE_NAMES = { pending: '待同步', failed: '同步失敗', review: '待確認', synced: '已同步', offline: '離線待套用',
  unset: '未設定' };
const SYNC_POLL_MS = 3000;
const SYNC = { jobs: [], people: [], devices: [], loads: 0, detail: null, timer: null, zoneHint: null };
function syncWriteReason() {
  if (!hasPermission('access')) return SYNC_TEXT.needsAccess;
  if (itemDenied('access.sync')) return SYNC_TEXT.denied;
  return '';
}

function jobRow(j) {
  const done = Number(j.verified || 0) + Number(j.skipped || 0) + Number(j.resolved || 0);
  const problems = Number(j.failed || 0) + Number(j.review || 0) + Number(j.paused || 0);
  const open = Number(j.queued || 0) + Number(j.running || 0);
  const reason = syncWriteReason();
  const action = (label, kind, enabled) => (!enabled ? '' : reason ? lockedBtnHtml(label, reason)
    : `<button type="button" data-${kind}="${esc(j.id)}">${esc(label)}</button>`);
  const notes = [];
  if (problems) notes.push(SYNC_TEXT.problems(problems));
  if (Number(j.offline_wait || 0)) notes.push(SYNC_TEXT.offline(j.offline_wait));
  return `<tr data-job="${esc(j.id)}"><td>#${esc(j.id)} ${esc(j.label)}</td><td>${esc(localTimestamp(j.created_at))}</td>` +
    `<td><progress max="${esc(Math.max(1, j.total || 0))}" value="${esc(done)}"></progress> ` +
    `${esc(SYNC_TEXT.progress(done, j.total || 0))}</td><td class="${problems ? 'tone-bad' : ''}">${esc(notes.join('；'))}</td>` +
    `<td><button type="button" data-items="${esc(j.id)}">${esc(SYNC_TEXT.items)}</button>` +
    `${action(SYNC_TEXT.retry, 'retry', problems > 0)}${action(SYNC_TEXT.cancel, 'cancel', open + Number(j.paused || 0) > 0)}</td></tr>`;
}

function syncPersonRow(p) {
  const devices = (p.open || []).map((o) => `${deviceDisplayLabel(o.device)}（${SYNC_STATE_NAMES[o.state] || o.state}）`);
  return `<tr><td><button type="button" class="link" data-person="${esc(p.user_no)}">#${esc(p.user_no)} ${esc(p.name)}</button></td>` +
    `<td>${esc(SYNC_STATE_NAMES[p.state] || p.state)} ${esc(`${p.synced || 0}/${p.total || 0}`)}</td>` +
    `<td>${esc(devices.join('、'))}</td><td>${esc(p.reason)}</td></tr>`;
}

function renderSync() {
  byId('sync-jobs-body').innerHTML = SYNC.jobs.length ? SYNC.jobs.map(jobRow).join('')
    : `<tr><td colspan="5">${esc(SYNC_TEXT.noJobs)}</td></tr>`;
  const waiting = SYNC.people.filter((p) => p.state !== 'synced');
  byId('sync-people-body').innerHTML = waiting.length ? waiting.map(syncPersonRow).join('')
    : `<tr><td colspan="4">${esc(SYNC_TEXT.noPeople)}</td></tr>`;
  const pending = SYNC.devices.reduce((n, d) => n + Number(d.pending || 0), 0);
  const failed = SYNC.devices.reduce((n, d) => n + Number(d.failed || 0), 0);
  byId('sync-summary').textContent = [SYNC_TEXT.summary(waiting.length, pending, failed), cfgSummaryText()]
    .filter(Boolean).join('；');
  const reason = syncWriteReason();
  lockCtl('sync-clear', reason);
  cfgRenderTable('sync-devices-body', !!reason);
  // One note says why for the whole row of write buttons.
  if (!CFG.busy) for (const b of byId('sync-write-bar').querySelectorAll('button[data-write]')) b.disabled = !!reason;
  lockCtl(byId('sync-write-bar').querySelector('button[data-write="all"]'), reason);
}

async function loadSync() {
  const mine = ++SYNC.loads;
  try {
    const [jobs, overview] = await Promise.all([getJson('/api/jobs'), getJson('/api/sync'), cfgLoad()]);
    if (mine !== SYNC.loads) return;
    SYNC.jobs = jobs.jobs || [];
    SYNC.people = overview.people || [];
    SYNC.devices = overview.devices || [];
    byId('sync-status').innerHTML = '';
    renderSync();
    if (SYNC.detail) await showJobDetail(SYNC.detail);
  } catch (e) {
    if (mine === SYNC.loads) byId('sync-status').innerHTML = stateMessage('error', SYNC_TEXT.loadFailed, e.message);
  }
}

async function showJobDetail(id) {
  SYNC.detail = id;
  const run = await getJson(`/api/apply/run?job=${encodeURIComponent(id)}`);
  const job = SYNC.jobs.find((j) => String(j.id) === String(id));
  byId('sync-detail-title').textContent = `#${id} ${(job && job.label) || run.label || ''}`;
  byId('sync-detail-body').innerHTML = (run.devices || []).map((d) => {
    const problems = (d.problems || []).map((p) => `<li>#${esc(p.user_no)} ${esc(p.name)}：` +
      `${esc(ITEM_STATE_NAMES[p.state] || p.state)}` +
      `${p.msg ? ' · ' + esc(p.msg) : ''}</li>`).join('');
    return `<div class="job-device">${jobDeviceLine(d).replace(/^<li/, '<p').replace(/<\/li>$/, '</p>')}` +
      `${problems ? `<ul class="problems">${problems}</ul>` : `<p class="muted">${esc(SYNC_TEXT.noProblems)}</p>`}</div>`;
  }).join('');
  byId('sync-detail').hidden = false;
}

async function syncAction(path, id, question) {
  if (question && !window.confirm(question)) return;
  const answer = await post(path, id === null ? {} : { id });
  toast(answer.msg, answer.ok === true);
  await loadSync();
}

function syncTick() {
  clearTimeout(SYNC.timer);
  if (currentView !== SYNC_VIEW) return;
  SYNC.timer = setTimeout(() => { if (document.visibilityState === 'visible') loadSync(); syncTick(); }, SYNC_POLL_MS);
}

// After a time-zone save: the people whose zone references moved, from the time-zone page or
// from the people that may still carry a removed number on a card machine.
const SYNC_ZONE_TEXT = {
  saved: '時段設定已儲存：',
  tick: '請勾選卡機並按「時段」同步。',
  button: '同步引用變更的人員',
  notReady: '請先完成勾選卡機的時段同步並讀回核對。',
  question: (n, d) => `同步這 ${n} 位的時段引用到 ${d} 台卡機？`,
  created: '人員同步工作已建立；請查看逐台結果。',
};
const SYNC_ZONE_KIND = 'timezones';

function renderZoneHint() {
  const box = byId('sync-zone-hint');
  if (!box) return;
  box.hidden = !SYNC.zoneHint;
  if (!SYNC.zoneHint) { box.innerHTML = ''; return; }
  box.innerHTML = `<b>${esc(SYNC_ZONE_TEXT.saved)}</b>${esc(SYNC_ZONE_TEXT.tick)}` +
    (SYNC.zoneHint.length ? ` <button type="button" id="sync-zone-people">${esc(SYNC_ZONE_TEXT.button)}</button>` : '');
}

async function loadZoneHint(moved) {
  const hint = moved ? moved.split(',').map(Number).filter((n) => n > 0) : [];
  try {
    const a = await getJson('/api/timezones/pending');
    if (a && Array.isArray(a.people) && a.people.length) for (const n of a.people) if (!hint.includes(Number(n))) hint.push(Number(n));
  } catch (e) {
    // the hint is a convenience; the page works without it
  }
  SYNC.zoneHint = moved !== null || hint.length ? hint.sort((x, y) => x - y) : null;
  renderZoneHint();
}

async function syncZonePeople() {
  const status = await getJson('/api/apply/status');
  const targets = (status.devices || []).filter((d) => d.apply_target);
  const ready = targets.length && targets.every((d) => d.link === 'online' && !(d.config_pending || []).includes(SYNC_ZONE_KIND));
  if (!ready) { toast(SYNC_ZONE_TEXT.notReady, false); return; }
  if (!window.confirm(SYNC_ZONE_TEXT.question(SYNC.zoneHint.length, targets.length))) return;
  const a = await post('/api/apply/person', { users: SYNC.zoneHint.join(',') });
  if (!a || a.ok !== true) { toast((a && a.msg) || SYNC_TEXT.loadFailed, false); return; }
  toast(SYNC_ZONE_TEXT.created, true);
  SYNC.detail = a.job || SYNC.detail;
  await loadSync();
}

// Other pages open the sync page on the job they just created; its items stay open and refresh.
OPENERS[SYNC_VIEW] = (params) => {
  const get = (k) => (params && typeof params.get === 'function' ? params.get(k) : null);
  const job = get('job');
  if (job) SYNC.detail = job;
  syncTick();
  if (hasPermission('access')) loadZoneHint(get('zone_moved'));
  return loadSync();
};

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-access-sync')) return;
  byId('sync-refresh').addEventListener('click', () => loadSync());
  byId('sync-clear').addEventListener('click', () => syncAction('/api/jobs/clear-terminal', null, SYNC_TEXT.clearQuestion)
    .catch((e) => toast(e.message, false)));
  byId('sync-detail-close').addEventListener('click', () => { SYNC.detail = null; byId('sync-detail').hidden = true; });
  byId('view-access-sync').addEventListener('click', (ev) => {
    const b = ev.target.closest('button');
    if (!b || b.disabled) return;
    const fail = (e) => toast(e.message, false);
    if (b.dataset.items) showJobDetail(b.dataset.items).catch(fail);
    else if (b.dataset.retry) syncAction('/api/jobs/retry', b.dataset.retry).catch(fail);
    else if (b.dataset.cancel) syncAction('/api/jobs/cancel', b.dataset.cancel, SYNC_TEXT.cancelQuestion).catch(fail);
    else if (b.dataset.person) openPerson(b.dataset.person);
    else if (b.id === 'sync-zone-people') syncZonePeople().catch(fail);
    else if (b.dataset.write) {
      const buttons = [...byId('sync-write-bar').querySelectorAll('button[data-write]')];
      cfgWrite(b.dataset.write, 'sync-write-progress', buttons).then((job) => { if (job) SYNC.detail = job; return loadSync(); })
        .catch(fail);
    }
  });
  byId('sync-devices-body').addEventListener('change', (ev) => {
    if (!ev.target.matches('input[data-target]')) return;
    cfgSaveTargets('sync-devices-body', 'sync-write-progress').then(() => loadSync()).catch((e) => toast(e.message, false));
  });
});
