'use strict';
// View addresses: "#module/page", optionally followed by "?" and query parameters. Only the
// section of the current view is shown. The module navigation lists what the account may use:
// its permissions, its groups' denied items and the usage profile's module switches.

const DEFAULT_VIEW = 'log/list';
let currentView = '';

// A page: [view, label, denied item that hides it, description shown when pointing at the entry].
// A module is shown when the account holds one of its permissions and its module switch (if any)
// is on.
const MODULES = [
  { key: 'log', label: '首頁', any: null, pages: [['log/list', '通行紀錄', '']] },
  { key: 'people', label: '人員', any: ['people', 'access'], pages: [
    ['people/list', '人員名單', ''], ['people/new', '新增人員', 'people.list'], ['people/enroll', '連續建卡', 'people.enroll'],
    ['people/org', '部門與職務', 'people.org'],
    ['people/photos', '人員設定', ''], ['people/self-service', '員工自助與審核', '']] },
  { key: 'access', label: '門禁', any: ['access'], pages: [['access/times', '時段', 'access.times'],
    ['access/groups', '門組', 'access.groups', '門組＝一組可進入的門。'],
    ['access/holidays', '假日', 'access.holidays', '假日月曆；之後的年份可以先排好。'],
    ['access/lifts', '樓層控制', 'access.lifts', '電梯卡機與用戶可搭的樓層。'],
    ['access/sync', '同步卡機', 'access.sync'], ['access/branches', '分店', ''],
    ['access/fingerprints', '指紋', 'access.fingerprints', '可讀寫指紋的卡機。']] },
  { key: 'devices', label: '卡機', any: ['access', 'devices'], pages: [['devices/list', '卡機清單', ''],
    ['devices/admin', '卡機設定', ''], ['devices/params', '卡機參數', ''], ['devices/tables', '卡機時段表', ''],
    ['devices/door', '遠端開門', '']] },
  { key: 'attendance', label: '考勤', any: ['attendance'], module: 'attendance', pages: [
    ['attendance/day', '每日出勤', 'attendance.daily'], ['attendance/rosters', '週班表', 'attendance.schedule'],
    ['attendance/schedule', '排班工作台', 'attendance.schedule'],
    ['attendance/requests', '申請與審核', ''], ['attendance/inbox', '審核匣', ''], ['attendance/month', '月報表', ''],
    ['attendance/month-check', '月度核對', 'attendance.close'],
    ['attendance/leave-balances', '假別額度', ''], ['attendance/export', '匯出刷卡紀錄', ''],
    ['attendance/policy', '考勤設定', 'attendance.settings']] },
  // An approving manager's and an employee's own pages; `when` names who sees the module.
  { key: 'team', label: '我的團隊', any: null, when: () => !!(AUTH && AUTH.is_manager), module: 'attendance', pages: [
    ['attendance/team-queue', '待我審核', ''], ['attendance/team-day', '團隊每日出勤', ''],
    ['attendance/team-month', '團隊月報表', '']] },
  { key: 'me', label: '我的出勤', any: null, when: () => !!(AUTH && AUTH.person_user_no), module: 'attendance', pages: [
    ['attendance/my-month', '我的月出勤', ''], ['attendance/my-request', '新增申請', ''], ['self/attendance', '今日出勤', ''],
    ['attendance/punch', '手機打卡', '']] },
  { key: 'members', label: '會員', any: ['members', 'people'], module: 'members', pages: [['members/list', '會員', '']] },
  { key: 'payroll', label: '薪資', any: ['payroll'], module: 'payroll', pages: [
    ['payroll/calculate', '月薪試算', 'payroll.calculate'],
    ['payroll/profiles', '人員薪資', 'payroll.profiles'], ['payroll/sources', '官方費率與稅表', 'payroll.settings'],
    ['payroll/rules', '計薪規則', 'payroll.settings'], ['payroll/minwage', '基本工資', 'payroll.settings'],
    ['payroll/templates', '行業範本', 'payroll.settings']] },
  // The signed-in employee's own pages: shown to an account linked to a person.
  { key: 'self', label: '我的', any: null, when: () => !!(AUTH && AUTH.person_user_no), module: 'payroll', pages: [['self/payslips', '我的薪資單', '']] },
  // The takeover of the older software needs people and access, not the system permission; the
  // switchover cards need devices, and the export back needs system.
  { key: 'migration', label: '資料移轉', any: null,
    when: () => (hasPermission('people') && hasPermission('access')) || hasPermission('devices') || hasPermission('system'),
    pages: [['system/switch', '701 資料移轉', 'system.migration']] },
  { key: 'system', label: '系統', any: ['system'], pages: [['system/accounts', '帳號與群組', 'system.accounts'],
    ['system/audit', '操作紀錄', 'system.audit', '登入、權限變更與系統操作稽核紀錄。'],
    ['system/modules', '使用情境與功能', 'system.modules'],
    ['system/wizard', '設定精靈', 'system.migration'], ['system/backup', '備份與還原', 'system.backup'],
    ['system/updates', '線上更新', 'system.updates'], ['system/lan', '內網存取', 'system.lan'],
    ['system/notify', '雲端通知', 'system.cloud'], ['system/cloud', '雲端服務', 'system.cloud']] },
];
// Views reached from a page without a navigation entry of their own, shown in another section.
const VIEW_SECTIONS = { 'people/new': 'people/person', 'devices/device': 'devices/list', 'overview/todo': 'log/list',
  'attendance/my-request': 'attendance/requests' };
// Pages made of several views, one tab each: [view, label, denied item that hides it]. The page's
// navigation entry stays marked on every one of its tabs.
const PAGE_TAB_SETS = {
  'people/settings': [['people/photos', '人員照片', ''], ['people/format', '匯出入格式', 'people.settings']],
  // The rules page's one tab.
  'attendance/settings': [['attendance/policy', '出勤規則', 'attendance.settings']],
};
const DENIED_REASON = '群組已關閉這項功能';
const VIEW_LOAD_FAILED_TEXT = '資料載入失敗，請重新整理。';

// Openers of the views, by view; each script registers its own. Called with the address's
// parameters whenever its view opens.
const OPENERS = {};

// The usage profile's scenario and module switches; the company scenario with both modules on
// until the sign-in record says otherwise.
function MOD() {
  const m = (AUTH && AUTH.modules) || {};
  return { scenario: m.scenario || 'company', attendance: m.attendance !== false, payroll: m.payroll !== false };
}
Object.defineProperty(window, 'COMMUNITY', { get: () => MOD().scenario === 'community' || MOD().scenario === 'lodging' });
Object.defineProperty(window, 'LODGING', { get: () => MOD().scenario === 'lodging' });

// The fields of the query part of the location hash.
function routeQuery() {
  const out = {};
  for (const [k, v] of parseViewAddress(location.hash).params) out[k] = v;
  return out;
}

// Pages with unsaved work answer false when the user chooses to stay.
const LEAVE_CHECKS = { 'access/groups': () => callHook('groupLeaveOk') !== false };

function mayLeaveView(next) {
  const check = LEAVE_CHECKS[currentView];
  return next === currentView || !check || check();
}

function moduleOn(m) {
  if (!m.module) return true;
  const modules = (AUTH && AUTH.modules) || {};
  return modules[m.module] !== false;
}

function pageAllowed(page) { return !page[2] || !itemDenied(page[2]); }

function visibleModules() {
  return MODULES.filter((m) => moduleOn(m) && (!m.any || m.any.some(hasPermission)) && (!m.when || m.when()))
    .map((m) => Object.assign({}, m, { pages: m.pages.filter(pageAllowed) }))
    .filter((m) => m.pages.length > 0);
}

function tabSetOf(view) {
  return Object.values(PAGE_TAB_SETS).find((tabs) => tabs.some((t) => t[0] === view)) || null;
}

// A navigation entry stands for its own view and for every tab of the page it opens.
function entryHolds(entryView, view) {
  if (entryView === view) return true;
  const tabs = tabSetOf(entryView);
  return !!tabs && tabs.some((t) => t[0] === view);
}

function moduleOfView(view) {
  const key = String(view || '').split('/')[0];
  const own = MODULES.find((m) => m.pages.some((p) => entryHolds(p[0], view)));
  return own ? own.key : key;
}

// Whether the account's navigation holds the view, so a link to it may be offered.
function canOpenView(view) { return visibleModules().some((m) => m.pages.some((p) => entryHolds(p[0], view))); }

function renderNav() {
  const mods = visibleModules();
  const here = moduleOfView(currentView);
  const nav = byId('modules');
  if (nav) {
    nav.innerHTML = mods.map((m) => `<a href="#${esc(m.pages[0][0])}" class="module${m.key === here ? ' current' : ''}"` +
      ` data-module="${esc(m.key)}"${m.key === here ? ' aria-current="page"' : ''}>${esc(m.label)}</a>`).join('');
  }
  const sub = byId('subnav');
  const mod = mods.find((m) => m.key === here);
  if (sub) {
    sub.innerHTML = mod && mod.pages.length > 1 ? mod.pages.map((p) => {
      const on = entryHolds(p[0], currentView);
      const described = p[3] ? ` title="${esc(p[3])}"` : '';
      return `<a href="#${esc(p[0])}" class="subpage${on ? ' current' : ''}"${on ? ' aria-current="page"' : ''}${described}>` +
        `${esc(p[1])}</a>`;
    }).join('') : '';
    // On a phone the page list scrolls in its row: the current page is brought into it.
    const on = sub.querySelector('.subpage.current');
    if (on && sub.scrollWidth > sub.clientWidth)
      sub.scrollLeft += on.getBoundingClientRect().left - sub.getBoundingClientRect().left - 8;
  }
}

// Tabs inside one page: [key, label] pairs; the chosen key is marked.
function setPageTabs(tabs, current) {
  const el = byId('access-section-nav');
  if (!el) return;
  el.innerHTML = (tabs || []).map(([key, label]) => `<button type="button" class="page-tab" data-tab="${esc(key)}"` +
    ` aria-pressed="${key === current ? 'true' : 'false'}">${esc(label)}</button>`).join('');
}

function parseViewAddress(text) {
  const raw = String(text || '').replace(/^#/, '');
  const q = raw.indexOf('?');
  const view = q < 0 ? raw : raw.slice(0, q);
  return {
    view: /^[a-z0-9_-]+\/[a-z0-9_-]+$/i.test(view) ? view : '',
    params: new URLSearchParams(q < 0 ? '' : raw.slice(q + 1)),
  };
}

// A section serves its own address and those listed in data-view-also (one page, several tabs).
function servesView(section, view) {
  return section.dataset.view === view || String(section.dataset.viewAlso || '').split(' ').includes(view);
}

function showView(view, params) {
  const sections = Array.from(document.querySelectorAll('section[data-view]'));
  const section = VIEW_SECTIONS[view] || view;
  const known = sections.some((s) => servesView(s, section));
  const target = known ? view : DEFAULT_VIEW;
  const shown = known ? section : DEFAULT_VIEW;
  for (const s of sections) s.hidden = !servesView(s, shown);
  // Another page opens at its top, whatever was scrolled on the one before.
  if (target !== currentView) window.scrollTo(0, 0);
  currentView = target;
  document.body.dataset.currentView = target;
  const tabs = tabSetOf(target);
  setPageTabs(tabs ? tabs.filter(pageAllowed) : [], target);
  renderNav();
  const opener = OPENERS[target];
  if (typeof opener === 'function') {
    Promise.resolve().then(() => opener(params || new URLSearchParams())).catch(() => toast(VIEW_LOAD_FAILED_TEXT, false));
  }
  document.dispatchEvent(new CustomEvent('viewopened', { detail: { view: target } }));
  return target;
}

// Opening a view replaces the address instead of adding a history entry.
function openView(view, params) {
  const query = params && String(params) ? '?' + String(params) : '';
  history.replaceState(null, '', '#' + view + query);
  return showView(view, params);
}

// A jump from a record on one page to what fixes it on another (為什麼？ → 修改時段) adds a
// history entry, so that the browser's Back returns to the record it came from.
function followView(view, params) {
  if (!mayLeaveView(view)) return currentView;
  const p = params instanceof URLSearchParams ? params : new URLSearchParams(params || {});
  history.pushState(null, '', '#' + view + (String(p) ? '?' + String(p) : ''));
  return showView(view, p);
}

// The view switch of every page: a view and its parameters as a record or URLSearchParams. A
// page with unsaved work may keep the user where they are.
function go(view, params) {
  if (!mayLeaveView(view)) return currentView;
  const p = params instanceof URLSearchParams ? params : new URLSearchParams(params || {});
  return openView(view, p);
}

// On a phone the module navigation folds into the menu button; choosing a page folds it again.
function setModuleMenu(open) {
  const sidebar = byId('sidebar');
  const toggle = byId('menu-toggle');
  if (!sidebar || !toggle) return;
  sidebar.classList.toggle('menu-open', open);
  toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
}

window.addEventListener('DOMContentLoaded', () => {
  const toggle = byId('menu-toggle');
  if (!toggle) return;
  toggle.addEventListener('click', () => setModuleMenu(toggle.getAttribute('aria-expanded') !== 'true'));
  byId('modules').addEventListener('click', (ev) => {
    if (ev.target.closest('a')) setModuleMenu(false);
  });
});

window.addEventListener('hashchange', () => {
  const address = parseViewAddress(location.hash);
  showView(address.view || DEFAULT_VIEW, address.params);
});

// Navigation links switch the view in place, so they add no history entry either. Any element
// with data-go ("module/page", optionally "/tab") opens that view.
window.addEventListener('DOMContentLoaded', () => {
  document.addEventListener('click', (ev) => {
    const target = ev.target.closest('[data-go]');
    if (!target) return;
    ev.preventDefault();
    const [mod, page, tab] = String(target.dataset.go).split('/');
    go(`${mod}/${page}`, tab ? { tab } : undefined);
  });
  // A page tab that names a view opens it; other tabs belong to their page's own script.
  const tabNav = byId('access-section-nav');
  if (tabNav) {
    tabNav.addEventListener('click', (ev) => {
      const b = ev.target.closest('button[data-tab]');
      if (b && b.dataset.tab.includes('/') && tabSetOf(b.dataset.tab)) go(b.dataset.tab);
    });
  }
  for (const id of ['modules', 'subnav']) {
    const nav = byId(id);
    if (!nav) continue;
    nav.addEventListener('click', (ev) => {
      const link = ev.target.closest('a[href^="#"]');
      if (!link) return;
      ev.preventDefault();
      const address = parseViewAddress(link.getAttribute('href'));
      if (address.view) go(address.view, address.params);
    });
  }
});
