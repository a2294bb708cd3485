'use strict';
// The payroll month's health panel (view payroll/calculate): the month's readiness checks from GET /api/payroll/health, with the rows that no person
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
  people: (n) => `（${n} 人）`,
  sourcesHead: (n) => `官方費率與稅表還不能用（${n} 項）`,
  monthRunning: (month, day) => `${month} 還沒過完：考勤要到 ${day} 起才能月結，月結後才能試算這個月的薪資。`,
  monthAhead: (month, day) => `${month} 還沒到：考勤要到 ${day} 起才能月結，月結後才能試算這個月的薪資。`,
};
// Each person a check names leads to where their matter is put right.
const PH_PERSON_VIEWS = { missing_hire_date: (u) => `people/person?u=${u}` };
const PH = { month: '', loads: 0 };
const PH_SHORT_ENTRY = 24;  // characters of the longest entry that still fits a column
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

// The first day of the month after `month`, the first day on which its attendance can close.
function phMonthAfter(month) {
  let y = Number(month.slice(0, 4)), m = Number(month.slice(5, 7)) + 1;
  if (m > 12) { m = 1; y += 1; }
  return `${String(y).padStart(4, '0')}-${String(m).padStart(2, '0')}-01`;
}

function phMonthBefore(month) {
  let y = Number(month.slice(0, 4)), m = Number(month.slice(5, 7)) - 1;
  if (m < 1) { m = 12; y -= 1; }
  return `${String(y).padStart(4, '0')}-${String(m).padStart(2, '0')}`;
}

// Why a month cannot be tried yet when it has not ended, and from when it can; '' for a past month.
function phMonthNotOverText(month) {
  const now = ppNow();
  if (!/^\d{4}-\d{2}$/.test(month || '') || month < now) return '';
  return (month === now ? PH_TEXT.monthRunning : PH_TEXT.monthAhead)(month, phMonthAfter(month));
}

function phPersonLink(code, person) {
  const view = PH_PERSON_VIEWS[code] ? PH_PERSON_VIEWS[code](person.user_no)
    : `payroll/profiles?month=${encodeURIComponent(PH.month)}&user_no=${encodeURIComponent(person.user_no)}`;
  return `<li><a href="#${esc(view)}">${esc(person.text)}</a></li>`;
}

// A check that names people: what is missing, how many, where it is fixed, then each person;
// entries that say more than a name and a figure go one to a line.
function phPeopleCheck(c, level) {
  const head = String(c.message).split('：')[0];
  const wide = c.people.some((p) => String(p.text).length > PH_SHORT_ENTRY);
  return `<li class="ph-check ph-${level}" data-ph-code="${esc(c.code)}"><span class="src-badge">${esc(PH_TEXT[level])}</span> ` +
    `<b>${esc(head)}</b>${esc(PH_TEXT.people(c.people.length))}${phGoLink(String(c.go || ''))}` +
    `<ul class="ph-people${wide ? ' ph-people-wide' : ''}">${c.people.map((p) => phPersonLink(c.code, p)).join('')}</ul></li>`;
}

function phPlainCheck(c, level) {
  const rows = c.code === 'person_unlinked' && Array.isArray(c.rows) ? phUnlinkedRows(c.rows) : '';
  const later = c.code === 'attendance_open' ? phMonthNotOverText(PH.month) : '';
  return `<li class="ph-check ph-${level}" data-ph-code="${esc(c.code)}"><span class="src-badge">${esc(PH_TEXT[level])}</span> ` +
    `${esc(c.message)}${later ? ` <span class="ph-when">${esc(later)}</span>` : ''}${phGoLink(String(c.go || ''))}${rows}</li>`;
}

function renderPayrollHealth(answer) {
  const checks = (answer && answer.checks) || [];
  byId('payroll-health-badge').textContent = answer && answer.blocking ? PH_TEXT.blocking : PH_TEXT.clear;
  if (!checks.length) {
    byId('payroll-health').innerHTML = stateMessage('neutral', PH_TEXT.none);
    return;
  }
  // The official tables that cannot be used are one matter, listed table by table.
  const sources = checks.filter((c) => c.code === 'source_missing');
  let sourcesShown = false;
  byId('payroll-health').innerHTML = '<ul class="ph-checks">' + checks.map((c) => {
    const level = c.level === 'block' ? 'block' : 'warn';
    if (c.code === 'source_missing') {
      if (sourcesShown) return '';
      sourcesShown = true;
      return `<li class="ph-check ph-block" data-ph-code="source_missing"><span class="src-badge">${esc(PH_TEXT.block)}</span> ` +
        `<b>${esc(PH_TEXT.sourcesHead(sources.length))}</b>${phGoLink(String(c.go || ''))}` +
        `<ul class="ph-sources">${sources.map((x) => `<li>${esc(x.message)}</li>`).join('')}</ul></li>`;
    }
    return Array.isArray(c.people) && c.people.length ? phPeopleCheck(c, level) : phPlainCheck(c, level);
  }).join('') + '</ul>';
}

// Reads and draws the month's checks; the failure text, or '' when drawn.
async function loadPayrollHealth() {
  const load = ++PH.loads;
  byId('payroll-health').innerHTML = stateMessage('loading', PH_TEXT.loading);
  try {
    const answer = await getJson('/api/payroll/health', { month: PH.month });
    if (load !== PH.loads) return '';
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
  const answer = await saveForm('payroll-health-feedback', button, () => postForm('/api/payroll/person-link/assign',
    { table, id, person_id: choice.value }), PH_TEXT.assignFailed, PH_TEXT.assignFailed);
  if (!answer) return;
  const failed = await loadPayrollHealth();
  if (failed) setFeedback('payroll-health-feedback', failed, false);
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
