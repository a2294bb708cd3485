'use strict';
// The start sequence of the console page and its refresh timers.

const BOOT_FAILED_TEXT = '設定載入失敗，請重新整理。';
const SUPPORT_ACTOR_PREFIX = '廠商遠端協助：';
const SUPPORT_SCOPE_PREFIX = '客戶開放的權限：';
const SUPPORT_ALL_TEXT = '全部功能';
const SUPPORT_NO_LAN_TEXT = '（部分設定只能由客戶在內網修改）';
const ROLE_PREFIX = '權限：';
const CLASS_PERMISSIONS = ['people', 'access', 'system', 'payroll', 'devices', 'remote'];
const DEFAULT_MODULES = { scenario: 'company', attendance: true, payroll: true };
const WIZARD_VIEW = 'system/wizard';
const OVERVIEW_VIEW = 'overview/home';
const DEVICE_VIEW = 'devices/list';
const BRANCH_HOST_FAILED_TEXT = '無法確認分店連線狀態';
const WIZARD_STATE_FAILED_TEXT = '無法讀取初始設定進度';
const CATALOG_FAILED_TEXT = '無法讀取門組與卡機';

// Functions that the view scripts define; a page built without one of them skips that step.
// The dealer card in the header: the dealer's logo and name when the cloud service pushed them;
// otherwise the product name stays.
function applyBrand(brand) {
  if (brand.name) byId('brand-name').textContent = brand.name;
  const logo = byId('brand-logo');
  if (brand.logo) {
    logo.src = '/api/brand/image?kind=logo&v=' + encodeURIComponent(brand.v || '');
    logo.hidden = false;
    document.querySelector('.brand-mark').hidden = true;
  }
}

function callHook(name, ...args) {
  const fn = window[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}

// A start request that the page can do without: its failure shows its own message and the
// sequence goes on, so the console never stays blank.
async function optionalJson(path, failedText) {
  try {
    return await getJson(path);
  } catch (e) {
    toast(e.message === SESSION_LOST_TEXT ? e.message : failedText, false);
    return null;
  }
}

function pageVisible() { return document.visibilityState === 'visible'; }

// Whether the start asks if this installation is a paired branch: only a system account on a
// local connection that may read the branch link, which needs the access permission; a start
// asks nothing it would be refused, so no failure shows and no refusal is recorded.
function asksBranchHost(permissions, remote) {
  return !remote && permissions.includes('system') && permissions.includes('access');
}

// The first reads of the views a start most often opens, by view: the addresses that the view's
// script asks for as it opens, each with the permissions of which the account needs one to be
// answered (none: any signed-in account).
const VIEW_FIRST_READS = {
  'people/list': () => [['/api/ingestion', ['access']],
    [pathWith('/api/users/page', peopleQuery(PEOPLE.page)), ['access', 'people']]],
  [DEFAULT_VIEW]: () => [['/api/overview', ['access', 'people', 'system']],
    [pathWith('/api/prefs', { key: LOG_PREF_KEY }), []], ['/api/self-service', ['attendance', 'people', 'system']]],
};

// What the start is about to ask for once the sign-in record is in (the branch-host check, the
// catalogue, the setup progress when the address names no view, the view's own first reads),
// asked at once rather than one after another. Only what the account may read is asked: a refused
// read stands in the audit trail as a denied attempt, and every read of a support session is
// recorded, so a support session or a start that opens a dialog reads nothing ahead. Each is taken
// by the read that asks for it; what the start does not ask for is dropped unread.
function readStartAhead(auth) {
  const perms = Array.isArray(auth.permissions) ? auth.permissions : [];
  if (auth.support || auth.must_change_password || auth.email_missing || perms.length === 0) return;
  const has = (p) => perms.includes(p);
  const allowed = (needs) => needs.length === 0 || needs.some(has);
  const requested = new URLSearchParams(location.search).get('view');
  const view = parseViewAddress(requested || '').view || parseViewAddress(location.hash).view;
  if (asksBranchHost(perms, auth.remote)) readAhead('/api/branch-host');
  if (allowed(['access', 'people'])) readAhead('/api/access');
  if (!view && has('system')) readAhead('/api/setup-wizard/state');
  const reads = VIEW_FIRST_READS[!view || view === OVERVIEW_VIEW ? DEFAULT_VIEW : view];
  for (const [path, needs] of reads ? reads() : []) if (allowed(needs)) readAhead(path);
}

function roleTitle(auth) {
  const perms = Array.isArray(auth.permissions) ? auth.permissions : [];
  if (auth.is_manager) return '主管';
  if (auth.person_user_no && perms.length === 0) return '員工自助';
  if (perms.length) return perms.map(permissionName).join('、');
  return '唯讀檢視者';
}

function showSupportBanner(auth) {
  const actor = String(auth.username || '').replace(new RegExp('^' + SUPPORT_ACTOR_PREFIX), '');
  byId('support-actor').textContent = actor;
  const scope = SUPPORT_SCOPE_PREFIX + (auth.support_group || SUPPORT_ALL_TEXT) + (auth.support_lan ? '' : SUPPORT_NO_LAN_TEXT);
  byId('support-scope').textContent = scope;
  byId('support-banner').hidden = false;
}

async function loadHoldBanner() {
  const banner = byId('hold-banner');
  try {
    const answer = await getJson('/api/door/held');
    const doors = Array.isArray(answer.doors) ? answer.doors : [];
    byId('hold-text').textContent =
      doors.map((d) => d.door_name || deviceDisplayLabel(d.device) || d.name).join('、');
    banner.hidden = doors.length === 0;
  } catch (e) {
    banner.hidden = true;
  }
}

function startTimers() {
  setInterval(() => {
    if (pageVisible() && currentView === DEFAULT_VIEW) callHook('refreshOverview');
  }, 30000);
  setInterval(() => {
    if (currentView === DEVICE_VIEW || currentView === DEVICE_PAGE_VIEW) callHook('refreshDeviceList', true);
  }, 15000);
  if (hasPermission('remote')) {
    loadHoldBanner();
    setInterval(() => { if (pageVisible()) loadHoldBanner(); }, 30000);
  }
}

async function boot() {
  AUTH = await getJson('/api/auth/me');
  const body = document.body;
  body.classList.toggle('remote-session', !!AUTH.remote);
  body.classList.toggle('support-lan', !!(AUTH.support && AUTH.support_lan));
  if (AUTH.support) {
    showSupportBanner(AUTH);
    byId('password-open').hidden = true;
    setInterval(() => { getJson('/api/auth/me').catch(() => {}); }, 10000);
  }

  const modules = AUTH.modules || DEFAULT_MODULES;
  body.classList.toggle('attendance-off', modules.attendance === false);
  body.classList.toggle('payroll-off', modules.payroll === false);

  const name = String(AUTH.username || '');
  byId('session-info').textContent = name;
  byId('account-avatar').textContent = name.charAt(0).toUpperCase();
  byId('account-btn').title = ROLE_PREFIX + roleTitle(AUTH);

  fetch('/api/brand').then(answerOf).then((brand) => callHook('applyBrand', brand)).catch(() => {});

  if (asksBranchHost(Array.isArray(AUTH.permissions) ? AUTH.permissions : [], AUTH.remote)) {
    const host = await optionalJson('/api/branch-host', BRANCH_HOST_FAILED_TEXT);
    if (host && host.paired) {
      callHook('showBranchHostPanel', host);
      return;
    }
  }

  if (AUTH.must_change_password) {
    callHook('openPasswordDialog', { forced: true });
    return;
  }
  if (AUTH.email_missing && AUTH.remote && !AUTH.support) {
    callHook('openEmailDialog');
    return;
  }

  for (const p of CLASS_PERMISSIONS) body.classList.toggle('perm-' + p, hasPermission(p));
  byId('system-open').hidden = !hasPermission('system');

  const perms = Array.isArray(AUTH.permissions) ? AUTH.permissions : [];
  const address = parseViewAddress(location.hash);
  if (perms.length === 0 && (AUTH.is_manager || AUTH.person_user_no)) {
    openView(address.view || DEFAULT_VIEW, address.params);
    setInterval(() => {
      if (pageVisible() && currentView === DEFAULT_VIEW) callHook('refreshOverview');
    }, 60000);
    return;
  }

  const catalog = hasPermission('people') || hasPermission('access')
    ? Promise.resolve(callHook('loadCatalog')).catch(() => toast(CATALOG_FAILED_TEXT, false)) : Promise.resolve();
  const requested = new URLSearchParams(location.search).get('view');
  let view = parseViewAddress(requested || '').view || address.view;
  if (!view && hasPermission('system')) {
    const state = await optionalJson('/api/setup-wizard/state', WIZARD_STATE_FAILED_TEXT);
    const completed = state && (state.completed !== undefined ? state.completed : (state.state || {}).completed);
    if (completed === false) view = WIZARD_VIEW;
  }
  view = view || DEFAULT_VIEW;
  if (view !== DEFAULT_VIEW && view !== OVERVIEW_VIEW) await catalog;
  openView(view, requested ? undefined : address.params);
  const device = address.params.get('device');
  if (device) callHook('focusDevice', device);
  startTimers();
}

// The sign-in record, read ahead at the top of the scripts, is looked at as soon as it is in (this
// runs before the start takes it), so the start's other reads go out before the page has loaded.
// A failed read leaves every read to the start itself.
signInHeard = (auth) => { try { readStartAhead(auth); } catch (e) { /* the start reads for itself */ } };

window.addEventListener('DOMContentLoaded', () => {
  // Once the view has opened (its script has asked for its first reads), a read started ahead
  // and not taken is dropped, so that nothing later is answered from it.
  boot().catch(() => toast(BOOT_FAILED_TEXT, false)).finally(() => setTimeout(dropReadsAhead, 0));
});
