'use strict';
// The leave-balance page (view attendance/leave-balances): one year's annual, sick and personal
// balances of every employee with the suggested annual leave and the pay-out estimate, the
// annual grant from hire dates, and the edit of one person's entitlement.

const LB_VIEW = 'attendance/leave-balances';
const LB_TEXT = {
  loadFailed: '無法讀取假別額度',
  loading: '讀取中…',
  empty: '沒有符合條件的人員',
  saveFailed: '儲存失敗',
  edit: '編輯',
  editTitle: (name) => `編輯額度：${name}`,
  totals: (days, pay) => `未休特休合計 ${days} 日，折算約 ${pay} 元`,
};

const LB = { user: null };
// Days as the server writes them, two decimals (JSON numbers lose the trailing zeros).
function lbDays(n) { return Number(n || 0).toFixed(2); }

function lbCell(c) {
  if (!c || !c.configured) return `未設定（已用 ${lbDays(c && c.used)}／待審 ${lbDays(c && c.pending)}）`;
  return `${lbDays(c.entitled)}＋${lbDays(c.carry)}／${lbDays(c.used)}／${lbDays(c.pending)}／${lbDays(c.available)}`;
}

function lbRow(r) {
  const b = r.balances || {};
  const money = (v) => (v === null || v === undefined ? '' : String(v));
  return `<tr data-user="${esc(r.user_no)}"><td>${esc(r.name || '#' + r.user_no)}</td><td>${esc(r.hire_date)}</td>` +
    `<td class="lb-tenure">${esc(r.tenure)}</td><td class="lb-suggested">${esc(money(r.suggested_annual))}</td>` +
    `<td class="lb-annual">${esc(lbCell(b.annual))}</td><td class="lb-sick">${esc(lbCell(b.sick))}</td>` +
    `<td class="lb-personal">${esc(lbCell(b.personal))}</td><td>${esc(money(r.daily_wage_est))}</td>` +
    `<td>${esc(money(r.unused_annual_pay_est))}</td>` +
    `<td><button type="button" class="lb-edit" data-user="${esc(r.user_no)}" data-name="${esc(r.name)}">` +
    `${esc(LB_TEXT.edit)}</button></td></tr>`;
}

// Only the newest load may fill the table: the view's first load can answer after a later one.
const LB_LIST = listLoader({
  prefix: 'lb',
  path: '/api/attendance/leave-balances/company',
  params: () => {
    const query = new URLSearchParams({ year: byId('lb-year').value, mode: byId('lb-mode').value });
    if (byId('lb-q').value.trim()) query.set('q', byId('lb-q').value.trim());
    return query;
  },
  row: lbRow, columns: 10, empty: LB_TEXT.empty, failed: LB_TEXT.loadFailed, paging: () => null,
  shown: (report) => { byId('lb-totals').textContent = LB_TEXT.totals(report.total_unused_annual_days, report.total_unused_annual_pay_est); },
  settled: (report) => { if (!report) byId('lb-body').innerHTML = ''; },
});

function lbLoad() { return LB_LIST.load(1); }

async function lbSend(path, fields, button) {
  if (await saveForm('lb-msg', button, () => postForm(path, fields), LB_TEXT.saveFailed, LB_TEXT.saveFailed)) await lbLoad();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-attendance-leave-balances')) return;
  byId('lb-year').value = String(new Date().getFullYear());
  byId('lb-go').addEventListener('click', lbLoad);
  byId('lb-q').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') lbLoad(); });
  byId('lb-grant').addEventListener('click', () => lbSend('/api/attendance/leave-balances/auto-annual', {
    year: byId('lb-year').value,
    mode: byId('lb-mode').value,
    overwrite: byId('lb-overwrite').checked ? '1' : '0',
    include_sick_personal: byId('lb-sick-personal').checked ? '1' : '0',
  }, 'lb-grant'));
  byId('lb-body').addEventListener('click', (ev) => {
    const button = ev.target.closest('.lb-edit');
    if (!button) return;
    LB.user = button.dataset.user;
    byId('lb-edit-title').textContent = LB_TEXT.editTitle(button.dataset.name || '#' + LB.user);
    byId('lb-edit').hidden = false;
  });
  byId('lb-save').addEventListener('click', () => lbSend('/api/attendance/leave-balances', {
    user_no: LB.user,
    year: byId('lb-year').value,
    leave_type: byId('lb-kind').value,
    entitled_days: byId('lb-entitled').value.trim(),
    carry_days: byId('lb-carry').value.trim(),
  }, 'lb-save'));
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === LB_VIEW) lbLoad();
  });
});
