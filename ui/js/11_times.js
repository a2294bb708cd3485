'use strict';
// The time-zone page (view access/times): the zones as weekly documents, each change previewed
// before it is stored, named plans, and the older software's .ZON file. It only stores on the
// computer; the card machines get the zones later through the sync page.

const TIMES_VIEW = 'access/times';
const TZ_TEXT = {
  onlyComputer: '只儲存於電腦，之後由你選擇卡機同步並讀回核對。',
  failed: '操作失敗',
  days: ['日', '一', '二', '三', '四', '五', '六'],
  free0: '不限制時段',
  free0Note: '00 · 系統保留',
  retiredName: '已移除時段',
  users: (n) => `${n} 人使用`,
  unsaved: '未儲存',
  held: (n) => `${n} 個編號待卡機停用設定／人員引用讀回，暫不重用。`,
  capacity: (n, h) => `已用 ${n} / 63 · H 系列上限 ${h}`,
  states: { failed: '儲存未完成', busy: '處理中…', staged: '方案待套用', dirty: '未儲存變更', stored: '已儲存於電腦' },
  advanced: '進階設定',
  advancedNote: '等級用於人員與時段的通行權限比較，支援依卡機而異。END 結束連結；FREE 不受此時段限制。',
  endEnd: 'END・結束連結',
  endFree: 'FREE・不受此時段限制',
  endOther: (n) => `END・原值 ${n}`,
  rootRefused: '請選未占用的時段編號 1～63。',
  modes: { timed: '時段', whole: '全天', closed: '不開放' },
  nextDay: '次日',
  copyWeekdays: '套用到週一至週五',
  copyAll: '套用到每天',
  weekdaysTarget: '週一至週五',
  allTarget: '每天',
  overwrite: (day, target) => `將週${day}的時間覆蓋到${target}，確定套用？`,
  chainLabel: '實際連結',
  chainNew: '儲存前預覽配號',
  chainFreeWarn: '目前連結到 FREE，會不受此時段限制。',
  chainBrokenWarn: '連結未完成或循環，請檢查實際編號。',
  howMain: '主要時段',
  howSecond: 'WG 第二時段',
  howLinked: '（經由連結）',
  leave: '時段有尚未儲存的修改，確定離開？',
  busy: '時段正在更新，請稍候。',
  timesMissing: '請填完整的 24 小時制時間，例如 08:30 或 0830。',
  confirmTitle: '確認儲存時段',
  diff: (a, c, r) => `新增 ${a}；修改 ${c}；移除 ${r}`,
  none: '無',
  affected: (n) => `影響使用人員 ${n} 位`,
  affectedMoved: (n) => `；其中 ${n} 位的時段引用會變更`,
  linked: (list) => `同時影響引用此規則的時段 ${list}。`,
  linkedNew: '建立後會補齊這些既有連結。',
  linkedKeep: '可選擇保留其他規則的原設定，再單獨修改目前時段。',
  isolate: '只改目前時段，保留其他連結',
  isolated: '已為其他連結保留原設定；目前時段的主編號維持不變。',
  freeNote: 'FREE 會不受此時段限制。',
  freeBox: '我了解這會不受此時段限制',
  freeUnticked: '請先確認 FREE 的通行效果。',
  cancel: '取消',
  save: '儲存',
  saveAll: '儲存整套設定',
  saveChanges: '儲存變更',
  noAnswer: '未取得結果，請重新載入核對。',
  syncTitle: '已儲存，是否同步卡機？',
  syncPeople: (n) => `影響使用人員 ${n} 位`,
  syncMoved: (n) => `，其中 ${n} 位需同步新的時段引用`,
  syncTail: '。請選擇卡機，先同步時段，再同步引用變更的人員。',
  later: '稍後',
  chooseDevices: '選擇卡機',
  noFree: '沒有可用編號，請先完成待清理時段的同步。',
  deleteUsedTitle: '刪除時段並轉移引用',
  deleteFreeTitle: '刪除未使用的時段',
  deleteNoChoice: '此時段仍被使用，請先建立另一個可用的替代時段。',
  previewImpact: '預覽影響',
  planTitle: '載入設定預覽',
  planReplacement: (n) => `原時段 ${n} 的替代對應`,
  planMissing: '請完成所有缺少時段的替代對應。',
  planStage: '載入草稿',
  planSaveDirty: '請先儲存目前修改，再另存方案。',
  planManageDirty: '請先儲存目前修改，再管理方案。',
  planName: '方案名稱（最多 60 字）',
  planSaved: '整套時段已另存為方案。',
  planDelete: '刪除此保存方案？目前使用中的設定不會改變。',
  fileSize: '請選擇 1920 位元組的原廠 .ZON 檔。',
  fileKeep: '保留原編號，預覽整套替換',
  fileRenumber: '重配空號，加入目前設定',
  fileFull: '空號不足，尚未匯入。',
  fileExportDirty: '請先儲存草稿再匯出。',
  zonFile: 'Orvi-TimeZones.ZON',
  textFile: '時段設定.txt',
  textHeader: '編號\t名稱\t星期\t開始\t結束\t假日\t等級\t連結',
  yes: '是',
  no: '否',
  weekPrefix: '週',
  back: '← 回到人員',
  stagedZones: '待套用的時段',
  peoplePage: (p, n) => `第 ${p} / ${n} 頁`,
  close: '關閉',
};
const TZ_MAX_NAME = 40;
const TZ_MAX_PLAN = 60;
const TZ_ZON_BYTES = 1920;
const TZ_PEOPLE_PAGE = 100;
const TZ_MONDAY_FIRST = [1, 2, 3, 4, 5, 6, 0];
const TZ = {
  ws: null, doc: null, saved: '', isNew: false, busy: false, error: '', failed: false, staged: null,
  hint: [], back: '', loads: 0, dialog: null,
};
function tzTwo(n) { return String(n).padStart(2, '0'); }
function tzHm(min) { return `${tzTwo(Math.floor(min / 60))}:${tzTwo(min % 60)}`; }
function tzParseTime(text) {
  const m = /^(\d{2}):?(\d{2})$/.exec(String(text || '').trim());
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return Number(m[1]) * 60 + Number(m[2]);
}
function tzZones() { return (TZ.ws && TZ.ws.snapshot && TZ.ws.snapshot.zones) || []; }
function tzEditors() { return (TZ.ws && TZ.ws.snapshot && TZ.ws.snapshot.editors) || []; }
function tzMembers() { return (TZ.ws && TZ.ws.members) || []; }
function tzZone(n, zones) { return (zones || tzZones()).find((z) => Number(z.idx) === Number(n)); }
function tzHeld(n) { return !!TZ.ws && !!TZ.ws.retired && TZ.ws.retired[String(n)] === false; }
function tzList(nums) { return nums.length ? nums.map(tzTwo).join('、') : TZ_TEXT.none; }

// The numbers a chain passes through, and where it stops: 0 (FREE), above 63 (END) or a number
// that is missing or repeats.
function tzChain(start, zones) {
  const list = [];
  let n = Number(start);
  while (n >= 1 && n <= 63 && !list.includes(n) && tzZone(n, zones)) {
    list.push(n);
    n = Number(tzZone(n, zones).link);
  }
  return { list, end: n, broken: n >= 1 && n <= 63 };
}
function tzReach(n) {
  const c = tzChain(n);
  const out = new Set(c.list);
  if (c.end >= 1 && c.end <= 63) out.add(c.end);
  return out;
}
function tzZoneUsers(n) {
  const out = [];
  for (const m of tzMembers()) {
    const main = Number(m.zone) && tzReach(m.zone).has(n);
    const second = Number(m.zone2) && tzReach(m.zone2).has(n);
    if (!main && !second) continue;
    const direct = Number(m.zone) === n || Number(m.zone2) === n;
    out.push({ m, how: (main ? TZ_TEXT.howMain : TZ_TEXT.howSecond) + (direct ? '' : TZ_TEXT.howLinked) });
  }
  return out;
}
function tzChosen(n) { return tzMembers().some((m) => Number(m.zone) === n || Number(m.zone2) === n); }

function tzBlank(root) {
  return { root, name: '', holiday_pass: false, level: 0, end: 127, days: [[], [], [], [], [], [], []] };
}
function tzDocOf(n) {
  const ed = tzEditors().find((e) => Number(e.doc.root) === n);
  if (ed) return JSON.parse(JSON.stringify(ed.doc));
  const z = tzZone(n);
  if (!z) return tzBlank(n);
  return {
    root: n, name: z.name, holiday_pass: !!z.holiday_pass, level: Number(z.level), end: Number(z.link),
    days: z.days.map(([s, e]) => {
      if (s === 0 && e === 0) return [];
      if (s === 0 && e === 1439) return [{ start: 0, end: 1440, next: false }];
      return [{ start: s, end: e, next: false }];
    }),
  };
}
function tzForm() { return JSON.stringify([TZ.doc, TZ.staged]); }
function tzDirty() { return !!TZ.doc && tzForm() !== TZ.saved; }
function tzFreeNumber() {
  for (let n = 1; n <= 63; n++) if (!tzZone(n) && !tzHeld(n)) return n;
  return 0;
}

function tzSelect(n) {
  const want = Number(n);
  TZ.doc = want ? tzDocOf(want) : null;
  TZ.isNew = !!want && !tzZone(want);
  TZ.staged = null;
  TZ.error = '';
  TZ.failed = false;
  TZ.saved = tzForm();
  tzDraw();
}

function tzRequest(path, req) {
  const body = Object.assign({}, req, { token: (TZ.ws && TZ.ws.token) || '' });
  return postForm(path, { payload: JSON.stringify(body) });
}

async function tzLoad(select) {
  const ticket = ++TZ.loads;
  let a;
  try { a = await getJson('/api/timezones/workspace'); } catch (e) {
    if (ticket === TZ.loads) setFeedback('tz-feedback', failureText(e, TZ_TEXT.failed), false);
    return;
  }
  if (ticket !== TZ.loads) return;
  TZ.ws = a;
  CATALOG.zones = tzZones().map((z) => ({ idx: z.idx, name: z.name }))
    .concat(Object.keys(a.retired || {}).map((k) => ({ idx: Number(k), name: TZ_TEXT.retiredName, retired: true })));
  const first = tzZones().length ? Number(tzZones()[0].idx) : 0;
  tzSelect(select !== undefined && select !== null ? Number(select) : (TZ.doc ? Number(TZ.doc.root) : first));
  byId('tz-list').dataset.loaded = '1';
}

// Numbers that only continue another document's chain are shown inside that document.
function tzListed() {
  const hidden = new Set();
  for (const e of tzEditors()) {
    for (const s of e.slots.slice(1)) {
      const linkedFrom = tzZones().some((z) => !e.slots.includes(Number(z.idx)) && Number(z.link) === Number(s));
      if (!tzChosen(Number(s)) && !linkedFrom) hidden.add(Number(s));
    }
  }
  const cur = TZ.doc ? Number(TZ.doc.root) : -1;
  return tzZones().filter((z) => !hidden.has(Number(z.idx)) || Number(z.idx) === cur);
}

function tzState() {
  if (TZ.failed) return TZ_TEXT.states.failed;
  if (TZ.busy) return TZ_TEXT.states.busy;
  if (TZ.staged) return TZ_TEXT.states.staged;
  // A new number is not on the computer until its first save, whatever was typed into it.
  if (tzDirty() || TZ.isNew) return TZ_TEXT.states.dirty;
  return TZ_TEXT.states.stored;
}

function tzDayMode(day) {
  if (!day.length) return 'closed';
  if (day.length === 1 && day[0].start === 0 && day[0].end === 1440 && !day[0].next) return 'whole';
  return 'timed';
}

function tzDrawList() {
  const cur = TZ.doc ? Number(TZ.doc.root) : 0;
  const rows = [`<li><button type="button" data-zone="0" aria-current="${cur === 0}">` +
    `<b>${esc(TZ_TEXT.free0)}</b><small>${esc(TZ_TEXT.free0Note)}</small></button></li>`];
  for (const z of tzListed()) {
    const n = Number(z.idx);
    rows.push(`<li><button type="button" data-zone="${n}" aria-current="${cur === n}">${tzTwo(n)} · ${esc(z.name)}` +
      ` <small>${esc(TZ_TEXT.users(tzZoneUsers(n).length))}</small></button></li>`);
  }
  if (TZ.isNew && TZ.doc) {
    rows.push(`<li><button type="button" data-zone="${TZ.doc.root}" aria-current="true">${tzTwo(TZ.doc.root)} · ` +
      `${esc(TZ.doc.name)} <span class="badge">${esc(TZ_TEXT.unsaved)}</span></button></li>`);
  }
  byId('tz-list').innerHTML = rows.join('');
  const held = Object.keys((TZ.ws && TZ.ws.retired) || {}).filter((k) => tzHeld(k)).length;
  byId('tz-held').textContent = held ? TZ_TEXT.held(held) : '';
  const h = TZ.ws && TZ.ws.limits && TZ.ws.limits.H !== undefined ? TZ.ws.limits.H : 11;
  byId('tz-capacity').textContent = TZ_TEXT.capacity(tzZones().length, h);
}

function tzEndOptions() {
  const d = TZ.doc;
  const opts = [[127, TZ_TEXT.endEnd], [0, TZ_TEXT.endFree]];
  if (d.end > 63 && d.end !== 127) opts.unshift([d.end, TZ_TEXT.endOther(d.end)]);
  for (const z of tzZones()) if (Number(z.idx) !== Number(d.root)) opts.push([Number(z.idx), `${tzTwo(z.idx)} · ${z.name}`]);
  return opts.map(([v, l]) => `<option value="${v}"${Number(d.end) === v ? ' selected' : ''}>${esc(l)}</option>`).join('');
}

function tzChainHtml() {
  if (TZ.isNew) return `${esc(TZ_TEXT.chainLabel)}：${esc(TZ_TEXT.chainNew)}`;
  const c = tzChain(TZ.doc.root);
  // The card machine's marks are said with their words, as the end's choice names them.
  const end = c.end === 0 ? TZ_TEXT.endFree : (c.end > 63 ? TZ_TEXT.endEnd : `⚠${tzTwo(c.end)}`);
  let html = `${esc(TZ_TEXT.chainLabel)}：<span id="tz-chain-path">${c.list.map(tzTwo).concat([end]).join(' → ')}</span>`;
  if (c.end === 0) html += `<p class="fail">${esc(TZ_TEXT.chainFreeWarn)}</p>`;
  else if (c.broken) html += `<p class="fail">${esc(TZ_TEXT.chainBrokenWarn)}</p>`;
  return html;
}

function tzWeekHtml() {
  return TZ_MONDAY_FIRST.map((d) => {
    const day = TZ.doc.days[d];
    const mode = tzDayMode(day);
    const modes = segHtml(Object.entries(TZ_TEXT.modes), mode, (k) => `data-day-mode="${esc(k)}" data-day="${d}"`, `週${TZ_TEXT.days[d]}`);
    let periods = '';
    if (mode === 'timed') {
      periods = day.map((p, i) => `<span class="tz-period">` +
        `<input type="text" size="5" data-day="${d}" data-period="${i}" data-edge="start" aria-label="週${TZ_TEXT.days[d]}開始"` +
        ` value="${p.start === null ? '' : tzHm(p.start)}">–` +
        `<input type="text" size="5" data-day="${d}" data-period="${i}" data-edge="end" aria-label="週${TZ_TEXT.days[d]}結束"` +
        ` value="${p.end === null ? '' : (p.end === 1440 ? '24:00' : tzHm(p.end))}">` +
        `<label><input type="checkbox" data-day="${d}" data-period="${i}" data-next${p.next ? ' checked' : ''}>${esc(TZ_TEXT.nextDay)}</label>` +
        `<button type="button" data-day="${d}" data-remove-period="${i}" aria-label="移除">✕</button></span>`).join('') +
        `<button type="button" data-day="${d}" data-add-period>+</button>`;
    }
    return `<div class="tz-day" data-week-day="${d}"><b>週${TZ_TEXT.days[d]}</b> ${modes} ${periods}` +
      ` <button type="button" data-copy-day="${d}" data-copy-to="weekdays">${esc(TZ_TEXT.copyWeekdays)}</button>` +
      `<button type="button" data-copy-day="${d}" data-copy-to="all">${esc(TZ_TEXT.copyAll)}</button></div>`;
  }).join('');
}

function tzStagedHtml() {
  const zones = (TZ.staged.snapshot.zones || []).slice().sort((a, b) => a.idx - b.idx);
  return `<h4>${esc(TZ_TEXT.stagedZones)}</h4><ul>` +
    zones.map((z) => `<li>${tzTwo(z.idx)} · ${esc(z.name)}</li>`).join('') + '</ul>';
}

function tzDraw() {
  if (!TZ.ws) return;
  tzDrawList();
  const d = TZ.doc;
  const editable = !!d && (Number(d.root) !== 0 || TZ.isNew);
  byId('tz-editor').hidden = !editable;
  byId('tz-save-bar').hidden = !editable && !TZ.staged;
  byId('tz-back').hidden = !TZ.back;
  byId('tz-state').textContent = tzState();
  showMessage(byId('tz-error'), TZ.error);
  byId('tz-save').textContent = TZ.staged ? TZ_TEXT.saveAll : TZ_TEXT.saveChanges;
  byId('tz-save').disabled = TZ.busy;
  byId('tz-staged').hidden = !TZ.staged;
  byId('tz-staged').innerHTML = TZ.staged ? tzStagedHtml() : '';
  byId('tz-plan-select').innerHTML = '<option value="">（選擇方案）</option>' +
    ((TZ.ws.plans || []).map((p) => `<option value="${p.id}">${esc(p.name)}</option>`).join(''));
  if (!editable) return;
  byId('tz-week').hidden = !!TZ.staged;
  byId('tz-name').value = d.name;
  byId('tz-holiday').checked = !!d.holiday_pass;
  byId('tz-root').value = d.root;
  byId('tz-root').disabled = !TZ.isNew;
  byId('tz-level').value = d.level;
  byId('tz-end').innerHTML = tzEndOptions();
  byId('tz-chain').innerHTML = tzChainHtml();
  const users = TZ.isNew ? 0 : tzZoneUsers(Number(d.root)).length;
  byId('tz-users').textContent = TZ_TEXT.users(users);
  byId('tz-users').disabled = !users;
  const active = document.activeElement;
  const keep = active && active.dataset && active.dataset.period !== undefined
    ? `[data-day="${active.dataset.day}"][data-period="${active.dataset.period}"][data-edge="${active.dataset.edge}"]` : '';
  if (!TZ.staged) byId('tz-week').innerHTML = tzWeekHtml();
  if (keep && byId('tz-week').querySelector(keep)) byId('tz-week').querySelector(keep).focus();
}

function tzSetBusy(on) {
  TZ.busy = on;
  byId('view-access-times').toggleAttribute('inert', on);
  byId('tz-state').textContent = tzState();
}

// The difference of a previewed snapshot against the workspace, numbers by kind.
function tzDiff(snapshot) {
  const before = tzZones();
  const after = snapshot.zones || [];
  const added = after.filter((z) => !tzZone(z.idx, before)).map((z) => Number(z.idx));
  const removed = before.filter((z) => !tzZone(z.idx, after)).map((z) => Number(z.idx));
  const changed = after.filter((z) => {
    const old = tzZone(z.idx, before);
    return old && JSON.stringify(old) !== JSON.stringify(z);
  }).map((z) => Number(z.idx));
  return { added, changed, removed };
}
function tzNewFree(snapshot) {
  return (snapshot.zones || []).some((z) => Number(z.link) === 0 && !(tzZone(z.idx) && Number(tzZone(z.idx).link) === 0));
}

function tzDialog(title, html, buttons) {
  const dlg = byId('tz-dialog');
  byId('tz-dialog-title').textContent = title;
  byId('tz-dialog-body').innerHTML = html;
  byId('tz-dialog-feedback').textContent = '';
  byId('tz-dialog-buttons').innerHTML = '';
  for (const [label, fn, primary] of buttons) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    if (primary) b.className = 'primary';
    b.addEventListener('click', fn);
    byId('tz-dialog-buttons').appendChild(b);
  }
  if (!dlg.open) dlg.showModal();
}
function tzDialogFail(e) { showMessage(byId('tz-dialog-feedback'), (e && e.message) || TZ_TEXT.noAnswer); }
function tzCloseDialog() { if (byId('tz-dialog').open) byId('tz-dialog').close(); }

// Previews the request, shows what it changes, and stores it on "儲存".
async function tzPreviewThenSave(req) {
  let preview;
  tzSetBusy(true);
  try {
    preview = await tzRequest('/api/timezones/edit', Object.assign({}, req, { preview: true }));
  } catch (e) {
    tzSetBusy(false);
    TZ.error = e.message || TZ_TEXT.noAnswer;
    TZ.failed = true;
    setFeedback('tz-feedback', TZ.error, false);
    tzDraw();
    return;
  }
  tzSetBusy(false);
  tzShowPreview(req, preview, false);
}

function tzShowPreview(req, preview, isolated) {
  const diff = tzDiff(preview.snapshot || {});
  const people = preview.people || [];
  const moved = preview.moved || [];
  let html = `<p id="tz-diff">${esc(TZ_TEXT.diff(tzList(diff.added), tzList(diff.changed), tzList(diff.removed)))}</p>` +
    `<p id="tz-affected">${esc(TZ_TEXT.affected(people.length) + (moved.length ? TZ_TEXT.affectedMoved(moved.length) : '') + '。')}</p>`;
  const linked = preview.linked || [];
  const canIsolate = req.op === 'save' && !req.new && !isolated && linked.length > 0;
  if (linked.length && !isolated) {
    html += `<p>${esc(TZ_TEXT.linked(tzList(linked)) + (req.new ? TZ_TEXT.linkedNew : TZ_TEXT.linkedKeep))}</p>`;
  }
  if (isolated) html += `<p>${esc(TZ_TEXT.isolated)}</p>`;
  const free = tzNewFree(preview.snapshot || {});
  if (free) html += `<p class="fail">${esc(TZ_TEXT.freeNote)}</p><label><input type="checkbox" id="tz-free-ok">${esc(TZ_TEXT.freeBox)}</label>`;
  const buttons = [[TZ_TEXT.cancel, tzCloseDialog], [TZ_TEXT.save, () => tzApply(req, free), true]];
  if (canIsolate) {
    buttons.splice(1, 0, [TZ_TEXT.isolate, async () => {
      const again = Object.assign({}, req, { isolate: true });
      try {
        const p = await tzRequest('/api/timezones/edit', Object.assign({}, again, { preview: true }));
        tzShowPreview(again, p, true);
      } catch (e) { tzDialogFail(e); }
    }]);
  }
  tzDialog(TZ_TEXT.confirmTitle, html, buttons);
}

async function tzApply(req, free) {
  if (free && !(byId('tz-free-ok') && byId('tz-free-ok').checked)) { byId('tz-dialog-feedback').textContent = TZ_TEXT.freeUnticked; return; }
  let done;
  tzSetBusy(true);
  try {
    done = await tzRequest('/api/timezones/edit', req);
  } catch (e) {
    tzSetBusy(false);
    tzDialogFail(e);
    return;
  }
  tzSetBusy(false);
  tzCloseDialog();
  TZ.doc = null;
  await tzLoad(done.selected || null);
  if (typeof load === 'function' && hasPermission('people')) load(1).catch(() => {});
  const people = done.people || [];
  if (!people.length) return;
  const moved = done.moved || [];
  tzDialog(TZ_TEXT.syncTitle,
    `<p>${esc(TZ_TEXT.syncPeople(people.length) + (moved.length ? TZ_TEXT.syncMoved(moved.length) : '') + TZ_TEXT.syncTail)}</p>`,
    [[TZ_TEXT.later, tzCloseDialog], [TZ_TEXT.chooseDevices, () => {
      tzCloseDialog();
      go('access/sync', { zone_moved: moved.join(',') });
    }, true]]);
}

function tzSave() {
  if (TZ.busy) return;
  if (TZ.staged) {
    tzPreviewThenSave({ op: 'replace', snapshot: TZ.staged.snapshot, replacements: TZ.staged.replacements || {} });
    return;
  }
  if (!TZ.doc) return;
  const missing = TZ.doc.days.some((day) => day.some((p) => p.start === null || p.end === null));
  if (missing) { TZ.error = TZ_TEXT.timesMissing; tzDraw(); return; }
  tzPreviewThenSave({ op: 'save', doc: TZ.doc, new: TZ.isNew });
}

function tzDeleteDialog() {
  const n = Number(TZ.doc.root);
  const used = tzZoneUsers(n).length > 0 || tzZones().some((z) => Number(z.idx) !== n && Number(z.link) === n);
  const choices = tzZones().filter((z) => Number(z.idx) !== n && !tzChain(z.idx).list.includes(n));
  let html;
  if (used && !choices.length) html = `<p>${esc(TZ_TEXT.deleteNoChoice)}</p>`;
  else if (used) {
    html = `<label>替代時段 <select id="tz-replacement">${choices.map((z) =>
      `<option value="${z.idx}">${tzTwo(z.idx)} · ${esc(z.name)}</option>`).join('')}</select></label>`;
  } else html = '';
  const buttons = [[TZ_TEXT.cancel, tzCloseDialog]];
  if (!used || choices.length) {
    buttons.push([TZ_TEXT.previewImpact, async () => {
      const replacement = used ? Number(byId('tz-replacement').value) : 0;
      const req = { op: 'delete', root: n, replacement };
      try {
        const p = await tzRequest('/api/timezones/edit', Object.assign({}, req, { preview: true }));
        tzShowPreview(req, p, false);
      } catch (e) { tzDialogFail(e); }
    }, true]);
  }
  tzDialog(used ? TZ_TEXT.deleteUsedTitle : TZ_TEXT.deleteFreeTitle, html, buttons);
}

async function tzPlanLoad(id) {
  let a;
  try {
    a = await tzRequest('/api/timezones/edit', { op: 'plan_load', id: Number(id) });
  } catch (e) {
    setFeedback('tz-feedback', e.message, false);
    return;
  }
  const snapshot = a.snapshot || {};
  const have = new Set((snapshot.zones || []).map((z) => Number(z.idx)));
  const missing = new Set();
  for (const m of tzMembers()) for (const v of [Number(m.zone), Number(m.zone2)]) if (v && !have.has(v)) missing.add(v);
  const diff = tzDiff(snapshot);
  const options = (snapshot.zones || []).map((z) => `<option value="${z.idx}">${tzTwo(z.idx)} · ${esc(z.name)}</option>`).join('');
  const html = `<p>${esc(TZ_TEXT.diff(tzList(diff.added), tzList(diff.changed), tzList(diff.removed)))}</p>` +
    Array.from(missing).sort((x, y) => x - y).map((n) => `<label>${esc(TZ_TEXT.planReplacement(tzTwo(n)))}` +
      ` <select data-plan-missing="${n}"><option value=""></option>${options}</select></label>`).join('<br>');
  tzDialog(TZ_TEXT.planTitle, html, [[TZ_TEXT.cancel, tzCloseDialog], [TZ_TEXT.planStage, () => {
    const replacements = {};
    for (const s of byId('tz-dialog-body').querySelectorAll('[data-plan-missing]')) {
      if (!s.value) { byId('tz-dialog-feedback').textContent = TZ_TEXT.planMissing; return; }
      replacements[s.dataset.planMissing] = Number(s.value);
    }
    tzCloseDialog();
    TZ.staged = { snapshot, replacements };
    tzDraw();
  }, true]]);
}

async function tzPlanOp(req, text) {
  tzSetBusy(true);
  try {
    const a = await tzRequest('/api/timezones/edit', req);
    setFeedback('tz-feedback', text || a.msg, true);
  } catch (e) {
    setFeedback('tz-feedback', e.message, false);
  }
  tzSetBusy(false);
  await tzLoad(TZ.doc ? TZ.doc.root : null);
}

function tzHex(bytes) { return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(''); }
function tzB64(bytes) { let s = ''; for (const b of bytes) s += String.fromCharCode(b); return btoa(s); }

async function tzImport(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length !== TZ_ZON_BYTES) { setFeedback('tz-feedback', TZ_TEXT.fileSize, false); return; }
  let a;
  try {
    a = await tzRequest('/api/timezones/file', { op: 'import', hex: tzHex(bytes), endian: 'little' });
  } catch (e) {
    setFeedback('tz-feedback', e.message, false);
    return;
  }
  const imported = (a.snapshot && a.snapshot.zones) || [];
  tzDialog('時段檔案', `<p>${esc(file.name)}：${imported.length} 個時段</p>`, [[TZ_TEXT.cancel, tzCloseDialog],
    [TZ_TEXT.fileKeep, () => { tzCloseDialog(); TZ.staged = { snapshot: a.snapshot, replacements: {} }; tzDraw(); }],
    [TZ_TEXT.fileRenumber, () => {
      const used = new Set(tzZones().map((z) => Number(z.idx)));
      for (let n = 1; n <= 63; n++) if (tzHeld(n)) used.add(n);
      const map = {};
      for (const z of imported.slice().sort((x, y) => x.idx - y.idx)) {
        let n = 1;
        while (n <= 63 && used.has(n)) n++;
        if (n > 63) { tzDialogFail(new Error(TZ_TEXT.fileFull)); return; }
        used.add(n);
        map[z.idx] = n;
      }
      const moved = imported.map((z) => Object.assign({}, z, {
        idx: map[z.idx], link: map[z.link] !== undefined ? map[z.link] : z.link,
      }));
      tzCloseDialog();
      TZ.staged = { snapshot: { zones: tzZones().concat(moved).sort((x, y) => x.idx - y.idx), editors: tzEditors() }, replacements: {} };
      tzDraw();
    }, true]]);
}

async function tzExportZon() {
  if (tzDirty()) { setFeedback('tz-feedback', TZ_TEXT.fileExportDirty, false); return; }
  try {
    const a = await tzRequest('/api/timezones/file', { op: 'export', endian: 'little' });
    const bytes = Uint8Array.from(String(a.hex).match(/../g) || [], (h) => parseInt(h, 16));
    downloadB64(TZ_TEXT.zonFile, tzB64(bytes), 'application/octet-stream');
  } catch (e) {
    setFeedback('tz-feedback', e.message, false);
  }
}

function tzExportText() {
  const lines = [TZ_TEXT.textHeader];
  const link = (n) => (Number(n) === 0 ? 'FREE' : (Number(n) > 63 ? 'END' : tzTwo(n)));
  for (const z of tzZones().slice().sort((a, b) => a.idx - b.idx)) {
    for (const d of TZ_MONDAY_FIRST) {
      lines.push([tzTwo(z.idx), String(z.name).replace(/[\t\r\n]/g, ' '), TZ_TEXT.weekPrefix + TZ_TEXT.days[d],
        tzHm(z.days[d][0]), tzHm(z.days[d][1]), z.holiday_pass ? TZ_TEXT.yes : TZ_TEXT.no, z.level, link(z.link)].join('\t'));
    }
  }
  const bytes = new TextEncoder().encode('\uFEFF' + lines.join('\r\n') + '\r\n');
  downloadB64(TZ_TEXT.textFile, tzB64(bytes), 'text/plain;charset=utf-8');
}

function tzShowUsers(page) {
  const all = tzZoneUsers(Number(TZ.doc.root));
  const pages = Math.max(1, Math.ceil(all.length / TZ_PEOPLE_PAGE));
  const p = Math.min(Math.max(1, page), pages);
  const rows = all.slice((p - 1) * TZ_PEOPLE_PAGE, p * TZ_PEOPLE_PAGE).map(({ m, how }) =>
    `<tr><td>${tzTwo(m.user_no).padStart(3, '0')}</td><td>${esc(m.name)}</td><td>${esc(how)}</td></tr>`).join('');
  tzDialog(TZ_TEXT.users(all.length), `<table class="grid"><tbody>${rows}</tbody></table><nav data-pager="tz-users"></nav>`,
    [[TZ_TEXT.close, tzCloseDialog]]);
  pagerFill(byId('tz-dialog-body'));
  pagerOn('tz-users', tzShowUsers);
  pagerShow('tz-users', { page: p, pages, text: TZ_TEXT.peoplePage(p, pages) });
}

function tzMayLeave() {
  if (TZ.busy) { toast(TZ_TEXT.busy, false); return false; }
  return !tzDirty() || window.confirm(TZ_TEXT.leave);
}
LEAVE_CHECKS[TIMES_VIEW] = tzMayLeave;

OPENERS[TIMES_VIEW] = async (params) => {
  const id = params && params.get('id');
  TZ.back = (params && params.get('back')) || '';
  TZ.doc = null;
  setFeedback('tz-feedback', '', true);
  lockCtl('tz-write', syncWriteReason());
  await tzLoad(id !== null && id !== '' ? Number(id) : null);
};

function tzEditDoc(fn) {
  if (!TZ.doc) return;
  fn(TZ.doc);
  TZ.error = '';
  tzDraw();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('tz-list')) return;
  window.addEventListener('beforeunload', (ev) => {
    if (currentView === TIMES_VIEW && (TZ.busy || tzDirty())) { ev.preventDefault(); ev.returnValue = ''; }
  });
  byId('tz-list').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-zone]');
    if (!b) return;
    const n = Number(b.dataset.zone);
    if (TZ.doc && Number(TZ.doc.root) === n) return;
    if (!tzMayLeave()) return;
    tzSelect(n);
  });
  byId('tz-back').addEventListener('click', () => go(TZ.back));
  byId('tz-new').addEventListener('click', () => {
    if (!tzMayLeave()) return;
    const n = tzFreeNumber();
    if (!n) { setFeedback('tz-feedback', TZ_TEXT.noFree, false); return; }
    tzSelect(n);
  });
  byId('tz-name').addEventListener('input', () => tzEditDoc((d) => { d.name = byId('tz-name').value; }));
  byId('tz-holiday').addEventListener('change', () => tzEditDoc((d) => { d.holiday_pass = byId('tz-holiday').checked; }));
  byId('tz-level').addEventListener('change', () => tzEditDoc((d) => {
    d.level = Math.min(63, Math.max(0, Number(byId('tz-level').value) || 0));
  }));
  byId('tz-end').addEventListener('change', () => tzEditDoc((d) => { d.end = Number(byId('tz-end').value); }));
  byId('tz-root').addEventListener('change', () => {
    const n = Number(byId('tz-root').value);
    if (!Number.isInteger(n) || n < 1 || n > 63 || tzZone(n) || tzHeld(n)) {
      TZ.error = TZ_TEXT.rootRefused;
      byId('tz-root').value = TZ.doc.root;
      tzDraw();
      return;
    }
    tzEditDoc((d) => { d.root = n; });
  });
  byId('tz-week').addEventListener('click', (ev) => {
    const b = ev.target.closest('button');
    if (!b) return;
    const d = Number(b.dataset.day);
    if (b.dataset.dayMode) {
      tzEditDoc((doc) => {
        doc.days[d] = b.dataset.dayMode === 'timed' ? [{ start: 480, end: 1080, next: false }]
          : (b.dataset.dayMode === 'whole' ? [{ start: 0, end: 1440, next: false }] : []);
      });
    } else if (b.dataset.addPeriod !== undefined) {
      tzEditDoc((doc) => {
        const day = doc.days[d];
        const last = day[day.length - 1];
        if (!last || last.next || last.end === null) day.push({ start: 480, end: 1080, next: false });
        else day.push({ start: Math.min(last.end + 1, 1438), end: Math.min(last.end + 121, 1439), next: false });
      });
    } else if (b.dataset.removePeriod !== undefined) {
      tzEditDoc((doc) => { doc.days[d].splice(Number(b.dataset.removePeriod), 1); });
    } else if (b.dataset.copyDay !== undefined) {
      const src = Number(b.dataset.copyDay);
      const targets = b.dataset.copyTo === 'all' ? [0, 1, 2, 3, 4, 5, 6] : [1, 2, 3, 4, 5];
      const same = (x) => JSON.stringify(TZ.doc.days[x]) === JSON.stringify(TZ.doc.days[src]);
      const overwrite = targets.some((t) => t !== src && TZ.doc.days[t].length && !same(t));
      const label = b.dataset.copyTo === 'all' ? TZ_TEXT.allTarget : TZ_TEXT.weekdaysTarget;
      if (overwrite && !window.confirm(TZ_TEXT.overwrite(TZ_TEXT.days[src], label))) return;
      tzEditDoc((doc) => { for (const t of targets) doc.days[t] = JSON.parse(JSON.stringify(doc.days[src])); });
    }
  });
  byId('tz-week').addEventListener('change', (ev) => {
    const el = ev.target;
    if (el.dataset.period === undefined) return;
    const p = TZ.doc.days[Number(el.dataset.day)][Number(el.dataset.period)];
    if (el.dataset.next !== undefined) tzEditDoc(() => { p.next = el.checked; });
    else tzEditDoc(() => { p[el.dataset.edge] = tzParseTime(el.value); });
  });
  byId('tz-users').addEventListener('click', () => tzShowUsers(1));
  byId('tz-save').addEventListener('click', () => tzSave());
  byId('tz-copy-one').addEventListener('click', () => TZ.doc && !TZ.isNew && tzPreviewThenSave({ op: 'copy', root: Number(TZ.doc.root), full: false }));
  byId('tz-copy-full').addEventListener('click', () => TZ.doc && !TZ.isNew && tzPreviewThenSave({ op: 'copy', root: Number(TZ.doc.root), full: true }));
  byId('tz-delete').addEventListener('click', () => TZ.doc && !TZ.isNew && tzDeleteDialog());
  byId('tz-sync').addEventListener('click', () => go('access/sync'));
  byId('tz-write').addEventListener('click', () => cfgWrite('timezones', 'tz-write-progress', [byId('tz-write')])
    .catch((e) => toast(e.message, false)));
  byId('tz-plan-load').addEventListener('click', () => { if (byId('tz-plan-select').value) tzPlanLoad(byId('tz-plan-select').value); });
  byId('tz-plan-save').addEventListener('click', () => {
    if (tzDirty()) { setFeedback('tz-feedback', TZ_TEXT.planSaveDirty, false); return; }
    const name = window.prompt(TZ_TEXT.planName, '');
    if (name === null) return;
    if (Array.from(name.trim()).length > TZ_MAX_PLAN) { setFeedback('tz-feedback', TZ_TEXT.planName, false); return; }
    tzPlanOp({ op: 'plan_save', name: name.trim() }, TZ_TEXT.planSaved);
  });
  byId('tz-plan-rename').addEventListener('click', () => {
    const id = byId('tz-plan-select').value;
    if (!id) return;
    if (tzDirty()) { setFeedback('tz-feedback', TZ_TEXT.planManageDirty, false); return; }
    const name = window.prompt(TZ_TEXT.planName, '');
    if (name === null) return;
    tzPlanOp({ op: 'plan_rename', id: Number(id), name: name.trim() });
  });
  byId('tz-plan-delete').addEventListener('click', () => {
    const id = byId('tz-plan-select').value;
    if (!id) return;
    if (tzDirty()) { setFeedback('tz-feedback', TZ_TEXT.planManageDirty, false); return; }
    if (!window.confirm(TZ_TEXT.planDelete)) return;
    tzPlanOp({ op: 'plan_delete', id: Number(id) });
  });
  byId('tz-file-import').addEventListener('click', () => byId('tz-file').click());
  byId('tz-file').addEventListener('change', () => {
    const f = byId('tz-file').files[0];
    byId('tz-file').value = '';
    if (f) tzImport(f);
  });
  byId('tz-file-export').addEventListener('click', () => tzExportZon());
  byId('tz-text-export').addEventListener('click', () => tzExportText());
});
