'use strict';
// The lift page (view access/lifts): a tab per lift car with its name, card machine, boards and
// relay names, and the grid of each person's floors. Saving stores on the computer; writing to
// the car's card machine is offered afterwards and followed through its apply job.

const LIFT_VIEW = 'access/lifts';
const LIFT_TEXT = {
  noCars: '還沒有電梯。按「新增電梯」，選一台 E 或 H 系列卡機。',
  tabLine: (series, n) => `${series} · ${n} 路`,
  newCar: '新增電梯',
  more: '更多',
  exportMenu: '匯出（701 格式）',
  deleteMenu: '刪除這部電梯',
  importMenu: '匯入（701 格式）…',
  leave: '電梯設定有未儲存的變更，要放棄嗎？',
  newName: (n) => `電梯 ${n}`,
  nameLabel: '電梯名稱',
  deviceLabel: '電梯卡機',
  deviceEntry: (name, series, node) => `${name}（${series} 系列，站號 ${node}）`,
  deviceUsed: ' 已用',
  deviceChoose: '（選一台卡機）',
  deviceNone: '（沒有卡機，請先到門禁設定新增）',
  boards: '樓控板',
  boardButton: (n) => `${n} 片`,
  boardTip: (series, max) => `這部電梯裝了幾片樓控板（每片 16 路，${series} 系列最多 ${max} 片）；按「儲存」後記住`,
  relays: (n) => `${n} 路`,
  eTag: 'E 系列樓層寫入尚未驗證，只存電腦',
  search: '用戶位置、姓名',
  allDepts: '全部部門',
  allFloorsCommunity: '全部樓層／戶別',
  allFloorsLodging: '全部樓層／房號',
  unassigned: '（未指派）',
  onlyFloors: '有樓層',
  noName: '待補姓名',
  notInGroup: '門組沒有這部電梯',
  unsaved: '未儲存',
  count: (n) => `${n} 位`,
  all: '全選',
  noMatch: '沒有符合的人員',
  noPeople: '還沒有人員，請先到「人員」新增。',
  board: (n) => `第 ${n} 片`,
  boardRange: (a, b) => `${a}～${b} 路`,
  relayTip: (r, name) => `第 ${r} 路 ${name}`,
  relayGroupTip: (n, k) => `：勾選的 ${n} 位中 ${k} 位有；點了`,
  removeAll: '全部拿掉',
  addAll: '全部加上',
  picked: (n) => `已選 ${n} 層`,
  noFloors: '沒有樓層',
  pickPerson: '在左邊點一位用戶，再點樓層',
  clear: '清除',
  copy: '拷貝',
  paste: '貼上',
  copyFirst: '先拷貝一位',
  rename: '改名稱',
  renameDone: '完成',
  renameTip: '改各路的樓層名稱（FL1、2F、R…）',
  blockedWarn: (who) => `${who} 的門組沒有這部電梯（或設成不可通行），勾了也搭不了。`,
  toPerson: '到人員頁改門組 ›',
  ticked: (n) => `勾選的 ${n} 位`,
  groupHint: '點樓層＝全部加上，已全部有的再點＝全部拿掉',
  groupDone: (name, n, verb) => `${name}：勾選的 ${n} 位已${verb}，按「儲存」才存。`,
  added: '加上',
  removed: '拿掉',
  allDone: (n) => `勾選的 ${n} 位全部樓層都勾了，按「儲存」才存。`,
  clearDone: (n) => `勾選的 ${n} 位樓層已清除，按「儲存」才存。`,
  clipLabel: (pos, n) => `${pos} 的 ${n} 層`,
  copied: (label) => `已拷貝 ${label}，換到別的用戶按「貼上」。`,
  pasted: (label) => `已貼上 ${label}，按「儲存」才存。`,
  tickedBar: (n) => `已勾選 ${n} 位`,
  untick: '取消勾選',
  spread: (who) => `把 ${who} 的樓層套到勾選的人`,
  spreadDone: (who, n) => `已把 ${who} 的樓層套到 ${n} 位，按「儲存」才存。`,
  spreadSame: '勾選的人樓層已經相同。',
  renameHint: '改好名稱按「完成」，再按「儲存」。',
  hint: '點樓層就勾；按「儲存」後會問要不要寫入改過的人。',
  save: '儲存',
  nameMissing: '請填電梯名稱。',
  deviceMissing: '請選電梯卡機。',
  duplicate: (name) => `「${name}」重複了，每一路的名稱要不一樣。`,
  savedE: '已儲存（只存電腦；E 系列樓層寫入尚未驗證）。',
  savedAsk: '已儲存。要把',
  askSeveral: (n) => `這 ${n} 位`,
  askTail: (device) => `寫入卡機「${device}」嗎？`,
  write: '寫入',
  notNow: '先不要',
  saved: '已儲存。',
  notWritten: '已儲存（只存電腦）。之後按「寫入這位」才會寫到卡機。',
  saveNoAnswer: '未取得結果，請重新整理確認',
  read: '讀回',
  thisOne: '這位',
  tickedN: (n) => `勾選 ${n} 位`,
  eTip: 'E 系列樓層寫入尚未驗證',
  dirtyWrite: '有未儲存的變更，請先按「儲存」。',
  writing: (who) => `寫入 ${who} 中…`,
  writingPct: (who, pct) => `寫入 ${who} 中… ${pct}%`,
  stillWriting: '還在寫入中；請稍後到「同步卡機」查看結果',
  offline: '電梯卡機離線，未寫入；連線後再寫入',
  doneText: '已完成',
  oneBlocked: '；這位的門組沒有這部電梯，卡機上是無樓層',
  someBlocked: (n) => `；其中 ${n} 位的門組沒有這部電梯，卡機上是無樓層`,
  writeNoAnswer: '未取得結果，請到「同步卡機」查看結果',
  dirtyRead: '有未儲存的變更，請先按「儲存」再讀回比對。',
  reading: (who) => `讀回 ${who} 中…`,
  readTitle: '讀回',
  readOne: (pos) => `用戶 ${pos}`,
  readMany: (n) => `勾選的 ${n} 位`,
  readCompare: '：卡機和電腦',
  readDiffOne: '不同',
  readDiffMany: (n) => `有 ${n} 位不同`,
  readHead: ['用戶', '電腦', '卡機'],
  readNone: '（無）',
  readNote: '按「寫入」把電腦的設定寫到卡機；讀回不會改電腦的資料。點用戶可以跳過去看，不同的格子有黃框。',
  close: '關閉',
  readSame: (who) => `讀回 ${who}：卡機和電腦`,
  readAll: '全部',
  readMatch: '相符。',
  readNoAnswer: '未取得結果，請再試一次',
  exported: (name) => `已匯出 ${name}（701 格式）。`,
  exportFailed: '匯出失敗',
  notLiftFile: '這不是 701 電梯檔（找不到 EANF 開頭的那一行）',
  importTitle: (file) => `匯入預覽：${file}`,
  importHead: (name, node) => `電梯名稱「${name}」；檔案站號 ${node}`,
  importNode: (node) => `，和這部電梯的卡機（站號 ${node}）不同，請確認是這部電梯`,
  importNames: '各路名稱：照檔案',
  importTooHigh: (r, series, max) => `；檔案用到第 ${r} 路，${series} 系列最多 ${max} 路，超過的不匯入`,
  importUsers: (n) => `用戶：${n} 位會變更`,
  importUsersAll: (n) => `（檔案共 ${n} 位）`,
  importMissing: (list) => `；${list} 系統沒有這個位置，略過`,
  importMore: (n) => ` 等 ${n} 個`,
  importUnknown: (list) => `；不認得的樓層名稱 ${list}，略過`,
  importNote: '只改檔案裡列出的用戶；套用後按「儲存」才存。',
  apply: '套用',
  cancel: '取消',
  imported: (n) => `已匯入：${n} 位變更，按「儲存」才存。`,
  deleteTitle: (name) => `刪除電梯「${name}」？`,
  deleteNote: '只刪電腦上的設定；卡機上的樓層不會清除，人員的樓層保留。',
  deleteBtn: '刪除',
};
const LIFT_NAME_MAX = 30;
const LIFT_RELAY_NAME_MAX = 10;
const LIFT_POLL_MS = 1000;
const LIFT_POLL_PATIENCE = 180;
const LIFT = {
  data: null, car: null, saved: '', savedTicks: {}, savedDevice: '', selected: null, current: 0, ticked: new Set(), anchor: 0,
  clip: null, panel: null, question: null, msg: '', msgOk: true, readRows: {}, busy: false, search: '', onlyFloors: false,
  dept: '', rename: false, importing: null, loads: 0,
};
function lPos(n) { return String(n).padStart(3, '0'); }
function lDefault(r) { return `FL${r}`; }
function lDevices() { return (LIFT.data && LIFT.data.devices) || []; }
function lCars() { return (LIFT.data && LIFT.data.cars) || []; }
function lUsers() { return (LIFT.data && LIFT.data.users) || []; }
function lUser(pos) { return lUsers().find((u) => Number(u.user_no) === Number(pos)); }
function lDevice(key) { return lDevices().find((d) => d.device_key === key); }
function lSeries(car) { const d = lDevice(car.device_key); return d ? d.series : 'H'; }
function lMaxBoards(series) { return series === 'H' ? 2 : 4; }
function lRelayCount() { return 16 * LIFT.car.boards; }
function lNode(key) {
  const c = (CATALOG.devices || []).find((d) => d.key === key || d.device_key === key);
  if (c && c.node !== undefined) return c.node;
  const at = String(key || '').lastIndexOf('@');
  return at >= 0 ? key.slice(at + 1) : '';
}
function lFloorNames(text) { return String(text || '').split(',').map((x) => x.trim()).filter(Boolean); }
function lTicks(pos) { return LIFT.car.ticks[pos] || []; }
function lSetTicks(pos, relays) {
  const list = Array.from(new Set(relays)).filter((r) => r >= 1 && r <= lRelayCount()).sort((a, b) => a - b);
  if (list.length) LIFT.car.ticks[pos] = list; else delete LIFT.car.ticks[pos];
}
function lForm() {
  const c = LIFT.car;
  if (!c) return '';
  const names = Object.keys(c.names).sort((a, b) => a - b).map((r) => [r, c.names[r]]);
  const ticks = Object.keys(c.ticks).sort((a, b) => a - b).map((p) => [p, c.ticks[p]]);
  return JSON.stringify([c.id, c.name, c.device_key, c.boards, names, ticks]);
}
function lDirty() { return !!LIFT.car && lForm() !== LIFT.saved; }
function lChanged() {
  const out = [];
  const all = new Set(Object.keys(LIFT.car.ticks).concat(Object.keys(LIFT.savedTicks)));
  for (const p of all) if (JSON.stringify(LIFT.car.ticks[p] || []) !== JSON.stringify(LIFT.savedTicks[p] || [])) out.push(Number(p));
  return out.sort((a, b) => a - b);
}
function lMayUse(pos) {
  const u = lUser(pos);
  return !LIFT.car.id || (!!u && (u.cars || []).includes(LIFT.car.id));
}
function lWho(pos) { const u = lUser(pos); return `${lPos(pos)} ${(u && u.name) || ''}`.trim(); }

function lTake(car) {
  const boards = car ? Number(car.boards) : 1;
  const names = {};
  if (car) for (const f of car.floors || []) if (f.relay && f.relay <= 16 * boards) names[f.relay] = f.name;
  for (let r = 1; r <= 16 * boards; r++) if (!names[r]) names[r] = lDefault(r);
  let device = car ? car.device_key : '';
  if (!car) {
    const used = new Set(lCars().map((c) => c.device_key));
    const free = lDevices().filter((d) => !used.has(d.device_key));
    const pick = free.find((d) => d.series === 'H') || free[0];
    device = pick ? pick.device_key : '';
  }
  LIFT.car = { id: car ? car.id : null, name: car ? car.name : LIFT_TEXT.newName(lCars().length + 1), device_key: device, boards, names, ticks: {} };
  for (const u of lUsers()) {
    const held = lFloorNames(u.floors);
    const relays = Object.keys(names).map(Number).filter((r) => held.includes(names[r]));
    lSetTicks(u.user_no, relays);
  }
  LIFT.saved = lForm();
  LIFT.savedTicks = JSON.parse(JSON.stringify(LIFT.car.ticks));
  LIFT.savedDevice = device;
  LIFT.selected = car ? car.id : null;
  LIFT.panel = null;
  LIFT.question = null;
  LIFT.msg = '';
  LIFT.readRows = {};
  LIFT.rename = false;
}

async function lLoad(query) {
  const ticket = ++LIFT.loads;
  const a = await getJson('/api/lifts');
  if (ticket !== LIFT.loads) return;
  LIFT.data = a;
  if (typeof PERSON !== 'undefined') PERSON.lifts = a;
  if (query && query.u) LIFT.current = Number(query.u);
  else if (!LIFT.current || !lUser(LIFT.current)) LIFT.current = lUsers().length ? Number(lUsers()[0].user_no) : 0;
  const stillThere = LIFT.car && (LIFT.car.id === null || lCars().some((c) => c.id === LIFT.car.id));
  if (!(lDirty() && stillThere)) {
    const pick = lCars().find((c) => c.id === LIFT.selected) || lCars()[0];
    if (pick) lTake(pick); else LIFT.car = null;
  }
  lDraw();
  byId('lf-body').dataset.loaded = '1';
}

function lSay(text, ok) { LIFT.msg = text; LIFT.msgOk = ok !== false; }

function lDeptOptions() {
  const depts = (LIFT.data && LIFT.data.depts) || [];
  if (!depts.length) return '';
  const first = LODGING ? LIFT_TEXT.allFloorsLodging : (COMMUNITY ? LIFT_TEXT.allFloorsCommunity : LIFT_TEXT.allDepts);
  const order = (list) => list.slice().sort((a, b) => (a.sort - b.sort) || String(a.name).localeCompare(String(b.name)));
  const rows = [];
  const walk = (parent, depth) => {
    for (const d of order(depts.filter((x) => Number(x.parent_id) === parent))) {
      rows.push(`<option value="${d.id}"${String(d.id) === LIFT.dept ? ' selected' : ''}>${'　'.repeat(depth)}${esc(d.name)}</option>`);
      walk(Number(d.id), depth + 1);
    }
  };
  walk(0, 0);
  return `<select id="lf-dept" aria-label="${esc(first)}"><option value="">${esc(first)}</option>${rows.join('')}` +
    `<option value="none"${LIFT.dept === 'none' ? ' selected' : ''}>${esc(LIFT_TEXT.unassigned)}</option></select>`;
}

function lDeptSet(id) {
  const depts = (LIFT.data && LIFT.data.depts) || [];
  const out = new Set([Number(id)]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const d of depts) if (out.has(Number(d.parent_id)) && !out.has(Number(d.id))) { out.add(Number(d.id)); grew = true; }
  }
  return out;
}

function lListed() {
  const q = LIFT.search.trim().toLowerCase();
  const depts = LIFT.dept && LIFT.dept !== 'none' ? lDeptSet(LIFT.dept) : null;
  return lUsers().filter((u) => {
    const pos = String(u.user_no);
    if (q && !(pos.includes(q) || lPos(u.user_no).includes(q) || String(u.name || '').toLowerCase().includes(q))) return false;
    if (LIFT.dept === 'none' && Number(u.dept)) return false;
    if (depts && !depts.has(Number(u.dept))) return false;
    if (LIFT.onlyFloors && !lTicks(u.user_no).length) return false;
    return true;
  });
}

function lTabsHtml() {
  const tabs = lCars().map((c) => {
    const relays = (c.floors || []).filter((f) => f.relay).length;
    return `<button type="button" class="page-tab" data-car="${c.id}" aria-pressed="${LIFT.car && LIFT.car.id === c.id}">` +
      `${esc(c.name)} <small>${esc(LIFT_TEXT.tabLine(c.series, relays))}</small></button>`;
  });
  const isNew = !LIFT.car || LIFT.car.id === null;
  tabs.push(`<button type="button" class="page-tab" id="lf-new" aria-pressed="${!!LIFT.car && isNew}">${esc(LIFT_TEXT.newCar)}</button>`);
  tabs.push(`<details class="menu" id="lf-menu"><summary aria-label="${esc(LIFT_TEXT.more)}" title="${esc(LIFT_TEXT.more)}">⋯</summary>` +
    `<button type="button" id="lf-export"${isNew ? ' disabled' : ''}>${esc(LIFT_TEXT.exportMenu)}</button>` +
    `<button type="button" id="lf-delete"${isNew ? ' disabled' : ''}>${esc(LIFT_TEXT.deleteMenu)}</button>` +
    `<button type="button" id="lf-import"${LIFT.car ? '' : ' disabled'}>${esc(LIFT_TEXT.importMenu)}</button></details>`);
  return tabs.join('');
}

function lSettingsHtml() {
  const c = LIFT.car;
  const series = lSeries(c);
  const max = lMaxBoards(series);
  const others = new Set(lCars().filter((x) => x.id !== c.id).map((x) => x.device_key));
  let options;
  if (!lDevices().length) options = `<option value="">${esc(LIFT_TEXT.deviceNone)}</option>`;
  else {
    options = (c.device_key ? '' : `<option value="">${esc(LIFT_TEXT.deviceChoose)}</option>`) + lDevices().map((d) => {
      const used = others.has(d.device_key);
      return `<option value="${esc(d.device_key)}"${d.device_key === c.device_key ? ' selected' : ''}${used ? ' disabled' : ''}>` +
        `${esc(LIFT_TEXT.deviceEntry(d.name, d.series, lNode(d.device_key)) + (used ? LIFT_TEXT.deviceUsed : ''))}</option>`;
    }).join('');
  }
  let boards = '';
  for (let n = 1; n <= max; n++) {
    boards += `<button type="button" data-boards="${n}" aria-pressed="${c.boards === n}" title="${esc(LIFT_TEXT.boardTip(series, max))}">` +
      `${esc(LIFT_TEXT.boardButton(n))}</button>`;
  }
  return `<label>${esc(LIFT_TEXT.nameLabel)} <input type="text" id="lf-name" maxlength="${LIFT_NAME_MAX}" value="${esc(c.name)}"></label> ` +
    `<label>${esc(LIFT_TEXT.deviceLabel)} <select id="lf-device">${options}</select></label> ` +
    `<span>${esc(LIFT_TEXT.boards)} ${boards} ${esc(LIFT_TEXT.relays(lRelayCount()))}</span>` +
    (series === 'E' ? ` <span class="badge">${esc(LIFT_TEXT.eTag)}</span>` : '');
}

function lPeopleHtml() {
  const listed = lListed();
  const changed = new Set(lChanged());
  const tickedListed = listed.filter((u) => LIFT.ticked.has(Number(u.user_no))).length;
  let html = `<input type="search" id="lf-search" placeholder="${esc(LIFT_TEXT.search)}" aria-label="${esc(LIFT_TEXT.search)}" value="${esc(LIFT.search)}">` +
    lDeptOptions() +
    `<label><input type="checkbox" id="lf-only"${LIFT.onlyFloors ? ' checked' : ''}>${esc(LIFT_TEXT.onlyFloors)}</label>` +
    `<div><label><input type="checkbox" id="lf-all" data-mixed="${tickedListed > 0 && tickedListed < listed.length}"` +
    `${listed.length && tickedListed === listed.length ? ' checked' : ''}>${esc(LIFT_TEXT.all)}</label> ${esc(LIFT_TEXT.count(listed.length))}</div>`;
  if (!listed.length) return html + `<p>${esc(lUsers().length ? LIFT_TEXT.noMatch : LIFT_TEXT.noPeople)}</p>`;
  html += '<ul class="pick-list" id="lf-people">' + listed.map((u) => {
    const pos = Number(u.user_no);
    const n = lTicks(pos).length;
    return `<li data-person="${pos}" aria-current="${pos === LIFT.current}"><input type="checkbox" data-tick="${pos}"` +
      `${LIFT.ticked.has(pos) ? ' checked' : ''} aria-label="${lPos(pos)}"> <span>${lPos(pos)}</span> ` +
      `<span>${esc(u.name || LIFT_TEXT.noName)}</span>` +
      (lMayUse(pos) ? '' : ` <span title="${esc(LIFT_TEXT.notInGroup)}">⚠</span>`) +
      ` <span>${n || '—'}</span>${changed.has(pos) ? ` <span class="badge">${esc(LIFT_TEXT.unsaved)}</span>` : ''}</li>`;
  }).join('') + '</ul>';
  return html;
}

function lTickedList() { return Array.from(LIFT.ticked).filter((p) => lUser(p)).sort((a, b) => a - b); }

function lGridHtml() {
  const c = LIFT.car;
  const group = lTickedList();
  const inGroup = group.length > 0;
  let head;
  if (inGroup) {
    head = `<b>${esc(LIFT_TEXT.ticked(group.length))}</b> <small>${esc(LIFT_TEXT.groupHint)}</small>` +
      ` <button type="button" data-grid="all">${esc(LIFT_TEXT.all)}</button><button type="button" data-grid="clear">${esc(LIFT_TEXT.clear)}</button>`;
  } else if (LIFT.current && lUser(LIFT.current)) {
    const n = lTicks(LIFT.current).length;
    head = `<b>${esc(lWho(LIFT.current))}</b> ${esc(n ? LIFT_TEXT.picked(n) : LIFT_TEXT.noFloors)}`;
    if (!LIFT.rename) {
      head += ` <button type="button" data-grid="all">${esc(LIFT_TEXT.all)}</button><button type="button" data-grid="clear">${esc(LIFT_TEXT.clear)}</button>` +
        `<button type="button" data-grid="copy">${esc(LIFT_TEXT.copy)}</button>` +
        `<button type="button" data-grid="paste"${LIFT.clip ? '' : ' disabled'} title="${esc(LIFT.clip ? LIFT.clip.label : LIFT_TEXT.copyFirst)}">${esc(LIFT_TEXT.paste)}</button>`;
    }
  } else head = esc(lUsers().length ? LIFT_TEXT.pickPerson : LIFT_TEXT.noPeople);
  head += ` <button type="button" data-grid="rename" title="${esc(LIFT_TEXT.renameTip)}">${esc(LIFT.rename ? LIFT_TEXT.renameDone : LIFT_TEXT.rename)}</button>`;
  let warn = '';
  if (!inGroup && c.id && LIFT.current && lUser(LIFT.current) && !lMayUse(LIFT.current)) {
    const u = lUser(LIFT.current);
    warn = `<p class="fail">${esc(LIFT_TEXT.blockedWarn(u.name || lPos(LIFT.current)))} <a href="#people/person?u=${LIFT.current}" id="lf-to-person">${esc(LIFT_TEXT.toPerson)}</a></p>`;
  }
  let bar = '';
  if (inGroup) {
    bar = `<div class="bar">${esc(LIFT_TEXT.tickedBar(group.length))} <button type="button" data-grid="untick">${esc(LIFT_TEXT.untick)}</button>` +
      (LIFT.current && lUser(LIFT.current) ? `<button type="button" data-grid="spread">${esc(LIFT_TEXT.spread(lWho(LIFT.current)))}</button>` : '') + '</div>';
  }
  const read = !inGroup && LIFT.readRows[LIFT.current];
  const differs = (r) => !!read && (((read.pc ^ read.device) >>> (r - 1)) & 1) === 1;
  let boards = '';
  for (let b = 1; b <= c.boards; b++) {
    let cells = '';
    for (let r = 16 * (b - 1) + 1; r <= 16 * b; r++) {
      const name = c.names[r] || lDefault(r);
      if (LIFT.rename) {
        cells += `<label class="lf-relay">${r} <input type="text" data-relay-name="${r}" maxlength="${LIFT_RELAY_NAME_MAX}" value="${esc(name)}"></label>`;
        continue;
      }
      let pressed;
      let label = `${r} ${esc(name)}`;
      let tip = LIFT_TEXT.relayTip(r, name);
      if (inGroup) {
        const k = group.filter((p) => lTicks(p).includes(r)).length;
        pressed = k === group.length;
        if (k && k < group.length) label = `${r} ${esc(name)} · ${k}/${group.length}`;
        tip += LIFT_TEXT.relayGroupTip(group.length, k) + (pressed ? LIFT_TEXT.removeAll : LIFT_TEXT.addAll);
      } else pressed = !!LIFT.current && lTicks(LIFT.current).includes(r);
      const off = !inGroup && !(LIFT.current && lUser(LIFT.current));
      cells += `<button type="button" class="lf-relay${differs(r) ? ' lf-differs' : ''}" data-relay="${r}" aria-pressed="${!!pressed}"` +
        ` title="${esc(tip)}"${off ? ' disabled' : ''}>${label}</button>`;
    }
    boards += `<div class="lf-board"><h4>${esc(LIFT_TEXT.board(b))} <small>${esc(LIFT_TEXT.boardRange(16 * (b - 1) + 1, 16 * b))}</small></h4>${cells}</div>`;
  }
  return `<div class="bar">${head}</div>${warn}${bar}${boards}`;
}

function lActing() {
  const ticked = lTickedList();
  if (ticked.length) return ticked;
  return LIFT.current && lUser(LIFT.current) ? [LIFT.current] : [];
}

function lFooterHtml() {
  const c = LIFT.car;
  const series = lSeries(c);
  const ticked = lTickedList().length;
  const suffix = ticked ? LIFT_TEXT.tickedN(ticked) : LIFT_TEXT.thisOne;
  const off = !c.id || series === 'E' || LIFT.busy || !lActing().length;
  const tip = series === 'E' ? ` title="${esc(LIFT_TEXT.eTip)}"` : '';
  const changed = lChanged().length;
  let html = `<button type="button" id="lf-save" class="primary"${LIFT.busy ? ' disabled' : ''}>${esc(LIFT_TEXT.save)}</button>` +
    (lDirty() ? ` <span class="badge" id="lf-dirty">${esc(LIFT_TEXT.unsaved + (changed ? ` ${changed} 位` : ''))}</span>` : '') +
    ` <button type="button" id="lf-write"${off ? ' disabled' : ''}${tip}>${esc(LIFT_TEXT.write + suffix)}</button>` +
    `<button type="button" id="lf-read"${off ? ' disabled' : ''}${tip}>${esc(LIFT_TEXT.read + suffix)}</button> `;
  if (LIFT.question) {
    html += `<span id="lf-msg">${esc(LIFT.question.text)}</span> <button type="button" id="lf-ask-write">${esc(LIFT_TEXT.write)}</button>` +
      `<button type="button" id="lf-ask-later">${esc(LIFT_TEXT.notNow)}</button>`;
  } else if (LIFT.msg) {
    html += `<span id="lf-msg" class="${LIFT.msgOk ? 'ok' : 'fail'}">${esc(LIFT.msg)}</span>`;
  } else {
    html += `<span id="lf-msg" class="muted">${esc(LIFT.rename ? LIFT_TEXT.renameHint : LIFT_TEXT.hint)}</span>`;
  }
  return html;
}

function lDraw() {
  const body = byId('lf-body');
  byId('lf-tabs').innerHTML = LIFT.data ? lTabsHtml() : '';
  if (!LIFT.car) { body.innerHTML = `<p>${esc(LIFT_TEXT.noCars)}</p>`; return; }
  const active = document.activeElement;
  const keepId = active && active.id && body.contains(active) ? active.id : '';
  const keepRelay = active && active.dataset && active.dataset.relayName;
  body.innerHTML = `<div class="bar" id="lf-settings">${lSettingsHtml()}</div>` +
    `<div class="lf-layout"><div class="lf-people">${lPeopleHtml()}</div><div class="lf-grid" id="lf-grid">${lGridHtml()}</div></div>` +
    `<div id="lf-panel" class="panel"${LIFT.panel ? '' : ' hidden'}>${LIFT.panel || ''}</div>` +
    `<div class="save-bar" id="lf-footer">${lFooterHtml()}</div>`;
  const all = byId('lf-all');
  if (all) all.indeterminate = all.dataset.mixed === 'true';
  const again = keepId ? byId(keepId) : (keepRelay ? body.querySelector(`[data-relay-name="${keepRelay}"]`) : null);
  if (again) {
    again.focus();
    if (again.type === 'search' || again.type === 'text') again.setSelectionRange(again.value.length, again.value.length);
  }
}

function lResizeBoards(boards) {
  const c = LIFT.car;
  c.boards = boards;
  const n = lRelayCount();
  for (const r of Object.keys(c.names)) if (Number(r) > n) delete c.names[r];
  for (let r = 1; r <= n; r++) if (!c.names[r]) c.names[r] = lDefault(r);
  for (const p of Object.keys(c.ticks)) lSetTicks(Number(p), c.ticks[p]);
}

function lTrimNames() {
  for (const r of Object.keys(LIFT.car.names)) LIFT.car.names[r] = String(LIFT.car.names[r]).trim() || lDefault(r);
}

async function lSave() {
  if (LIFT.busy) return;
  const c = LIFT.car;
  lTrimNames();
  LIFT.question = null;
  const name = c.name.trim();
  if (!name) { lSay(LIFT_TEXT.nameMissing, false); lDraw(); return; }
  if (!c.device_key) { lSay(LIFT_TEXT.deviceMissing, false); lDraw(); return; }
  const seen = new Set();
  for (let r = 1; r <= lRelayCount(); r++) {
    if (seen.has(c.names[r])) { lSay(LIFT_TEXT.duplicate(c.names[r]), false); lDraw(); return; }
    seen.add(c.names[r]);
  }
  const changed = lChanged();
  const users = {};
  for (const p of changed) users[String(p)] = lTicks(p).map((r) => c.names[r]);
  const floors = [];
  for (let r = 1; r <= lRelayCount(); r++) floors.push({ name: c.names[r], relay: r });
  const whole = c.id === null || c.device_key !== LIFT.savedDevice;
  const offer = (whole ? Object.keys(c.ticks).map(Number) : changed).filter((p) => lUser(p)).sort((a, b) => a - b);
  const series = lSeries(c);
  const device = lDevice(c.device_key);
  LIFT.busy = true;
  lDraw();
  let a;
  try {
    a = await postForm('/api/lifts/save', { data: JSON.stringify({ id: c.id, name, device_key: c.device_key, boards: c.boards, floors, users }) });
  } catch (e) {
    LIFT.busy = false;
    lSay(e instanceof ApiError ? e.message : LIFT_TEXT.saveNoAnswer, false);
    lDraw();
    return;
  }
  LIFT.busy = false;
  LIFT.selected = a.id;
  LIFT.car = null;
  await lLoad();
  if (series === 'E') lSay(LIFT_TEXT.savedE, true);
  else if (offer.length) {
    const who = offer.length === 1 ? ` ${lWho(offer[0])} ` : LIFT_TEXT.askSeveral(offer.length);
    LIFT.question = { people: offer, text: LIFT_TEXT.savedAsk + who + LIFT_TEXT.askTail(device ? device.name : '') };
  } else lSay(LIFT_TEXT.saved, true);
  lDraw();
}

function lDoneText(dev) {
  if ((dev.problems || []).length) return { done: false, text: dev.problems[0].msg };
  if (Number(dev.offline)) return { done: false, text: LIFT_TEXT.offline };
  if (Number(dev.verified) > 0) return { done: true, text: dev.last || dev.msg || LIFT_TEXT.doneText };
  return { done: false, text: dev.msg || dev.last || LIFT_TEXT.doneText };
}

// Queues the write and follows its job; the result text, or null without an answer.
async function lWriteRange(carId, people, withUsers, onProgress) {
  const fields = { id: carId, from: people[0], to: people[people.length - 1], remember: '0' };
  if (withUsers) fields.users = people.join(',');
  let a;
  try { a = await postForm('/api/lifts/write', fields); } catch (e) {
    return { done: false, text: e instanceof ApiError ? e.message : LIFT_TEXT.writeNoAnswer };
  }
  if (!Number(a.queued)) return { done: false, text: a.msg || LIFT_TEXT.writeNoAnswer };
  let quiet = 0;
  let lastNow = '';
  for (;;) {
    await new Promise((res) => setTimeout(res, LIFT_POLL_MS));
    const p = await getJson('/api/apply/run', { job: a.job });
    const dev = p.devices && p.devices[0];
    if (!dev) return { done: false, text: LIFT_TEXT.writeNoAnswer };
    if (Number(dev.running) > 0) {
      if (dev.now && dev.now !== lastNow) {
        lastNow = dev.now;
        quiet = 0;
        const m = /(\d+)%/.exec(dev.now);
        if (m && onProgress) onProgress(Number(m[1]));
      } else if (++quiet >= LIFT_POLL_PATIENCE) return { done: false, text: LIFT_TEXT.stillWriting };
      continue;
    }
    return lDoneText(dev);
  }
}

async function lWrite(people) {
  LIFT.question = null;
  if (lDirty()) { lSay(LIFT_TEXT.dirtyWrite, false); lDraw(); return; }
  const list = people || lActing();
  if (!list.length) return;
  const who = list.length === 1 ? lWho(list[0]) : LIFT_TEXT.askSeveral(list.length);
  LIFT.busy = true;
  lSay(LIFT_TEXT.writing(who), true);
  lDraw();
  let r;
  try {
    r = await lWriteRange(LIFT.car.id, list, true, (pct) => { lSay(LIFT_TEXT.writingPct(who, pct), true); lDraw(); });
  } catch (e) {
    r = { done: false, text: LIFT_TEXT.writeNoAnswer };
  }
  LIFT.busy = false;
  let text = r.text;
  if (r.done) {
    const blocked = list.filter((p) => !lMayUse(p)).length;
    if (blocked) text += list.length === 1 ? LIFT_TEXT.oneBlocked : LIFT_TEXT.someBlocked(blocked);
  }
  lSay(text, r.done);
  lDraw();
}

function lMaskNames(mask) {
  const names = [];
  for (let r = 1; r <= 32; r++) if (Number(mask) & (2 ** (r - 1))) names.push(LIFT.car.names[r] || lDefault(r));
  return names.length ? names.join('、') : LIFT_TEXT.readNone;
}

async function lRead() {
  if (lDirty()) { lSay(LIFT_TEXT.dirtyRead, false); lDraw(); return; }
  const list = lActing();
  if (!list.length) return;
  const who = list.length === 1 ? lWho(list[0]) : LIFT_TEXT.askSeveral(list.length);
  LIFT.busy = true;
  lSay(LIFT_TEXT.reading(who), true);
  lDraw();
  let a;
  try {
    a = await postForm('/api/lifts/read', { id: LIFT.car.id, from: list[0], to: list[list.length - 1], remember: '0' });
  } catch (e) {
    LIFT.busy = false;
    lSay(e instanceof ApiError ? e.message : LIFT_TEXT.readNoAnswer, false);
    lDraw();
    return;
  }
  LIFT.busy = false;
  const rows = (a.rows || []).filter((row) => list.includes(Number(row.user_no)));
  const one = list.length === 1;
  LIFT.readRows = {};
  for (const row of rows) LIFT.readRows[row.user_no] = { pc: Number(row.pc), device: Number(row.device) };
  if (!rows.length) {
    LIFT.panel = `<p>${esc(LIFT_TEXT.readSame(one ? lPos(list[0]) : LIFT_TEXT.readAll) + LIFT_TEXT.readMatch)}</p>` +
      `<button type="button" data-panel="close">${esc(LIFT_TEXT.close)}</button>`;
  } else {
    LIFT.panel = `<h4>${esc(LIFT_TEXT.readTitle + (one ? LIFT_TEXT.readOne(lPos(list[0])) : LIFT_TEXT.readMany(list.length)) +
      LIFT_TEXT.readCompare + (one ? LIFT_TEXT.readDiffOne : LIFT_TEXT.readDiffMany(rows.length)))}</h4>` +
      `<table class="grid"><thead><tr>${LIFT_TEXT.readHead.map((h) => `<th>${esc(h)}</th>`).join('')}</tr></thead><tbody>` +
      rows.map((row) => `<tr><td><button type="button" data-panel-person="${row.user_no}">${esc(lWho(row.user_no))}</button></td>` +
        `<td>${esc(lMaskNames(row.pc))}</td><td class="lf-differs">${esc(lMaskNames(row.device))}</td></tr>`).join('') +
      `</tbody></table><p>${esc(LIFT_TEXT.readNote)}</p><button type="button" data-panel="close">${esc(LIFT_TEXT.close)}</button>`;
  }
  LIFT.msg = '';
  lDraw();
}

async function lExport() {
  try {
    const a = await getJson('/api/lifts/export', { id: LIFT.car.id });
    downloadB64(a.name, a.b64, a.mime);
    lSay(LIFT_TEXT.exported(a.name), true);
  } catch (e) {
    lSay(e instanceof ApiError ? e.message : LIFT_TEXT.exportFailed, false);
  }
  lDraw();
}

// The lift floor file of the older software: UTF-8, else Big5.
function lDecode(bytes) {
  try { return new TextDecoder('utf-8', { fatal: true }).decode(bytes); } catch (e) { return new TextDecoder('big5').decode(bytes); }
}

function lParseLiftFile(text) {
  const lines = text.split('\n').map((l) => l.replace(/\r$/, '')).map((l) => {
    const at = l.indexOf('#');
    return (at >= 0 ? l.slice(0, at) : l).trim();
  }).filter(Boolean);
  const header = lines.find((l) => /^eanf,/i.test(l));
  if (!header) throw new Error(LIFT_TEXT.notLiftFile);
  const hf = header.split(',').map((x) => x.trim());
  const out = { name: Array.from(hf[2] || '').slice(0, LIFT_NAME_MAX).join(''), node: hf[4] || '', relays: {}, users: [], unknown: [], top: 0 };
  for (const l of lines) {
    const f = l.split(',').map((x) => x.trim());
    const m = /^l(\d{2})\d{2}$/i.exec(f[0]);
    if (!m) continue;
    const first = Number(m[1]);
    f.slice(1, 17).forEach((name, i) => {
      const r = first + i;
      if (name && r <= 64) out.relays[r] = Array.from(name).slice(0, LIFT_RELAY_NAME_MAX).join('');
    });
  }
  const byName = {};
  for (const r of Object.keys(out.relays).map(Number).sort((a, b) => a - b)) byName[out.relays[r]] = r;
  for (const l of lines) {
    const f = l.split(',').map((x) => x.trim());
    const m = /^u(\d+)$/i.exec(f[0]);
    if (!m) continue;
    const relays = new Set();
    for (const name of f.slice(1).filter(Boolean)) {
      if (byName[name] === undefined) { if (!out.unknown.includes(name)) out.unknown.push(name); continue; }
      relays.add(byName[name]);
      out.top = Math.max(out.top, byName[name]);
    }
    out.users.push({ pos: Number(m[1]), relays: Array.from(relays).sort((a, b) => a - b) });
  }
  return out;
}

function lImportPreview(fileName, parsed) {
  const c = LIFT.car;
  const series = lSeries(c);
  const max = 16 * lMaxBoards(series);
  const known = parsed.users.filter((u) => lUser(u.pos));
  const missing = parsed.users.filter((u) => !lUser(u.pos)).map((u) => lPos(u.pos));
  const changes = known.filter((u) => JSON.stringify(u.relays.filter((r) => r <= max)) !== JSON.stringify(lTicks(u.pos))).length;
  const devNode = String(lNode(c.device_key));
  let head = LIFT_TEXT.importHead(parsed.name || c.name, parsed.node);
  if (parsed.node && devNode && parsed.node !== devNode) head += LIFT_TEXT.importNode(devNode);
  let names = LIFT_TEXT.importNames;
  if (parsed.top > max) names += LIFT_TEXT.importTooHigh(parsed.top, series, max);
  let users = `<b>${esc(LIFT_TEXT.importUsers(changes))}</b>${esc(LIFT_TEXT.importUsersAll(parsed.users.length))}`;
  if (missing.length) users += esc(LIFT_TEXT.importMissing(missing.slice(0, 10).join('、') + (missing.length > 10 ? LIFT_TEXT.importMore(missing.length) : '')));
  if (parsed.unknown.length) users += esc(LIFT_TEXT.importUnknown(parsed.unknown.slice(0, 5).join('、')));
  LIFT.importing = parsed;
  LIFT.panel = `<h4>${esc(LIFT_TEXT.importTitle(fileName))}</h4><p>${esc(head)}</p><p>${esc(names)}</p><p id="lf-import-users">${users}</p>` +
    `<p>${esc(LIFT_TEXT.importNote)}</p><button type="button" data-panel="apply">${esc(LIFT_TEXT.apply)}</button>` +
    `<button type="button" data-panel="close">${esc(LIFT_TEXT.cancel)}</button>`;
  lDraw();
}

function lImportApply() {
  const parsed = LIFT.importing;
  const c = LIFT.car;
  const series = lSeries(c);
  const need = Math.ceil(parsed.top / 16);
  lResizeBoards(Math.min(lMaxBoards(series), Math.max(c.boards, need)));
  if (parsed.name) c.name = parsed.name;
  for (let r = 1; r <= lRelayCount(); r++) c.names[r] = parsed.relays[r] || lDefault(r);
  let changes = 0;
  for (const u of parsed.users) {
    if (!lUser(u.pos)) continue;
    const before = JSON.stringify(lTicks(u.pos));
    lSetTicks(u.pos, u.relays);
    if (JSON.stringify(lTicks(u.pos)) !== before) changes++;
  }
  LIFT.panel = null;
  LIFT.importing = null;
  lSay(LIFT_TEXT.imported(changes), true);
  lDraw();
}

function lRelayClick(r) {
  const c = LIFT.car;
  const group = lTickedList();
  const name = c.names[r] || lDefault(r);
  if (group.length) {
    const all = group.every((p) => lTicks(p).includes(r));
    for (const p of group) lSetTicks(p, all ? lTicks(p).filter((x) => x !== r) : lTicks(p).concat([r]));
    lSay(LIFT_TEXT.groupDone(name, group.length, all ? LIFT_TEXT.removed : LIFT_TEXT.added), true);
  } else if (LIFT.current && lUser(LIFT.current)) {
    const has = lTicks(LIFT.current).includes(r);
    lSetTicks(LIFT.current, has ? lTicks(LIFT.current).filter((x) => x !== r) : lTicks(LIFT.current).concat([r]));
    LIFT.msg = '';
  }
  lDraw();
}

function lGridAction(act) {
  const group = lTickedList();
  const targets = group.length ? group : (LIFT.current && lUser(LIFT.current) ? [LIFT.current] : []);
  const every = [];
  for (let r = 1; r <= lRelayCount(); r++) every.push(r);
  if (act === 'all') {
    for (const p of targets) lSetTicks(p, every);
    if (group.length) lSay(LIFT_TEXT.allDone(group.length), true);
  } else if (act === 'clear') {
    for (const p of targets) lSetTicks(p, []);
    if (group.length) lSay(LIFT_TEXT.clearDone(group.length), true);
  } else if (act === 'copy') {
    const relays = lTicks(LIFT.current).slice();
    LIFT.clip = { relays, label: LIFT_TEXT.clipLabel(lPos(LIFT.current), relays.length) };
    lSay(LIFT_TEXT.copied(LIFT.clip.label), true);
  } else if (act === 'paste' && LIFT.clip) {
    lSetTicks(LIFT.current, LIFT.clip.relays.filter((r) => r <= lRelayCount()));
    lSay(LIFT_TEXT.pasted(LIFT.clip.label), true);
  } else if (act === 'rename') {
    if (LIFT.rename) lTrimNames();
    LIFT.rename = !LIFT.rename;
  } else if (act === 'untick') {
    LIFT.ticked.clear();
  } else if (act === 'spread') {
    const mine = JSON.stringify(lTicks(LIFT.current));
    const others = group.filter((p) => p !== LIFT.current && JSON.stringify(lTicks(p)) !== mine);
    for (const p of others) lSetTicks(p, lTicks(LIFT.current));
    lSay(others.length ? LIFT_TEXT.spreadDone(lWho(LIFT.current), others.length) : LIFT_TEXT.spreadSame, true);
  }
  lDraw();
}

function lMayLeave() { return !lDirty() || window.confirm(LIFT_TEXT.leave); }
LEAVE_CHECKS[LIFT_VIEW] = lMayLeave;

OPENERS[LIFT_VIEW] = async (params) => {
  const u = params && params.get('u');
  await lLoad(u ? { u } : null);
};

window.addEventListener('DOMContentLoaded', () => {
  const root = byId('view-access-lifts');
  if (!root) return;
  root.addEventListener('click', (ev) => {
    const t = ev.target;
    const carTab = t.closest('[data-car]');
    if (carTab) {
      const car = lCars().find((c) => String(c.id) === carTab.dataset.car);
      if (car && (!LIFT.car || LIFT.car.id !== car.id) && lMayLeave()) { lTake(car); lDraw(); }
      return;
    }
    if (t.closest('#lf-new')) { if ((!LIFT.car || LIFT.car.id !== null) && lMayLeave()) { lTake(null); lDraw(); } return; }
    if (t.closest('#lf-export')) { byId('lf-menu').open = false; lExport(); return; }
    if (t.closest('#lf-import')) { byId('lf-menu').open = false; byId('lf-file').click(); return; }
    if (t.closest('#lf-delete')) {
      byId('lf-menu').open = false;
      LIFT.panel = `<h4>${esc(LIFT_TEXT.deleteTitle(LIFT.car.name))}</h4><p>${esc(LIFT_TEXT.deleteNote)}</p>` +
        `<button type="button" data-panel="delete">${esc(LIFT_TEXT.deleteBtn)}</button><button type="button" data-panel="close">${esc(LIFT_TEXT.cancel)}</button>`;
      lDraw();
      return;
    }
    const boards = t.closest('[data-boards]');
    if (boards) { lResizeBoards(Number(boards.dataset.boards)); lDraw(); return; }
    const relay = t.closest('[data-relay]');
    if (relay && !relay.disabled) { lRelayClick(Number(relay.dataset.relay)); return; }
    const grid = t.closest('[data-grid]');
    if (grid) { lGridAction(grid.dataset.grid); return; }
    const panel = t.closest('[data-panel]');
    if (panel) {
      const act = panel.dataset.panel;
      if (act === 'close') { LIFT.panel = null; LIFT.importing = null; lDraw(); }
      else if (act === 'apply') lImportApply();
      else if (act === 'delete') {
        toastWork(panel, () => postForm('/api/lifts/delete', { id: LIFT.car.id }), LIFT_TEXT.saveNoAnswer, LIFT_TEXT.saveNoAnswer)
          .then(async (a) => { if (a) { LIFT.car = null; LIFT.selected = null; await lLoad(); } });
      }
      return;
    }
    const jump = t.closest('[data-panel-person]');
    if (jump) { LIFT.current = Number(jump.dataset.panelPerson); lDraw(); return; }
    if (t.closest('#lf-save')) { lSave(); return; }
    if (t.closest('#lf-write')) { lWrite(); return; }
    if (t.closest('#lf-read')) { lRead(); return; }
    if (t.closest('#lf-ask-write')) { lWrite(LIFT.question ? LIFT.question.people : null); return; }
    if (t.closest('#lf-ask-later')) { LIFT.question = null; lSay(LIFT_TEXT.notWritten, true); lDraw(); return; }
    const tick = t.closest('[data-tick]');
    if (tick) {
      const pos = Number(tick.dataset.tick);
      if (ev.shiftKey && LIFT.anchor) {
        const listed = lListed().map((u) => Number(u.user_no));
        const [a, b] = [listed.indexOf(LIFT.anchor), listed.indexOf(pos)].sort((x, y) => x - y);
        for (const p of listed.slice(Math.max(a, 0), b + 1)) { if (tick.checked) LIFT.ticked.add(p); else LIFT.ticked.delete(p); }
      } else if (tick.checked) LIFT.ticked.add(pos); else LIFT.ticked.delete(pos);
      if (tick.checked) LIFT.anchor = pos;
      lDraw();
      return;
    }
    const row = t.closest('[data-person]');
    if (row) {
      const pos = Number(row.dataset.person);
      if (ev.shiftKey) {
        const listed = lListed().map((u) => Number(u.user_no));
        const from = LIFT.anchor || LIFT.current;
        const [a, b] = [listed.indexOf(from), listed.indexOf(pos)].sort((x, y) => x - y);
        for (const p of listed.slice(Math.max(a, 0), b + 1)) LIFT.ticked.add(p);
        LIFT.anchor = pos;
      } else if (ev.ctrlKey || ev.metaKey) {
        if (LIFT.ticked.has(pos)) LIFT.ticked.delete(pos); else LIFT.ticked.add(pos);
        LIFT.anchor = pos;
      } else {
        LIFT.current = pos;
      }
      lDraw();
    }
  });
  root.addEventListener('input', (ev) => {
    const t = ev.target;
    if (t.id === 'lf-name') { LIFT.car.name = t.value; return; }
    if (t.id === 'lf-search') { LIFT.search = t.value; lDraw(); return; }
    if (t.dataset.relayName) LIFT.car.names[t.dataset.relayName] = t.value;
  });
  root.addEventListener('change', (ev) => {
    const t = ev.target;
    if (t.id === 'lf-name') { lDraw(); return; }
    if (t.id === 'lf-device') {
      LIFT.car.device_key = t.value;
      const max = lMaxBoards(lSeries(LIFT.car));
      if (LIFT.car.boards > max) lResizeBoards(max);
      lDraw();
    } else if (t.id === 'lf-only') { LIFT.onlyFloors = t.checked; lDraw(); }
    else if (t.id === 'lf-dept') { LIFT.dept = t.value; lDraw(); }
    else if (t.id === 'lf-all') {
      for (const u of lListed()) { if (t.checked) LIFT.ticked.add(Number(u.user_no)); else LIFT.ticked.delete(Number(u.user_no)); }
      lDraw();
    } else if (t.dataset.relayName) lDraw();
  });
  root.addEventListener('keydown', (ev) => {
    const t = ev.target;
    if (t.dataset && t.dataset.relayName && ev.key === 'Enter') {
      ev.preventDefault();
      const next = root.querySelector(`[data-relay-name="${Number(t.dataset.relayName) + 1}"]`);
      if (next) next.focus(); else t.blur();
    } else if (t.id === 'lf-search' && ['ArrowUp', 'ArrowDown', 'Enter'].includes(ev.key)) {
      const listed = lListed().map((u) => Number(u.user_no));
      if (!listed.length) return;
      ev.preventDefault();
      const at = listed.indexOf(LIFT.current);
      if (ev.key === 'Enter') LIFT.current = listed[0];
      else if (ev.key === 'ArrowDown') LIFT.current = listed[Math.min(listed.length - 1, at + 1)];
      else LIFT.current = listed[Math.max(0, at - 1)];
      lDraw();
    }
  });
  byId('lf-file').addEventListener('change', async () => {
    const f = byId('lf-file').files[0];
    byId('lf-file').value = '';
    if (!f) return;
    try {
      lImportPreview(f.name, lParseLiftFile(lDecode(new Uint8Array(await f.arrayBuffer()))));
    } catch (e) {
      lSay(e.message, false);
      lDraw();
    }
  });
});
