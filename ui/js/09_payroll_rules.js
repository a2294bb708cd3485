'use strict';
// The payroll settings pages: the payroll rules (view payroll/rules), the minimum wage (view
// payroll/minwage) and the industry templates (view payroll/templates).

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
    `<div class="bar"><button type="submit" class="primary">${esc(RULES_TEXT.save)}</button></div>`;
}

async function rulesLoad() {
  try {
    rulesRender((await getJson('/api/payroll/rules')).rules);
  } catch (e) {
    setFeedback('rules-feedback', failureText(e, RULES_TEXT.loadFailed), false);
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
  if (await saveForm('rules-feedback', form.querySelector('button[type=submit]'), () => postForm('/api/payroll/rules/save', fields),
    '', RULES_TEXT.saveFailed)) await rulesLoad();
}

// ---- the minimum wage page (view payroll/minwage) ----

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
    MW.list = (await getJson('/api/payroll/setup', { month: MW.month })).minimum_wages || [];
    mwRender();
  } catch (e) {
    setFeedback('mw-feedback', failureText(e, PP_TEXT.loadFailed), false);
  }
}

async function mwSave() {
  const form = byId('mw-form');
  if (!form.reportValidity()) return;
  const answer = await saveForm('mw-feedback', form.querySelector('button[type=submit]'), () => postForm('/api/payroll/minimum-wage/save', {
    effective_from: byId('mw-month').value + '-01', monthly: byId('mw-monthly').value,
    hourly: byId('mw-hourly').value, source_note: byId('mw-note').value }), '', MW_TEXT.saveFailed);
  if (answer) { form.hidden = true; await mwLoad(); }
}

// ---- the industry templates page (view payroll/templates) ----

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
      `<button type="button" data-tpl-select="${esc(t.id)}"${isSelected ? ' class="primary"' : ''}>${esc(isSelected ? TPL_TEXT.current : TPL_TEXT.choose)}</button></article>`;
  });
  const none = selected === 'none';
  cards.push(`<article class="src-card" data-tpl="none"><h3>${esc(TPL_TEXT.noneTitle)}</h3><p>${esc(TPL_TEXT.noneDetail)}</p>` +
    `<button type="button" data-tpl-select="none"${none ? ' class="primary"' : ''}>${esc(none ? TPL_TEXT.current : TPL_TEXT.chooseNone)}</button></article>`);
  byId('tpl-cards').innerHTML = cards.join('');
}

async function tplLoad() {
  try {
    TPL.answer = await getJson('/api/payroll/templates');
    tplRender();
  } catch (e) {
    byId('tpl-cards').innerHTML = stateMessage('error', TPL_TEXT.loadFailed, e.message);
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
  if (await saveForm('tpl-feedback', null, () => postForm('/api/payroll/templates/select', { template_id: id }), '',
    TPL_TEXT.selectFailed)) await tplLoad();
  tplLock(false);
}

async function tplSave(form) {
  const id = form.dataset.tplForm;
  const built = tplParameters(form, id);
  if (built.error) { setFeedback('tpl-feedback', built.error, false); return; }
  if (await saveForm('tpl-feedback', form.querySelector('button[type=submit]'), () => postForm('/api/payroll/templates/parameters',
    { template_id: id, parameters: JSON.stringify(built.value) }), '', TPL_TEXT.saveFailed)) await tplLoad();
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
