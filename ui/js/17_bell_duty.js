'use strict';
// The timed bell and the duty time table on the timed tables page (view devices/tables). Each
// write sends back the token of the last read; the page reads the table again after every write.

const BD_TEXT = {
  save: '寫入',
  weekdays: ['日', '一', '二', '三', '四', '五', '六'],
  unused: '—',
};

const BD = { bellToken: '', days: [] };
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

function dutySectionText(s) {
  if (s.sh === 255) return BD_TEXT.unused;
  const two = (n) => String(n).padStart(2, '0');
  return `${two(s.sh)}:${two(s.sm)}–${two(s.eh)}:${two(s.em)}（${s.workday}/${s.holiday}）`;
}

const DUTY_LIST = tblList('duty', '/api/params/duty', (a) => {
  BD.days = a.days;
  byId('duty-body').innerHTML = a.days.map((d) => `<tr data-weekday="${esc(d.weekday)}"><td>${esc(BD_TEXT.weekdays[d.weekday])}</td>` +
    `<td>${esc(d.sections.map(dutySectionText).join('、'))}</td>` +
    `<td><input data-f="day" size="40" value="${esc(d.token)}"></td><td><button type="button" data-duty-save>${BD_TEXT.save}</button></td></tr>`)
    .join('');
});

function dutyLoad() { return DUTY_LIST.load(1); }

async function dutySave(tr) {
  const day = BD.days.find((d) => String(d.weekday) === tr.dataset.weekday);
  await tblSave('duty-msg', tr.querySelector('[data-duty-save]'), '/api/params/duty', { device: tblDevice(), index: tr.dataset.weekday,
    token: day ? day.token : '', day: tr.querySelector('[data-f="day"]').value.trim() }, dutyLoad);
}

// Called by the timed tables page when it reads the chosen card machine.
function loadBellDuty() {
  bellLoad();
  dutyLoad();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-devices-tables')) return;
  byId('bell-body').addEventListener('click', (ev) => {
    if (ev.target.closest('button[data-bell-save]')) bellSave(ev.target.closest('tr[data-row]'));
  });
  byId('duty-body').addEventListener('click', (ev) => {
    if (ev.target.closest('button[data-duty-save]')) dutySave(ev.target.closest('tr[data-weekday]'));
  });
});
