'use strict';
// The setup wizard (view system/wizard): site data, bringing in the older software's data or
// starting empty, then switching over; and the usage page (view system/modules): the scenario,
// the module switches and the user capacity.

const WIZ_VIEW = 'system/wizard';
const MOD_VIEW = 'system/modules';
const WIZ_VERSION = '2';
const RELOAD_AFTER_MS = 600;
const WIZ_TEXT = {
  loadFailed: '無法讀取設定精靈',
  saveFailed: '儲存失敗',
  detected: (name, path) => `${name}：已偵測（${path}）`,
  missing: (name) => `${name}：未偵測到`,
  nameNeeded: '請填寫公司名稱',
  switchNote: '事件收取的切換與試刷卡在匯入舊系統資料後進行；從空白開始的案場可直接完成設定，之後到卡機頁面新增卡機並試刷。',
};
const MOD_TEXT = {
  loadFailed: '無法讀取卡機人數上限',
  saveFailed: '儲存失敗',
  hFixed: (names) => `系統有 H 系列卡機（${names.join('、')}），上限固定 1,023`,
  highest: (n) => `目前最大用戶位置 #${n}`,
};

const WIZ = { step: 1, data: {}, completed: false, company: { company_name: '', attendance_day_cutoff: '03:59' } };
function currentScenario() { return MOD().scenario; }

// Progress saved by an older, longer wizard is shown at the step that holds its page.
function wizShownStep(state) {
  const step = Number(state.step) || 1;
  const data = state.data && typeof state.data === 'object' ? state.data : {};
  if (data.wizard_version === WIZ_VERSION) return Math.min(Math.max(step, 1), 3);
  return step <= 3 ? 1 : step <= 6 ? 2 : 3;
}

// A finished wizard opens on its done card, with the next jobs; "重新檢視設定" goes back to step 1.
function wizShow(step) {
  WIZ.step = step;
  const done = step === 'done';
  for (const n of [1, 2, 3]) byId('wiz-step-' + n).hidden = n !== step;
  byId('wiz-done').hidden = !done;
  for (const li of byId('wiz-steps').children) {
    li.classList.toggle('current', Number(li.dataset.step) === step);
    li.classList.toggle('done', done);
  }
}

function wizNameError(text) {
  const error = byId('wiz-company-error');
  error.textContent = text || '';
  error.hidden = !text;
  byId('wiz-company').setAttribute('aria-invalid', text ? 'true' : 'false');
}

function wizDetectHtml(d) {
  const line = (found, name, path) => `<li class="${found ? 'ok' : 'muted'}">${esc(found
    ? WIZ_TEXT.detected(name, path) : WIZ_TEXT.missing(name))}</li>`;
  return line(d.client_detected, '701Client', d.client_path) + line(d.server_detected, '701Server', d.server_path);
}

// A step stays hidden until its fields hold the stored values, so nothing typed is overwritten
// by a load still under way; only the newest load fills the page.
let wizLoadCount = 0;

async function wizLoad() {
  const load = ++wizLoadCount;
  setFeedback('wiz-msg', '', true);
  for (const n of [1, 2, 3]) byId('wiz-step-' + n).hidden = true;
  byId('wiz-done').hidden = true;
  wizNameError('');
  try {
    const [state, detect, company] = await Promise.all([getJson('/api/setup-wizard/state'),
      getJson('/api/setup-wizard/detect-701'), getJson('/api/setup-wizard/company')]);
    if (load !== wizLoadCount) return;
    WIZ.data = state.data && typeof state.data === 'object' && !Array.isArray(state.data) ? state.data : {};
    WIZ.company = company;
    WIZ.completed = state.completed === true;
    byId('wiz-scenario').value = currentScenario();
    byId('wiz-company').value = company.company_name || '';
    byId('wiz-cutoff').value = company.attendance_day_cutoff || '03:59';
    byId('wiz-detect').innerHTML = wizDetectHtml(detect);
    byId('wiz-switch-note').textContent = WIZ_TEXT.switchNote;
    wizShow(WIZ.completed ? 'done' : wizShownStep(state));
  } catch (e) {
    if (load === wizLoadCount) setFeedback('wiz-msg', failureText(e, WIZ_TEXT.loadFailed), false);
  }
}

async function wizSaveProgress(step, completed) {
  const data = Object.assign({}, WIZ.data, { wizard_version: WIZ_VERSION });
  await postJson('/api/setup-wizard/state', { completed: !!completed, step, data });
  WIZ.data = data;
}

// The module switches that go with a scenario, as the usage page sets them.
function scenarioModules(scenario) {
  const company = scenario === 'company';
  return { scenario, attendance: company ? 'on' : 'off', payroll: company ? 'on' : 'off',
    members: scenario === 'member' ? 'on' : 'off' };
}

async function wizLeaveSiteStep() {
  const name = byId('wiz-company').value.trim();
  const cutoff = byId('wiz-cutoff').value;
  const scenario = byId('wiz-scenario').value;
  // The site needs its name: a blank one never leaves this step, saved before or not.
  wizNameError(name ? '' : WIZ_TEXT.nameNeeded);
  if (!name) {
    byId('wiz-company').focus();
    return;
  }
  try {
    const timeChanged = cutoff !== WIZ.company.attendance_day_cutoff;
    if (name !== (WIZ.company.company_name || '') || timeChanged) {
      await postForm('/api/setup-wizard/company', { company_name: name, attendance_day_cutoff: cutoff });
      WIZ.company = { company_name: name, attendance_day_cutoff: cutoff };
    }
    const reload = scenario !== currentScenario();
    if (reload) {
      await postForm('/api/modules/save', scenarioModules(scenario));
    }
    Object.assign(WIZ.data, { usage_scenario: scenario, company_name: name, attendance_day_cutoff: cutoff });
    await wizSaveProgress(2, false);
    // The new scenario changes the session's permissions and wording: the page starts again.
    if (reload) setTimeout(() => location.reload(), RELOAD_AFTER_MS);
    else wizShow(2);
  } catch (e) {
    setFeedback('wiz-msg', e.message || WIZ_TEXT.saveFailed, false);
  }
}

async function wizMove(step, data) {
  try {
    Object.assign(WIZ.data, data || {});
    await wizSaveProgress(step, false);
    setFeedback('wiz-msg', '', true);
    wizShow(step);
  } catch (e) {
    setFeedback('wiz-msg', e.message || WIZ_TEXT.saveFailed, false);
  }
}

async function wizFinish() {
  try {
    await wizSaveProgress(3, true);
    go(DEFAULT_VIEW);
  } catch (e) {
    setFeedback('wiz-msg', e.message || WIZ_TEXT.saveFailed, false);
  }
}

// The payroll switch follows attendance: without attendance there is nothing to pay from.
function modFollowAttendance() {
  const payroll = byId('mod-payroll');
  if (!byId('mod-attendance').checked) payroll.checked = false;
  payroll.disabled = !byId('mod-attendance').checked;
}

function modChooseScenario(scenario) {
  const m = scenarioModules(scenario);
  byId('mod-attendance').checked = m.attendance === 'on';
  byId('mod-payroll').checked = m.payroll === 'on';
  byId('mod-members').checked = m.members === 'on';
  modFollowAttendance();
}

async function modLoad() {
  const m = (AUTH && AUTH.modules) || {};
  for (const r of document.querySelectorAll('input[name="mod-scenario"]')) r.checked = r.value === currentScenario();
  byId('mod-attendance').checked = m.attendance !== false;
  byId('mod-payroll').checked = m.payroll !== false;
  byId('mod-members').checked = m.members === true;
  modFollowAttendance();
  setFeedback('mod-msg', '', true);
  setFeedback('cap-msg', '', true);
  try {
    const cap = await getJson('/api/settings/capacity');
    const options = Array.isArray(cap.options) ? cap.options : [];
    byId('cap-value').innerHTML = options.map((n) => `<option value="${esc(n)}"${n === cap.value ? ' selected' : ''}>` +
      `${esc(Number(n).toLocaleString('en-US'))}</option>`).join('');
    const notes = [MOD_TEXT.highest(cap.max_user_no)];
    if (Array.isArray(cap.h_devices) && cap.h_devices.length) notes.unshift(MOD_TEXT.hFixed(cap.h_devices));
    byId('cap-note').textContent = notes.join('；');
  } catch (e) {
    setFeedback('cap-msg', failureText(e, MOD_TEXT.loadFailed), false);
  }
}

async function modSave(ev) {
  ev.preventDefault();
  const chosen = document.querySelector('input[name="mod-scenario"]:checked');
  const on = (id) => (byId(id).checked ? 'on' : 'off');
  const answer = await saveForm('mod-msg', ev.submitter || null, () => postForm('/api/modules/save', { scenario: chosen ? chosen.value : '',
    attendance: on('mod-attendance'), payroll: on('mod-payroll'), members: on('mod-members') }), MOD_TEXT.saveFailed, MOD_TEXT.saveFailed);
  if (answer) setTimeout(() => location.reload(), RELOAD_AFTER_MS);
}

async function capSave(ev) {
  ev.preventDefault();
  await saveForm('cap-msg', ev.submitter || null, () => postForm('/api/settings/capacity/save', { value: byId('cap-value').value }),
    MOD_TEXT.saveFailed, MOD_TEXT.saveFailed);
}

window.addEventListener('DOMContentLoaded', () => {
  if (byId('view-system-wizard')) {
    byId('wiz-next-1').addEventListener('click', wizLeaveSiteStep);
    byId('wiz-back-2').addEventListener('click', () => wizMove(1));
    byId('wiz-empty').addEventListener('click', () => wizMove(3, { import_done: 'none' }));
    byId('wiz-imported').addEventListener('click', () => wizMove(3, { import_done: '701' }));
    byId('wiz-reopen').addEventListener('click', () => wizShow(1));
    byId('wiz-company').addEventListener('input', () => { if (byId('wiz-company').value.trim()) wizNameError(''); });
    byId('wiz-back-3').addEventListener('click', () => wizMove(2));
    byId('wiz-finish').addEventListener('click', wizFinish);
  }
  if (byId('view-system-modules')) {
    byId('mod-form').addEventListener('submit', modSave);
    byId('cap-form').addEventListener('submit', capSave);
    byId('mod-attendance').addEventListener('change', modFollowAttendance);
    for (const r of document.querySelectorAll('input[name="mod-scenario"]'))
      r.addEventListener('change', () => modChooseScenario(r.value));
  }
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === WIZ_VIEW) wizLoad();
    if (ev.detail && ev.detail.view === MOD_VIEW) modLoad();
  });
});
