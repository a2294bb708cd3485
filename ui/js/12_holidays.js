'use strict';
// The holiday page (view access/holidays): one calendar year of access holidays and, with the
// attendance module on, the company calendar's make-up working days and rest days. Every change
// is sent at once and the page reloads afterwards, so it never holds unsaved state.

const HOLIDAY_VIEW = 'access/holidays';
const HOL_TEXT = {
  kinds: { holiday: '假日', workday: '補班', rest: '休假', shift: '班別' },
  weekdays: ['日', '一', '二', '三', '四', '五', '六'],
  year: (y) => `${y} 年`,
  month: (m) => `${m} 月`,
  today: '　今天',
  sideTitle: (y) => `${y} 年行事曆`,
  sideCount: (n) => `${n} 天`,
  namePlaceholder: '名稱（選填）',
  removeTip: '取消設定',
  empty: ['這一年還沒有特殊日期。', '點月曆上的日期就能設定，可以拖曳連選；', '或按「帶入國定假日」。'],
  status: '點日期或拖曳可設定為「{}」。同步卡機時會寫入 ',
  statusRange: (a, b) => `${a}～${b}`,
  statusCount: ['的門禁假日共 ', ' 天'],
  statusTailOn: '；未來日期的假日與補班會同步影響考勤班表。',
  statusTailOff: '。',
  capacity: (e, h) => `超過 E 系列卡機容量 ${e} 天，只會寫入最近的 ${e} 天（H 系列 ${h} 天）。`,
  loadFailed: '讀取失敗',
  saveNoAnswer: '儲存失敗，請再試一次',
  national: '帶入國定假日',
  nationalBusy: '查詢中…',
  queryFailed: '查詢失敗',
  queryNoAnswer: '查詢失敗，請再試一次',
  nationalAllSet: (y, n, src) => `${y} 年的國定假日 ${n} 天都已經設定了。（${src}）`,
  nationalHead: (y, n, src) => `${y} 年國定假日共 ${n} 天（${src}）`,
  nationalAdd: (n) => `要新增假日 ${n} 天：`,
  nationalWorkdays: (n) => `同時會帶入補行上班日 ${n} 天（自動確保門禁解鎖＋考勤補班）：`,
  nationalKeep: '已經設定的日期不會更動；一般週六、週日不帶入。',
  nationalDone: (y) => `已帶入 ${y} 年國定假日`,
  nationalDoneDays: (n) => ` ${n} 天`,
  nationalDoneWorkdays: (n) => `與補班日 ${n} 天`,
  nationalDoneSource: (src) => `。（${src}）`,
  weekendsNone: (y) => `${y} 年的週六、週日都已經是假日了。`,
  weekendsQuestion: (y, n, e, h) => `把 ${y} 年的週六、週日共 ${n} 天設為「門禁假日」？\n\n不會影響考勤排班；已經設定的日期不會更動。\nE 系列卡機一次只能放 ${e} 天假日（H 系列 ${h} 天）。`,
  weekendsDone: (y, n) => `已把 ${y} 年的週六、週日 ${n} 天設為門禁假日。`,
  copyNone: (y) => `${y} 年沒有假日可以複製。`,
  copyAllSet: (from, to) => `${from} 年的假日在 ${to} 年都已經設定了。`,
  copyQuestion: (from, to, n) => `把 ${from} 年的假日照同月同日複製到 ${to} 年，新增 ${n} 天？\n\n春節、中秋這類每年日期不同的假日，複製後請再對一下；或改用「帶入國定假日」。`,
  copyDone: (from, n, to) => `已從 ${from} 年複製 ${n} 天到 ${to} 年。`,
  unweekendNone: (y) => `${y} 年沒有可以取消的週六、週日假日。`,
  unweekendQuestion: (y, n) => `取消 ${y} 年 ${n} 天週六、週日的門禁假日？有名稱的假日會留著。`,
  unweekendDone: (y, n) => `已取消 ${y} 年的週六、週日 ${n} 天。`,
  clearNone: (y) => `${y} 年沒有門禁假日。`,
  clearQuestion: (y, n) => `清空 ${y} 年的 ${n} 天門禁假日？其他年份不受影響。`,
  clearDone: (y) => `已清空 ${y} 年的假日。`,
  toAttNone: (y) => `${y} 年沒有需要同步到考勤的未來門禁假日（已自動排除無名稱的週末與過去日期）。`,
  toAttQuestion: (y, n) => `將 ${y} 年共 ${n} 筆未來門禁假日同步到考勤行事曆？`,
  toAttDone: (n) => `已將 ${n} 筆假日同步到考勤行事曆。`,
};
const HOL_FIRST_YEAR = 2000;
const HOL_LAST_YEAR = 2099;
const HOL_NAME_MAX = 40;
const HOL = {
  year: new Date().getFullYear(), access: {}, cal: {}, today: '', window: null, cap: { e: 32, h: 120 },
  mode: 'holiday', drag: null, loads: 0,
};
function holAtt() { return MOD().attendance; }
function holCarryBox() { return holAtt() && !!byId('hol-carry') && byId('hol-carry').checked; }

function holPad(n) { return String(n).padStart(2, '0'); }
function holKey(y, m, d) { return `${y}-${holPad(m)}-${holPad(d)}`; }
function holParts(date) { const [y, m, d] = date.split('-').map(Number); return { y, m, d }; }
function holWeekday(date) { const p = holParts(date); return new Date(p.y, p.m - 1, p.d).getDay(); }
function holWeekend(date) { const w = holWeekday(date); return w === 0 || w === 6; }
function holLabel(date) { const p = holParts(date); return `${p.m}/${p.d}（${HOL_TEXT.weekdays[holWeekday(date)]}）`; }
function holTodayYear() { return HOL.today ? holParts(HOL.today).y : new Date().getFullYear(); }

function holYearDays(year) {
  const out = [];
  for (let m = 1; m <= 12; m++) {
    const n = new Date(year, m, 0).getDate();
    for (let d = 1; d <= n; d++) out.push(holKey(year, m, d));
  }
  return out;
}
function holExists(y, m, d) { const t = new Date(y, m - 1, d); return t.getMonth() === m - 1 && t.getDate() === d; }

// With the attendance module on a calendar day comes first; else an access day is a holiday.
function holEntry(date) {
  if (holAtt() && HOL.cal[date]) return { kind: HOL.cal[date].kind, name: HOL.cal[date].name || HOL.access[date] || '' };
  if (date in HOL.access) return { kind: 'holiday', name: HOL.access[date] || '' };
  return null;
}
function holHas(date, mode) {
  const c = holAtt() ? HOL.cal[date] : null;
  if (mode === 'holiday') return date in HOL.access || (!!c && c.kind === 'holiday');
  return !!c && c.kind === mode;
}

function holFeedback(text, ok) {
  const el = byId('hol-feedback');
  if (!text) { el.textContent = ''; el.classList.remove('ok', 'fail'); return; }
  setFeedback('hol-feedback', text, ok);
}
function holFeedbackEmpty() { return !byId('hol-feedback').textContent; }

async function holLoad() {
  const ticket = ++HOL.loads;
  let a;
  try { a = await getJson('/api/holidays'); } catch (e) {
    if (ticket === HOL.loads) holFeedback(failureText(e, HOL_TEXT.loadFailed), false);
    return;
  }
  if (ticket !== HOL.loads) return;
  HOL.access = {};
  for (const h of a.dates || []) HOL.access[h.date] = h.name || '';
  HOL.cal = {};
  for (const c of a.attendance_calendar || []) HOL.cal[c.date] = { kind: c.kind, shift_id: c.shift_id, name: c.name || '' };
  HOL.today = a.today || '';
  HOL.window = a.window || null;
  if (a.cap) HOL.cap = { e: Number(a.cap.e), h: Number(a.cap.h) };
  holDraw();
  byId('hol-grid').dataset.loaded = '1';
}

function holDayTip(date) {
  let tip = holLabel(date);
  const e = holEntry(date);
  if (e) tip += ` [${HOL_TEXT.kinds[e.kind] || e.kind}]` + (e.name ? ` ${e.name}` : '');
  if (date === HOL.today) tip += HOL_TEXT.today;
  return tip;
}

function holDayButton(date) {
  const e = holEntry(date);
  const cls = ['hol-day'];
  if (e) cls.push(`hol-${e.kind}`);
  if (holWeekend(date)) cls.push('hol-weekend');
  if (date === HOL.today) cls.push('hol-today');
  if (HOL.drag && HOL.drag.days.has(date)) cls.push(HOL.drag.set ? 'hol-drag-on' : 'hol-drag-off');
  return `<button type="button" class="${cls.join(' ')}" data-date="${date}" aria-pressed="${e ? 'true' : 'false'}"` +
    ` title="${esc(holDayTip(date))}">${holParts(date).d}</button>`;
}

function holMonthHtml(year, m) {
  const first = new Date(year, m - 1, 1).getDay();
  const n = new Date(year, m, 0).getDate();
  const cells = [];
  for (let i = 0; i < first; i++) cells.push('<span class="hol-blank"></span>');
  for (let d = 1; d <= n; d++) cells.push(holDayButton(holKey(year, m, d)));
  while (cells.length < 42) cells.push('<span class="hol-blank"></span>');
  return `<div class="hol-month"><h4>${esc(HOL_TEXT.month(m))}</h4><div class="hol-days">` +
    HOL_TEXT.weekdays.map((w) => `<span class="hol-wk">${w}</span>`).join('') + cells.join('') + '</div></div>';
}

function holSideDates() {
  const prefix = `${HOL.year}-`;
  const set = new Set(Object.keys(HOL.access).filter((d) => d.startsWith(prefix)));
  if (holAtt()) for (const d of Object.keys(HOL.cal)) if (d.startsWith(prefix)) set.add(d);
  return Array.from(set).sort();
}

function holSideHtml() {
  const dates = holSideDates();
  const head = `<h3>${esc(HOL_TEXT.sideTitle(HOL.year))} <span class="badge">${esc(HOL_TEXT.sideCount(dates.length))}</span></h3>`;
  if (!dates.length) return head + `<p class="hol-empty">${HOL_TEXT.empty.map(esc).join('<br>')}</p>`;
  return head + '<ul class="hol-side-list">' + dates.map((d) => {
    const e = holEntry(d) || { kind: 'holiday', name: '' };
    const p = holParts(d);
    return `<li class="${d < HOL.today ? 'hol-past' : ''}" data-row="${d}" data-kind="${esc(e.kind)}">` +
      `<span class="badge hol-${esc(e.kind)}">${esc(HOL_TEXT.kinds[e.kind] || e.kind)}</span> ` +
      `<span>${holPad(p.m)}/${holPad(p.d)}</span> <span>${HOL_TEXT.weekdays[holWeekday(d)]}</span> ` +
      `<input type="text" data-name="${d}" maxlength="${HOL_NAME_MAX}" placeholder="${esc(HOL_TEXT.namePlaceholder)}"` +
      ` aria-label="${esc(holLabel(d))}" value="${esc(e.name)}">` +
      `<button type="button" data-remove="${d}" title="${esc(HOL_TEXT.removeTip)}" aria-label="${esc(HOL_TEXT.removeTip)}">✕</button></li>`;
  }).join('') + '</ul>';
}

function holStatusHtml() {
  const w = HOL.window;
  if (!w || !w.from || !w.to) return '';
  const month = (d) => d.slice(0, 7).replace('-', '/');
  const count = Object.keys(HOL.access).filter((d) => d >= w.from && d <= w.to).length;
  let html = esc(HOL_TEXT.status.replace('{}', HOL_TEXT.kinds[HOL.mode])) +
    `<b>${esc(HOL_TEXT.statusRange(month(w.from), month(w.to)))}</b> ${esc(HOL_TEXT.statusCount[0])}<b>${count}</b>${esc(HOL_TEXT.statusCount[1])}` +
    esc(holAtt() ? HOL_TEXT.statusTailOn : HOL_TEXT.statusTailOff);
  if (count > HOL.cap.e) html += `<br><span class="fail">${esc(HOL_TEXT.capacity(HOL.cap.e, HOL.cap.h))}</span>`;
  return html;
}

function holDraw() {
  const active = document.activeElement;
  const focusDay = active && active.dataset ? active.dataset.date : undefined;
  const focusName = active && active.dataset ? active.dataset.name : undefined;
  const att = holAtt();
  if (!att) HOL.mode = 'holiday';
  for (const el of document.querySelectorAll('#view-access-holidays [data-att-only]')) el.hidden = !att;
  byId('hol-year').textContent = HOL_TEXT.year(HOL.year);
  byId('hol-prev').disabled = HOL.year <= HOL_FIRST_YEAR;
  byId('hol-next').disabled = HOL.year >= HOL_LAST_YEAR;
  byId('hol-this-year').hidden = HOL.year === holTodayYear();
  for (const b of document.querySelectorAll('#hol-modes [data-mode]')) b.setAttribute('aria-pressed', String(b.dataset.mode === HOL.mode));
  byId('hol-status').innerHTML = holStatusHtml();
  let grid = '';
  for (let m = 1; m <= 12; m++) grid += holMonthHtml(HOL.year, m);
  byId('hol-grid').innerHTML = grid;
  byId('hol-side').innerHTML = holSideHtml();
  const again = focusDay ? byId('hol-grid').querySelector(`[data-date="${focusDay}"]`)
    : (focusName ? byId('hol-side').querySelector(`[data-name="${focusName}"]`) : null);
  if (again) again.focus();
}

function holRefreshDay(date) {
  const old = byId('hol-grid').querySelector(`[data-date="${date}"]`);
  if (old) old.outerHTML = holDayButton(date);
}

// Sets or clears days in the mode; the maps change first so the page answers at once, then the
// reload shows what the server stored.
async function holSetModeDates(days, on, mode, carry) {
  if (!days.length) return;
  const carried = carry === undefined ? holCarryBox() : !!carry;
  for (const d of days) {
    const future = d > HOL.today;
    if (on && mode === 'holiday') {
      if (!(d in HOL.access)) HOL.access[d] = '';
      if (carried && future) HOL.cal[d] = { kind: 'holiday', shift_id: null, name: HOL.access[d] };
    } else if (on) {
      if (mode === 'workday') delete HOL.access[d];
      if (future) HOL.cal[d] = { kind: mode, shift_id: null, name: '' };
    } else if (mode === 'holiday') {
      delete HOL.access[d];
      if (carried && HOL.cal[d] && HOL.cal[d].kind === 'holiday') delete HOL.cal[d];
    } else {
      delete HOL.cal[d];
    }
  }
  holFeedback('');
  holDraw();
  const sync = carried ? '1' : '0';
  try {
    if (on) await postForm('/api/holiday/save', { items: days.join('\n'), kind: mode, sync_attendance: sync });
    else if (mode === 'holiday') await postForm('/api/holiday/delete', { dates: days.join(','), sync_attendance: sync });
    else await Promise.all(days.map((d) => postForm('/api/attendance/calendar/delete', { date: d })));
  } catch (e) {
    holFeedback(e instanceof ApiError ? e.message : HOL_TEXT.saveNoAnswer, false);
  }
  await holLoad();
}

// Saves the days; what went wrong in words, or '' when they were saved.
async function holSaveItems(items, kind, carry) {
  let failure = '';
  try {
    await postForm('/api/holiday/save', {
      items: items.map((i) => `${i.date}\t${i.name || ''}`).join('\n'), kind, sync_attendance: carry ? '1' : '0',
    });
  } catch (e) {
    failure = e instanceof ApiError ? e.message : HOL_TEXT.saveNoAnswer;
  }
  await holLoad();
  return failure;
}

// The holidays of a plan that are new, and those that give a stored nameless day its name.
function holMerge(items) {
  const add = [];
  const fill = [];
  for (const i of items) {
    if (!(i.date in HOL.access)) add.push(i);
    else if (!HOL.access[i.date] && i.name) fill.push(i);
  }
  return { add, fill };
}

function holListLines(items) {
  const cells = items.map((i) => holLabel(i.date) + (i.name ? ` ${i.name}` : ''));
  const lines = [];
  for (let i = 0; i < cells.length; i += 2) lines.push(cells.slice(i, i + 2).join('　　'));
  return lines;
}

async function holNational() {
  const btn = byId('hol-national');
  const year = HOL.year;
  btn.disabled = true;
  btn.textContent = HOL_TEXT.nationalBusy;
  btn.setAttribute('aria-busy', 'true');
  let a = null;
  let failure = '';
  try {
    a = await getJson('/api/holiday/national', { year, online: 1 });
  } catch (e) {
    failure = e instanceof ApiError ? e.message : HOL_TEXT.queryNoAnswer;
  }
  btn.removeAttribute('aria-busy');
  btn.disabled = false;
  btn.textContent = HOL_TEXT.national;
  if (!a) { holFeedback(failure || HOL_TEXT.queryFailed, false); return; }
  if (year !== HOL.year) return;
  const items = a.items || [];
  const { add, fill } = holMerge(items);
  const workdays = holAtt() ? (a.workdays || []).filter((w) => !HOL.cal[w.date]) : [];
  if (!add.length && !fill.length && !workdays.length) {
    holFeedback(HOL_TEXT.nationalAllSet(year, items.length, a.source), true);
    return;
  }
  if (add.length || workdays.length) {
    const lines = [HOL_TEXT.nationalHead(year, items.length, a.source), '', HOL_TEXT.nationalAdd(add.length), ...holListLines(add)];
    if (workdays.length) lines.push('', HOL_TEXT.nationalWorkdays(workdays.length), ...holListLines(workdays));
    lines.push('', HOL_TEXT.nationalKeep);
    if (!window.confirm(lines.join('\n'))) return;
  }
  const holidays = add.concat(fill);
  if (holidays.length) {
    const failed = await holSaveItems(holidays, 'holiday', holCarryBox());
    if (failed) { holFeedback(failed, false); return; }
  }
  if (workdays.length) {
    const failed = await holSaveItems(workdays, 'workday', true);
    if (failed) { holFeedback(failed, false); return; }
  }
  holFeedback(HOL_TEXT.nationalDone(year) + (add.length ? HOL_TEXT.nationalDoneDays(add.length) : '') +
    (workdays.length ? HOL_TEXT.nationalDoneWorkdays(workdays.length) : '') + HOL_TEXT.nationalDoneSource(a.source), true);
}

async function holWeekends() {
  const y = HOL.year;
  const days = holYearDays(y).filter((d) => holWeekend(d) && !(d in HOL.access));
  if (!days.length) { holFeedback(HOL_TEXT.weekendsNone(y), true); return; }
  if (!window.confirm(HOL_TEXT.weekendsQuestion(y, days.length, HOL.cap.e, HOL.cap.h))) return;
  await holSetModeDates(days, true, 'holiday', false);
  if (holFeedbackEmpty()) holFeedback(HOL_TEXT.weekendsDone(y, days.length), true);
}

async function holCopyLastYear() {
  const y = HOL.year;
  const from = y - 1;
  const source = Object.keys(HOL.access).filter((d) => d.startsWith(`${from}-`)).sort();
  if (!source.length) { holFeedback(HOL_TEXT.copyNone(from), false); return; }
  const moved = [];
  for (const d of source) {
    const p = holParts(d);
    if (holExists(y, p.m, p.d)) moved.push({ date: holKey(y, p.m, p.d), name: HOL.access[d] || '' });
  }
  const { add, fill } = holMerge(moved);
  if (!add.length && !fill.length) { holFeedback(HOL_TEXT.copyAllSet(from, y), true); return; }
  if (add.length && !window.confirm(HOL_TEXT.copyQuestion(from, y, add.length))) return;
  const items = add.concat(fill);
  const failed = await holSaveItems(items, 'holiday', holCarryBox());
  if (failed) { holFeedback(failed, false); return; }
  holFeedback(HOL_TEXT.copyDone(from, items.length, y), true);
}

async function holUnweekend() {
  const y = HOL.year;
  const days = Object.keys(HOL.access).filter((d) => d.startsWith(`${y}-`) && holWeekend(d) && !HOL.access[d]).sort();
  if (!days.length) { holFeedback(HOL_TEXT.unweekendNone(y), true); return; }
  if (!window.confirm(HOL_TEXT.unweekendQuestion(y, days.length))) return;
  await holSetModeDates(days, false, 'holiday', false);
  if (holFeedbackEmpty()) holFeedback(HOL_TEXT.unweekendDone(y, days.length), true);
}

async function holClearYear() {
  const y = HOL.year;
  const days = Object.keys(HOL.access).filter((d) => d.startsWith(`${y}-`)).sort();
  if (!days.length) { holFeedback(HOL_TEXT.clearNone(y), true); return; }
  if (!window.confirm(HOL_TEXT.clearQuestion(y, days.length))) return;
  await holSetModeDates(days, false, 'holiday');
  if (holFeedbackEmpty()) holFeedback(HOL_TEXT.clearDone(y), true);
}

async function holToAttendance() {
  const y = HOL.year;
  const items = Object.keys(HOL.access).sort()
    .filter((d) => d.startsWith(`${y}-`) && d > HOL.today && (HOL.access[d] || !holWeekend(d)))
    .map((d) => ({ date: d, name: HOL.access[d] || '' }));
  if (!items.length) { holFeedback(HOL_TEXT.toAttNone(y), true); return; }
  if (!window.confirm(HOL_TEXT.toAttQuestion(y, items.length))) return;
  const failed = await holSaveItems(items, 'holiday', true);
  if (failed) { holFeedback(failed, false); return; }
  holFeedback(HOL_TEXT.toAttDone(items.length), true);
}

function holSetYear(y) {
  HOL.year = Math.min(HOL_LAST_YEAR, Math.max(HOL_FIRST_YEAR, y));
  holFeedback('');
  holDraw();
}

function holEndDrag() {
  const drag = HOL.drag;
  if (!drag) return;
  HOL.drag = null;
  const days = Array.from(drag.days).sort().filter((d) => holHas(d, drag.mode) !== drag.set);
  if (days.length) holSetModeDates(days, drag.set, drag.mode);
  else for (const d of drag.days) holRefreshDay(d);
}

// The attendance pages' note on a year without holidays opens the page on that year.
OPENERS[HOLIDAY_VIEW] = async (params) => {
  const asked = Number(params && params.get('year'));
  HOL.year = Number.isInteger(asked) && asked >= HOL_FIRST_YEAR && asked <= HOL_LAST_YEAR ? asked : new Date().getFullYear();
  holFeedback('');
  lockCtl('hol-write', syncWriteReason());
  await holLoad();
};

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('hol-grid')) return;
  byId('hol-prev').addEventListener('click', () => holSetYear(HOL.year - 1));
  byId('hol-next').addEventListener('click', () => holSetYear(HOL.year + 1));
  byId('hol-this-year').addEventListener('click', () => holSetYear(holTodayYear()));
  byId('hol-national').addEventListener('click', () => holNational());
  byId('hol-weekends').addEventListener('click', () => holWeekends());
  byId('hol-sync').addEventListener('click', () => go('access/sync'));
  byId('hol-write').addEventListener('click', () => cfgWrite('holidays', 'hol-write-progress', [byId('hol-write')])
    .catch((e) => toast(e.message, false)));
  const menu = byId('hol-menu');
  const fromMenu = (fn) => () => { menu.open = false; fn(); };
  byId('hol-copy').addEventListener('click', fromMenu(holCopyLastYear));
  byId('hol-unweekend').addEventListener('click', fromMenu(holUnweekend));
  byId('hol-clear').addEventListener('click', fromMenu(holClearYear));
  byId('hol-to-att').addEventListener('click', fromMenu(holToAttendance));
  byId('hol-att-calendar').addEventListener('click', fromMenu(() => go('attendance/rosters')));
  byId('hol-modes').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-mode]');
    if (!b) return;
    HOL.mode = b.dataset.mode;
    holDraw();
  });
  const grid = byId('hol-grid');
  grid.addEventListener('mousedown', (ev) => {
    const b = ev.target.closest('[data-date]');
    if (!b || ev.button !== 0) return;
    ev.preventDefault();
    HOL.drag = { set: !holHas(b.dataset.date, HOL.mode), mode: HOL.mode, days: new Set([b.dataset.date]) };
    holRefreshDay(b.dataset.date);
  });
  grid.addEventListener('mouseover', (ev) => {
    const b = ev.target.closest('[data-date]');
    if (!b || !HOL.drag || HOL.drag.days.has(b.dataset.date)) return;
    HOL.drag.days.add(b.dataset.date);
    holRefreshDay(b.dataset.date);
  });
  document.addEventListener('mouseup', () => holEndDrag());
  // A click from the keyboard has no mouse press before it.
  grid.addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-date]');
    if (!b || ev.detail !== 0) return;
    const d = b.dataset.date;
    holSetModeDates([d], !holHas(d, HOL.mode), HOL.mode);
  });
  const side = byId('hol-side');
  side.addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-remove]');
    if (!b) return;
    const d = b.dataset.remove;
    const row = b.closest('[data-kind]');
    const kind = row ? row.dataset.kind : 'holiday';
    if (kind === 'holiday') holSetModeDates([d], false, 'holiday', holAtt());
    else holSetModeDates([d], false, kind);
  });
  side.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && ev.target.dataset.name) ev.target.blur();
  });
  side.addEventListener('change', async (ev) => {
    const input = ev.target.closest('[data-name]');
    if (!input) return;
    const row = input.closest('[data-kind]');
    const kind = row && row.dataset.kind !== 'shift' ? row.dataset.kind : 'holiday';
    const failed = await holSaveItems([{ date: input.dataset.name, name: input.value.trim() }], kind, holAtt());
    if (failed) holFeedback(failed, false);
  });
});
