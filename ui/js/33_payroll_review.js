'use strict';
// The payroll month's review (view payroll/calculate): the readiness line with the calculate
// button, the step bar, the month's versions with approval, reopen, the publishing sign-off and
// publication, the figures, the people table with the month-over-month change, the CSV export and
// the printable payslip. The pay detail and the printable payslip are shared with the person
// dialog and the employee's payslip page.

const PR_VIEW = 'payroll/calculate';
const PR_STATUS = { preview: '待覆核', approved: '已定稿', reopened: '已重開' };
const PR_SOURCES = [['labor_grade', '勞保級距'], ['labor_share', '勞就保分擔'], ['labor_disaster_rate', '職災費率'],
  ['labor_pension_grade', '勞退級距'], ['health_grade', '健保級距'], ['health_share', '健保分擔'],
  ['withholding_table', '薪資扣繳表']];
const PR_TEXT = {
  setupFailed: '薪資資料讀取失敗',
  runsFailed: '薪資版本讀取失敗',
  failed: '操作失敗',
  closed: '考勤月結已鎖定',
  canCalculate: '可建立薪資試算',
  notClosed: '考勤尚未月結',
  goClose: '前往考勤月結',
  lastMonth: (month) => `改看上個月（${month}）`,
  sourcesBadge: (n, total) => `官方費率與稅表：${n}/${total}`,
  missingCount: (n) => `（缺 ${n} 項）`,
  allApproved: ' 已核准',
  missingList: '試算前還需核准：',
  goSources: '前往官方費率與稅表',
  allInForce: (n) => `${n} 項官方費率與稅表皆已核准並適用於本月`,
  manageSources: '管理官方費率與稅表',
  sourceOn: '已核准',
  sourceOff: '尚未啟用',
  disasterNote: '職災費率需依公司核定資料逐人設定；特殊投保身分請排除，不要以一般受僱者公式代算。',
  calcNeither: (n) => `請先完成本月考勤月結，並核准全部 ${n} 項官方費率與稅表`,
  calcNotClosed: '請先完成本月考勤月結後才能試算',
  calcSources: (n) => `尚有 ${n} 項官方費率與稅表未核准`,
  steps: ['健檢', '試算', '覆核', '定稿', '發布'],
  healthBlocked: '有紅色項目待處理',
  healthClear: '沒有阻擋項目',
  calculated: (v, at) => `v${v} · ${at}`,
  notCalculated: '尚未試算',
  waitCalc: '等待試算',
  reviewDone: '已完成',
  reviewStale: '有不能定稿的原因，處理後重新試算',
  reviewPassword: '覆核帳號尚未首次改密',
  reviewOther: '須由另一位薪資管理者覆核',
  reviewReady: '可以覆核',
  approvedAt: (at) => `已定稿 ${at}`,
  reopenedWait: '已重開，待重新試算',
  notApproved: '尚未定稿',
  publishedRead: (n, total) => `已發布 · 已讀 ${n}/${total} 人`,
  canPublish: '可以發布給員工',
  noSignoffStep: '尚未簽認核定與對帳，不能發布',
  republish: '已重開，更正版定稿後重新發布',
  afterApproval: '定稿後才能發布',
  noRuns: '本月尚未試算',
  switchVersion: '版本切換：',
  history: (v, newest) => `目前檢視歷史版本 v${v}（唯讀）；最新試算為 v${newest}。`,
  created: (at, sha) => `建立 ${at} · SHA-256 ${sha}…`,
  approvedPart: (at) => ` · 定稿 ${at}`,
  reasonPart: (r) => ` · 重開原因：${r}`,
  approve: '覆核並定稿',
  stale: '資料已變更或不能定稿，請處理下列原因後重新試算',
  selfPending: (names) => `試算人不能自己覆核；覆核帳號（${names}）尚未完成首次登入改密，請其先登入修改密碼，或至「考勤設定」開啟單人兼任自審`,
  selfOther: '試算人不能自己覆核，須由另一位薪資管理者定稿（或至「考勤設定」開啟單人兼任自審）',
  approveQuestion: '確認此試算與明細後定稿？定稿會鎖定此版本；更正需系統管理者重開並留下原因。',
  publishedBefore: (at) => `曾發布 ${at}`,
  published: (at, n, total) => `已發布 ${at} · 已讀 ${n}/${total}`,
  publish: '發布給員工',
  noSignoff: '尚未簽認「核定與真實月份逐人對帳已完成」，不能發布',
  publishQuestion: '發布後，員工可在「我的薪資單」看到這個版本。確定發布？',
  signedOff: (who, date, note) => `發布門檻已簽認：${who} · ${date}${note ? ' · ' + note : ''}`,
  signoffDenied: '群組已關閉「薪資設定」，無法記錄發布簽認；請由有薪資設定權限的人記錄。',
  signoffOpen: '記錄發布簽認（核定與對帳）',
  signoffExplain: '發布給員工前，薪資計算規則要經專業核定，並拿一個真實已結月份逐人對帳、由第二人覆核。完成後由簽認人在此記錄；之後定稿的月份都可以發布。',
  signer: '簽認人',
  signDate: '簽認日期',
  signNote: '備註（對帳月份、核定單位）',
  signConfirm: '已完成核定與真實月份逐人對帳',
  signSubmit: '記錄簽認',
  reopen: '系統管理者重開',
  reopenLocked: '只有系統管理者可以重開已定稿薪資',
  reopenTarget: (month, v) => `即將重開 ${month} · v${v} 已定稿版本`,
  reopenShort: (n) => `還差 ${n} 個字（至少 5 個字）`,
  reopenEmpty: '請填寫至少 5 個字的重開原因',
  legacyClose: '此月考勤月結為舊版：加班與請假沒有自動推導，沿用手動項目。重開考勤並重新月結後才會用新規則。',
  figGross: '應發總額',
  figNet: '實發總額',
  figCount: '計薪人數',
  figCompany: '公司健保補充保費試算',
  figBase: (n) => `費基 ${n} 元`,
  manual: '待人工核算',
  manualWhy: '有排除人員，請併入公司總薪資人工核算',
  columns: ['人員', '應發', '勞保／就保', '健保', '個人補充保費', '所得扣繳', '勞退員工自提', '其他扣款', '實發', '公司成本*', '較上月', ''],
  detail: '明細',
  payslip: '薪資單',
  separation: '離職結算明細',
  excluded: '排除',
  negative: '實發為負',
  total: (n) => `合計（${n} 位）`,
  costNote: '*公司成本欄為人員層級，不含表上方列示的公司補充保費。',
  compare: (month, v) => `較上月：與 ${month} 定稿 v${v} 比較實發`,
  bigOnly: '只看實發變動超過 10% 或首次',
  noCompare: '較上月：上個月沒有定稿薪資，無法比較。',
  first: '首次',
  same: '與上月相同',
  big: '變動 &gt;10%',
  csv: '匯出此版本 CSV',
  csvName: (month, v) => `薪資_${month}_v${v}.csv`,
  csvHeader: ['月份', '版本', '人員', '應發', '勞保就保', '健保', '個人補充保費', '扣繳', '員工勞退自提', '其他扣款', '實發',
    '人員公司成本（未含公司補充保費）', '公司補充保費彙總'],
  csvBase: '公司補充保費費基',
  csvPremium: '公司補充保費',
};
const PR = { month: '', overview: null, runs: [], chosen: 0, signoff: null, selfApprove: false, pending: [],
  previous: null, previousIndex: null, bigOnly: false, loads: 0, draws: 0, blocking: false };
// The versions come without their snapshots: a version's people table is read when it is shown,
// and a person's whole entry when its detail or payslip opens.
// Whole amounts in the Taiwanese grouping; a negative one with the minus sign before its size.
// One formatter for every amount: a locale given to each toLocaleString call builds its own, and
// a table of a thousand people formats ten thousand amounts.
let PAY_NUMBER = null;  // made at its first use: making it loads the language's number rules
function payNumber() { return PAY_NUMBER || (PAY_NUMBER = new Intl.NumberFormat('zh-TW')); }
function payMoney(value) {
  const n = Number(value || 0);
  return (n < 0 ? '−' : '') + payNumber().format(Math.abs(n));
}

function payObj(v) { return v && typeof v === 'object' && !Array.isArray(v) ? v : {}; }
function payNum(v) { return Number.isFinite(Number(v)) ? Number(v) : 0; }

// A line's section; older snapshots carry none, and their deductions sit after tax, negated.
function paySection(line) { return line.section || (line.kind === 'deduction' ? 'after_tax' : 'gross'); }
function payLineAmount(line) { return !line.section && line.kind === 'deduction' ? -payNum(line.amount) : payNum(line.amount); }

function payMonthDay(date) { return String(date || '').slice(5, 10).replace('-', '/'); }

function payIsSeparation(person) { return !!payObj(person.period).separation; }

// The base pay rows: one per segment when the month is split or not whole, else the base salary.
function payBaseRows(person) {
  const period = payObj(person.period);
  const segments = Array.isArray(period.segments) ? period.segments : [];
  if (segments.length > 1 || period.full_month === false) {
    return segments.filter((s) => s.pay_type === 'monthly' || payNum(s.amount) !== 0).map((s) => ({
      label: `本薪 ${payMonthDay(s.from)}～${payMonthDay(s.to)}`, amount: payNum(s.amount),
      note: s.formula || `月薪 ${payMoney(s.base_salary)} × ${payNum(s.pay_days)} 日 ÷ 30`,
    }));
  }
  const type = payObj(person.inputs).pay_type;
  const base = payNum(person.base_salary);
  if ((type === 'daily' || type === 'hourly' || type === 'part_time') && !base) return [];
  return [{ label: '本薪', amount: base, note: person.profile_effective_from ? `薪資設定 ${person.profile_effective_from} 起` : '' }];
}

function payItems(person) { return Array.isArray(person.items) ? person.items : []; }

// The printable payslip of one version's person entry, as a whole HTML page.
function payslipPage(person, run) {
  const ins = payObj(person.insurance);
  const sep = payIsSeparation(person);
  const heading = sep ? '離職結算明細' : '薪資明細';
  const rows = [];
  const row = (label, amount, bold) => rows.push(`<tr${bold ? ' class="b"' : ''}><td>${esc(label)}</td>` +
    `<td class="n">${esc(payMoney(amount))} 元</td></tr>`);
  for (const r of payBaseRows(person)) row(r.label, r.amount);
  for (const l of payItems(person).filter((l) => paySection(l) === 'gross')) row(l.label, payLineAmount(l));
  row('應發合計', person.gross, true);
  for (const l of payItems(person).filter((l) => paySection(l) === 'after_tax')) row(l.label, payLineAmount(l));
  row('勞保／就保', -payNum(ins.labor_employee));
  row('健保', -payNum(ins.health_employee));
  if (payNum(ins.health_supplementary_employee)) row('健保補充保費', -payNum(ins.health_supplementary_employee));
  if (payNum(ins.withholding_monthly) || !payNum(ins.withholding_nonmonthly)) row('月薪所得稅扣繳', -payNum(ins.withholding_monthly));
  if (payNum(ins.withholding_nonmonthly)) row('非每月給付扣繳', -payNum(ins.withholding_nonmonthly));
  if (payNum(ins.pension_voluntary)) row('勞退員工自提', -payNum(ins.pension_voluntary));
  row('實發金額', person.net, true);
  const state = run.status === 'approved' ? '已定稿' : '試算預覽';
  const printed = new Date().toLocaleString('zh-TW', { hour12: false });
  return `<!doctype html><html lang="zh-Hant"><head><meta charset="utf-8"><title>${esc(sep ? '離職結算明細' : '薪資單')} ` +
    `${esc(person.name)}</title><style>body{font-family:sans-serif;margin:24px}table{border-collapse:collapse;width:100%}` +
    `td{border-bottom:1px solid #ccc;padding:4px}.n{text-align:right}.b td{font-weight:bold}small{color:#555;overflow-wrap:anywhere}</style></head>` +
    `<body><h1>${esc(heading)}</h1><p>${esc(`${run.month} · v${run.version} · ${state}`)}</p>` +
    `<p>${esc(person.name)} ${esc('用戶位置 ' + person.user_no)}</p><table>${rows.join('')}</table>` +
    `<p><small>${esc(`本薪資明細由 ${document.title} 依此計算版本產生。列印時間：${printed}`)}</small></p>` +
    `<p><small>${esc('版本 SHA-256：' + (run.sha256 || ''))}</small></p></body></html>`;
}

// Printed through a hidden frame, so the console page itself stays as it is.
function printPayslip(person, run) {
  let frame = byId('pay-print-frame');
  if (frame) frame.remove();
  frame = document.createElement('iframe');
  frame.id = 'pay-print-frame';
  frame.hidden = true;
  frame.setAttribute('aria-hidden', 'true');
  frame.addEventListener('load', () => { try { frame.contentWindow.print(); } catch (e) { /* printing refused */ } }, { once: true });
  frame.srcdoc = payslipPage(person, run);
  document.body.appendChild(frame);
}

function payRowsHtml(rows) {
  return '<table class="log-table pay-detail"><tbody>' + rows.map((r) => `<tr${r.bold ? ' class="pay-total"' : ''}>` +
    `<td>${esc(r.label)}</td><td class="mono">${esc(payMoney(r.amount))} 元</td><td class="muted">${esc(r.note || '')}</td></tr>`)
    .join('') + '</tbody></table>';
}

const PAY_SOURCE = { manual: '人工', legacy_import: '舊考勤帶入' };

// The read-only pay detail of a person entry; `extra` is put under the days section (the
// person dialog's override form).
function payDetailHtml(person, extra) {
  const inputs = payObj(person.inputs), period = payObj(person.period), ins = payObj(person.insurance);
  const segments = Array.isArray(period.segments) ? period.segments : [];
  const type = inputs.pay_type;
  let basis;
  if (type === 'daily' || type === 'hourly' || type === 'part_time') {
    const rate = type === 'daily' ? `日薪 ${payMoney(inputs.daily_rate)}` : `時薪 ${payMoney(inputs.hourly_rate)}`;
    basis = `${rate} 元；依實際工時計薪，有薪假與國定假日另加，請假、遲到不另扣` +
      (segments.some((s) => s.pay_type === 'monthly') ? '；本月有月薪段，月薪段的請假照月工資 ÷ 240 扣' : '') + '。';
  } else {
    basis = `月工資基準（本薪＋計入工資津貼）${payMoney(inputs.wage_base)} 元；加班與請假都用它 ÷ 240 算時薪。`;
  }
  const insuredDays = payNum(period.insured_days);
  const days = [
    ['在職期間', `${period.work_from || ''}～${period.work_to || ''}` +
      (period.full_month ? '（整月）' : `（${payNum(period.employed_days)} 日）`)],
    ['勞保、職災、勞退計費', `${period.insured_from || ''} 加保` + (period.insured_to ? `、${period.insured_to} 退保` : '') +
      `；${insuredDays} 日` + (insuredDays < 30 ? '（月額 × 天數 ÷ 30）' : '')],
    ['健保', period.health_note || ''],
    ['投保級距', `勞保 ${payMoney(inputs.labor_insured_wage)}、健保 ${payMoney(inputs.health_insured_wage)}、` +
      `勞退 ${payMoney(inputs.pension_wage)}（依級距生效日）`],
  ];
  const lineNote = (l) => [PAY_SOURCE[l.source] || '系統推導', l.formula || ''].filter(Boolean).join(' · ');
  const gross = payBaseRows(person).concat(payItems(person).filter((l) => paySection(l) === 'gross')
    .map((l) => ({ label: l.label, amount: payLineAmount(l), note: lineNote(l) })));
  gross.push({ label: '應發合計', amount: person.gross, bold: true });
  const deductions = [
    { label: '勞保／就保自付', amount: -payNum(ins.labor_employee) },
    { label: '健保自付', amount: -payNum(ins.health_employee) },
  ];
  if (payNum(ins.health_supplementary_employee))
    deductions.push({ label: '健保補充保費', amount: -payNum(ins.health_supplementary_employee),
      note: `費基 ${payMoney(ins.health_supplementary_base)}` });
  deductions.push({ label: '所得稅扣繳', amount: -payNum(ins.withholding), note: `月薪稅基 ${payMoney(person.monthly_taxable)}` });
  if (payNum(ins.pension_voluntary)) deductions.push({ label: '勞退自提', amount: -payNum(ins.pension_voluntary) });
  for (const l of payItems(person).filter((l) => paySection(l) === 'after_tax'))
    deductions.push({ label: l.label, amount: payLineAmount(l), note: lineNote(l) });
  deductions.push({ label: '實發', amount: person.net, bold: true });
  const exempt = payObj(person.tax_exempt);
  const exemptRows = [['meal', '免稅伙食'], ['overtime', '免稅加班']].filter(([k]) => exempt[k] && payNum(exempt[k].exempt))
    .map(([k, label]) => ({ label, amount: exempt[k].exempt,
      note: [exempt[k].formula, exempt[k].note, exempt[k].rule_ref].filter(Boolean).join(' · ') }));
  const legacy = Array.isArray(person.legacy_items) ? person.legacy_items : [];
  return `<p class="pay-basis">${esc(basis)}</p><h4>在職與保費天數</h4><dl class="pay-days">` +
    days.map(([k, v]) => `<dt>${esc(k)}</dt><dd>${esc(v)}</dd>`).join('') + `</dl>${extra || ''}` +
    `<h4>應發</h4>${payRowsHtml(gross)}<h4>扣款</h4>${payRowsHtml(deductions)}` +
    (exemptRows.length ? `<h4>免稅拆分（不算扣繳稅基與雇主補充保費費基）</h4>${payRowsHtml(exemptRows)}` : '') +
    (legacy.length ? `<h4>舊考勤帶入（只保留查閱，不計入）</h4>${payRowsHtml(legacy.map((l) => ({ label: l.label,
      amount: payLineAmount(l), note: l.note })))}` : '');
}

// ---- state ------------------------------------------------------------------------------------

function prNewest() { return PR.runs[0] || null; }
function prChosen() { return PR.runs.find((r) => Number(r.id) === Number(PR.chosen)) || prNewest(); }
function prPeople(run) { return Array.isArray(payObj(run && run.snapshot).people) ? run.snapshot.people : []; }

// The version's people table and notes, read once per reading of the month; with its totals they
// stand in for its snapshot.
async function prLoadVersion(run) {
  if (!run || run.snapshot) return;
  const table = await prJson('/api/payroll/runs/people', { id: run.id }, PR_TEXT.runsFailed);
  run.snapshot = { totals: run.totals, warnings: table.warnings, attendance_rules: table.attendance_rules,
    people: Array.isArray(table.people) ? table.people : [] };
}

// One person's whole entry of the version, by its place in the people table.
async function prPersonEntry(run, index) {
  const answer = await prJson('/api/payroll/runs/person', { id: run.id, index }, PR_TEXT.runsFailed);
  return payObj(answer.person);
}
function prIncluded(run) { return prPeople(run).filter((p) => p.excluded !== true); }

function prMissingSources() {
  const sources = payObj(PR.overview && PR.overview.sources);
  return PR_SOURCES.filter(([key]) => sources[key] !== true);
}

// The creator of a preview may approve it only with the single-manager setting and `system`.
function prBlockedCreator(run) {
  return !!run && AUTH && Number(run.created_by) === Number(AUTH.id) && !(PR.selfApprove && hasPermission('system'));
}

function prRunSha(run) { return String(run.snapshot_sha256 || run.sha256 || ''); }

// ---- readiness line ---------------------------------------------------------------------------

function prCalcReason() {
  const closed = !!(PR.overview && PR.overview.attendance_closed);
  const missing = prMissingSources().length;
  if (!closed && missing) return PR_TEXT.calcNeither(PR_SOURCES.length);
  if (!closed) return PR_TEXT.calcNotClosed;
  if (missing) return PR_TEXT.calcSources(missing);
  return '';
}

// A month that has not ended cannot close, so the page says from when, and offers the last month.
function prNotOverLine() {
  const later = phMonthNotOverText(PR.month);
  if (!later) return '';
  const last = phMonthBefore(ppNow());
  return `<p class="ph-when" id="pr-not-over">${esc(later)} <a class="button" href="#payroll/calculate?month=${esc(last)}">` +
    `${esc(PR_TEXT.lastMonth(last))}</a></p>`;
}

function renderReadiness() {
  const closed = !!(PR.overview && PR.overview.attendance_closed);
  const missing = prMissingSources();
  const approved = PR_SOURCES.length - missing.length;
  const period = closed
    ? `<p class="pr-period"><span class="src-badge tone-good">${esc(PR_TEXT.closed)}</span> ${esc(PR_TEXT.canCalculate)}</p>`
    : `<p class="pr-period"><span class="src-badge tone-bad">${esc(PR_TEXT.notClosed)}</span> ` +
      `<a class="button" href="#attendance/month-check?month=${esc(PR.month)}">${esc(PR_TEXT.goClose)}</a></p>` + prNotOverLine();
  const sources = payObj(PR.overview && PR.overview.sources);
  const list = PR_SOURCES.map(([key, label]) => `<li>${esc(label)}：${esc(sources[key] === true ? PR_TEXT.sourceOn : PR_TEXT.sourceOff)}</li>`).join('');
  const head = missing.length
    ? `<p>${esc(PR_TEXT.missingList + missing.map((m) => m[1]).join('、'))} <a class="button" href="#payroll/sources">${esc(PR_TEXT.goSources)}</a></p>`
    : `<p>${esc(PR_TEXT.allInForce(PR_SOURCES.length))} <a href="#payroll/sources">${esc(PR_TEXT.manageSources)}</a></p>`;
  byId('pr-ready').innerHTML = period + `<details id="pr-sources"${missing.length ? ' open' : ''}><summary>` +
    `<span class="src-badge" id="pr-sources-badge">${esc(PR_TEXT.sourcesBadge(approved, PR_SOURCES.length) +
      (missing.length ? PR_TEXT.missingCount(missing.length) : PR_TEXT.allApproved))}</span></summary>` +
    `${head}<ul>${list}</ul><p class="src-hint">${esc(PR_TEXT.disasterNote)}</p></details>`;
  lockCtl('pr-calc', prCalcReason() || (itemDenied('payroll.calculate') ? DENIED_REASON : ''));
}

// ---- step bar ---------------------------------------------------------------------------------

function renderSteps() {
  const run = prNewest();
  const steps = [];
  steps.push({ text: PR.blocking ? PR_TEXT.healthBlocked : PR_TEXT.healthClear, done: !PR.blocking, blocked: PR.blocking });
  steps.push({ text: run ? PR_TEXT.calculated(run.version, localTimestamp(run.created_at, STORED_LOCAL)) : PR_TEXT.notCalculated, done: !!run });
  let review = { text: PR_TEXT.waitCalc, done: false };
  if (run && run.status !== 'preview' && run.status !== 'reopened') review = { text: PR_TEXT.reviewDone, done: true };
  else if (run && run.status === 'preview') {
    if ((run.stale_reasons || []).length) review = { text: PR_TEXT.reviewStale, blocked: true };
    else if (prBlockedCreator(run)) review = { text: PR.pending.length ? PR_TEXT.reviewPassword : PR_TEXT.reviewOther, blocked: true };
    else review = { text: PR_TEXT.reviewReady };
  }
  steps.push(review);
  const approved = run && run.status === 'approved';
  steps.push({ text: approved ? PR_TEXT.approvedAt(localTimestamp(run.approved_at, STORED_LOCAL))
    : run && run.status === 'reopened' ? PR_TEXT.reopenedWait : PR_TEXT.notApproved, done: !!approved });
  const pub = payObj(run && run.publish);
  let publish;
  if (approved && pub.published_at) publish = { text: PR_TEXT.publishedRead(payNum(pub.read_count), payNum(pub.recipients)), done: true };
  else if (approved) publish = { text: PR.signoff ? PR_TEXT.canPublish : PR_TEXT.noSignoffStep };
  else publish = { text: pub.published_at || PR.runs.some((r) => payObj(r.publish).published_at) ? PR_TEXT.republish : PR_TEXT.afterApproval };
  steps.push(publish);
  const current = steps.findIndex((s) => !s.done);
  byId('pr-steps').innerHTML = steps.map((s, i) => {
    const cls = ['pr-step', s.done ? 'done' : '', i === current ? 'current' : '', s.blocked && (i === 0 || i === 2) ? 'blocked' : '']
      .filter(Boolean).join(' ');
    return `<li class="${cls}" data-pr-step="${i + 1}"${i === current ? ' aria-current="step"' : ''}><b>${i + 1} ${esc(PR_TEXT.steps[i])}</b>` +
      ` <span>${esc(s.text)}</span></li>`;
  }).join('');
}

// ---- review area ------------------------------------------------------------------------------

// Where each identity and position first comes in the previous month's people, worked out once
// per summary rather than searched for every person.
function prPreviousIndex(prev) {
  if (PR.previousIndex && PR.previousIndex.people === prev) return PR.previousIndex;
  const index = { people: prev, byPerson: new Map(), byUser: new Map(), byUserWithoutPerson: new Map() };
  prev.forEach((q, i) => {
    const user = Number(q.user_no);
    if (!index.byUser.has(user)) index.byUser.set(user, i);
    if (q.person_id) {
      if (!index.byPerson.has(Number(q.person_id))) index.byPerson.set(Number(q.person_id), i);
    } else if (!index.byUserWithoutPerson.has(user)) {
      index.byUserWithoutPerson.set(user, i);
    }
  });
  PR.previousIndex = index;
  return index;
}

// The first previous entry that matches: by identity when both have one, else by position.
function prPrevious(person) {
  const prev = PR.previous && Array.isArray(PR.previous.people) ? PR.previous.people : [];
  const index = prPreviousIndex(prev);
  const user = Number(person.user_no);
  let at;
  if (person.person_id) {
    const found = [index.byPerson.get(Number(person.person_id)), index.byUserWithoutPerson.get(user)]
      .filter((i) => i !== undefined);
    at = found.length ? Math.min(...found) : undefined;
  } else {
    at = index.byUser.get(user);
  }
  return at === undefined ? null : prev[at];
}

// The change of the net against the previous month: [cell html, whether it is big or first].
function prChange(person) {
  if (!PR.previous) return ['', false];
  const prev = prPrevious(person);
  if (!prev) return [`<span class="src-badge">${esc(PR_TEXT.first)}</span>`, true];
  const before = payNum(prev.net), change = payNum(person.net) - before;
  if (change === 0) return [esc(PR_TEXT.same), false];
  const big = before === 0 || Math.abs(change) > Math.abs(before) * 0.1;
  return [`${change > 0 ? '▲' : '▼'}${esc(payNumber().format(Math.abs(change)))}` +
    (big ? ` <span class="src-badge tone-bad">${PR_TEXT.big}</span>` : ''), big];
}

function prFigures(run) {
  const totals = payObj(payObj(run.snapshot).totals);
  const net = prIncluded(run).reduce((n, p) => n + payNum(p.net), 0);
  const complete = totals.supplementary_health_complete === true;
  const company = complete ? `${payMoney(totals.supplementary_health_employer)} 元 <small>${esc(PR_TEXT.figBase(payMoney(totals.supplementary_health_employer_base)))}</small>`
    : `${esc(PR_TEXT.manual)} <small>${esc(PR_TEXT.manualWhy)}</small>`;
  return `<dl class="pr-figures"><div><dt>${esc(PR_TEXT.figGross)}</dt><dd id="pr-fig-gross">${esc(payMoney(totals.gross))} 元</dd></div>` +
    `<div><dt>${esc(PR_TEXT.figNet)}</dt><dd id="pr-fig-net">${esc(payMoney(net))} 元</dd></div>` +
    `<div><dt>${esc(PR_TEXT.figCount)}</dt><dd>${esc(payNum(totals.employee_count))}</dd></div>` +
    `<div><dt>${esc(PR_TEXT.figCompany)}</dt><dd>${company}</dd></div></dl>`;
}

const PR_COLUMNS = [
  (p) => p.gross, (p) => payObj(p.insurance).labor_employee, (p) => payObj(p.insurance).health_employee,
  (p) => payObj(p.insurance).health_supplementary_employee, (p) => payObj(p.insurance).withholding,
  (p) => payObj(p.insurance).pension_voluntary, (p) => p.manual_deduction, (p) => p.net, (p) => p.employer_cost,
];

// The month's long tables (the people, the one-off items) are drawn in slices: the first pass
// draws one group of rows, and each later task draws groups until it has spent its time, so that
// the page answers between slices at any load instead of freezing while thousands of rows are
// built.
const PR_ROWS_AT_ONCE = 20;
const PR_SLICE_MS = 30;

function prPersonRow(run, p, index) {
  const who = `<td>#${esc(p.user_no)} ${esc(p.name)}</td>`;
  if (p.excluded === true)
    return `<tr class="pr-excluded">${who}<td colspan="${PR_TEXT.columns.length - 1}"><span class="src-badge">${esc(PR_TEXT.excluded)}</span> ${esc(p.reason)}</td></tr>`;
  const [change, big] = prChange(p);
  const cells = PR_COLUMNS.map((f) => `<td class="mono">${esc(payMoney(f(p)))}</td>`).join('');
  const negative = payNum(p.net) < 0 ? ` <span class="src-badge tone-bad">${esc(PR_TEXT.negative)}</span>` : '';
  const slip = run.status === 'approved' && payIsSeparation(p) ? PR_TEXT.separation : PR_TEXT.payslip;
  return `<tr data-pr-person="${index}"${PR.bigOnly && !big ? ' hidden' : ''}>${who}${cells.replace(/<\/td>$/, negative + '</td>')}` +
    `<td>${change}</td><td><button type="button" data-pr-detail="${index}">${esc(PR_TEXT.detail)}</button> ` +
    `<button type="button" data-pr-print="${index}">${esc(slip)}</button></td></tr>`;
}

function prPeopleRows(run, from, to) {
  let html = '';
  const people = prPeople(run);
  for (let i = from; i < Math.min(to, people.length); i++) html += prPersonRow(run, people[i], i);
  return html;
}

function prPeopleTable(run) {
  const head = PR_TEXT.columns.map((c) => `<th>${esc(c)}</th>`).join('');
  const body = prPeopleRows(run, 0, PR_ROWS_AT_ONCE);
  const included = prIncluded(run);
  const sums = PR_COLUMNS.map((f) => `<td class="mono">${esc(payMoney(included.reduce((n, p) => n + payNum(f(p)), 0)))}</td>`).join('');
  return `<div class="log-table-wrap"><table class="log-table pr-people"><thead><tr>${head}</tr></thead><tbody>${body}</tbody>` +
    `<tfoot><tr><td>${esc(PR_TEXT.total(included.length))}</td>${sums}<td></td><td></td></tr></tfoot></table></div>` +
    `<p class="src-hint">${esc(PR_TEXT.costNote)}</p>`;
}

function prSignoffHtml() {
  if (PR.signoff && PR.signoff.signer)
    return `<p id="pr-signoff-line">${esc(PR_TEXT.signedOff(PR.signoff.signer, PR.signoff.date, PR.signoff.note))}</p>`;
  if (!hasPermission('payroll') || itemDenied('payroll.settings')) return `<p class="lock-note">${esc(PR_TEXT.signoffDenied)}</p>`;
  return `<details id="pr-signoff"><summary>${esc(PR_TEXT.signoffOpen)}</summary><p class="src-hint">${esc(PR_TEXT.signoffExplain)}</p>` +
    `<form id="pr-signoff-form"><label>${esc(PR_TEXT.signer)} <input type="text" id="pr-signer" maxlength="40" required></label>` +
    `<label>${esc(PR_TEXT.signDate)} <input type="date" id="pr-sign-date" required></label>` +
    `<label>${esc(PR_TEXT.signNote)} <input type="text" id="pr-sign-note" maxlength="200"></label>` +
    `<label><input type="checkbox" id="pr-sign-confirm" required> ${esc(PR_TEXT.signConfirm)}</label>` +
    `<button type="submit" class="primary">${esc(PR_TEXT.signSubmit)}</button></form></details>`;
}

// A button of the review area, disabled with its reason beside it when one is given.
function prButton(id, label, reason, data) {
  if (reason) return `<button type="button" id="${id}" disabled data-locked="1" aria-disabled="true">${esc(label)}</button>` +
    `<span class="lock-note" data-for="${id}">${esc(reason)}</span>`;
  return `<button type="button" id="${id}" ${data}>${esc(label)}</button>`;
}

function renderReview() {
  const area = byId('pr-review');
  const run = prChosen();
  if (!run) {
    ++PR.draws;
    area.innerHTML = stateMessage('neutral', PR_TEXT.noRuns);
    return Promise.resolve();
  }
  const newest = prNewest();
  const parts = [];
  if (PR.runs.length > 1) {
    parts.push(`<p class="pr-versions">${esc(PR_TEXT.switchVersion)}` + PR.runs.map((r) => `<button type="button" data-pr-version="${esc(r.id)}"` +
      ` aria-pressed="${Number(r.id) === Number(run.id) ? 'true' : 'false'}">${esc(`v${r.version}（${PR_STATUS[r.status] || r.status}）`)}</button>`).join(' ') + '</p>');
    if (run !== newest) parts.push(`<p class="src-notice">${esc(PR_TEXT.history(run.version, newest.version))}</p>`);
  }
  const snapshot = payObj(run.snapshot);
  parts.push(`<p class="pr-head"><span class="src-badge" id="pr-version-badge">${esc(`v${run.version} · ${PR_STATUS[run.status] || run.status}`)}</span> ` +
    esc(PR_TEXT.created(localTimestamp(run.created_at, STORED_LOCAL), prRunSha(run).slice(0, 20)) +
      (run.approved_at ? PR_TEXT.approvedPart(localTimestamp(run.approved_at, STORED_LOCAL)) : '') +
      (run.reopen_reason ? PR_TEXT.reasonPart(run.reopen_reason) : '')) + '</p>');
  const actions = [];
  if (run === newest && run.status === 'preview') {
    const stale = run.stale_reasons || [];
    let reason = stale.length ? PR_TEXT.stale : '';
    if (!reason && prBlockedCreator(run)) reason = PR.pending.length ? PR_TEXT.selfPending(PR.pending.join('、')) : PR_TEXT.selfOther;
    if (!reason && itemDenied('payroll.calculate')) reason = DENIED_REASON;
    actions.push(prButton('pr-approve', PR_TEXT.approve, reason, `data-pr-approve="${esc(run.id)}"`));
    if (stale.length) parts.push('<ul class="pr-stale">' + stale.map((s) => `<li>${esc(s)}</li>`).join('') + '</ul>');
  }
  const pub = payObj(run.publish);
  if (run.status !== 'approved') {
    if (pub.published_at) actions.push(`<span>${esc(PR_TEXT.publishedBefore(localTimestamp(pub.published_at, STORED_LOCAL)))}</span>`);
  } else if (pub.published_at) {
    actions.push(`<span id="pr-published">${esc(PR_TEXT.published(localTimestamp(pub.published_at, STORED_LOCAL), payNum(pub.read_count), payNum(pub.recipients)))}</span>`);
  } else {
    actions.push(prButton('pr-publish', PR_TEXT.publish, PR.signoff ? '' : PR_TEXT.noSignoff, `data-pr-publish="${esc(run.id)}"`));
  }
  if (run.status === 'approved') {
    actions.push(prButton('pr-reopen', PR_TEXT.reopen, hasPermission('system') ? '' : PR_TEXT.reopenLocked,
      `data-pr-reopen="${esc(run.id)}"`));
  }
  actions.push(`<button type="button" id="pr-csv">${esc(PR_TEXT.csv)}</button>`);
  parts.push(`<div class="pr-actions">${actions.join(' ')}</div>`);
  if (run.status === 'approved') parts.push(prSignoffHtml());
  const notes = (Array.isArray(snapshot.warnings) ? snapshot.warnings : []).map(String);
  if (snapshot.attendance_rules === 'legacy_manual') notes.push(PR_TEXT.legacyClose);
  if (notes.length) parts.push('<ul class="pr-notes">' + notes.map((n) => `<li>${esc(n)}</li>`).join('') + '</ul>');
  parts.push(prFigures(run));
  parts.push(PR.previous
    ? `<p>${esc(PR_TEXT.compare(PR.previous.month, PR.previous.version))} <label><input type="checkbox" id="pr-big-only"${PR.bigOnly ? ' checked' : ''}> ${esc(PR_TEXT.bigOnly)}</label></p>`
    : `<p>${esc(PR_TEXT.noCompare)}</p>`);
  parts.push(prPeopleTable(run));
  area.innerHTML = parts.join('');
  return prDrawRemainingRows(run);
}

// Rows appended to `body` from `from` to `total`, a slice per task: each task draws groups of
// rows (`rowsHtml(from, to)`) until it has spent its time. Stops once `current()` says a newer
// drawing came or the body left the page; resolves then or once every row is drawn.
function drawRowsInSlices(body, from, total, rowsHtml, current) {
  return new Promise((resolve) => {
    const step = (at) => {
      if (!current() || !body.isConnected || at >= total) return resolve();
      const started = performance.now();
      let to = at, html = '';
      do {
        html += rowsHtml(to, to + PR_ROWS_AT_ONCE);
        to += PR_ROWS_AT_ONCE;
      } while (to < total && performance.now() - started < PR_SLICE_MS);
      body.insertAdjacentHTML('beforeend', html);
      setTimeout(() => step(to), 0);
    };
    setTimeout(() => step(from), 0);
  });
}

// The people rows after the first pass; a newer drawing of the review area stops an older one.
// Resolves once the table is whole or was replaced.
function prDrawRemainingRows(run) {
  const mine = ++PR.draws;
  const body = document.querySelector('#pr-review .pr-people tbody');
  if (!body) return Promise.resolve();
  return drawRowsInSlices(body, PR_ROWS_AT_ONCE, prPeople(run).length, (from, to) => prPeopleRows(run, from, to),
    () => mine === PR.draws);
}

// Lets the page answer before the next piece of work: a read's answer is taken in one task and
// drawn in the next.
function prNextTask() { return new Promise((resolve) => setTimeout(resolve, 0)); }

// Resolves once the people table is whole.
function renderPayrollMonth() {
  renderReadiness();
  renderSteps();
  const drawn = renderReview();
  callHook('renderPayrollItems');
  return drawn;
}

// ---- loading ----------------------------------------------------------------------------------

// A read of the month: a failure says what could not be read.
async function prJson(path, params, failedText) {
  try {
    return await getJson(path, params);
  } catch (e) {
    throw new Error(failureText(e, failedText));
  }
}

// Reads the month's overview and versions; the chosen version stays when it still exists.
async function loadPayrollMonth(chosen) {
  const mine = ++PR.loads;
  const month = PR.month;
  try {
    // Asked together: neither answer depends on the other.
    const [overview, runs] = await Promise.all([prJson('/api/payroll/setup', { month }, PR_TEXT.setupFailed),
      prJson('/api/payroll/runs/review', { month }, PR_TEXT.runsFailed)]);
    if (mine !== PR.loads) return false;
    const versions = (Array.isArray(runs.runs) ? runs.runs : []).map((r) => Object.assign({ month }, r, { snapshot: null }));
    const wanted = chosen === undefined ? PR.chosen : chosen;
    const shown = versions.find((r) => Number(r.id) === Number(wanted)) || versions[0];
    await prLoadVersion(shown);
    await prNextTask();
    if (mine !== PR.loads) return false;
    PR.overview = overview;
    PR.runs = versions;
    PR.signoff = runs.publish_signoff && runs.publish_signoff.signer ? runs.publish_signoff : null;
    PR.selfApprove = runs.single_admin_self_approve === true;
    PR.pending = Array.isArray(runs.pending_password_reviewers) ? runs.pending_password_reviewers.map(String) : [];
    PR.previous = runs.previous_month && runs.previous_month.month ? runs.previous_month : null;
    PR.chosen = shown ? Number(shown.id) : 0;
    await renderPayrollMonth();
    if (mine !== PR.loads) return false;
    byId('view-payroll-calculate').dataset.prLoaded = String(mine);
    return true;
  } catch (e) {
    if (mine === PR.loads) {
      byId('pr-review').innerHTML = stateMessage('error', e.message || PR_TEXT.runsFailed);
      setFeedback('pr-feedback', e.message || PR_TEXT.runsFailed, false);
    }
    return false;
  }
}

// Shows the answer's message in the review feedback and reads the month again on success.
// The month is read again before the message shows, so the message stays beside what it says.
async function prAct(path, fields, chosenOf, button) {
  let answer;
  try {
    answer = await busyWhile(button, () => postForm(path, fields));
  } catch (e) {
    setFeedback('pr-feedback', e.message || PR_TEXT.failed, false);
    return null;
  }
  if (!answer) return null;
  await loadPayrollMonth(chosenOf ? chosenOf(answer) : undefined);
  setFeedback('pr-feedback', answer.msg || PR_TEXT.failed, true);
  return answer;
}

function prCalculate() {
  return prAct('/api/payroll/calculate', { month: PR.month }, (a) => a.id || a.run_id || 0, 'pr-calc');
}

function prCsv(run) {
  const totals = payObj(payObj(run.snapshot).totals);
  const rows = prIncluded(run).map((p) => [run.month, `v${run.version}`, p.name].concat(PR_COLUMNS.map((f) => payNum(f(p)))).concat(['']));
  const complete = totals.supplementary_health_complete === true;
  const closing = (label, value) => {
    const r = new Array(PR_TEXT.csvHeader.length).fill('');
    r[0] = run.month; r[1] = `v${run.version}`; r[2] = label;
    r[r.length - 1] = complete ? payNum(value) : PR_TEXT.manual;
    return r;
  };
  rows.push(closing(PR_TEXT.csvBase, totals.supplementary_health_employer_base));
  rows.push(closing(PR_TEXT.csvPremium, totals.supplementary_health_employer));
  saveCsv(PR_TEXT.csvName(run.month, run.version), PR_TEXT.csvHeader, rows);
}

function prOpenReopen(run) {
  byId('pr-reopen-target').textContent = PR_TEXT.reopenTarget(run.month, run.version);
  byId('pr-reopen-reason').value = '';
  byId('pr-reopen-form').dataset.id = run.id;
  setFeedback('pr-reopen-msg', '', true);
  prReopenHint();
  byId('pr-reopen-dialog').showModal();
}

function prReopenHint() {
  const n = Array.from(byId('pr-reopen-reason').value.trim()).length;
  byId('pr-reopen-hint').textContent = n === 0 ? PR_TEXT.reopenEmpty : n < 5 ? PR_TEXT.reopenShort(5 - n) : '';
  byId('pr-reopen-submit').disabled = n < 5;
}

async function prSubmitReopen(ev) {
  ev.preventDefault();
  const reason = byId('pr-reopen-reason').value.trim();
  if (Array.from(reason).length < 5) return;
  const answer = await saveForm('pr-reopen-msg', 'pr-reopen-submit', () => postForm('/api/payroll/reopen',
    { id: byId('pr-reopen-form').dataset.id, reason }), '', PR_TEXT.failed);
  if (!answer) return;
  byId('pr-reopen-dialog').close();
  await loadPayrollMonth();
  setFeedback('pr-feedback', answer.msg, true);
}

function prSubmitSignoff(ev) {
  ev.preventDefault();
  prAct('/api/payroll/publish-signoff', {
    signer: byId('pr-signer').value.trim(), date: byId('pr-sign-date').value.trim(),
    note: byId('pr-sign-note').value.trim(), confirm: byId('pr-sign-confirm').checked ? '1' : '0',
  });
}

// Shows another version once its people table is read; a failure says so in the feedback line.
async function prShowVersion(id, button) {
  const run = PR.runs.find((r) => Number(r.id) === Number(id));
  try {
    await busyWhile(button, () => prLoadVersion(run));
  } catch (e) {
    setFeedback('pr-feedback', e.message || PR_TEXT.runsFailed, false);
    return;
  }
  await prNextTask();
  PR.chosen = Number(id);
  renderReview();
}

// Prints a person's payslip once the whole entry is read.
async function prPrint(run, index, button) {
  let person;
  try {
    person = await busyWhile(button, () => prPersonEntry(run, index));
  } catch (e) {
    setFeedback('pr-feedback', e.message || PR_TEXT.runsFailed, false);
    return;
  }
  if (person) printPayslip(person, { month: run.month, version: run.version, status: run.status, sha256: prRunSha(run) });
}

function prClick(ev) {
  const b = ev.target.closest('button');
  if (!b || b.disabled || !byId('pr-review').contains(b)) return;
  const run = prChosen();
  if (b.dataset.prVersion) {
    prShowVersion(b.dataset.prVersion, b);
  } else if (b.dataset.prApprove) {
    if (window.confirm(PR_TEXT.approveQuestion)) prAct('/api/payroll/approve', { id: b.dataset.prApprove });
  } else if (b.dataset.prPublish) {
    if (window.confirm(PR_TEXT.publishQuestion)) prAct('/api/payroll/publish', { id: b.dataset.prPublish });
  } else if (b.dataset.prReopen) {
    prOpenReopen(run);
  } else if (b.id === 'pr-csv') {
    prCsv(run);
  } else if (b.dataset.prPrint) {
    if (prPeople(run)[Number(b.dataset.prPrint)]) prPrint(run, Number(b.dataset.prPrint), b);
  } else if (b.dataset.prDetail) {
    const p = prPeople(run)[Number(b.dataset.prDetail)];
    if (p) callHook('openPersonPay', run, p.user_no);
  }
}

// Called by the health panel once the month's checks are read.
function payrollHealthLoaded(blocking) {
  PR.blocking = !!blocking;
  if (PR.overview) renderSteps();
}

window.addEventListener('DOMContentLoaded', () => {
  const view = byId('view-payroll-calculate');
  if (!view) return;
  byId('pr-calc').addEventListener('click', () => prCalculate());
  byId('pr-review').addEventListener('click', prClick);
  byId('pr-review').addEventListener('change', (ev) => {
    if (ev.target.id !== 'pr-big-only') return;
    PR.bigOnly = ev.target.checked;
    renderReview();
  });
  byId('pr-review').addEventListener('submit', (ev) => { if (ev.target.id === 'pr-signoff-form') prSubmitSignoff(ev); });
  byId('pr-reopen-reason').addEventListener('input', prReopenHint);
  byId('pr-reopen-form').addEventListener('submit', prSubmitReopen);
  byId('pr-reopen-cancel').addEventListener('click', () => byId('pr-reopen-dialog').close());
  byId('ph-month').addEventListener('change', () => {
    if (!/^\d{4}-(0[1-9]|1[0-2])$/.test(byId('ph-month').value)) return;
    PR.month = byId('ph-month').value;
    PR.chosen = 0;
    loadPayrollMonth();
  });
  document.addEventListener('viewopened', (ev) => {
    if (!ev.detail || ev.detail.view !== PR_VIEW) return;
    const month = parseViewAddress(location.hash).params.get('month');
    PR.month = /^\d{4}-(0[1-9]|1[0-2])$/.test(month || '') ? month : ppNow();
    PR.chosen = 0;
    delete view.dataset.prLoaded;
    loadPayrollMonth();
  });
});
