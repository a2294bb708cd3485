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
  syncNothing: '沒有取得任何官方資料，既有版本照舊使用。原因：',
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
      ? `<button type="button" class="primary" data-src-act="activate" data-id="${esc(pending.id)}">${esc(SRC_TEXT.approve)}</button>`
      : '';
    const syncClass = !pending && !active ? ' class="primary"' : '';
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

// A date and time that wraps only between the two.
function srcWhen(text) {
  return String(text || '').split(' ').filter(Boolean).map((part) => `<span class="src-when">${esc(part)}</span>`).join(' ');
}

function srcRow(v) {
  const label = SRC_STATUS[v.status] || v.status;
  const effective = v.effective ? `<div class="src-sub">${esc(SRC_TEXT.effective + v.effective)}</div>` : '';
  const reviewed = v.reviewed ? `<div class="src-sub">${esc(SRC_TEXT.reviewed)}${srcWhen(v.reviewed)}</div>` : '';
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
    `<td>${srcWhen(v.retrieved)}${reviewed}</td>` +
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
  foldTable(body.closest('table'));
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
  const answer = await getJson('/api/payroll/sources');
  if (!Array.isArray(answer.sources)) throw new Error(SRC_TEXT.listFailed);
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
    const answer = await postForm('/api/payroll/sources/sync', { source: key });
    srcFeedback(answer.msg, true);
    await srcReload();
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
  const failures = [];  // [title, why]
  let succeeded = 0, reloaded = true;
  try {
    for (let i = 0; i < SRC_KEYS.length; i += 1) {
      const key = SRC_KEYS[i];
      srcFeedback(srcFill(SRC_TEXT.syncProgress, { n: i + 1, total: SRC_KEYS.length, title: srcTitle(key) }), true);
      try {
        await postForm('/api/payroll/sources/sync', { source: key });
        succeeded += 1;
      } catch (e) {
        failures.push([srcTitle(key), e.message || SRC_TEXT.syncOneFailed]);
      }
    }
    try {
      await srcLoad();
    } catch (e) {
      reloaded = false;
    }
  } finally {
    SRC.syncing = false;
    srcLockButtons();
  }
  const said = srcFailuresText(failures, failures.length === SRC_KEYS.length) +
    (reloaded ? '' : (failures.length ? '；' : '') + SRC_TEXT.listReloadFailed);
  if (!failures.length && reloaded) srcFeedback(SRC_TEXT.syncAllDone, true);
  else if (!succeeded) srcFeedback(SRC_TEXT.syncNothing + said, false);
  else srcFeedback(srcFill(SRC_TEXT.syncSomeFailed, { ok: succeeded, total: SRC_KEYS.length }) + said, false);
}

// The failures of a sync of all tables, each reason once: the tables that failed for it before it,
// or no table at all when every table failed for the one reason (the catalogue cannot be reached).
function srcFailuresText(failures, all) {
  const reasons = new Map();
  for (const [title, why] of failures) reasons.set(why, (reasons.get(why) || []).concat(title));
  if (all && reasons.size === 1) return [...reasons.keys()][0];
  return [...reasons].map(([why, titles]) => `${titles.join('、')}：${why}`).join('；');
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
  const answer = await saveForm('src-dialog-msg', 'src-dialog-submit', () => postForm('/api/payroll/sources/activate',
    { id: chosen.id, applicable_from: month + '-01' }), '', SRC_TEXT.activateFailed);
  if (!answer) return;
  byId('src-dialog').close();
  SRC.chosen = null;
  srcFeedback(answer.msg, true);
  await srcReload();
}

async function srcRevoke(id) {
  const v = srcVersion(id);
  if (!v) return;
  if (!window.confirm(srcFill(SRC_TEXT.revokeConfirm, { title: v.title, id: v.id }))) return;
  const given = window.prompt(SRC_TEXT.revokePrompt, SRC_DEFAULT_REASON);
  if (given === null) return;
  const reason = given.trim() ? given : SRC_DEFAULT_REASON;
  try {
    const answer = await postForm('/api/payroll/sources/revoke', { id: v.id, reason });
    srcFeedback(answer.msg, true);
    await srcReload();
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
  byId('src-cat-badge').className = `src-badge chip ${base ? 'chip-ok' : 'chip-bad'}`;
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
    srcCatRender(await getJson('/api/payroll/sources/catalogue'));
  } catch (e) {
    byId('src-cat-state').innerHTML = stateMessage('error', SRC_CAT_TEXT.loadFailed);
  }
}

async function srcCatSave() {
  if (await saveForm('src-cat-msg', 'src-cat-save', () => postForm('/api/payroll/sources/catalogue',
    { base: byId('src-cat-base').value, ca_file: byId('src-cat-ca').value }), SRC_CAT_TEXT.saveFailed, SRC_CAT_TEXT.saveFailed))
    await srcCatLoad();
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
