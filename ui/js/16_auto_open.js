'use strict';
// The timed tables page (view devices/tables): the card machine list, and the automatic door-open
// table with its six switches. Every write sends back the token of the last read; the page reads
// again after each write.

const TBL_VIEW = 'devices/tables';
const AO_TEXT = {
  loading: '讀取中…',
  save: '寫入',
  ports: [['0', '停用'], ['1', '主門'], ['2', 'WG 門'], ['3', '兩門']],
  switches: ['主門自動開門', '主門時間到就開門（否＝刷卡後才開門）', '主門時段 62 解除警戒',
    'WG 門自動開門', 'WG 門時間到就開門（否＝刷卡後才開門）', 'WG 門時段 62 解除警戒'],
  saveFlags: '寫入開放選項',
  singleDoor: '此控制器型別尚未驗證單門對應：只能設「兩門」',
};

const TBL = { token: '', flagToken: '' };

function tblEl(id) { return document.getElementById(id); }
function tblDevice() { return tblEl('tbl-device').value; }

async function tblGet(path) {
  return (await apiFetch(path + '?' + new URLSearchParams({ device: tblDevice() }))).json()
    .catch((e) => ({ ok: false, msg: e.message }));
}

function aoRow(r, i, single) {
  const ports = AO_TEXT.ports.filter(([v]) => single || v === '0' || v === '3')
    .map(([v, l]) => `<option value="${v}"${Number(v) === r.ports ? ' selected' : ''}>${esc(l)}</option>`).join('');
  return `<tr data-row="${i}"><td>${i}</td><td><input data-f="start" size="5" value="${esc(r.start)}"></td>` +
    `<td><input data-f="stop" size="5" value="${esc(r.stop)}"></td><td><select data-f="ports">${ports}</select></td>` +
    `<td><input data-f="days" size="4" value="${esc(r.days)}"></td><td><button type="button" data-ao-save>${AO_TEXT.save}</button></td></tr>`;
}

async function aoLoad() {
  tblEl('ao-status').innerHTML = stateMessage('loading', AO_TEXT.loading);
  const a = await tblGet('/api/params/auto-open');
  if (!a.ok) { tblEl('ao-status').innerHTML = stateMessage('error', a.msg); tblEl('ao-body').innerHTML = ''; return; }
  tblEl('ao-status').innerHTML = a.single_port_supported ? '' : stateMessage('neutral', AO_TEXT.singleDoor);
  TBL.token = a.token;
  TBL.flagToken = a.flag_token;
  tblEl('ao-flags').innerHTML = a.flags.map((on, i) =>
    `<label><input type="checkbox" data-flag="${i}"${on ? ' checked' : ''}> ${esc(AO_TEXT.switches[i])}</label>`).join(' ') +
    ` <button type="button" id="ao-flags-save">${AO_TEXT.saveFlags}</button>`;
  tblEl('ao-body').innerHTML = a.rows.map((r, i) => aoRow(r, i, a.single_port_supported)).join('');
}

async function aoSaveRow(tr) {
  const field = (f) => tr.querySelector(`[data-f="${f}"]`).value.trim();
  const answer = await post('/api/params/auto-open', { device: tblDevice(), kind: 'row', row: tr.dataset.row,
    start: field('start'), stop: field('stop'), ports: field('ports'), days: field('days'), token: TBL.token })
    .catch((e) => ({ ok: false, msg: e.message }));
  setFeedback('ao-msg', answer.msg, answer.ok);
  aoLoad();
}

async function aoSaveFlags() {
  const fields = { device: tblDevice(), kind: 'flags', token: TBL.flagToken };
  for (const box of tblEl('ao-flags').querySelectorAll('input[data-flag]')) fields['flag' + box.dataset.flag] = box.checked ? '1' : '0';
  const answer = await post('/api/params/auto-open', fields).catch((e) => ({ ok: false, msg: e.message }));
  setFeedback('ao-msg', answer.msg, answer.ok);
  aoLoad();
}

// Reads every table of the chosen card machine.
function tblLoad() {
  if (!tblDevice()) return;
  aoLoad();
  callHook('loadBellDuty');
}

function tblFillDevices() {
  const chosen = tblDevice();
  tblEl('tbl-device').innerHTML = prmOptions(PRM.controllers.filter((c) => c.family !== 'H'), chosen);
}

window.addEventListener('DOMContentLoaded', () => {
  if (!tblEl('view-devices-tables')) return;
  tblEl('tbl-reload').addEventListener('click', tblLoad);
  tblEl('tbl-device').addEventListener('change', tblLoad);
  tblEl('ao-body').addEventListener('click', (ev) => {
    if (ev.target.closest('button[data-ao-save]')) aoSaveRow(ev.target.closest('tr[data-row]'));
  });
  tblEl('ao-flags').addEventListener('click', (ev) => { if (ev.target.id === 'ao-flags-save') aoSaveFlags(); });
  document.addEventListener('paramdevices', tblFillDevices);
  document.addEventListener('viewopened', async (ev) => {
    if (!ev.detail || ev.detail.view !== TBL_VIEW) return;
    if (!PRM.controllers.length) await prmLoad();
    tblFillDevices();
    tblLoad();
  });
});
