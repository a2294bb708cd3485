'use strict';
// The timed bell and the duty time table on the timed tables page (view devices/tables). Each
// write sends back the token of the last read; the page reads the table again after every write.

const BD_TEXT = {
  save: '寫入',
  weekdays: ['日', '一', '二', '三', '四', '五', '六'],
  weekday: (n) => `星期${BD_TEXT.weekdays[n] || n}`,
  codes: (workday, holiday) => `上班日代碼 ${workday}、假日代碼 ${holiday}`,
  noneUsed: '沒有使用的時段',
  times: (text, n) => `${text} × ${n} 段`,
  edit: '編輯',
  editTitle: (day) => `${day}的值班時段`,
  section: (n) => `第 ${n} 段`,
  fields: { start: '開始', end: '結束', workday: '上班日代碼', holiday: '假日代碼' },
  bothTimes: '開始與結束要一起填，或一起留空',
  badCode: '值班代碼請填 0～15 的整數',
  unchanged: '沒有改過的欄位，未寫入卡機。',
};

const BD = { bellToken: '', days: [], editing: null };
const BELL_LIST = tblList('bell', '/api/params/bell', (a) => {
  BD.bellToken = a.token;
  byId('bell-body').innerHTML = a.rows.map((r, i) => `<tr data-row="${i}"><td>${i + 1}</td>` +
    `<td>${tblTimeHtml('start', r.start)}</td><td><input data-f="active" size="5" value="${esc(r.active)}"></td>` +
    `<td>${tblDaysHtml(r.days)}</td><td><button type="button" data-bell-save>${BD_TEXT.save}</button></td></tr>`)
    .join('');
});

function bellLoad() { return BELL_LIST.load(1); }

async function bellSave(tr) {
  const start = tblMinutes(tr, 'start');
  if (start === null) { setFeedback('bell-msg', TBL_TEXT.badTime, false); return; }
  await tblSave('bell-msg', tr.querySelector('[data-bell-save]'), '/api/params/bell', { device: tblDevice(), row: tr.dataset.row,
    start, active: tr.querySelector('[data-f="active"]').value.trim(), days: tblDaysOf(tr), token: BD.bellToken }, bellLoad);
}

// The duty table: a 40-byte record per weekday, eight sections of start and end hour and minute
// (bytes 4s to 4s+3, all 0xFF for a section not in use), then a byte per section with the holiday
// code in its high and the workday code in its low four bits. The page shows the times and codes
// and writes back only the sections the person changed; the others keep their bytes as read.
const DUTY_SECTIONS = 8;
const DUTY_UNUSED = 0xff;
const dutyTwo = (n) => String(n).padStart(2, '0');
function dutyUsed(s) { return s.sh !== DUTY_UNUSED; }
function dutyClock(h, m) { return `${dutyTwo(h)}:${dutyTwo(m)}`; }

function dutySectionText(s) {
  return `${dutyClock(s.sh, s.sm)}–${dutyClock(s.eh, s.em)}（${BD_TEXT.codes(s.workday, s.holiday)}）`;
}

// A day in words; sections that read the same are said once with their number.
function dutyDayText(d) {
  const texts = d.sections.filter(dutyUsed).map(dutySectionText);
  if (!texts.length) return BD_TEXT.noneUsed;
  const runs = [];
  for (const t of texts) {
    const last = runs[runs.length - 1];
    if (last && last[0] === t) last[1] += 1; else runs.push([t, 1]);
  }
  return runs.map(([t, n]) => (n > 1 ? BD_TEXT.times(t, n) : t)).join('、');
}

const DUTY_LIST = tblList('duty', '/api/params/duty', (a) => {
  BD.days = a.days;
  byId('duty-body').innerHTML = a.days.map((d) => `<tr data-weekday="${esc(d.weekday)}"><td>${esc(BD_TEXT.weekday(d.weekday))}</td>` +
    `<td class="duty-day">${esc(dutyDayText(d))}</td>` +
    `<td><button type="button" data-duty-edit>${esc(BD_TEXT.edit)}</button></td></tr>`).join('');
  dutyEditorDraw();
});

// A failed read leaves nothing of the machine's table to edit.
async function dutyLoad() {
  const answer = await DUTY_LIST.load(1);
  if (!answer) { BD.days = []; dutyEditorClose(); }
  return answer;
}

function dutyInput(field, value, kind) {
  const attrs = kind === 'code' ? 'inputmode="numeric" size="3" maxlength="2"' : 'inputmode="numeric" size="6" maxlength="5"';
  return `<input data-f="${field}" data-initial="${esc(value)}" value="${esc(value)}" ${attrs} aria-label="${esc(BD_TEXT.fields[field])}"` +
    `${kind === 'time' ? ` placeholder="${esc(TBL_TEXT.unused)}"` : ''}>`;
}

function dutySectionRow(s, i) {
  const used = dutyUsed(s);
  return `<tr data-section="${i}"><td>${esc(BD_TEXT.section(i + 1))}</td>` +
    `<td>${dutyInput('start', used ? dutyClock(s.sh, s.sm) : '', 'time')}</td>` +
    `<td>${dutyInput('end', used ? dutyClock(s.eh, s.em) : '', 'time')}</td>` +
    `<td>${dutyInput('workday', used ? String(s.workday) : '', 'code')}</td>` +
    `<td>${dutyInput('holiday', used ? String(s.holiday) : '', 'code')}</td></tr>`;
}

function dutyEditing() { return BD.days.find((d) => Number(d.weekday) === BD.editing) || null; }

function dutyEditorDraw() {
  const day = BD.editing === null ? null : dutyEditing();
  byId('duty-editor').hidden = !day;
  for (const tr of document.querySelectorAll('#duty-body tr[data-weekday]')) tr.classList.toggle('focused', !!day && Number(tr.dataset.weekday) === BD.editing);
  if (!day) return;
  byId('duty-editor-title').textContent = BD_TEXT.editTitle(BD_TEXT.weekday(day.weekday));
  byId('duty-sections').innerHTML = day.sections.slice(0, DUTY_SECTIONS).map(dutySectionRow).join('');
}

function dutyEditorClose() {
  BD.editing = null;
  dutyEditorDraw();
}

// "HH:MM" (or "HHMM") as [hour, minute]; null when it is not a time of the day.
function dutyTime(text) {
  const m = /^(\d{1,2}):?(\d{2})$/.exec(text);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return [Number(m[1]), Number(m[2])];
}

function dutyCode(text) {
  if (text === '') return 0;
  return /^\d{1,2}$/.test(text) && Number(text) <= 15 ? Number(text) : null;
}

// The new record as 80 hexadecimal digits, or { field, text } for the first field that is not
// right, or '' when nothing was changed.
function dutyRecord(day) {
  const bytes = (String(day.token).match(/../g) || []).map((h) => parseInt(h, 16));
  let changed = false;
  for (const tr of byId('duty-sections').querySelectorAll('tr[data-section]')) {
    const i = Number(tr.dataset.section);
    const f = {};
    for (const el of tr.querySelectorAll('input[data-f]')) { el.removeAttribute('aria-invalid'); f[el.dataset.f] = el; }
    const value = (k) => f[k].value.trim();
    if (Object.values(f).every((el) => el.value.trim() === el.dataset.initial)) continue;
    changed = true;
    if (value('start') === '' && value('end') === '') {
      bytes.fill(DUTY_UNUSED, 4 * i, 4 * i + 4);
      bytes[32 + i] = DUTY_UNUSED;
      continue;
    }
    const start = dutyTime(value('start'));
    const end = dutyTime(value('end'));
    if (!start || !end) return { field: f[!start ? 'start' : 'end'], text: value('start') && value('end') ? TBL_TEXT.badTime : BD_TEXT.bothTimes };
    const workday = dutyCode(value('workday'));
    const holiday = dutyCode(value('holiday'));
    if (workday === null || holiday === null) return { field: f[workday === null ? 'workday' : 'holiday'], text: BD_TEXT.badCode };
    bytes.splice(4 * i, 4, start[0], start[1], end[0], end[1]);
    bytes[32 + i] = (holiday << 4) | workday;
  }
  return changed ? bytes.map((b) => b.toString(16).padStart(2, '0')).join('') : '';
}

async function dutySave() {
  const day = dutyEditing();
  if (!day) return;
  const record = dutyRecord(day);
  if (record === '') { setFeedback('duty-msg', BD_TEXT.unchanged, false); return; }
  if (typeof record === 'object') {
    record.field.setAttribute('aria-invalid', 'true');
    record.field.focus();
    setFeedback('duty-msg', record.text, false);
    return;
  }
  await tblSave('duty-msg', 'duty-save', '/api/params/duty', { device: tblDevice(), index: day.weekday, token: day.token, day: record },
    dutyLoad);
}

// Called by the timed tables page when it reads the chosen card machine.
function loadBellDuty() {
  BD.editing = null;
  bellLoad();
  dutyLoad();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-devices-tables')) return;
  byId('bell-body').addEventListener('click', (ev) => {
    if (ev.target.closest('button[data-bell-save]')) bellSave(ev.target.closest('tr[data-row]'));
  });
  byId('duty-body').addEventListener('click', (ev) => {
    if (!ev.target.closest('button[data-duty-edit]')) return;
    BD.editing = Number(ev.target.closest('tr[data-weekday]').dataset.weekday);
    byId('duty-msg').textContent = '';
    dutyEditorDraw();
    byId('duty-editor').scrollIntoView({ block: 'nearest' });
  });
  byId('duty-save').addEventListener('click', dutySave);
  byId('duty-cancel').addEventListener('click', dutyEditorClose);
});
