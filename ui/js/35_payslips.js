'use strict';
// The employee's own payslips (view self/payslips): the published months, one payslip opened
// with its read-only pay detail, and its print. Opening one records the read on the server, so
// the list is read again afterwards.

const SP_VIEW = 'self/payslips';
const SP_TEXT = {
  failed: '讀取失敗',
  empty: '目前沒有已發布的薪資單。',
  view: '查看',
  opened: '已開啟',
  recalculating: '更正核算中',
  correction: '更正版',
  change: (v, n) => `較 v${v} ${n >= 0 ? '多' : '少'} ${Math.abs(n).toLocaleString('zh-TW')} 元`,
  read: '已讀',
  unread: '未讀',
  separation: '離職結算明細',
  detail: '薪資明細',
  published: (at, sha) => `發布 ${at} · SHA-256 ${sha}…`,
  print: '列印薪資單',
  recalcNote: '此月份更正核算中。',
  recalcMore: '以下是前一次發布的內容，更正版發布後會更新。',
  corrected: (v, n) => `這是更正版（前一版 v${v}），實發${n >= 0 ? '增加' : '減少'} ${Math.abs(n).toLocaleString('zh-TW')} 元。`,
};
const SP = { payslips: [], open: 0, detail: null, loads: 0 };
function spStatus(p) {
  if (p.recalculating) return esc(SP_TEXT.recalculating);
  const parts = [];
  if (p.correction) parts.push(`${esc(SP_TEXT.correction)} ${esc(SP_TEXT.change(p.previous_version, Number(p.net_change || 0)))}`);
  parts.push(p.read_at ? esc(SP_TEXT.read) : `<span class="src-badge">${esc(SP_TEXT.unread)}</span>`);
  return parts.join(' ');
}

function renderPayslipList() {
  byId('sp-body').innerHTML = SP.payslips.length ? SP.payslips.map((p) => {
    const open = Number(p.run_id) === Number(SP.open);
    return `<tr data-sp-run="${esc(p.run_id)}" tabindex="0"><td>${esc(`${p.month} v${p.version}`)}</td><td>v${esc(p.version)}</td>` +
      `<td class="mono">${esc(payMoney(p.net))} 元</td><td>${spStatus(p)}</td>` +
      `<td><button type="button" data-sp-open="${esc(p.run_id)}">${esc(open ? SP_TEXT.opened : SP_TEXT.view)}</button></td></tr>`;
  }).join('') : `<tr><td colspan="5">${esc(SP_TEXT.empty)}</td></tr>`;
}

// A read of the own payslips: a failure says what could not be read.
async function spJson(path, params) {
  try {
    return await getJson(path, params);
  } catch (e) {
    throw new Error(failureText(e, SP_TEXT.failed));
  }
}

async function loadPayslips() {
  const mine = ++SP.loads;
  try {
    const answer = await spJson('/api/self/payslips');
    if (mine !== SP.loads) return;
    SP.payslips = Array.isArray(answer.payslips) ? answer.payslips : [];
    const unavailable = Array.isArray(answer.unavailable) ? answer.unavailable : [];
    if (unavailable.length) setFeedback('sp-feedback', unavailable.join('；'), false);
    else if (!SP.detail) byId('sp-feedback').textContent = '';
    renderPayslipList();
    byId('view-self-payslips').dataset.spLoaded = String(mine);
  } catch (e) {
    if (mine === SP.loads) setFeedback('sp-feedback', e.message || SP_TEXT.failed, false);
  }
}

function renderPayslipDetail() {
  const { payslip: p, person } = SP.detail;
  const parts = [`<h3>${esc(`${p.month} ${payIsSeparation(person) ? SP_TEXT.separation : SP_TEXT.detail} · v${p.version}`)}</h3>`,
    `<p class="muted">${esc(SP_TEXT.published(localTimestamp(p.published_at, STORED_LOCAL), String(p.sha256 || '').slice(0, 20)))} ` +
    `<button type="button" id="sp-print">${esc(SP_TEXT.print)}</button></p>`];
  if (p.recalculating) parts.push(`<p class="src-notice">${esc(SP_TEXT.recalcNote + SP_TEXT.recalcMore)}</p>`);
  else if (p.correction) parts.push(`<p class="src-notice">${esc(SP_TEXT.corrected(p.previous_version, Number(p.net_change || 0)))}</p>`);
  parts.push(payDetailHtml(person, ''));
  byId('sp-detail').innerHTML = parts.join('');
  byId('sp-detail').hidden = false;
}

async function openPayslip(runId) {
  try {
    const answer = await spJson('/api/self/payslip?' + new URLSearchParams({ run_id: String(runId) }));
    SP.open = Number(runId);
    SP.detail = answer;
    byId('sp-feedback').textContent = '';
    renderPayslipDetail();
    await loadPayslips();
  } catch (e) {
    setFeedback('sp-feedback', e.message || SP_TEXT.failed, false);
  }
}

OPENERS[SP_VIEW] = () => {
  SP.open = 0;
  SP.detail = null;
  byId('sp-detail').hidden = true;
  delete byId('view-self-payslips').dataset.spLoaded;
  return loadPayslips();
};

window.addEventListener('DOMContentLoaded', () => {
  const view = byId('view-self-payslips');
  if (!view) return;
  byId('sp-body').addEventListener('click', (ev) => {
    const row = ev.target.closest('[data-sp-run]');
    if (row) openPayslip(row.dataset.spRun);
  });
  byId('sp-body').addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    const row = ev.target.closest('[data-sp-run]');
    if (!row || ev.target.tagName === 'BUTTON') return;
    ev.preventDefault();
    openPayslip(row.dataset.spRun);
  });
  byId('sp-detail').addEventListener('click', (ev) => {
    if (ev.target.id !== 'sp-print' || !SP.detail) return;
    const p = SP.detail.payslip;
    printPayslip(SP.detail.person, { month: p.month, version: p.version, status: 'approved', sha256: p.sha256 });
  });
});
