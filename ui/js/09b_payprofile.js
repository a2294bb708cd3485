'use strict';
// The pay profile editor: one person's effective-dated pay and insurance settings, shown as a
// card on the person page and in the drawer of the payroll profiles page. It reads
// GET /api/payroll/person-profile, asks GET /api/payroll/grade-suggest for the grades while the
// pay is typed, and saves through POST /api/payroll/profile/save.

const PPE_GRADES = [['labor', '勞保'], ['disaster', '職災'], ['health', '健保'], ['pension', '勞退']];
const PPE_PAY_TYPES = [['monthly', '月薪'], ['daily', '日薪'], ['hourly', '時薪'], ['part_time', '部分工時（時薪）']];
const PPE_PAY_TYPE_SHORT = { monthly: '月薪', daily: '日薪', hourly: '時薪', part_time: '部分工時' };
const PPE_STATUS_CHOICES = {
  labor_status: ['勞保（含就保）', [['standard', '一般'], ['disaster_only', '只保職災（已領老年給付或逾 65 歲）'],
    ['other_unit', '已在他處投保'], ['none', '不加保']]],
  health_status: ['健保', [['standard', '一般'], ['other_unit', '已在他處投保（本公司不扣）'], ['none', '不加保']]],
  pension_status: ['勞退', [['standard', '提繳'], ['none', '不提繳']]],
};
const PPE_TEXT = {
  loading: '讀取薪資設定…',
  loadFailed: '薪資設定讀取失敗',
  saveFailed: '薪資設定儲存失敗',
  suggestFailed: '級距查表失敗',
  lockedLine: '{date} 的版本已被定稿薪資引用，不能修改；請改用新的生效日。',
  editLine: '會直接修改這個版本（尚未被定稿引用）',
  newLine: '另建新版本；目前版本 {date} 起',
  firstLine: '第一個版本',
  saveEdit: '儲存修改',
  saveNew: '新增生效版本',
  noteNeeded: '不納入薪資計算時，請填寫至少 5 個字的例外原因',
  hourlyBelow: '時薪 {rate} 元低於基本時薪 {minimum} 元',
  hourlyManual: '時薪、部分工時人員請依實際月薪資總額手動填寫級距。',
  dailyBelow: '日薪 {rate} 元低於基本時薪 8 小時基準 {minimum} 元',
  monthlyBelow: '月薪 {salary} 元低於基本工資 {minimum} 元',
  wageBelow: '月工資 {wage} 元低於基本工資 {minimum} 元',
  baseWithAllowances: '查表基準：{basis} {amount} ＋ 計入工資固定津貼 {allowances} ＝ {wage} 元',
  basePlain: '查表基準：{wage} 元',
  manual: '手動',
  auto: '（自動）',
  noInsure: '本公司不保',
  disasterOnly: '只保職災',
  noPension: '不提繳',
  recurringNone: '無',
  recurringLabel: '固定津貼：',
  manageRecurring: '管理固定津貼 ›',
  history: '歷史版本（{n}）',
  lockedBadge: '已定稿鎖定',
  openBadge: '可修改',
  excluded: ' · 排除',
  residencyBadge: '所得稅身分待確認',
  advanced: '進階：工時型態、投保身分、眷屬與扣繳、提繳率、職災費率',
  footer: '級距依官方核准表自動算（本薪＋計入工資的固定津貼），低於基本工資只提醒不阻擋。',
  // Why a save with an empty insured amount cannot go through, and what to do instead.
  gradesEmpty: '{grades}的投保金額是空的，所以不能儲存。',
  gradesNotSuggested: '級距沒有自動帶出：{why}。',
  gradesWhatToDo: '請按「修改」自行填寫；不在本公司投保的人，請在「進階」改投保身分。',
  goSources: '前往「官方費率與稅表」',
  gradesUnserved: '{month} 還沒有可用的官方級距表（勞保、健保、勞退）；請同步並核准官方費率與稅表，或按「修改」自行填寫級距',
  companyRate: '留空＝用公司核定費率 {rate}%',
  companyRateUnset: '留空＝用公司核定費率（尚未設定）',
};
const PPE_KIND_BADGES = { allowance: '津貼', meal: '伙食', deduction: '代扣' };
const PPE_SUGGEST_DELAY_MS = 300;

function ppeFill(template, values) {
  return template.replace(/\{(\w+)\}/g, (m, k) => (values[k] === undefined ? m : String(values[k])));
}

function ppeGrouped(n) { return Number(n || 0).toLocaleString('en-US'); }

function ppeFirstOfMonth(month) { return month + '-01'; }

function ppeNextMonthFirst(date) {
  let y = Number(date.slice(0, 4));
  let m = Number(date.slice(5, 7)) + 1;
  if (m > 12) { m = 1; y += 1; }
  return String(y).padStart(4, '0') + '-' + String(m).padStart(2, '0') + '-01';
}

// A recurring item in force in the month: started, and not ended before it.
function ppeInForce(item, month) {
  return String(item.from_month || '') <= month && (!item.to_month || item.to_month >= month);
}

// The date a new editing session proposes.
function ppeDefaultDate(answer, month) {
  const first = ppeFirstOfMonth(month);
  const p = answer.profile;
  if (!p) {
    const start = (answer.person && answer.person.employment_start) || '';
    return start > first ? start : first;
  }
  if (!p.locked) return p.effective_from;
  return p.effective_from < first ? first : ppeNextMonthFirst(p.effective_from);
}

function ppeSelect(name, options, value) {
  return `<select data-f="${name}">` + options.map(([v, label]) =>
    `<option value="${esc(v)}"${v === value ? ' selected' : ''}>${esc(label)}</option>`).join('') + '</select>';
}

function createPayProfileEditor(root, host) {
  const opts = host || {};
  const st = { userNo: null, month: '', answer: null, manual: new Set(), insuredTouched: false, dirty: false,
    openSeq: 0, suggestSeq: 0, timer: null, suggested: null, suggestError: '', sourcesMissing: false, companyRateBp: null };
  const f = (name) => root.querySelector(`[data-f="${name}"]`);
  const val = (name) => { const el = f(name); return el ? el.value : ''; };

  function payType() { return val('pay_type') || 'monthly'; }
  function hourlyKind() { return payType() === 'hourly' || payType() === 'part_time'; }
  function rateOf() {
    const t = payType();
    if (t === 'daily') return Number(val('daily_rate') || 0);
    if (t === 'hourly' || t === 'part_time') return Number(val('hourly_rate') || 0);
    return Number(val('base_salary') || 0);
  }

  function setDirty(on) {
    st.dirty = on;
    if (opts.onDirty) opts.onDirty(on);
  }

  function renderForm(version) {
    const v = version || {};
    const type = v.pay_type || 'monthly';
    const residency = v.tax_residency === 'resident' || v.tax_residency === 'nonresident' ? v.tax_residency : '';
    const num = (k, fallback) => (v[k] === undefined || v[k] === null ? fallback : v[k]);
    // 0 is no rate of the person's own: the company's rate applies, so the field stays empty.
    const bp = !Number(v.disaster_rate_bp) ? '' : (Number(v.disaster_rate_bp) / 100).toFixed(2);
    const companyRate = st.companyRateBp ? ppeFill(PPE_TEXT.companyRate, { rate: (st.companyRateBp / 100).toFixed(2) })
      : PPE_TEXT.companyRateUnset;
    const statuses = Object.entries(PPE_STATUS_CHOICES).map(([k, [label, choices]]) =>
      `<label>${esc(label)} ${ppeSelect(k, choices, v[k] || 'standard')}</label>`).join('');
    const recurringLine = opts.drawer ? '' : `<p data-f="recurring-line"></p>`;
    root.innerHTML = `<form data-f="form" novalidate>
      <div class="ppe-row">
        <label>薪資類型 ${ppeSelect('pay_type', PPE_PAY_TYPES, type)}</label>
        <label data-f="amount-monthly">月本薪（元） <input type="number" data-f="base_salary" min="0" step="1" value="${esc(type === 'monthly' ? num('base_salary', '') : '')}"></label>
        <label data-f="amount-daily">日薪（元） <input type="number" data-f="daily_rate" min="1" step="1" value="${esc(type === 'daily' ? num('daily_rate', '') : '')}"></label>
        <label data-f="amount-hourly">時薪（元） <input type="number" data-f="hourly_rate" min="1" step="1" value="${esc(type === 'hourly' || type === 'part_time' ? num('hourly_rate', '') : '')}"></label>
        <label>生效日 <input type="date" data-f="effective_from" required></label>
      </div>
      ${recurringLine}
      <p data-f="version-line"></p>
      <div class="ppe-grades">
        <span data-f="grade-summary"></span>
        <button type="button" data-f="grade-edit">修改</button>
        <button type="button" data-f="grade-auto">全部改回自動</button>
        <div data-f="grade-fields" class="ppe-fields" hidden>` +
      PPE_GRADES.map(([k, label]) => `<label>${esc(label)} <input type="number" min="0" step="1" data-f="${k}_wage" value="${esc(num(k + '_wage', ''))}"></label>`).join('') +
      `</div>
      </div>
      <p data-f="base-line" hidden></p>
      <p data-f="notes" class="ppe-notes"></p>
      <details data-f="advanced">
        <summary>${esc(PPE_TEXT.advanced)} <span data-f="residency-badge" class="src-badge"></span></summary>
        <div class="ppe-fields">
        <label>工時型態 ${ppeSelect('work_time_type', [['full_time', '全時'], ['part_time', '部分工時']], v.work_time_type || 'full_time')}</label>
        ${statuses}
        <label>健保眷屬數（最多 3） <input type="number" data-f="health_dependents" min="0" max="3" step="1" required value="${esc(num('health_dependents', 0))}"></label>
        <label>扣繳表人數（配偶及扶養親屬） <input type="number" data-f="tax_dependents" min="0" max="11" step="1" required value="${esc(num('tax_dependents', 0))}"></label>
        <label>所得稅居住者身分 ${ppeSelect('tax_residency', [['', '請先確認身分'], ['resident', '境內居住者'], ['nonresident', '非居住者（排除並另行核算）']], residency)}</label>
        <label>月薪扣繳方式 ${ppeSelect('monthly_withholding_method', [['table', '依財政部月薪扣繳表'], ['five_percent', '全月薪資按 5%']], v.monthly_withholding_method || 'table')}</label>
        <label>雇主勞退提繳率（%） <input type="number" data-f="employer_pension_rate" min="6" max="100" step="0.1" required value="${esc(num('employer_pension_rate', 6))}"></label>
        <label>員工自提率（%） <input type="number" data-f="voluntary_pension_rate" min="0" max="6" step="0.1" required value="${esc(num('voluntary_pension_rate', 0))}"></label>
        <label>公司核定職災費率（%） <input type="number" data-f="disaster_rate" min="0" max="2" step="0.01" value="${esc(bp)}"> <small class="ppe-hint">${esc(companyRate)}</small></label>
        <label>級距生效日（空白＝自動） <input type="date" data-f="insured_from" value="${esc(v.insured_from || '')}"></label>
        <label class="check"><input type="checkbox" data-f="included"${v.included === false ? '' : ' checked'}> 納入薪資計算</label>
        <label>例外／備註 <input type="text" data-f="exception_note" maxlength="240" value="${esc(v.exception_note || '')}"></label>
        </div>
      </details>
      <div data-f="history"></div>
      <p class="ppe-footer">${esc(PPE_TEXT.footer)}</p>
      <button type="submit" data-f="save" class="primary"></button>
      <p data-f="feedback" class="feedback" role="status"></p>
    </form>`;
    st.manual = new Set(Array.isArray(v.grade_overrides) ? v.grade_overrides : []);
    st.insuredTouched = false;
    renderHistory();
    renderRecurringLine();
    syncAmountFields();
    renderResidencyBadge();
    wireForm();
  }

  function syncAmountFields() {
    const t = payType();
    const shown = { monthly: t === 'monthly', daily: t === 'daily', hourly: t === 'hourly' || t === 'part_time' };
    for (const [k, on] of Object.entries(shown)) {
      f('amount-' + k).hidden = !on;
      const input = f(k === 'monthly' ? 'base_salary' : k + '_rate');
      input.required = on;
      input.disabled = !on;
    }
  }

  function renderResidencyBadge() {
    f('residency-badge').textContent = val('tax_residency') ? '' : PPE_TEXT.residencyBadge;
  }

  function renderRecurringLine() {
    const line = f('recurring-line');
    if (!line) return;
    const items = (st.answer.recurring || []).filter((i) => ppeInForce(i, st.month));
    const badges = items.map((i) => `<span class="src-badge">${esc(PPE_KIND_BADGES[i.kind] || i.kind)}・${esc(i.label)} ${esc(ppeGrouped(i.amount))}${i.counts_as_wage ? '' : '・不計入工資'}</span>`);
    line.innerHTML = esc(PPE_TEXT.recurringLabel) + (badges.length ? badges.join(' ') : esc(PPE_TEXT.recurringNone)) +
      ` <a href="#payroll/profiles?month=${esc(st.month)}&user_no=${esc(st.userNo)}&tab=recurring">${esc(PPE_TEXT.manageRecurring)}</a>`;
  }

  function renderHistory() {
    const versions = st.answer.versions || [];
    const rows = versions.map((v, i) => {
      const amount = v.pay_type === 'daily' ? v.daily_rate : (v.pay_type === 'hourly' || v.pay_type === 'part_time' ? v.hourly_rate : v.base_salary);
      return `<li><button type="button" data-version="${i}">${esc(v.effective_from)} ${esc(PPE_PAY_TYPE_SHORT[v.pay_type] || v.pay_type)} ${esc(ppeGrouped(amount))} 元${v.included ? '' : esc(PPE_TEXT.excluded)}</button> <span class="src-badge">${esc(v.locked ? PPE_TEXT.lockedBadge : PPE_TEXT.openBadge)}</span></li>`;
    });
    f('history').innerHTML = versions.length
      ? `<details><summary>${esc(ppeFill(PPE_TEXT.history, { n: versions.length }))}</summary><ul>${rows.join('')}</ul></details>` : '';
  }

  function renderVersionLine() {
    const date = val('effective_from');
    const versions = st.answer.versions || [];
    const same = versions.find((v) => v.effective_from === date);
    const save = f('save');
    if (same && same.locked) {
      f('version-line').textContent = ppeFill(PPE_TEXT.lockedLine, { date });
      save.textContent = PPE_TEXT.saveNew;
      save.disabled = true;
    } else if (same) {
      f('version-line').textContent = PPE_TEXT.editLine;
      save.textContent = PPE_TEXT.saveEdit;
      save.disabled = false;
    } else {
      f('version-line').textContent = st.answer.profile
        ? ppeFill(PPE_TEXT.newLine, { date: st.answer.profile.effective_from }) : PPE_TEXT.firstLine;
      save.textContent = PPE_TEXT.saveNew;
      save.disabled = false;
    }
  }

  function gradeWord(k) {
    const labor = val('labor_status');
    if (k === 'labor' && labor === 'disaster_only') return PPE_TEXT.disasterOnly;
    if (k === 'labor' && labor !== 'standard') return PPE_TEXT.noInsure;
    if (k === 'disaster' && (labor === 'other_unit' || labor === 'none')) return PPE_TEXT.noInsure;
    if (k === 'health' && val('health_status') !== 'standard') return PPE_TEXT.noInsure;
    if (k === 'pension' && val('pension_status') === 'none') return PPE_TEXT.noPension;
    return '';
  }

  function renderGradeSummary() {
    const parts = PPE_GRADES.map(([k, label]) => {
      const word = gradeWord(k);
      const amount = val(k + '_wage');
      return `<span data-grade="${k}">${esc(label)} ${esc(word || (amount === '' ? '—' : ppeGrouped(amount)))}` +
        (st.manual.has(k) ? ` <b class="src-badge">${esc(PPE_TEXT.manual)}</b>` : '') + '</span>';
    });
    f('grade-summary').innerHTML = parts.join(' · ') + (st.manual.size ? '' : esc(PPE_TEXT.auto));
  }

  function minimumWarnings() {
    const a = st.answer;
    const out = [];
    const t = payType();
    const rate = rateOf();
    if (t === 'hourly' || t === 'part_time') {
      if (rate > 0 && a.minimum_hourly_wage && rate < a.minimum_hourly_wage)
        out.push(ppeFill(PPE_TEXT.hourlyBelow, { rate, minimum: a.minimum_hourly_wage }));
      out.push(PPE_TEXT.hourlyManual);
    } else if (t === 'daily') {
      if (rate > 0 && a.minimum_hourly_wage && rate < 8 * a.minimum_hourly_wage)
        out.push(ppeFill(PPE_TEXT.dailyBelow, { rate, minimum: 8 * a.minimum_hourly_wage }));
    } else if (val('work_time_type') !== 'part_time' && rate > 0 && a.minimum_wage && rate < a.minimum_wage) {
      out.push(ppeFill(PPE_TEXT.monthlyBelow, { salary: rate, minimum: a.minimum_wage }));
    }
    return out;
  }

  // The notes under the amounts; while the grade tables cannot serve, with the way to them.
  function showNotes(extra) {
    const text = minimumWarnings().concat(extra || []).join('；');
    f('notes').innerHTML = esc(text) + (st.sourcesMissing
      ? ` <a href="#payroll/sources" data-f="go-sources">${esc(PPE_TEXT.goSources)}</a>` : '');
  }

  // Why the grades of `month` cannot be looked up, or '' when the tables serve it: the answer
  // says from which month they do, and why its own month is not served.
  function gradesUnserved(month) {
    const a = st.answer || {};
    if (month === a.month && a.grades_note) return a.grades_note;
    if (!a.grades_from || month < a.grades_from) return ppeFill(PPE_TEXT.gradesUnserved, { month });
    return '';
  }

  function scheduleSuggestion() {
    clearTimeout(st.timer);
    st.timer = setTimeout(() => suggest(), PPE_SUGGEST_DELAY_MS);
  }

  async function suggest() {
    const seq = ++st.suggestSeq;
    const baseLine = f('base-line');
    if (!baseLine) return;
    st.suggestError = '';
    st.sourcesMissing = false;
    showNotes();
    if (hourlyKind()) { baseLine.hidden = true; return; }
    const t = payType();
    const amount = t === 'daily' ? 30 * Number(val('daily_rate') || 0) : Number(val('base_salary') || 0);
    if (!amount) { baseLine.hidden = true; return; }
    const date = val('effective_from');
    const month = date ? date.slice(0, 7) : st.month;
    // Only a question the tables can answer is asked.
    const unserved = gradesUnserved(month);
    if (unserved) {
      st.suggestError = unserved;
      st.sourcesMissing = true;
      baseLine.hidden = true;
      showNotes([unserved]);
      return;
    }
    const query = new URLSearchParams({ month, wage: String(Math.round(amount)), user_no: String(st.userNo),
      work_time_type: val('work_time_type') });
    let answer;
    try {
      answer = await getJson('/api/payroll/grade-suggest', query);
    } catch (e) {
      if (seq === st.suggestSeq && f('base-line')) {
        st.suggestError = e.message || PPE_TEXT.suggestFailed;
        st.sourcesMissing = /官方資料/.test(st.suggestError);
        showNotes([st.suggestError]);
      }
      return;
    }
    if (seq !== st.suggestSeq || !f('base-line')) return;
    if (!answer.grades) {
      st.suggestError = PPE_TEXT.suggestFailed;
      showNotes([PPE_TEXT.suggestFailed]);
      return;
    }
    st.suggested = answer.grades;
    for (const [k] of PPE_GRADES)
      if (!st.manual.has(k) && answer.grades[k] !== undefined) f(k + '_wage').value = String(answer.grades[k]);
    renderGradeSummary();
    baseLine.hidden = false;
    baseLine.textContent = answer.allowances
      ? ppeFill(PPE_TEXT.baseWithAllowances, { basis: t === 'daily' ? '日薪×30' : '月本薪', amount: ppeGrouped(amount),
        allowances: ppeGrouped(answer.allowances), wage: ppeGrouped(answer.wage_base) })
      : ppeFill(PPE_TEXT.basePlain, { wage: ppeGrouped(answer.wage_base) });
    const notes = [];
    if (t === 'monthly' && answer.minimum_wage && answer.wage_base < answer.minimum_wage)
      notes.push(ppeFill(PPE_TEXT.wageBelow, { wage: ppeGrouped(answer.wage_base), minimum: ppeGrouped(answer.minimum_wage) }));
    f('notes').textContent = (t === 'daily' ? minimumWarnings() : []).concat(notes, answer.warnings || []).join('；');
  }

  function loadVersion(v) {
    renderForm(v);
    f('effective_from').value = v.effective_from;
    renderVersionLine();
    renderGradeSummary();
    showNotes();
  }

  function wireForm() {
    const form = f('form');
    form.addEventListener('input', (ev) => {
      const name = ev.target.dataset.f;
      setDirty(true);
      if (name && name.endsWith('_wage')) {
        st.manual.add(name.slice(0, -5));
        renderGradeSummary();
        return;
      }
      if (name === 'insured_from') st.insuredTouched = true;
      if (name === 'tax_residency') renderResidencyBadge();
      if (name === 'effective_from') {
        renderVersionLine();
        if (!st.insuredTouched) {
          const p = st.answer.profile;
          f('insured_from').value = p && p.effective_from === val('effective_from') ? (p.insured_from || '') : '';
        }
      }
      if (name === 'pay_type') syncAmountFields();
      if (['labor_status', 'health_status', 'pension_status'].includes(name)) renderGradeSummary();
      if (['pay_type', 'base_salary', 'daily_rate', 'hourly_rate', 'work_time_type', 'effective_from'].includes(name))
        scheduleSuggestion();
    });
    form.addEventListener('change', (ev) => {
      if (ev.target.tagName === 'SELECT') form.dispatchEvent(new InputEvent('input', { bubbles: true }));
    });
    f('grade-edit').addEventListener('click', () => { f('grade-fields').hidden = !f('grade-fields').hidden; });
    f('grade-auto').addEventListener('click', () => {
      st.manual.clear();
      setDirty(true);
      renderGradeSummary();
      suggest();
    });
    f('history').addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-version]');
      if (!b) return;
      loadVersion(st.answer.versions[Number(b.dataset.version)]);
      setDirty(true);
    });
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      save();
    });
  }

  // A refusal names its field by the field's label, and the field may sit in the closed 進階
  // section: the section opens and the person lands on the field the refusal names.
  function showNamedField(text) {
    let named = null;
    let longest = 0;
    for (const label of f('form').querySelectorAll('label')) {
      const control = label.querySelector('[data-f]');
      const head = label.firstChild && label.firstChild.nodeType === Node.TEXT_NODE ? label.firstChild.textContent : '';
      const name = head.split('（')[0].trim();
      if (control && name.length > longest && String(text || '').includes(name)) { named = control; longest = name.length; }
    }
    if (!named) return;
    if (named.closest('details')) named.closest('details').open = true;
    named.focus();
    named.scrollIntoView({ block: 'center' });
  }

  function firstInvalid() {
    for (const el of f('form').querySelectorAll('input, select')) {
      if (el.disabled || el.closest('[hidden]')) continue;
      if (!el.checkValidity()) return el;
    }
    return null;
  }

  // The grades an insurance status of this company needs: an empty one would only come back as
  // "out of range", so the page says which, why it is empty and what to do.
  function emptyGrades() {
    const labor = val('labor_status');
    const needed = { labor: labor === 'standard', disaster: labor === 'standard' || labor === 'disaster_only',
      health: val('health_status') === 'standard', pension: val('pension_status') === 'standard' };
    return PPE_GRADES.filter(([k]) => needed[k] && !Number(val(k + '_wage')));
  }

  function refuseEmptyGrades() {
    const empty = emptyGrades();
    if (!empty.length) return false;
    const text = ppeFill(PPE_TEXT.gradesEmpty, { grades: empty.map(([, label]) => label).join('、') }) +
      (st.suggestError ? ppeFill(PPE_TEXT.gradesNotSuggested, { why: st.suggestError.replace(/[。；]$/, '') }) : '') +
      PPE_TEXT.gradesWhatToDo;
    const fb = f('feedback');
    fb.className = 'feedback fail';
    fb.innerHTML = esc(text) + (st.sourcesMissing
      ? ` <a class="button" href="#payroll/sources" data-f="go-sources">${esc(PPE_TEXT.goSources)}</a>` : '');
    f('grade-fields').hidden = false;
    f(empty[0][0] + '_wage').focus();
    return true;
  }

  async function save() {
    const bad = firstInvalid();
    if (bad) {
      if (bad.closest('details')) bad.closest('details').open = true;
      bad.reportValidity();
      f('feedback').className = 'feedback fail';
      f('feedback').textContent = bad.validationMessage;
      return;
    }
    if (refuseEmptyGrades()) return;
    const included = f('included').checked;
    if (!included && val('exception_note').trim().length < 5) {
      f('feedback').textContent = PPE_TEXT.noteNeeded;
      f('feedback').className = 'feedback fail';
      return;
    }
    const t = payType();
    const p = st.answer.profile;
    const date = val('effective_from');
    const sendInsured = st.insuredTouched || (p && p.effective_from === date);
    const fields = {
      user_no: st.userNo, effective_from: date, pay_type: t,
      base_salary: t === 'monthly' ? val('base_salary') : '0',
      daily_rate: t === 'daily' ? val('daily_rate') : '0',
      hourly_rate: t === 'hourly' || t === 'part_time' ? val('hourly_rate') : '0',
      grade_overrides: Array.from(st.manual).join(','),
      work_time_type: val('work_time_type'), labor_status: val('labor_status'), health_status: val('health_status'),
      pension_status: val('pension_status'), insured_from: sendInsured ? val('insured_from') : '',
      health_dependents: val('health_dependents'), tax_dependents: val('tax_dependents'),
      tax_residency: val('tax_residency'), monthly_withholding_method: val('monthly_withholding_method'),
      employer_pension_rate: val('employer_pension_rate'), voluntary_pension_rate: val('voluntary_pension_rate'),
      disaster_rate_bp: String(Math.round(Number(val('disaster_rate') || 0) * 100)),
      included: included ? '1' : '0', exception_note: val('exception_note'),
    };
    for (const [k] of PPE_GRADES) fields[k + '_wage'] = val(k + '_wage') === '' ? '0' : val(k + '_wage');
    let answer;
    try {
      answer = await busyWhile(root.querySelector('button[type=submit]'), () => postForm('/api/payroll/profile/save', fields));
    } catch (e) {
      showMessage(f('feedback'), failureText(e, PPE_TEXT.saveFailed));
      f('feedback').className = 'feedback fail';
      showNamedField(e instanceof ApiError && e.answer ? e.answer.msg : '');
      return;
    }
    if (!answer) return;
    await open(st.userNo, st.month);
    if (f('feedback')) {
      showMessage(f('feedback'), answer.msg);
      // A version whose grades start later says, on a line of its own, what the months between keep.
      if (answer.grades_note) f('feedback').append(document.createElement('br'), answer.grades_note);
      f('feedback').className = 'feedback ok';
    }
    if (opts.onSaved) opts.onSaved();
  }

  async function open(userNo, month) {
    const seq = ++st.openSeq;
    st.userNo = userNo;
    st.month = month;
    setDirty(false);
    root.innerHTML = stateMessage('loading', PPE_TEXT.loading);
    let answer;
    try {
      const [person, company] = await Promise.all([getJson('/api/payroll/person-profile', { user_no: userNo, month }),
        getJson('/api/payroll/company-disaster-rate').catch(() => ({ rate_bp: null }))]);
      answer = person;
      if (seq === st.openSeq) st.companyRateBp = company.rate_bp || null;
    } catch (e) {
      if (seq === st.openSeq) root.innerHTML = stateMessage('error', PPE_TEXT.loadFailed, e.message);
      return;
    }
    if (seq !== st.openSeq) return;
    st.answer = answer;
    renderForm(answer.profile);
    f('effective_from').value = ppeDefaultDate(answer, month);
    renderVersionLine();
    renderGradeSummary();
    showNotes();
    const allManual = PPE_GRADES.every(([k]) => st.manual.has(k));
    if (!hourlyKind() && !allManual) suggest();
  }

  return {
    open,
    refreshSuggestion: () => { if (st.answer && f('base-line')) suggest(); },
    isDirty: () => st.dirty,
  };
}
