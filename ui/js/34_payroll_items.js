'use strict';
// On the payroll month page: the one-off items panel (the month's items, the dialog that adds
// one, removal, and the two answers of an item of unknown origin), and the person dialog
// "計算明細" with its quick corrections, each of which recalculates the month at once.

const PI_TEXT = {
  count: (n) => `${n} 筆`,
  kinds: { earning: '給付', bonus: '獎金', adjustment: '調整' },
  deduction: '扣款',
  legacy: '舊考勤帶入',
  unknown: '待判斷',
  company: '公司補充保費費基',
  personal: '個人獎金補充保費',
  none: '—',
  fivePercent: '5%單次扣繳',
  exempt: '免計',
  monthly: '月薪表',
  remove: '移除',
  removeQuestion: '移除此薪資項目？',
  asLegacy: '是舊考勤帶入（不計入）',
  asManual: '是人工項目（照算）',
  empty: '本月沒有變動項目',
  noPeople: '沒有本月可計薪的人員；請確認任職日期、薪資設定及計薪狀態',
  noPeopleLock: '本月尚無可計薪人員，請先完成人員薪資設定',
  failed: '操作失敗',
};
const PD_TEXT = {
  lock: '這個版本已定稿或不是最新試算，不能在這裡新增項目。',
  insuredStart: '加保日',
  insuredEnd: '退保日',
  insuredHint: '加退保日空白＝到職日／離職日',
  movedOut: '月底當日已轉出（健保本月不收）',
  prepaid: '特休未休已在離職時先行發放（等額抵銷）',
  saveOverride: '儲存並重算',
  saved: '已儲存並重新試算',
  added: '已新增並重新試算',
  addFailed: '新增失敗',
  amountHint: '金額（扣回填負數）',
  reasonHint: '原因（至少 5 字）',
  add: '＋新增',
  options: [['base_wage', '調整本薪／津貼'], ['overtime', '調整加班費'], ['meal', '調整伙食費'],
    ['after_tax', '調整稅後代扣'], ['bonus', '獎金']],
};
const PD = { run: null, userNo: 0, itemDraws: 0 };
function piPeople() { return (PR.overview && Array.isArray(PR.overview.people)) ? PR.overview.people : []; }

// People the month can pay: a profile that covers the month's start, included, with a hire date.
function piPayable() {
  return piPeople().filter((p) => p.profile_id && p.included !== false && p.profile_covers_start === true && p.employment_start);
}

function piWriteReason() { return itemDenied('payroll.calculate') ? DENIED_REASON : ''; }

// The month's people by number, the first entry of a number counting; made once per drawing
// rather than searched for every item.
function piOwners() {
  const owners = new Map();
  for (const p of piPeople()) if (!owners.has(Number(p.user_no))) owners.set(Number(p.user_no), p);
  return owners;
}

function piItemRow(item, owners, reason) {
  const owner = owners.get(Number(item.user_no));
  const kind = PI_TEXT.kinds[item.kind] || PI_TEXT.deduction;
  const origin = item.origin === 'legacy_import' ? PI_TEXT.legacy : item.origin === 'unknown' ? PI_TEXT.unknown : '';
  const flags = [item.nhi_company_salary ? PI_TEXT.company : '', item.nhi_employee_bonus ? PI_TEXT.personal : ''].filter(Boolean);
  const withholding = item.kind === 'bonus' || item.withholding_method === 'nonmonthly_5' ? PI_TEXT.fivePercent
    : item.kind === 'deduction' ? PI_TEXT.exempt : PI_TEXT.monthly;
  const answers = item.origin === 'unknown' ? ['legacy_import', 'manual'].map((o) => reason ? lockedBtnHtml(o === 'manual' ? PI_TEXT.asManual : PI_TEXT.asLegacy, reason)
    : `<button type="button" data-pi-origin="${esc(o)}" data-pi-id="${esc(item.id)}">${esc(o === 'manual' ? PI_TEXT.asManual : PI_TEXT.asLegacy)}</button>`).join(' ') : '';
  const remove = reason ? lockedBtnHtml(PI_TEXT.remove, reason) : `<button type="button" data-pi-remove="${esc(item.id)}">${esc(PI_TEXT.remove)}</button>`;
  return `<tr data-pi-item="${esc(item.id)}"><td>${esc(owner ? owner.name : '#' + item.user_no)}</td>` +
    `<td>${esc(kind)}${origin ? ` <span class="src-badge">${esc(origin)}</span>` : ''}</td>` +
    `<td>${esc(item.label)}${flags.map((f) => ` <small class="src-badge">${esc(f)}</small>`).join('')}</td>` +
    `<td class="mono">${esc(item.payment_date || PI_TEXT.none)}</td><td>${esc(withholding)}</td>` +
    `<td class="mono">${esc(payMoney(item.amount))}</td><td>${esc(item.note || PI_TEXT.none)}</td><td>${answers} ${remove}</td></tr>`;
}

function renderPayrollItems() {
  const items = (PR.overview && Array.isArray(PR.overview.items)) ? PR.overview.items : [];
  byId('pi-count').textContent = PI_TEXT.count(items.length);
  const owners = piOwners(), reason = piWriteReason();
  const rows = (from, to) => items.slice(from, to).map((item) => piItemRow(item, owners, reason)).join('');
  const body = byId('pi-body');
  const mine = ++PD.itemDraws;
  body.innerHTML = items.length ? rows(0, PR_ROWS_AT_ONCE) : `<tr><td colspan="8">${esc(PI_TEXT.empty)}</td></tr>`;
  drawRowsInSlices(body, PR_ROWS_AT_ONCE, items.length, rows, () => mine === PD.itemDraws);
  lockCtl('pi-add-open', piWriteReason() || (piPayable().length ? '' : PI_TEXT.noPeopleLock));
}

function piMonthDays(month) {
  const ym = month || PR.month;
  const [y, m] = ym.split('-').map(Number);
  const last = new Date(Date.UTC(y, m, 0)).getUTCDate();
  return { first: `${ym}-01`, last: `${ym}-${String(last).padStart(2, '0')}` };
}

function piKeepDateInMonth() {
  const { first, last } = piMonthDays();
  const v = byId('pi-date').value;
  if (!v || v < first || v > last) byId('pi-date').value = first;
}

// The dialog's switches follow the kind (and, for an adjustment, its target).
function piKindChanged() {
  const kind = byId('pi-kind').value;
  byId('pi-target-row').hidden = kind !== 'adjustment';
  byId('pi-withholding').value = kind === 'bonus' ? 'nonmonthly_5' : 'monthly_table';
  byId('pi-withholding').disabled = kind !== 'earning';
  byId('pi-company').disabled = kind === 'adjustment' || kind === 'deduction';
  if (kind === 'adjustment') byId('pi-company').checked = byId('pi-target').value !== 'after_tax';
  if (kind === 'deduction') byId('pi-company').checked = false;
  byId('pi-bonus').disabled = kind !== 'bonus';
  if (kind !== 'bonus') byId('pi-bonus').checked = false;
  byId('pi-amount').min = kind === 'adjustment' ? '' : '0';
}

function piOpenDialog() {
  const people = piPayable();
  byId('pi-person').innerHTML = people.length ? people.map((p) => `<option value="${esc(p.user_no)}">` +
    `${esc(`#${p.user_no} · ${p.name}` + (p.emp_id ? `（${p.emp_id}）` : ''))}</option>`).join('')
    : `<option value="">${esc(PI_TEXT.noPeople)}</option>`;
  piKeepDateInMonth();
  piKindChanged();
  setFeedback('pi-dialog-msg', people.length ? '' : PI_TEXT.noPeople, !!people.length);
  byId('pi-dialog').showModal();
}

async function piSubmit(ev) {
  ev.preventDefault();
  const kind = byId('pi-kind').value;
  const answer = await saveForm('pi-dialog-msg', 'pi-submit', () => postForm('/api/payroll/item/save', {
    month: PR.month, user_no: byId('pi-person').value, kind,
    adjustment_target: kind === 'adjustment' ? byId('pi-target').value : '',
    label: byId('pi-label').value.trim(), payment_date: byId('pi-date').value,
    withholding_method: byId('pi-withholding').value, amount: byId('pi-amount').value.trim(), note: byId('pi-note').value.trim(),
    nhi_company_salary: byId('pi-company').checked ? '1' : '0', nhi_employee_bonus: byId('pi-bonus').checked ? '1' : '0',
  }), '', PI_TEXT.failed);
  if (!answer) return;
  for (const id of ['pi-label', 'pi-amount', 'pi-note']) byId(id).value = '';
  byId('pi-company').checked = false;
  byId('pi-bonus').checked = false;
  byId('pi-dialog').close();
  await loadPayrollMonth();
  setFeedback('pi-feedback', answer.msg, true);
}

// A change of an item; the month is read again before its message shows.
async function piChange(button, path, fields) {
  let answer;
  try { answer = await busyWhile(button, () => postForm(path, fields)); } catch (e) {
    setFeedback('pi-feedback', e.message || PI_TEXT.failed, false);
    return;
  }
  if (!answer) return;
  await loadPayrollMonth();
  setFeedback('pi-feedback', answer.msg || PI_TEXT.failed, true);
}

function piClick(ev) {
  const b = ev.target.closest('button');
  if (!b || b.disabled) return;
  if (b.dataset.piRemove) {
    if (window.confirm(PI_TEXT.removeQuestion)) piChange(b, '/api/payroll/item/delete', { id: b.dataset.piRemove });
  } else if (b.dataset.piOrigin) {
    piChange(b, '/api/payroll/item/origin', { id: b.dataset.piId, origin: b.dataset.piOrigin });
  }
}

// ---- the person dialog ------------------------------------------------------------------------

function pdLocked(run) {
  const newest = prNewest();
  return run.status !== 'preview' || !newest || Number(newest.id) !== Number(run.id);
}

function pdOverrideForm(person, locked) {
  const ov = payObj(payObj(person.period).overrides);
  const off = locked ? ' disabled' : '';
  const check = (v) => (v === true || v === 1 || v === '1' ? ' checked' : '');
  return `<form id="pd-override" class="pd-form"><label>${esc(PD_TEXT.insuredStart)} <input type="date" id="pd-start" value="${esc(ov.insured_start || '')}"${off}></label>` +
    `<label>${esc(PD_TEXT.insuredEnd)} <input type="date" id="pd-end" value="${esc(ov.insured_end || '')}"${off}></label>` +
    `<p class="src-hint">${esc(PD_TEXT.insuredHint)}</p>` +
    `<label><input type="checkbox" id="pd-moved"${check(ov.health_moved_out)}${off}> ${esc(PD_TEXT.movedOut)}</label>` +
    (payIsSeparation(person) ? `<label><input type="checkbox" id="pd-prepaid"${check(ov.leave_prepaid)}${off}> ${esc(PD_TEXT.prepaid)}</label>` : '') +
    `<button type="submit"${off}>${esc(PD_TEXT.saveOverride)}</button></form>`;
}

function pdCorrectionForm(locked) {
  const off = locked ? ' disabled' : '';
  return `<form id="pd-correction" class="pd-form"><select id="pd-option"${off}>` +
    PD_TEXT.options.map(([v, label]) => `<option value="${esc(v)}">${esc(label)}</option>`).join('') + '</select>' +
    `<input type="number" id="pd-amount" step="1" required placeholder="${esc(PD_TEXT.amountHint)}" aria-label="${esc(PD_TEXT.amountHint)}"${off}>` +
    `<input type="text" id="pd-reason" minlength="5" maxlength="240" required placeholder="${esc(PD_TEXT.reasonHint)}" aria-label="${esc(PD_TEXT.reasonHint)}"${off}>` +
    `<button type="submit"${off}>${esc(PD_TEXT.add)}</button></form>`;
}

// Opens the person's computed pay of the version, once the whole entry is read; a person missing
// or excluded opens nothing.
async function openPersonPay(run, userNo, message) {
  const row = prPeople(run).find((p) => Number(p.user_no) === Number(userNo));
  if (!row || row.excluded === true) return;
  let person;
  try {
    person = await prPersonEntry(run, prPeople(run).indexOf(row));
  } catch (e) {
    setFeedback('pr-feedback', e.message || PR_TEXT.runsFailed, false);
    return;
  }
  PD.run = run;
  PD.userNo = Number(userNo);
  const locked = pdLocked(run);
  byId('pd-title').textContent = `${person.name} · ${run.month} v${run.version}`;
  byId('pd-body').innerHTML = payDetailHtml(person, pdOverrideForm(person, locked)) + pdCorrectionForm(locked);
  if (locked) setFeedback('pd-feedback', PD_TEXT.lock, false);
  else setFeedback('pd-feedback', message || '', true);
  if (!byId('pd-dialog').open) byId('pd-dialog').show();
}

// Saves, recalculates the month, reads it again and reopens on the newest version.
async function pdSaveAndCalculate(path, fields, done, failed) {
  try {
    await postForm(path, fields);
    const calc = await postForm('/api/payroll/calculate', { month: PD.run.month });
    await loadPayrollMonth(calc.id);
    const newest = prNewest();
    if (newest) await openPersonPay(newest, PD.userNo, done);
    return true;
  } catch (e) {
    setFeedback('pd-feedback', e instanceof ApiError && e.answer && e.answer.msg ? e.message : failed, false);
    return false;
  }
}

function pdSubmit(ev) {
  ev.preventDefault();
  const run = PD.run;
  if (!run || pdLocked(run)) return;
  const person = prPeople(run).find((p) => Number(p.user_no) === PD.userNo);
  if (ev.target.id === 'pd-override') {
    const fields = { month: run.month, user_no: PD.userNo, insured_start: byId('pd-start').value, insured_end: byId('pd-end').value,
      health_moved_out: byId('pd-moved').checked ? '1' : '0' };
    if (person && payIsSeparation(person)) fields.leave_prepaid = byId('pd-prepaid').checked ? '1' : '0';
    pdSaveAndCalculate('/api/payroll/month-override/save', fields, PD_TEXT.saved, PI_TEXT.failed);
  } else if (ev.target.id === 'pd-correction') {
    const option = byId('pd-option');
    const target = option.value === 'bonus' ? '' : option.value;
    const label = option.options[option.selectedIndex].textContent.replace(/^調整/, '更正');
    const bonus = option.value === 'bonus';
    pdSaveAndCalculate('/api/payroll/item/save', {
      month: run.month, user_no: PD.userNo, kind: bonus ? 'bonus' : 'adjustment', adjustment_target: target, label,
      payment_date: piMonthDays(run.month).last,
      withholding_method: bonus ? 'nonmonthly_5' : 'monthly_table', amount: byId('pd-amount').value.trim(), note: byId('pd-reason').value.trim(),
      nhi_company_salary: bonus || target !== 'after_tax' ? '1' : '0', nhi_employee_bonus: bonus ? '1' : '0',
    }, PD_TEXT.added, PD_TEXT.addFailed);
  }
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-payroll-calculate')) return;
  byId('pi-add-open').addEventListener('click', piOpenDialog);
  byId('pi-kind').addEventListener('change', piKindChanged);
  byId('pi-target').addEventListener('change', piKindChanged);
  byId('pi-date').addEventListener('change', piKeepDateInMonth);
  byId('pi-form').addEventListener('submit', piSubmit);
  byId('pi-cancel').addEventListener('click', () => byId('pi-dialog').close());
  byId('pi-body').addEventListener('click', piClick);
  byId('pd-body').addEventListener('submit', pdSubmit);
  byId('pd-close').addEventListener('click', () => byId('pd-dialog').close());
});
