'use strict';
// The timed tables page (view devices/tables): the card machine list, and the automatic door-open
// table with its six switches. Every write sends back the token of the last read; the page reads
// again after each write.

const TBL_VIEW = 'devices/tables';
const AO_TEXT = {
  save: '寫入',
  ports: [['0', '停用'], ['1', '主門'], ['2', 'WG 門'], ['3', '兩門']],
  // The door, then what the switch does, as the door commands name them ("主門・解除警戒").
  switches: ['主門・自動開門', '主門・時間到就開門（否＝刷卡後才開門）', '主門・時段 62 解除警戒',
    'WG 門・自動開門', 'WG 門・時間到就開門（否＝刷卡後才開門）', 'WG 門・時段 62 解除警戒'],
  saveFlags: '寫入開放選項',
  // The server refuses a one-door period on a machine type not proven for it; the page says so first.
  singleDoor: '這台卡機的型號還沒確認可以只開主門或只開 WG 門，自動開門時段只能選「兩門」或「停用」。',
  // Time zone 62 is a number of the time-zone page: the note names it as that page lists it, says
  // what it does here, and where its number is set (the number of a new time zone, under 進階設定).
  zone62: (name) => `「時段 62 解除警戒」：在時段「62${name ? ` · ${name}` : ''}」的時間內，這個門自動解除警戒。時段 62 在「時段」頁設定。`,
  zone62Unset: '「時段 62 解除警戒」：時段 62 目前沒有設定；要用這個選項，先到「時段」頁新增一個時段，在「進階設定」把編號設為 62，再同步到卡機。',
};
const AO_DISARM_ZONE = 62;

const TBL = { token: '', flagToken: '' };

// The tables keep minutes of the day and a day mask (bit 0 holidays, bit 1 Sunday … bit 7
// Saturday); the page shows HH:MM and one box per day and writes the same numbers back. A time
// the machine holds outside the day (an unused row) stays as it is unless a time is typed.
const TBL_DAYS = [[1, '日'], [2, '一'], [3, '二'], [4, '三'], [5, '四'], [6, '五'], [7, '六'], [0, '假日']];
const TBL_TEXT = {
  badTime: '時間請填 HH:MM（00:00～23:59）', unused: '未使用', loading: '讀取各卡機中…',
  series: { E: 'E 系列', H: 'H 系列' }, unread: '沒有回應',
  has: '可設定', hNone: 'H 系列卡機沒有這三種時段表', tables: '時段表',
  unknown: (msg) => `讀不到卡機（${msg}），還不知道它有沒有；可以選它再讀取一次。`,
  noE: '沒有 E 系列卡機：卡機時段表只有 E 系列卡機有，H 系列卡機沒有。',
};

function tblClock(minutes) {
  const m = Number(minutes);
  if (!Number.isInteger(m) || m < 0 || m > 1439) return '';
  return `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
}

function tblTimeHtml(field, minutes) {
  return `<input data-f="${field}" data-raw="${esc(minutes)}" size="5" maxlength="5" inputmode="numeric" ` +
    `placeholder="${esc(TBL_TEXT.unused)}" value="${esc(tblClock(minutes))}">`;
}

function tblDaysHtml(days) {
  const mask = Number(days) || 0;
  return `<span class="tbl-days">${TBL_DAYS.map(([bit, label]) =>
    `<label><input type="checkbox" data-day-bit="${bit}"${mask & (1 << bit) ? ' checked' : ''}>${esc(label)}</label>`)
    .join('')}</span>`;
}

// Minutes of the day from the row's time field; null when the text is not a time.
function tblMinutes(tr, field) {
  const el = tr.querySelector(`[data-f="${field}"]`);
  const text = el.value.trim();
  if (text === '') return el.dataset.raw;
  const m = /^(\d{1,2}):?(\d{2})$/.exec(text);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return String(Number(m[1]) * 60 + Number(m[2]));
}

function tblDaysOf(tr) {
  let mask = 0;
  for (const box of tr.querySelectorAll('input[data-day-bit]')) if (box.checked) mask |= 1 << Number(box.dataset.dayBit);
  return String(mask);
}
function tblDevice() { return byId('tbl-device').value; }

// One table of the chosen card machine: its own state line, nothing left of another machine when
// the read fails.
function tblList(prefix, path, fill, shown) {
  return listLoader({
    prefix, path, params: () => ({ device: tblDevice() }), fill, shown, paging: () => null,
    failure: (e) => [e.message, ''],
    settled: (answer) => { if (!answer) byId(prefix + '-body').innerHTML = ''; },
  });
}

// A row's or the switches' write, reported beside the table, which is read again after it.
async function tblSave(msgId, button, path, fields, reload) {
  await saveForm(msgId, button, () => postForm(path, fields));
  reload();
}

function aoRow(r, i, single) {
  const ports = AO_TEXT.ports.filter(([v]) => single || v === '0' || v === '3')
    .map(([v, l]) => `<option value="${v}"${Number(v) === r.ports ? ' selected' : ''}>${esc(l)}</option>`).join('');
  return `<tr data-row="${i}"><td>${i + 1}</td><td>${tblTimeHtml('start', r.start)}</td>` +
    `<td>${tblTimeHtml('stop', r.stop)}</td><td><select data-f="ports">${ports}</select></td>` +
    `<td>${tblDaysHtml(r.days)}</td><td><button type="button" data-ao-save>${AO_TEXT.save}</button></td></tr>`;
}

const AO_LIST = tblList('ao', '/api/params/auto-open', (a) => {
  TBL.token = a.token;
  TBL.flagToken = a.flag_token;
  byId('ao-flags').innerHTML = a.flags.map((on, i) =>
    `<label><input type="checkbox" data-flag="${i}"${on ? ' checked' : ''}> ${esc(AO_TEXT.switches[i])}</label>`).join(' ') +
    ` <button type="button" id="ao-flags-save">${AO_TEXT.saveFlags}</button>`;
  byId('ao-body').innerHTML = a.rows.map((r, i) => aoRow(r, i, a.single_port_supported)).join('');
  aoZoneNote();
}, (a) => { if (!a.single_port_supported) byId('ao-status').innerHTML = stateMessage('neutral', AO_TEXT.singleDoor); });

// What time zone 62 is, by its name on the time-zone page, read once when the names are not here yet.
const AO_ZONES_READ = { done: false };
async function aoZoneNote() {
  const note = byId('ao-flags-note');
  const find = () => (CATALOG.zones || []).find((z) => Number(z.idx) === AO_DISARM_ZONE && !z.retired);
  if (!find() && !AO_ZONES_READ.done) {
    AO_ZONES_READ.done = true;
    await loadCatalog().catch(() => {});
  }
  const zone = find();
  note.textContent = zone ? AO_TEXT.zone62(zone.name) : AO_TEXT.zone62Unset;
  note.hidden = false;
}

function aoLoad() { return AO_LIST.load(1); }

async function aoSaveRow(tr) {
  const start = tblMinutes(tr, 'start');
  const stop = tblMinutes(tr, 'stop');
  if (start === null || stop === null) { setFeedback('ao-msg', TBL_TEXT.badTime, false); return; }
  await tblSave('ao-msg', tr.querySelector('[data-ao-save]'), '/api/params/auto-open', { device: tblDevice(), kind: 'row',
    row: tr.dataset.row, start, stop, ports: tr.querySelector('[data-f="ports"]').value, days: tblDaysOf(tr), token: TBL.token }, aoLoad);
}

async function aoSaveFlags() {
  const fields = { device: tblDevice(), kind: 'flags', token: TBL.flagToken };
  for (const box of byId('ao-flags').querySelectorAll('input[data-flag]')) fields['flag' + box.dataset.flag] = box.checked ? '1' : '0';
  await tblSave('ao-msg', 'ao-flags-save', '/api/params/auto-open', fields, aoLoad);
}

// Reads every table of the chosen card machine.
function tblLoad() {
  if (!tblDevice()) return;
  aoLoad();
  callHook('loadBellDuty');
}

// What each card machine has: the E series all three tables, the H series none of them.
function tblSupportRow(c) {
  const family = c.family === 'H' ? 'H' : (c.ok ? 'E' : '');
  const has = family === 'E' ? [1, 2, 3].map(() => `<td>${chipHtml('ok', TBL_TEXT.has)}</td>`).join('')
    : `<td colspan="3" data-label="${esc(TBL_TEXT.tables)}">${esc(family === 'H' ? TBL_TEXT.hNone : TBL_TEXT.unknown(c.msg || TBL_TEXT.unread))}</td>`;
  return `<tr data-key="${esc(c.device)}" data-family="${esc(family)}"><td>${prmLabelHtml(c)}</td>` +
    `<td>${esc(family ? TBL_TEXT.series[family] : TBL_TEXT.unread)}</td>${has}</tr>`;
}

function tblFillDevices() {
  const chosen = tblDevice();
  const offered = PRM.controllers.filter((c) => c.family !== 'H');
  byId('tbl-device').innerHTML = prmOptions(offered, chosen);
  byId('tbl-support-body').innerHTML = PRM.controllers.map(tblSupportRow).join('');
  foldTable(byId('tbl-support'));
  byId('tbl-support-box').hidden = !PRM.controllers.length;
  byId('tbl-support-status').innerHTML = !PRM.loaded ? stateMessage('error', PRM_TEXT.loadFailed)
    : (!offered.length ? stateMessage('neutral', TBL_TEXT.noE) : '');
  byId('tbl-controls').hidden = !offered.length;
  byId('tbl-tables').hidden = !offered.length;
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-devices-tables')) return;
  byId('tbl-reload').addEventListener('click', tblLoad);
  byId('tbl-device').addEventListener('change', tblLoad);
  byId('ao-body').addEventListener('click', (ev) => {
    if (ev.target.closest('button[data-ao-save]')) aoSaveRow(ev.target.closest('tr[data-row]'));
  });
  byId('ao-flags').addEventListener('click', (ev) => { if (ev.target.id === 'ao-flags-save') aoSaveFlags(); });
  document.addEventListener('paramdevices', tblFillDevices);
  document.addEventListener('viewopened', async (ev) => {
    if (!ev.detail || ev.detail.view !== TBL_VIEW) return;
    if (!PRM.controllers.length) {
      byId('tbl-support-status').innerHTML = stateMessage('loading', TBL_TEXT.loading);
      await prmLoad();
    }
    tblFillDevices();
    tblLoad();
  });
});
