'use strict';
// The payroll profiles page (view payroll/profiles): the month's people with their profile at a glance, a drawer with the pay profile editor and
// the person's recurring items, and the recurring items tab. Everything comes from
// GET /api/payroll/setup of the chosen month, the whole staff at once: the lists are put in order
// and shown here a page at a time.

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
  rateUsed: '人員薪資的職災費率留空時用這個費率；目前 {n} 位計入的人員用它。',
  rateUnset: '尚未設定：職災費率留空的 {n} 位計入人員要先有費率才能試算。',
  rateBad: '請填 0.01 到 2 之間的費率；不設定請留空。',
  rateFailed: '公司核定職災費率儲存失敗',
  picked: '已勾選 {n} 位',
  pickOne: '勾選 {name}',
  excludeWho: '{names}（共 {n} 位）',
  excludeMore: '{names} 等',
  excludeSubmit: '排除 {n} 位',
  excludeNote: '請填寫至少 5 個字的原因。',
  excludeDate: '請選擇自哪一天起排除。',
  excludeFailed: '排除計薪失敗',
};
const PP_EXCLUDE_NAMES_SHOWN = 8;
const PP_KINDS = { allowance: '津貼', meal: '伙食津貼', deduction: '固定代扣' };
const PP_KIND_BADGES = { allowance: '津貼', meal: '伙食', deduction: '代扣' };
const PP_GRADE_LETTERS = [['labor_wage', '勞'], ['disaster_wage', '職'], ['health_wage', '健'], ['pension_wage', '退']];
const PP_STATUS_ORDER = { unset: 0, excluded: 1, included: 2 };
const PP_PAGE_SIZE = 50;

// nameRanks: each name's place in Chinese order, worked out once a month's people have come (in
// slices: a whole staff's names take longer than a page may be held), ranking: the promise of
// them; itemsOf: each person's recurring items; listed and visible: the listed people, and in
// order, kept until the filter, search or order changes.
const PP = { month: '', tab: 'profiles', filter: 'all', search: '', sort: 'status', desc: false, setup: null,
  suggestions: [], drawerUser: null, order: [], editor: null, dirty: false, endingId: null, loadSeq: 0,
  picked: new Set(), rateBp: null, page: 1, rcPage: 1, nameRanks: null, ranking: null, itemsOf: new Map(),
  listed: null, visible: null };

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
function ppPersonItems(userNo) { return PP.itemsOf.get(Number(userNo)) || []; }

// What a month's answer is looked up by: each person's recurring items, and the names' order.
async function ppIndex(setup, seq) {
  PP.itemsOf = new Map();
  for (const i of (Array.isArray(setup.recurring) ? setup.recurring : [])) {
    const user = Number(i.user_no);
    if (!PP.itemsOf.has(user)) PP.itemsOf.set(user, []);
    PP.itemsOf.get(user).push(i);
  }
  PP.listed = null;
  PP.visible = null;
  // A month read again after a change mostly holds the names already ranked.
  const people = (setup && setup.people) || [];
  if (PP.nameRanks && people.every((p) => PP.nameRanks.has(p.name || ''))) return;
  PP.nameRanks = null;
  const names = collator();
  PP.ranking = textRanksInSlices(people.map((p) => p.name || ''), (a, b) => names.compare(a, b));
  const ranks = await PP.ranking;
  if (seq !== PP.loadSeq) return;
  PP.nameRanks = ranks;
  PP.visible = null;
}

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

// The listed people: status filter and search.
function ppListedPeople() {
  const key = [PP.filter, PP.search].join('\u0001');
  if (PP.listed && PP.listed.key === key) return PP.listed.list;
  const people = (PP.setup && PP.setup.people) || [];
  const q = PP.search.trim().toLowerCase();
  const list = people.filter((p) => {
    if (PP.filter !== 'all' && ppStatus(p) !== PP.filter) return false;
    if (!q) return true;
    return [p.name, p.emp_id, '#' + p.user_no, String(p.user_no)].some((t) => String(t || '').toLowerCase().includes(q));
  });
  PP.listed = { key, list };
  return list;
}

function ppSortKey(p) {
  return PP.sort === 'wage' ? ppRate(p) : PP.sort === 'effective' ? (p.effective_from || '') : PP_STATUS_ORDER[ppStatus(p)];
}

// The order of the list: the sort key, ties by name in Chinese order and then by position.
function ppCompare(ka, kb, nameOrder, a, b) {
  let c = ka < kb ? -1 : ka > kb ? 1 : 0;
  if (PP.desc) c = -c;
  return c || nameOrder(a, b) || a.user_no - b.user_no;
}

// The listed people in order, once the names are ranked (a sort then compares numbers).
function ppVisiblePeople() {
  const key = [PP.filter, PP.search, PP.sort, PP.desc].join('\u0001');
  if (PP.visible && PP.visible.key === key) return PP.visible.list;
  const ranks = PP.nameRanks || new Map();
  const keyed = ppListedPeople().map((p) => ({ p, k: ppSortKey(p), name: ranks.get(p.name || '') || 0 }));
  keyed.sort((a, b) => ppCompare(a.k, b.k, () => a.name - b.name, a.p, b.p));
  PP.visible = { key, list: keyed.map((x) => x.p) };
  return PP.visible.list;
}

// The people of the current page: from the ordered list, or while the names are still being
// ranked, picked out of the list by the same order (the first pages of a whole staff take a
// fraction of a sort's comparisons).
function ppPagePeople(list) {
  const from = (PP.page - 1) * PP_PAGE_SIZE;
  if (PP.nameRanks) return ppVisiblePeople().slice(from, from + PP_PAGE_SIZE);
  const names = collator();
  const order = (a, b) => ppCompare(a.k, b.k, (x, y) => names.compare(x.name || '', y.name || ''), a.p, b.p);
  const wanted = from + PP_PAGE_SIZE;
  const best = [];
  for (const p of list) {
    const item = { p, k: ppSortKey(p) };
    if (best.length === wanted && order(item, best[wanted - 1]) >= 0) continue;
    let lo = 0;
    let hi = best.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (order(item, best[mid]) < 0) hi = mid; else lo = mid + 1;
    }
    best.splice(lo, 0, item);
    if (best.length > wanted) best.pop();
  }
  return best.slice(from).map((x) => x.p);
}

// The list's order for the drawer's steps, once the names are ranked.
async function ppDrawerOrder() {
  if (!PP.nameRanks && PP.ranking) await PP.ranking.catch(() => null);
  return ppVisiblePeople().map((p) => Number(p.user_no));
}

function ppRenderCounters() {
  const people = (PP.setup && PP.setup.people) || [];
  const n = { all: people.length, included: 0, unset: 0, excluded: 0 };
  for (const p of people) n[ppStatus(p)] += 1;
  const inForce = ppItems().filter((i) => ppInForce(i)).length;
  byId('pp-counters').innerHTML = ['all', 'included', 'unset', 'excluded'].map((k) =>
    `<button type="button" data-pp-filter="${k}" aria-pressed="${PP.filter === k}"${k === 'unset' && n.unset > 0 ? ' class="src-warn"' : ''}>` +
    `${esc(PP_TEXT.counters[k])} <span data-pp-count="${k}">${n[k]}</span></button>`).join('');
  byId('pp-recurring-count').textContent = ppFill(PP_TEXT.recurringInForce, { n: inForce });
}

function ppRow(p) {
  const status = ppStatus(p);
  const statusText = status === 'unset' ? PP_TEXT.unset : status === 'included' ? PP_TEXT.included
    : PP_TEXT.excluded + (p.exception_note ? ' ' + p.exception_note : '');
  const pick = `<td class="pp-pick"><input type="checkbox" data-pp-pick="${p.user_no}"${PP.picked.has(Number(p.user_no)) ? ' checked' : ''}` +
    ` aria-label="${esc(ppFill(PP_TEXT.pickOne, { name: p.name || PP_TEXT.unnamed }))}"></td>`;
  return `<tr tabindex="0" data-pp-user="${p.user_no}" data-status="${status}">${pick}` +
    `<td>${esc(p.name || PP_TEXT.unnamed)} <small>#${esc(p.user_no)}${p.emp_id ? ' · ' + esc(p.emp_id) : ''}</small></td>` +
    `<td>${esc(ppPayText(p))}</td><td>${esc(ppGradesText(p))}</td><td>${esc(ppTaxText(p))}</td>` +
    `<td>${esc(p.effective_from || '—')}</td><td>${esc(statusText)}</td></tr>`;
}

// The counters and the current page of the list; the rest of the list is one page-turn away.
function ppRenderList() {
  ppRenderCounters();
  const body = byId('pp-body');
  const list = ppListedPeople();
  ppRenderPicks(list);
  const pages = Math.max(1, Math.ceil(list.length / PP_PAGE_SIZE));
  PP.page = Math.min(Math.max(1, PP.page), pages);
  pagerShow('pp', { page: PP.page, pages, total: list.length });
  if (!list.length) {
    const any = ((PP.setup && PP.setup.people) || []).length > 0;
    body.innerHTML = `<tr><td colspan="7">${esc(any ? PP_TEXT.emptyFiltered : PP_TEXT.emptyAll)}</td></tr>`;
    return;
  }
  body.innerHTML = ppPagePeople(list).map(ppRow).join('');
  // On a phone a row folds below the person, each value after its column's name.
  foldTable(body.closest('table'));
}

function ppRender() {
  byId('pp-profiles-tab').hidden = PP.tab !== 'profiles';
  byId('pp-recurring-tab').hidden = PP.tab !== 'recurring';
  for (const b of document.querySelectorAll('[data-pp-tab]')) b.setAttribute('aria-pressed', String(b.dataset.ppTab === PP.tab));
  ppRenderList();
  rcRender();
  if (PP.drawerUser !== null) ppRenderDrawerRecurring();
}

// ---- picking several people, to leave them out of payroll at once ----

function ppPeople() { return (PP.setup && PP.setup.people) || []; }

function ppRenderPicks(list) {
  const known = new Set(ppPeople().map((p) => Number(p.user_no)));
  for (const u of Array.from(PP.picked)) if (!known.has(u)) PP.picked.delete(u);
  byId('pp-pick-bar').hidden = PP.picked.size === 0;
  byId('pp-pick-count').textContent = ppFill(PP_TEXT.picked, { n: PP.picked.size });
  const all = byId('pp-pick-all');
  const shown = list.map((p) => Number(p.user_no));
  const on = shown.filter((u) => PP.picked.has(u)).length;
  all.checked = shown.length > 0 && on === shown.length;
  all.indeterminate = on > 0 && on < shown.length;
}

function ppPick(userNo, on) {
  if (on) PP.picked.add(Number(userNo)); else PP.picked.delete(Number(userNo));
  ppRenderPicks(ppListedPeople());
}

function ppPickAll(on) {
  for (const p of ppListedPeople()) {
    if (on) PP.picked.add(Number(p.user_no)); else PP.picked.delete(Number(p.user_no));
  }
  ppRenderList();
}

function ppOpenExclude() {
  const picked = ppPeople().filter((p) => PP.picked.has(Number(p.user_no)));
  if (!picked.length) return;
  const names = picked.slice(0, PP_EXCLUDE_NAMES_SHOWN).map((p) => p.name || '#' + p.user_no).join('、');
  byId('pp-exclude-who').textContent = ppFill(PP_TEXT.excludeWho,
    { names: picked.length > PP_EXCLUDE_NAMES_SHOWN ? ppFill(PP_TEXT.excludeMore, { names }) : names, n: picked.length });
  byId('pp-exclude-date').value = PP.month + '-01';
  byId('pp-exclude-submit').textContent = ppFill(PP_TEXT.excludeSubmit, { n: picked.length });
  setFeedback('pp-exclude-msg', '', true);
  byId('pp-exclude-dialog').showModal();
  byId('pp-exclude-note').focus();
}

async function ppSubmitExclude() {
  const note = byId('pp-exclude-note').value;
  const date = byId('pp-exclude-date').value;
  if (!date) { setFeedback('pp-exclude-msg', PP_TEXT.excludeDate, false); return; }
  if (note.trim().length < 5) { setFeedback('pp-exclude-msg', PP_TEXT.excludeNote, false); return; }
  const fields = { user_nos: Array.from(PP.picked).join(','), effective_from: date, exception_note: note };
  const answer = await saveForm('pp-exclude-msg', 'pp-exclude-submit', () => postForm('/api/payroll/profile/exclude', fields),
    '', PP_TEXT.excludeFailed);
  if (!answer) return;
  byId('pp-exclude-dialog').close();
  byId('pp-exclude-note').value = '';
  PP.picked.clear();
  setFeedback('pp-feedback', answer.msg, true);
  await ppLoad();
}

// ---- the company's occupational-accident rate ----

function ppRenderRate() {
  const input = byId('pp-rate');
  if (document.activeElement !== input) input.value = PP.rateBp ? (PP.rateBp / 100).toFixed(2) : '';
  const taking = ppPeople().filter((p) => p.profile_id !== null && p.profile_id !== undefined && p.included && !Number(p.disaster_rate_bp)).length;
  byId('pp-rate-note').textContent = ppFill(PP.rateBp ? PP_TEXT.rateUsed : PP_TEXT.rateUnset, { n: taking });
}

async function ppLoadRate() {
  try {
    const answer = await getJson('/api/payroll/company-disaster-rate');
    PP.rateBp = answer.rate_bp || null;
  } catch (e) {
    setFeedback('pp-rate-msg', failureText(e, PP_TEXT.loadFailed), false);
  }
  ppRenderRate();
}

async function ppSaveRate() {
  const input = byId('pp-rate');
  if (input.value !== '' && !input.checkValidity()) { setFeedback('pp-rate-msg', PP_TEXT.rateBad, false); return; }
  const rate = input.value === '' ? '' : String(Math.round(Number(input.value) * 100));
  const answer = await saveForm('pp-rate-msg', 'pp-rate-save', () => postForm('/api/payroll/company-disaster-rate/save',
    { rate_bp: rate }), '', PP_TEXT.rateFailed);
  if (!answer) return;
  input.blur();
  await ppLoadRate();
  if (PP.editor && PP.drawerUser !== null && !PP.dirty) ppOpenDrawer(PP.drawerUser);
}

// The month read again (after a change it keeps the list's page); the list shows once its names
// are in order.
async function ppLoad() {
  const seq = ++PP.loadSeq;
  try {
    const answer = await getJsonInSlices('/api/payroll/setup', { month: PP.month });
    if (seq !== PP.loadSeq) return;
    PP.setup = answer;
    const indexed = ppIndex(answer, seq);
    ppRender();
    ppRenderRate();
    await indexed;
    if (seq === PP.loadSeq) ppRender();
  } catch (e) {
    if (seq === PP.loadSeq) setFeedback('pp-feedback', failureText(e, PP_TEXT.loadFailed), false);
  }
}

async function ppLoadSuggestions() {
  try {
    const answer = await getJson('/api/payroll/recurring');
    if (Array.isArray(answer.suggestions)) PP.suggestions = answer.suggestions;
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
  const answer = await saveForm(feedbackId, form.querySelector('button[type=submit]'), () => postForm('/api/payroll/recurring/save', fields));
  if (!answer) return false;
  rcField(form, 'label').value = '';
  rcField(form, 'amount').value = '';
  rcField(form, 'to_month').value = '';
  await rcChanged();
  return true;
}

async function rcChanged() {
  await ppLoad();
  if (PP.editor && PP.drawerUser !== null) PP.editor.refreshSuggestion();
}

async function rcAct(act, id, scope) {
  const feedbackId = scope === 'drawer' ? 'pp-drawer-feedback' : 'pp-feedback';
  if (act === 'end') { PP.endingId = Number(id); ppRender(); return; }
  if (act === 'cancel-end') { PP.endingId = null; ppRender(); return; }
  let send;
  if (act === 'confirm-end') {
    const input = document.querySelector(`#view-payroll-profiles [data-rc-item="${id}"] [data-rc-end-month], #rc-body [data-rc-row="${id}"] [data-rc-end-month]`);
    const month = input ? input.value : '';
    if (!month) { setFeedback(feedbackId, PP_TEXT.endNeedsMonth, false); return; }
    send = () => postForm('/api/payroll/recurring/save', { id, to_month: month });
  } else if (act === 'delete') {
    if (!window.confirm(PP_TEXT.removeQuestion)) return;
    send = () => postForm('/api/payroll/recurring/delete', { id });
  } else {
    return;
  }
  if (await saveForm(feedbackId, null, send)) { PP.endingId = null; await rcChanged(); }
}

function rcRender() {
  const items = ppItems();
  const showEnded = byId('rc-show-ended').checked;
  const q = byId('rc-search').value.trim().toLowerCase();
  const list = items.filter((i) => (showEnded || ppInForce(i)) && (!q ||
    [i.name, '#' + i.user_no, String(i.user_no), i.label].some((t) => String(t || '').toLowerCase().includes(q))));
  const body = byId('rc-body');
  const pages = Math.max(1, Math.ceil(list.length / PP_PAGE_SIZE));
  PP.rcPage = Math.min(Math.max(1, PP.rcPage), pages);
  pagerShow('rc', { page: PP.rcPage, pages, total: list.length });
  if (!list.length) {
    body.innerHTML = `<tr><td colspan="7">${esc(items.length ? PP_TEXT.rcEmptyFiltered : PP_TEXT.rcEmptyAll)}</td></tr>`;
    return;
  }
  const from = (PP.rcPage - 1) * PP_PAGE_SIZE;
  body.innerHTML = list.slice(from, from + PP_PAGE_SIZE).map((i) => {
    const l = rcItemLine(i);
    return `<tr data-rc-row="${i.id}"><td>${esc(i.name || '#' + i.user_no)}<br><small>#${esc(i.user_no)}</small></td>` +
      `<td>${esc(PP_KINDS[i.kind] || i.kind)}</td><td>${esc(i.label)}${l.planned}</td><td>${esc(l.amount)}</td>` +
      `<td>${esc(l.months)}</td><td>${esc(i.counts_as_wage ? PP_TEXT.yes : PP_TEXT.no)}</td><td>${rcActions(i)}</td></tr>`;
  }).join('');
}

// Up to this many people the add dialog's choice holds everybody; past it, those the search finds,
// this many at most (a choice of a whole staff takes the page seconds to lay out).
const RC_PEOPLE_CHOICES = 500;
const RC_PEOPLE_FOUND = 50;

function rcFillPeople() {
  const people = (PP.setup && PP.setup.people) || [];
  let offered = people;
  if (people.length > RC_PEOPLE_CHOICES) {
    const q = byId('rc-person-search').value.trim().toLowerCase();
    const number = q.replace(/^#/, '');
    offered = [];
    for (let i = 0; i < people.length && offered.length < RC_PEOPLE_FOUND; i++) {
      const p = people[i];
      if (!q || String(p.user_no) === number || String(p.name || '').toLowerCase().includes(q)) offered.push(p);
    }
  }
  byId('rc-person').innerHTML = offered.length
    ? offered.map((p) => `<option value="${p.user_no}">#${esc(p.user_no)} · ${esc(p.name)}</option>`).join('')
    : `<option value="">${esc(PP_TEXT.noPeople)}</option>`;
}

function rcOpenDialog() {
  const people = (PP.setup && PP.setup.people) || [];
  byId('rc-person-find').hidden = people.length <= RC_PEOPLE_CHOICES;
  byId('rc-person-search').value = '';
  rcFillPeople();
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
    PP.picked.clear();
    PP.page = 1;
    ppLoad();
  });
  byId('pp-search').addEventListener('input', (ev) => { PP.search = ev.target.value; PP.page = 1; ppRenderList(); });
  byId('rc-search').addEventListener('input', () => { PP.rcPage = 1; rcRender(); });
  byId('rc-show-ended').addEventListener('change', () => { PP.rcPage = 1; rcRender(); });
  pagerOn('pp', (page) => { PP.page = page; ppRenderList(); });
  pagerOn('rc', (page) => { PP.rcPage = page; rcRender(); });
  view.addEventListener('click', (ev) => {
    const pick = ev.target.closest('[data-pp-pick]');
    if (pick) { ppPick(pick.dataset.ppPick, pick.checked); return; }
    if (ev.target.closest('td.pp-pick')) return;
    const tab = ev.target.closest('[data-pp-tab]');
    if (tab) { PP.tab = tab.dataset.ppTab; ppRender(); return; }
    const filter = ev.target.closest('[data-pp-filter]');
    if (filter) { PP.filter = filter.dataset.ppFilter; PP.page = 1; ppRenderList(); return; }
    const sort = ev.target.closest('[data-pp-sort]');
    if (sort) {
      if (PP.sort === sort.dataset.ppSort) PP.desc = !PP.desc;
      else { PP.sort = sort.dataset.ppSort; PP.desc = false; }
      PP.page = 1;
      ppRenderList();
      return;
    }
    const act = ev.target.closest('[data-rc-act]');
    if (act) { rcAct(act.dataset.rcAct, act.dataset.id, act.closest('#pp-drawer') ? 'drawer' : 'tab'); return; }
    const row = ev.target.closest('[data-pp-user]');
    if (row) ppDrawerOrder().then((order) => ppOpenDrawer(row.dataset.ppUser, order));
  });
  view.addEventListener('keydown', (ev) => {
    const row = ev.target.closest && ev.target.closest('[data-pp-user]');
    if (!row || (ev.key !== 'Enter' && ev.key !== ' ') || ev.target.closest('td.pp-pick')) return;
    ev.preventDefault();
    ppDrawerOrder().then((order) => ppOpenDrawer(row.dataset.ppUser, order));
  });
  byId('pp-pick-all').addEventListener('change', (ev) => ppPickAll(ev.target.checked));
  byId('pp-pick-clear').addEventListener('click', () => { PP.picked.clear(); ppRenderList(); });
  byId('pp-exclude-open').addEventListener('click', () => ppOpenExclude());
  byId('pp-exclude-cancel').addEventListener('click', () => byId('pp-exclude-dialog').close());
  byId('pp-exclude-form').addEventListener('submit', (ev) => { ev.preventDefault(); ppSubmitExclude(); });
  byId('pp-exclude-note').addEventListener('input', () => setFeedback('pp-exclude-msg', '', true));
  byId('pp-rate-form').addEventListener('submit', (ev) => { ev.preventDefault(); ppSaveRate(); });
  byId('pp-prev').addEventListener('click', () => ppStep(-1));
  byId('pp-next').addEventListener('click', () => ppStep(1));
  byId('pp-close').addEventListener('click', () => ppCloseDrawer());
  const addForm = byId('pp-add-form');
  byId('pp-add-toggle').addEventListener('click', () => {
    addForm.hidden = !addForm.hidden;
    if (!addForm.hidden) {
      addForm.innerHTML = rcFieldsHtml('pp') + '<button type="submit" class="primary">新增</button>';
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
  byId('rc-person-search').addEventListener('input', () => rcFillPeople());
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
  ppLoadRate();
  ppLoad().then(() => {
    const user = params.get('user_no');
    if (user && PP.drawerUser === null) ppDrawerOrder().then((order) => ppOpenDrawer(Number(user), order));
  });
}
