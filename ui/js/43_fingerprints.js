'use strict';
// The fingerprint page (view access/fingerprints): the active card machines that carry the
// fingerprint reader able to hold templates, read live from each machine when the page opens (the
// others are listed with why they are not offered); reading people's templates from one machine
// into the vault of this computer, the vault itself, dispatching saved templates to other machines
// after a check, the jobs with their progress and items, and the direct copy of one person.

const FP_VIEW = 'access/fingerprints';
const FP_POLL_MS = 1500;
const FP_PAGE = 50;
const FP_FOUND_SHOWN = 20;
const FP_TEXT = {
  loading: '正在讀取各卡機的指紋模組…',
  loadFailed: '無法讀取支援指紋的卡機',
  none: '沒有支援指紋的卡機（需要 Fingerprint 9000 機型）。',
  usable: '可讀取與寫入',
  hSeries: 'H 系列卡機',
  searchLabel: '搜尋人員',
  searchHint: '姓名、工號或卡號',
  search: '搜尋',
  searching: '搜尋中…',
  found: (shown, total) => (total > shown ? `找到 ${total} 位，先列出 ${shown} 位；輸入更多字可縮小範圍。` : `找到 ${total} 位`),
  noneFound: '沒有符合的人員',
  pickFound: '全選列出的人員',
  picked: (n, names) => `已選 ${n} 位：${names}`,
  pickedNone: '尚未選擇人員',
  pickedMore: (names, n) => `${names} 等 ${n} 位`,
  clear: '清除選擇',
  unnamed: '未命名人員',
  person: (name, no) => `${name || '未命名人員'} · #${no}`,
  card: (card) => `卡號 ${card}`,
  noCard: '沒有卡號',
  needPeople: '請先選擇人員',
  needSource: '請選擇來源卡機',
  vaultEmpty: '還沒有保存的指紋；先用上面的「讀取並保存」從卡機讀取。',
  vaultFailed: '無法讀取已保存的指紋',
  pick: (p) => `選取 ${p}`,
  fingers: (n) => `${n} 枚`,
  cardSame: '卡號相符',
  cardChanged: '卡號已變更，請重新讀取',
  remove: '刪除',
  removeQuestion: (p) => `刪除 ${p} 保存的指紋？卡機上的指紋不受影響。`,
  batchPeople: (n) => (n ? `要派送的人員：${n} 位（在「已保存的指紋」勾選）` : '請先在「已保存的指紋」勾選要派送的人員。'),
  noTargets: '沒有可派送的卡機',
  needTargets: '請勾選目標卡機',
  checking: '正在讀取目標卡機的指紋模組…',
  creating: '正在建立派送工作…',
  preflight: (p) => `共 ${p.people} 位 × ${p.targets} 台＝${p.operations} 筆：可派送 ${p.ready} 筆、略過 ${p.skipped} 筆`,
  jobsEmpty: '還沒有指紋工作',
  jobsFailed: '無法讀取指紋工作',
  from: (source) => `來源：${source}`,
  done: (j) => `完成 ${j.success}／${j.total}`,
  parts: { skipped: '略過', failed: '失敗', review: '待確認', paused: '暫停', active: '進行中', cancelled: '已取消' },
  running: '進行中…',
  needsHand: '有項目要處理：看明細後按「讀回確認」',
  needsRead: '有項目未讀到：確認後可重新讀取',
  finished: '已結束',
  items: '明細',
  cancel: '取消未送出的項目',
  cancelQuestion: (label) => `取消「${label}」還沒送出的項目？已寫入卡機的不受影響。`,
  reconcile: '讀回確認',
  recapture: '重新讀取略過與失敗的項目',
  itemsTitle: (label) => `明細：${label}`,
  itemsFailed: '無法讀取工作明細',
  itemsEmpty: '這個工作沒有項目',
  raw: '原始紀錄',
  copyNeedTwo: '需要兩台支援指紋的卡機',
  copyPerson: '請選擇一位人員',
  copied: (msg, person, n) => `${msg}：${person}，${n} 枚`,
  // Every panel stays when no machine can be used: the saved templates and the jobs are this
  // computer's, and the actions say why they wait, as the machines' reasons hold.
  noMachine: '目前沒有可用的指紋卡機：已保存的指紋與指紋工作照常可看、可取消；讀取、派送與複製要等有指紋模組的卡機開機、連線後按「重新讀取卡機」。',
  noModule: '目前沒有可用的指紋卡機：已保存的指紋與指紋工作照常可看、可取消；讀取、派送與複製需要有 Fingerprint 9000 指紋模組的卡機。',
  noMachineShort: '沒有可用的指紋卡機',
  noneYet: '目前沒有可用的指紋卡機',
  // Why a machine is not offered, per machine, and counted over them all.
  reasons: { offline: '卡機離線，沒有讀取', silent: '卡機沒有回應（可能未開機或站號不符）', none: '沒有指紋模組',
    unsupported: '指紋模組不支援（需要 Fingerprint 9000）', unread: '讀不到指紋模組的設定' },
  reasonCounts: { silent: (n) => `${n} 台卡機沒有回應`, none: (n) => `${n} 台卡機沒有指紋模組`,
    unsupported: (n) => `${n} 台卡機的指紋模組不支援`, unread: (n) => `${n} 台卡機讀不到指紋模組的設定` },
  waitHint: '沒有回應的卡機，確認開機、連線後按「重新讀取卡機」。',
  // The machine's own command codes stay in the raw record; the result says what happened.
  replyMismatch: '卡機的回答不是預期的指紋資料（卡機可能離線、沒有回應或不是指紋機）',
  ackMissing: '卡機沒有確認收到',
};
// A result as the worker wrote it, in words: a command code of the card machine is dropped, and
// the check of a reply's shape is said as what it means.
const FP_CODE = /(^|[\s：；（(])(?:EA )?8F[0-9A-F]{2} /g;
function fpResultWords(msg) {
  return String(msg || '')
    .replace(/(?:EA )?8F[0-9A-F]{2} 回應來源、種類或(?:資料)?長度不符/g, FP_TEXT.replyMismatch)
    .replace(/(?:EA )?8F[0-9A-F]{2} (區塊 \d+ 的 )?ACK 未核對/g, (m, block) => `${block || ''}${FP_TEXT.ackMissing}`)
    .replace(FP_CODE, '$1');
}
// Item states in words, with the colour of their chip.
const FP_STATES = {
  queued: ['等待中', 'idle'], running: ['進行中', 'idle'], reconcile_queued: ['等待讀回確認', 'idle'],
  verified: ['完成', 'ok'], skipped: ['略過', 'warn'], failed: ['失敗', 'bad'], review: ['待確認', 'warn'],
  cancelled: ['已取消', 'idle'], paused: ['已暫停', 'warn'],
};

const FP = { loads: 0, offered: [], others: [], vault: [], vaultPage: 1, vaultPicked: new Set(), job: 0, jobLabel: '', itemsPage: 1,
  active: new Set(), timer: null, pickers: {} };

function fpMachine(key) { return deviceDisplayLabel(key); }
function fpIsH(d) {
  const known = (CATALOG.devices || []).find((x) => x.key === d.device);
  return !!known && known.model === 'H';
}

// The server's mode of a machine whose link is known to be down.
const FP_OFFLINE_MODE = '卡機離線，未讀取';

// Which reason holds for a machine that is not offered: its link is known to be down (it was not
// asked), it did not answer, it carries no fingerprint module (an H machine answers and keeps no
// option block), or its module is another than the one that holds templates.
function fpReason(d) {
  if (d.supported === true) return '';
  if (d.ctrl_type === null || d.ctrl_type === undefined) {
    if (d.answered === false) return d.mode === FP_OFFLINE_MODE ? 'offline' : 'silent';
    return fpIsH(d) ? 'none' : 'unread';
  }
  return /^Fingerprint /.test(String(d.mode || '')) ? 'unsupported' : 'none';
}

function fpRow(d) {
  const why = fpReason(d);
  const use = !why ? chipHtml('ok', FP_TEXT.usable)
    : chipHtml(why === 'offline' || why === 'silent' ? 'bad' : 'idle', FP_TEXT.reasons[why]);
  // An H machine has no option block to read the reader from; its series says why.
  const series = fpIsH(d) ? ` <small class="muted">${esc(FP_TEXT.hSeries)}</small>` : '';
  // A machine that answered without its options holds no module: "cannot tell" would not be true.
  const mode = why === 'none' && (d.ctrl_type === null || d.ctrl_type === undefined) ? '—' : d.mode;
  return `<tr data-device="${esc(d.device)}" data-reason="${esc(why)}"><td>${esc(fpMachine(d.device))}${series}</td>` +
    `<td>${esc(mode)}</td><td>${use}</td></tr>`;
}

// The page's line when no machine can be used: how many machines each reason holds for; "none
// supports" only when every machine answered.
function fpNoneMessage(others) {
  if (!others.length) return stateMessage('empty', FP_TEXT.none);
  const counts = {};
  for (const d of others) {
    const why = fpReason(d) === 'offline' ? 'silent' : fpReason(d);
    counts[why] = (counts[why] || 0) + 1;
  }
  const parts = Object.keys(FP_TEXT.reasonCounts).filter((k) => counts[k]).map((k) => FP_TEXT.reasonCounts[k](counts[k]));
  const waiting = counts.silent || counts.unread;
  return stateMessage('empty', waiting ? FP_TEXT.noneYet : FP_TEXT.none,
    `${parts.join('、')}。${counts.silent ? FP_TEXT.waitHint : ''}`);
}

// ---- people pickers: a search over the people list, ticked into a selection ----

function fpPickerOf(id) {
  if (!FP.pickers[id]) FP.pickers[id] = { id, one: byId(id).dataset.picker === 'one', picked: new Map(), found: [], loads: 0 };
  return FP.pickers[id];
}

function fpPickerDraw(p) {
  const box = byId(p.id);
  if (!box.dataset.drawn) {
    box.dataset.drawn = '1';
    box.innerHTML = `<div class="bar"><label>${esc(FP_TEXT.searchLabel)} <input type="search" data-picker-q maxlength="60" ` +
      `placeholder="${esc(FP_TEXT.searchHint)}"></label><button type="button" data-picker-find>${esc(FP_TEXT.search)}</button>` +
      (p.one ? '' : `<button type="button" data-picker-all>${esc(FP_TEXT.pickFound)}</button>`) + '</div>' +
      '<p class="muted" data-picker-count></p><div class="tiles" data-picker-found></div>' +
      `<p class="fp-picked"><span data-picker-picked></span> <button type="button" class="link" data-picker-clear>${esc(FP_TEXT.clear)}</button></p>`;
  }
  const kind = p.one ? 'radio' : 'checkbox';
  box.querySelector('[data-picker-found]').innerHTML = p.found.slice(0, FP_FOUND_SHOWN).map((u) => {
    const no = Number(u.user_no);
    return `<label class="tile"><input type="${kind}" name="${esc(p.id)}-pick" data-pick="${esc(no)}"` +
      `${p.picked.has(no) ? ' checked' : ''}>${esc(u.name || FP_TEXT.unnamed)}<small>#${esc(no)} · ` +
      `${esc(u.card && u.card !== '0' ? FP_TEXT.card(u.card) : FP_TEXT.noCard)}</small></label>`;
  }).join('');
  const names = Array.from(p.picked.values()).slice(0, 5).map((u) => u.name || FP_TEXT.unnamed).join('、');
  const shown = p.picked.size > 5 ? FP_TEXT.pickedMore(names, p.picked.size) : names;
  box.querySelector('[data-picker-picked]').textContent = p.picked.size ? FP_TEXT.picked(p.picked.size, shown) : FP_TEXT.pickedNone;
  box.querySelector('[data-picker-clear]').hidden = !p.picked.size;
}

async function fpPickerFind(p) {
  const box = byId(p.id);
  const q = box.querySelector('[data-picker-q]') ? box.querySelector('[data-picker-q]').value.trim() : '';
  const count = box.querySelector('[data-picker-count]');
  const load = ++p.loads;
  if (count) count.textContent = FP_TEXT.searching;
  try {
    const answer = await getJson('/api/users/page', { employment: 'all', q });
    if (load !== p.loads) return;
    p.found = Array.isArray(answer.users) ? answer.users : [];
    fpPickerDraw(p);
    const total = answer.total || p.found.length;
    box.querySelector('[data-picker-count]').textContent = p.found.length ? FP_TEXT.found(Math.min(p.found.length, FP_FOUND_SHOWN), total) : FP_TEXT.noneFound;
  } catch (e) {
    if (load === p.loads) box.querySelector('[data-picker-count]').textContent = e.message;
  }
}

function fpPickerClick(p, ev) {
  const t = ev.target;
  if (t.closest('[data-picker-find]')) { fpPickerFind(p); return; }
  if (t.closest('[data-picker-clear]')) { p.picked.clear(); fpPickerDraw(p); return; }
  if (t.closest('[data-picker-all]')) {
    for (const u of p.found.slice(0, FP_FOUND_SHOWN)) p.picked.set(Number(u.user_no), u);
    fpPickerDraw(p);
  }
}

function fpPickerChange(p, ev) {
  const box = ev.target.closest('input[data-pick]');
  if (!box) return;
  const no = Number(box.dataset.pick);
  const u = p.found.find((x) => Number(x.user_no) === no);
  if (p.one) p.picked.clear();
  if (box.checked && u) p.picked.set(no, u); else p.picked.delete(no);
  fpPickerDraw(p);
}

function fpPickedNumbers(id) { return Array.from(fpPickerOf(id).picked.keys()).sort((a, b) => a - b); }

// ---- the machines ----

function fpMachineOptions(id, avoid) {
  const el = byId(id);
  const chosen = el.value;
  el.innerHTML = FP.offered.map((d) => `<option value="${esc(d.device)}">${esc(fpMachine(d.device))}</option>`).join('');
  const keep = FP.offered.find((d) => d.device === chosen && d.device !== avoid) || FP.offered.find((d) => d.device !== avoid);
  if (keep) el.value = keep.device;
}

function fpDrawMachines() {
  fpMachineOptions('fp-capture-source');
  fpMachineOptions('fp-copy-source');
  fpMachineOptions('fp-copy-target', byId('fp-copy-source').value);
  const ticked = new Set(Array.from(document.querySelectorAll('#fp-batch-targets input:checked')).map((b) => b.value));
  byId('fp-batch-targets').innerHTML = FP.offered.length ? FP.offered.map((d) =>
    `<label class="tile"><input type="checkbox" value="${esc(d.device)}"${ticked.has(d.device) ? ' checked' : ''}>` +
    `${esc(fpMachine(d.device))}</label>`).join('') : `<p class="muted">${esc(FP_TEXT.noTargets)}</p>`;
  const none = FP.offered.length ? '' : FP_TEXT.noMachineShort;
  lockCtl('fp-copy', none || (FP.offered.length < 2 ? FP_TEXT.copyNeedTwo : ''));
  lockCtl('fp-capture', none);
  lockCtl('fp-preflight', none);
  lockCtl('fp-batch', none);
  byId('fp-work-note').hidden = !none;
  // Waiting for a machine to answer, or for one with the right module: the note says which.
  const waiting = FP.others.some((d) => ['offline', 'silent', 'unread'].includes(fpReason(d)));
  byId('fp-work-note').textContent = none ? (waiting ? FP_TEXT.noMachine : FP_TEXT.noModule) : '';
}

async function fpLoad() {
  const load = ++FP.loads;
  const status = byId('fp-status');
  status.innerHTML = stateMessage('loading', FP_TEXT.loading);
  byId('fp-box').hidden = true;
  try {
    // The machines are named as everywhere else, from the catalogue, read again with them so a
    // machine added since is named too.
    const names = loadCatalog().catch(() => {});
    const answer = await getJson('/api/fingerprint/devices');
    await names;
    if (load !== FP.loads) return;
    // A read that ended abnormally comes as null and names no machine: nothing to show for it.
    const all = (answer.devices || []).filter(Boolean);
    const offered = all.filter((d) => d.supported === true);
    const others = all.filter((d) => d.supported !== true);
    FP.offered = offered;
    FP.others = others;
    status.innerHTML = offered.length ? '' : fpNoneMessage(others);
    byId('fp-body').innerHTML = offered.map(fpRow).join('');
    byId('fp-others').innerHTML = others.map(fpRow).join('');
    byId('fp-box').hidden = !all.length;
    foldTable(byId('fp-machines'));
    fpDrawMachines();
  } catch (e) {
    if (load === FP.loads) {
      status.innerHTML = stateMessage('error', FP_TEXT.loadFailed, e.message);
      FP.offered = [];
      FP.others = [];
      fpDrawMachines();
    }
  }
}

// ---- reading into the vault ----

async function fpCapture(ev) {
  ev.preventDefault();
  const users = fpPickedNumbers('fp-capture-people');
  const source = byId('fp-capture-source').value;
  if (!source) { setFeedback('fp-capture-msg', FP_TEXT.needSource, false); return; }
  if (!users.length) { setFeedback('fp-capture-msg', FP_TEXT.needPeople, false); return; }
  const answer = await saveForm('fp-capture-msg', 'fp-capture', () => postForm('/api/fingerprint/capture', { source, users: users.join(',') }));
  if (answer) fpStarted(answer.id);
}

// ---- the vault ----

function fpVaultRow(t) {
  const no = Number(t.user_no);
  const who = FP_TEXT.person(t.name, no);
  const fingers = String(t.record_lengths || '').split(',').filter((x) => x.trim() !== '').length;
  return `<tr data-user="${esc(no)}"><td class="pick"><input type="checkbox" data-vault-pick="${esc(no)}" aria-label="${esc(FP_TEXT.pick(who))}"` +
    `${FP.vaultPicked.has(no) ? ' checked' : ''}></td><td>${esc(who)}</td><td>${esc(FP_TEXT.fingers(fingers))}</td>` +
    `<td>${esc(fpMachine(t.source))}</td><td>${t.card_tag_matches ? chipHtml('ok', FP_TEXT.cardSame) : chipHtml('warn', FP_TEXT.cardChanged)}</td>` +
    `<td>${esc(localTimestamp(t.updated_at))}</td>` +
    `<td><button type="button" class="danger" data-vault-delete="${esc(no)}">${esc(FP_TEXT.remove)}</button></td></tr>`;
}

function fpVaultDraw() {
  const pages = Math.max(1, Math.ceil(FP.vault.length / FP_PAGE));
  FP.vaultPage = Math.min(Math.max(1, FP.vaultPage), pages);
  const rows = FP.vault.slice((FP.vaultPage - 1) * FP_PAGE, FP.vaultPage * FP_PAGE);
  const body = byId('fp-vault-body');
  body.innerHTML = rows.length ? rows.map(fpVaultRow).join('') : `<tr class="empty"><td colspan="7">${esc(FP_TEXT.vaultEmpty)}</td></tr>`;
  foldTable(byId('fp-vault-table'));
  byId('fp-vault-all').checked = rows.length > 0 && rows.every((t) => FP.vaultPicked.has(Number(t.user_no)));
  pagerShow('fp-vault', { page: FP.vaultPage, pages, total: FP.vault.length });
  fpBatchPeople();
}

const FP_VAULT = listLoader({
  prefix: 'fp-vault',
  path: '/api/fingerprint/vault',
  failed: FP_TEXT.vaultFailed,
  paging: () => null,
  fill: (answer) => {
    FP.vault = Array.isArray(answer.templates) ? answer.templates : [];
    const kept = new Set(FP.vault.map((t) => Number(t.user_no)));
    for (const no of Array.from(FP.vaultPicked)) if (!kept.has(no)) FP.vaultPicked.delete(no);
    fpVaultDraw();
  },
});
pagerOn('fp-vault', (page) => { FP.vaultPage = page; fpVaultDraw(); });

async function fpVaultDelete(no) {
  const t = FP.vault.find((x) => Number(x.user_no) === no);
  if (!window.confirm(FP_TEXT.removeQuestion(FP_TEXT.person(t && t.name, no)))) return;
  const button = document.querySelector(`#fp-vault-body button[data-vault-delete="${no}"]`);
  if (await toastWork(button, () => postForm('/api/fingerprint/vault/delete', { user_no: no }))) {
    FP.vaultPicked.delete(no);
    FP_VAULT.load(1);
  }
}

// ---- dispatch ----

function fpBatchPeople() {
  byId('fp-batch-people').textContent = FP_TEXT.batchPeople(FP.vaultPicked.size);
}

function fpBatchFields() {
  const users = Array.from(FP.vaultPicked).sort((a, b) => a - b);
  const targets = Array.from(document.querySelectorAll('#fp-batch-targets input:checked')).map((b) => b.value);
  if (!users.length) return FP_TEXT.batchPeople(0);
  if (!targets.length) return FP_TEXT.needTargets;
  return { users: users.join(','), targets: targets.join(',') };
}

function fpPreflightHtml(p, kind, title) {
  const issues = Array.isArray(p.issues) && p.issues.length ? `<ul>${p.issues.map((i) => `<li>${esc(i)}</li>`).join('')}</ul>` : '';
  return stateMessage(kind, title ? `${title}；${FP_TEXT.preflight(p)}` : FP_TEXT.preflight(p)) + issues;
}

async function fpBatch(create) {
  const box = byId('fp-batch-msg');
  const fields = fpBatchFields();
  if (typeof fields === 'string') { box.innerHTML = stateMessage('error', fields); return; }
  box.innerHTML = stateMessage('loading', create ? FP_TEXT.creating : FP_TEXT.checking);
  const other = byId(create ? 'fp-preflight' : 'fp-batch');
  other.disabled = true;
  try {
    const answer = await busyWhile(create ? 'fp-batch' : 'fp-preflight',
      () => postForm(create ? '/api/fingerprint/batch/create' : '/api/fingerprint/batch/preflight', fields));
    if (answer === undefined) return;
    if (create) {
      box.innerHTML = fpPreflightHtml(answer.preflight || {}, 'success', answer.msg);
      fpStarted(answer.id);
    } else {
      box.innerHTML = fpPreflightHtml(answer, answer.skipped ? 'neutral' : 'success');
    }
  } catch (e) {
    box.innerHTML = stateMessage('error', failureText(e));
  } finally {
    other.disabled = false;
  }
}

// ---- the jobs and their items ----

function fpJobWords(j) {
  const counted = j.success + j.skipped + j.failed + j.review + j.paused + j.active;
  const n = { skipped: j.skipped, failed: j.failed, review: j.review, paused: j.paused, active: j.active,
    cancelled: Math.max(0, j.total - counted) };
  const parts = Object.keys(FP_TEXT.parts).filter((k) => n[k] > 0).map((k) => `${FP_TEXT.parts[k]} ${n[k]}`);
  return [FP_TEXT.done(j)].concat(parts).join('、');
}

function fpJobState(j) {
  if (j.active > 0) return FP_TEXT.running;
  if (j.review + j.failed + j.paused === 0) return FP_TEXT.finished;
  return j.mode === 'capture' ? FP_TEXT.needsRead : FP_TEXT.needsHand;
}

function fpJobRow(j) {
  const source = j.mode === 'capture' ? fpMachine(j.source) : j.source;
  const actions = [`<button type="button" data-job-items="${esc(j.id)}">${esc(FP_TEXT.items)}</button>`];
  if (j.active > 0 || j.paused > 0) actions.push(`<button type="button" data-job-cancel="${esc(j.id)}">${esc(FP_TEXT.cancel)}</button>`);
  if (j.review + j.failed + j.skipped + j.paused > 0 && j.active === 0)
    actions.push(`<button type="button" data-job-reconcile="${esc(j.id)}">${esc(j.mode === 'capture' ? FP_TEXT.recapture : FP_TEXT.reconcile)}</button>`);
  // The bar fills with what succeeded only: a job whose items all failed is not drawn as done.
  const bad = j.failed + j.review + j.paused > 0;
  return `<tr data-job="${esc(j.id)}"${Number(j.id) === FP.job ? ' class="focused"' : ''}><td>${esc(j.label)}` +
    `<br><small class="muted">${esc(FP_TEXT.from(source))}</small></td><td>${esc(localTimestamp(j.created_at))}</td>` +
    `<td><progress max="${esc(Math.max(1, j.total))}" value="${esc(j.success)}"${bad ? ' class="bad"' : ''}></progress> ` +
    `<b class="${bad && j.active === 0 ? 'tone-bad' : ''}">${esc(fpJobState(j))}</b>` +
    `<br><span class="fp-job-words">${esc(fpJobWords(j))}</span></td><td>${actions.join(' ')}</td></tr>`;
}

// While a job is under way the list is read again; a job that has just ended reloads the vault
// (a capture fills it) and the open items.
function fpJobsSettled(answer) {
  clearTimeout(FP.timer);
  if (!answer) return;
  const jobs = Array.isArray(answer.jobs) ? answer.jobs : [];
  const active = new Set(jobs.filter((j) => j.active > 0).map((j) => Number(j.id)));
  const ended = Array.from(FP.active).some((id) => !active.has(id));
  FP.active = active;
  if (FP.job && (ended || active.has(FP.job))) FP_ITEMS.load(FP.itemsPage, { quiet: true });
  if (ended) FP_VAULT.load(1, { quiet: true });
  if (active.size && currentView === FP_VIEW)
    FP.timer = setTimeout(() => { if (currentView === FP_VIEW) FP_JOBS.load(1, { quiet: true }); }, FP_POLL_MS);
}

const FP_JOBS = listLoader({
  prefix: 'fp-jobs',
  path: '/api/fingerprint/batch/jobs',
  rows: (answer) => (Array.isArray(answer.jobs) ? answer.jobs : []),
  row: fpJobRow,
  columns: 4,
  empty: FP_TEXT.jobsEmpty,
  failed: FP_TEXT.jobsFailed,
  paging: () => null,
  shown: (answer, rows) => {
    const open = rows.find((j) => Number(j.id) === FP.job);
    if (open) { FP.jobLabel = open.label; byId('fp-items-title').textContent = FP_TEXT.itemsTitle(open.label); }
  },
  settled: fpJobsSettled,
});

function fpItemRow(i) {
  const [word, tone] = FP_STATES[i.state] || [i.state, 'idle'];
  const raw = [`state=${i.state}`, `target=${i.target}`, `user_no=${i.user_no}`, `item=${i.id}`, `msg=${i.msg || ''}`].join('\n');
  return `<tr data-item="${esc(i.id)}" data-state="${esc(i.state)}"><td>${esc(FP_TEXT.person(i.name, i.user_no))}</td>` +
    `<td>${esc(fpMachine(i.target))}</td><td>${chipHtml(tone, word)}</td><td>${i.msg ? messageHtml(fpResultWords(i.msg)) : '—'}` +
    `<details class="fp-raw"><summary>${esc(FP_TEXT.raw)}</summary><pre>${esc(raw)}</pre></details></td>` +
    `<td>${esc(localTimestamp(i.updated_at))}</td></tr>`;
}

const FP_ITEMS = listLoader({
  prefix: 'fp-items',
  path: '/api/fingerprint/batch/items',
  params: (page) => { FP.itemsPage = page; return { id: FP.job, offset: (page - 1) * FP_PAGE, limit: FP_PAGE }; },
  rows: (answer) => (Array.isArray(answer.items) ? answer.items : []),
  row: fpItemRow,
  columns: 5,
  empty: FP_TEXT.itemsEmpty,
  failed: FP_TEXT.itemsFailed,
  paging: (answer) => ({ page: FP.itemsPage, pages: Math.ceil((answer.total || 0) / FP_PAGE), total: answer.total || 0 }),
});

function fpOpenItems(id) {
  FP.job = Number(id) || 0;
  byId('fp-items-box').hidden = !FP.job;
  if (!FP.job) return;
  for (const tr of document.querySelectorAll('#fp-jobs-body tr[data-job]')) tr.classList.toggle('focused', Number(tr.dataset.job) === FP.job);
  const tr = document.querySelector(`#fp-jobs-body tr[data-job="${FP.job}"]`);
  byId('fp-items-title').textContent = FP_TEXT.itemsTitle(tr ? tr.cells[0].firstChild.textContent : `#${FP.job}`);
  FP_ITEMS.load(1);
}

// A job just made: its items open below the list, which is read until it ends.
function fpStarted(id) {
  FP.active.add(Number(id));
  fpOpenItems(id);
  FP_JOBS.load(1);
  byId('fp-jobs-box').scrollIntoView({ block: 'start' });
}

async function fpJobAct(button, path, id) {
  if (path.endsWith('/cancel')) {
    const tr = button.closest('tr');
    if (!window.confirm(FP_TEXT.cancelQuestion(tr ? tr.cells[0].firstChild.textContent : ''))) return;
  }
  if (await toastWork(button, () => postForm(path, { id }))) {
    // Counted as under way, so that its end reloads the vault even if it ends before the next read.
    FP.active.add(Number(id));
    fpOpenItems(id);
    FP_JOBS.load(1, { quiet: true });
  }
}

// ---- the direct copy ----

async function fpCopy(ev) {
  ev.preventDefault();
  const [no] = fpPickedNumbers('fp-copy-person');
  if (no === undefined) { setFeedback('fp-copy-msg', FP_TEXT.copyPerson, false); return; }
  const person = fpPickerOf('fp-copy-person').picked.get(no);
  const answer = await saveForm('fp-copy-msg', 'fp-copy', () => postForm('/api/fingerprint/copy', {
    source_device: byId('fp-copy-source').value, target_device: byId('fp-copy-target').value, source_user: no, target_user: no }));
  if (answer) setFeedback('fp-copy-msg', FP_TEXT.copied(answer.msg, FP_TEXT.person(person && person.name, no), answer.templates), true);
}

async function fpOpen(params) {
  const job = Number(params && params.get ? params.get('job_id') : 0) || 0;
  if (job) fpOpenItems(job);
  for (const id of ['fp-capture-people', 'fp-copy-person']) {
    const p = fpPickerOf(id);
    fpPickerDraw(p);
    if (!p.found.length) fpPickerFind(p);
  }
  FP_VAULT.load(1);
  FP_JOBS.load(1);
  await fpLoad();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-access-fingerprints')) return;
  byId('fp-refresh').addEventListener('click', fpLoad);
  for (const id of ['fp-capture-people', 'fp-copy-person']) {
    const box = byId(id);
    box.addEventListener('click', (ev) => fpPickerClick(fpPickerOf(id), ev));
    box.addEventListener('change', (ev) => fpPickerChange(fpPickerOf(id), ev));
    box.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' && ev.target.matches('[data-picker-q]')) { ev.preventDefault(); fpPickerFind(fpPickerOf(id)); }
    });
  }
  byId('fp-capture-form').addEventListener('submit', fpCapture);
  byId('fp-copy-form').addEventListener('submit', fpCopy);
  byId('fp-copy-source').addEventListener('change', () => fpMachineOptions('fp-copy-target', byId('fp-copy-source').value));
  byId('fp-batch-form').addEventListener('submit', (ev) => { ev.preventDefault(); fpBatch(true); });
  byId('fp-preflight').addEventListener('click', () => fpBatch(false));
  byId('fp-vault-body').addEventListener('change', (ev) => {
    const box = ev.target.closest('input[data-vault-pick]');
    if (!box) return;
    if (box.checked) FP.vaultPicked.add(Number(box.dataset.vaultPick)); else FP.vaultPicked.delete(Number(box.dataset.vaultPick));
    fpVaultDraw();
  });
  byId('fp-vault-all').addEventListener('change', (ev) => {
    for (const box of document.querySelectorAll('#fp-vault-body input[data-vault-pick]')) {
      if (ev.target.checked) FP.vaultPicked.add(Number(box.dataset.vaultPick)); else FP.vaultPicked.delete(Number(box.dataset.vaultPick));
    }
    fpVaultDraw();
  });
  byId('fp-vault-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-vault-delete]');
    if (b) fpVaultDelete(Number(b.dataset.vaultDelete));
  });
  byId('fp-jobs-body').addEventListener('click', (ev) => {
    const b = ev.target.closest('button');
    if (!b) return;
    if (b.dataset.jobItems) fpOpenItems(b.dataset.jobItems);
    else if (b.dataset.jobCancel) fpJobAct(b, '/api/fingerprint/batch/cancel', b.dataset.jobCancel);
    else if (b.dataset.jobReconcile) fpJobAct(b, '/api/fingerprint/batch/reconcile', b.dataset.jobReconcile);
  });
  byId('fp-items-close').addEventListener('click', () => { FP.job = 0; byId('fp-items-box').hidden = true; FP_JOBS.load(1, { quiet: true }); });
  OPENERS[FP_VIEW] = fpOpen;
});
