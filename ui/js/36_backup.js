'use strict';
// The backup page (view system/backup): the restore points with their download and the upload of
// an outside backup, the manual backup, and the settings of the daily backup.

const BK_VIEW = 'system/backup';
const BK_MAX_UPLOAD = 128 * 1048576;
const BK_NAME_CHARS = 120;
const BK_TEXT = {
  loading: '正在檢查本機安全還原點…',
  loadFailed: '暫時無法載入還原點。',
  readFailed: '讀取失敗',
  current: '目前資料：',
  unnamed: '（未命名，可在首次設定精靈填社區或公司名稱）',
  people: ' 位人員',
  devices: ' 台卡機',
  valid: '可用 · 還原前會再驗證',
  invalid: '備份檔遺失或尺寸異常',
  download: '下載備份',
  restore: '完整還原',
  // The number the page's messages name a restore point by.
  number: (id) => `#${id}`,
  empty: '尚無安全還原點',
  emptyHint: '按「立即建立備份」保存目前資料；匯入前後也會自動建立還原點。',
  count: (n) => `目前有 ${n} 個還原點。下載檔未加密，請妥善保管。`,
  creating: '正在建立備份…',
  creatingNote: '正在建立並檢查本機資料庫快照；完成前請勿關閉頁面。',
  created: '本機安全備份已建立。',
  createFailed: '建立備份失敗；原資料未變更。',
  downloadRefused: '下載備份失敗',
  downloaded: '備份已下載。檔案未加密，請妥善保管。',
  downloadFailed: '下載失敗',
  tooLarge: '備份檔超過 128 MB，沒有載入。',
  uploading: '正在驗證並載入…',
  uploadingNote: (name) => `正在驗證 ${name}；這一步不會還原或修改目前資料。`,
  uploaded: '外部備份已驗證並加入清單。',
  uploadFailed: '載入失敗；目前資料沒有變更。',
  defaultUploadName: 'backup.sqlite',
  lastOk: (date, copied) => `最近成功：${date} · ${copied ? '第二份備份已驗證' : '僅本機備份（尚未設定第二份位置）'}`,
  lastFailed: (date, detail) => `備份失敗：${date} · ${detail}`,
  neverRun: (time) => `每日凌晨 ${time} 執行；尚無成功紀錄。`,
  saved: (time, date, status) => `每日凌晨 ${time} 執行；最近狀態：${date || '尚未執行'} ${status}`,
  settingsSaved: '每日備份設定已儲存。',
  saveFailed: '儲存備份設定失敗',
  ask: (word) => `請輸入「${word}」確認：`,
  restoreTitle: '完整還原',
  restoreWith: (label, kind, at, mb) => `還原點「${label}」（${kind}）· 建立於 ${at} · ${mb} MB`,
  restoreNote: '還原前系統會先自動建立保護點，需要時可以再還原回來。還原後事件收取會暫停，等您確認資料後再恢復。',
  restoreWord: '還原',
  restoreGo: '還原',
  restoring: '正在還原…',
  restoringNote: '正在建立保護點並還原資料；完成前請勿關閉頁面。',
  restoreFailed: '還原失敗',
  restored: (label, button) => `已還原「${label}」。還原前的資料已自動保存為安全還原點。事件收取已暫停：請確認資料正確後，按「${button}」。`,
  restoredAside: (label, aside, button) => `已還原「${label}」。${aside}事件收取已暫停：請確認資料正確後，按「${button}」。`,
  switchTitle: '切換到外部備份',
  switchWith: (name, mb, at) => `外部備份檔「${name}」· ${mb} MB · 檔案時間 ${at}`,
  switchNote: '系統會先檢查並載入這個檔案、自動建立保護點，再用它取代目前資料。之後事件收取會暫停，等您確認資料後再恢復。',
  switchGo: '切換',
  switching: '正在切換…',
  resetTitle: '清空資料庫',
  resetWith: '剛安裝時的空白資料庫：沒有人員、卡機與帳號，清空後要重新建立管理者帳號。',
  resetNote: '清空前系統會先自動備份，之後可以在這一頁還原回來。',
  resetWord: '清空',
  resetGo: '清空',
  resetting: '正在清空…',
  resetFailed: '清空失敗',
  holdRestoreWhy: '資料庫剛從還原點還原。在您確認還原的資料之前，系統暫停從卡機收取通行紀錄，以免新的紀錄記在尚未確認的資料上；這段期間卡機會先保存通行紀錄。',
  holdRestoreNext: '請確認人員、卡片與設定都正確後，按「確認並恢復事件收取」：系統會恢復收取，並把卡機保存的通行紀錄收進來。',
  holdLegacyWhy: '匯入舊系統資料前，系統暫停了事件收取，以免舊系統與本系統同時從卡機取走通行紀錄；這段期間卡機會先保存通行紀錄。',
  holdLegacyNext: '請先停止舊系統，再到資料移轉頁確認恢復收取。',
  resuming: '正在恢復…',
  resumeFailed: '恢復事件收取失敗',
};
const BK_KINDS = { import_before: '匯入前', import_after: '匯入完成', restore_guard: '還原前保護點', restored_point: '已還原來源' };
// Protection points are one kind made by several: the label their maker gave says which.
const BK_GUARD_MAKERS = [['每日自動備份', '每日自動備份'], ['清空前自動備份', '清空前保護點'], ['刪除設備前安全還原點', '刪除卡機前保護點']];

// rows: the listed restore points by id; current: the words of the data now in place.
const BK = { loads: 0, site: '', rows: new Map(), current: '', asked: null };
function bkKindText(row) {
  const label = String(row.label || '');
  if (label.includes('手動建立')) return '手動備份';
  if (label.includes('外部備份')) return '外部備份';
  const maker = row.kind === 'restore_guard' && BK_GUARD_MAKERS.find(([head]) => label.startsWith(head));
  if (maker) return maker[1];
  return BK_KINDS[row.kind] || '安全還原點';
}

function bkMegabytes(bytes) { return (Number(bytes || 0) / 1048576).toFixed(1); }

function bkRow(r) {
  const off = r.valid ? '' : ' disabled';
  // The number stands before the label, as the page's messages name a point by it.
  return `<tr data-id="${esc(r.id)}"><td><div class="bk-label" data-number="${esc(BK_TEXT.number(r.id))}">${esc(r.label)}</div>` +
    `<div class="muted">${esc(bkKindText(r))}</div></td><td>${esc(r.created_at)}</td>` +
    `<td>${esc(bkMegabytes(r.size_bytes))} MB</td>` +
    `<td class="bk-state">${esc(r.valid ? BK_TEXT.valid : BK_TEXT.invalid)}</td>` +
    `<td><button type="button" class="bk-download" data-id="${esc(r.id)}"${off}>${esc(BK_TEXT.download)}</button> ` +
    `<button type="button" class="bk-restore" data-id="${esc(r.id)}"${off}>${esc(BK_TEXT.restore)}</button></td></tr>`;
}

function bkScheduleLine(s) {
  if (!s.last_date) return BK_TEXT.neverRun(s.time);
  if (s.status === 'ok') return BK_TEXT.lastOk(s.last_date, !!s.secondary_dir);
  return BK_TEXT.lastFailed(s.last_date, s.detail);
}

async function bkLoadSchedule(load) {
  try {
    const s = await getJson('/api/backups/schedule');
    if (load !== BK.loads) return;
    byId('bk-secondary').value = s.secondary_dir || '';
    byId('bk-local').value = String(s.local_retention);
    byId('bk-second').value = String(s.secondary_retention);
    showMessage(byId('bk-daily-status'), bkScheduleLine(s));
  } catch (e) {
    // The daily card keeps its first line; the list above reports what failed to load.
  }
}

// `keepMessage`: an action's own message stays on the feedback line instead of the count.
async function bkLoad(keepMessage) {
  // Only the newest load may fill the page: the view's first load can answer after a later one.
  const load = ++BK.loads;
  const view = byId('view-system-backup');
  const status = byId('bk-status');
  status.innerHTML = stateMessage('loading', BK_TEXT.loading);
  const schedule = bkLoadSchedule(load);
  bkShowStopped(load);
  cbLoad();  // its own card and loaded mark: a slow cloud must not hold the restore points
  try {
    const list = await getJson('/api/legacy/backups');
    if (load !== BK.loads) return;
    status.innerHTML = '';
    BK.site = String(list.site || '');
    BK.current = BK_TEXT.current + (list.site || BK_TEXT.unnamed) + ' · ' +
      Number(list.people || 0).toLocaleString('en-US') + BK_TEXT.people + ' · ' + Number(list.devices || 0) + BK_TEXT.devices;
    byId('bk-site').textContent = BK.current;
    await bkShowHold(list.collection_paused === true, load, list.restore_carried);
    if (load !== BK.loads) return;
    const rows = list.backups || [];
    BK.rows = new Map(rows.map((r) => [String(r.id), r]));
    byId('bk-rows').innerHTML = rows.length ? rows.map(bkRow).join('')
      : `<tr><td colspan="5">${stateMessage('neutral', BK_TEXT.empty, BK_TEXT.emptyHint)}</td></tr>`;
    foldTable(byId('bk-table'));
    if (!keepMessage) {
      // The count is no outcome: it does not keep the colour of the action before it.
      const msg = byId('bk-msg');
      msg.textContent = rows.length ? BK_TEXT.count(rows.length) : '';
      msg.classList.remove('ok', 'fail');
    }
  } catch (e) {
    if (load === BK.loads) status.innerHTML = stateMessage('error', BK_TEXT.loadFailed, e instanceof ApiError ? e.message : BK_TEXT.readFailed);
  }
  await schedule;
  if (load === BK.loads) view.dataset.loaded = String(load);
}

async function bkCreate() {
  await busyWhile('bk-create', async () => {
    setFeedback('bk-msg', BK_TEXT.creatingNote, true);
    try {
      const answer = await postForm('/api/legacy/backups/create', {});
      setFeedback('bk-msg', answer.msg, true);
      toast(BK_TEXT.created, true);
      await bkLoad(true);
    } catch (e) {
      setFeedback('bk-msg', failureText(e, BK_TEXT.createFailed), false);
    }
  }, BK_TEXT.creating);
}

// The name of a Content-Disposition header: `filename*` decoded, else `filename`.
function bkDispositionName(header) {
  const text = String(header || '');
  const star = /filename\*=UTF-8''([^;]+)/i.exec(text);
  if (star) {
    try { return decodeURIComponent(star[1].trim()); } catch (e) { /* a bad escape: try the plain name */ }
  }
  const plain = /filename="([^"]*)"/i.exec(text);
  return plain ? plain[1] : '';
}

async function bkDownload(id) {
  let res;
  try {
    res = await getFile('/api/legacy/backups/download', { id });
  } catch (e) {
    setFeedback('bk-msg', e instanceof ApiError ? (e.answer && e.answer.msg) || BK_TEXT.downloadRefused : BK_TEXT.downloadFailed, false);
    return;
  }
  try {
    const blob = await res.blob();
    const name = bkDispositionName(res.headers.get('content-disposition')) || `orvi-access-backup-${id}.sqlite`;
    saveBlob(name, blob);
    setFeedback('bk-msg', BK_TEXT.downloaded, true);
  } catch (e) {
    setFeedback('bk-msg', BK_TEXT.downloadFailed, false);
  }
}

async function bkUpload(file) {
  if (file.size > BK_MAX_UPLOAD) {
    setFeedback('bk-msg', BK_TEXT.tooLarge, false);
    return;
  }
  const name = Array.from(file.name || '').slice(0, BK_NAME_CHARS).join('') || BK_TEXT.defaultUploadName;
  await busyWhile('bk-upload', async () => {
    setFeedback('bk-msg', BK_TEXT.uploadingNote(file.name), true);
    try {
      const answer = await postBody('/api/legacy/backups/import', file, 'application/octet-stream',
        { 'x-backup-filename': encodeURIComponent(name) });
      setFeedback('bk-msg', answer.msg, true);
      toast(BK_TEXT.uploaded, true);
      await bkLoad(true);
    } catch (e) {
      setFeedback('bk-msg', failureText(e, BK_TEXT.uploadFailed), false);
    }
  }, BK_TEXT.uploading);
}

// The server's answer to a restore names the confirmation by another name than its button and
// asks for a new sign-in that is not needed (a lost session takes the person to the sign-in page
// by itself): the page says the same with the button it shows.
function bkRestoredText(msg) {
  const text = String(msg || '');
  const restored = /^已還原「(.*?)」。(.*?)事件收取已暫停；重新登入後請確認資料，再按「確認並恢復收取」。/.exec(text);
  if (!restored) return msg;
  const button = byId('bk-resume').textContent;
  // A damaged file kept aside in place of a guard point says so between; what the restore carried
  // over follows, and stays.
  const head = restored[2].startsWith('系統還原前的資料') ? BK_TEXT.restored(restored[1], button)
    : BK_TEXT.restoredAside(restored[1], restored[2], button);
  return head + text.slice(restored[0].length);
}

// A replacement of the whole database: its answer stays on the feedback line, and the list is
// read again from the new content.
async function bkReplace(button, busyText, send, failedText) {
  await busyWhile(button, async () => {
    setFeedback('bk-msg', BK_TEXT.restoringNote, true);
    try {
      const answer = await send();
      setFeedback('bk-msg', bkRestoredText(answer.msg), true);
    } catch (e) {
      setFeedback('bk-msg', failureText(e, failedText), false);
    }
    await bkLoad(true);
  }, busyText);
}

// A database file the service writes no more (found damaged, or moved under it) is said first:
// this page is the way back.
async function bkShowStopped(load) {
  let words = '';
  try {
    const health = await getJson('/api/health');
    words = String(health.database_damaged || health.database_moved || '');
  } catch (e) {
    // Unknown: the page's own answers say what fails.
  }
  if (load !== BK.loads) return;
  const box = byId('bk-stopped');
  box.textContent = words;
  box.hidden = !words;
}

// Why event collection waits and what lifts it: a restore's hold is confirmed here, an import's
// on the migration page.
// carried: what the restore that set the hold carried over from the data it replaced.
async function bkShowHold(paused, load, carried) {
  let legacy = false;
  if (paused) {
    try {
      legacy = (await getJson('/api/legacy/install/collection-status')).collection_paused === true;
    } catch (e) {
      // Unknown: shown as a restore's hold, whose confirmation says so when it is not one.
    }
    if (load !== BK.loads) return;
  }
  byId('bk-hold-why').textContent = legacy ? BK_TEXT.holdLegacyWhy : BK_TEXT.holdRestoreWhy;
  byId('bk-hold-next').textContent = legacy ? BK_TEXT.holdLegacyNext : BK_TEXT.holdRestoreNext;
  byId('bk-resume').hidden = !paused || legacy;
  byId('bk-hold-switch').hidden = !paused || !legacy;
  const carriedLine = byId('bk-hold-carried');
  carriedLine.textContent = carried && !legacy ? String(carried.text || '') : '';
  carriedLine.hidden = !carriedLine.textContent;
  byId('bk-hold').hidden = !paused;
}

// One dialog for every replacement of the whole database: what is replaced and by what, and the
// word to type before it goes, the site's name where it has one. ask: { title, with, note, word,
// go }; answers the text typed, or null when the person stepped back.
function bkAskReplace(ask) {
  byId('bk-replace-title').textContent = ask.title;
  byId('bk-replace-now').textContent = BK.current;
  byId('bk-replace-with').textContent = ask.with;
  byId('bk-replace-note').textContent = ask.note;
  byId('bk-replace-ask').textContent = BK_TEXT.ask(ask.word);
  byId('bk-replace-word').value = '';
  byId('bk-replace-go').textContent = ask.go;
  byId('bk-replace-go').disabled = true;
  const dialog = byId('bk-replace-dialog');
  dialog.returnValue = '';
  return new Promise((resolve) => {
    BK.asked = { word: ask.word, resolve };
    dialog.showModal();
    byId('bk-replace-word').focus();
  });
}

function bkAskedTyped() {
  const typed = byId('bk-replace-word').value.trim();
  byId('bk-replace-go').disabled = !BK.asked || typed !== BK.asked.word;
}

function bkAskedClosed() {
  const asked = BK.asked;
  BK.asked = null;
  if (asked) asked.resolve(byId('bk-replace-dialog').returnValue === 'go' ? byId('bk-replace-word').value.trim() : null);
}

async function bkRestore(button) {
  const row = BK.rows.get(String(button.dataset.id));
  if (!row) return;
  const typed = await bkAskReplace({
    title: BK_TEXT.restoreTitle, note: BK_TEXT.restoreNote, go: BK_TEXT.restoreGo, word: BK.site.trim() || BK_TEXT.restoreWord,
    with: BK_TEXT.restoreWith(row.label, bkKindText(row), row.created_at, bkMegabytes(row.size_bytes)),
  });
  if (typed === null) return;
  await bkReplace(button, BK_TEXT.restoring, () => postForm('/api/legacy/backups/restore', { id: button.dataset.id }),
    BK_TEXT.restoreFailed);
}

async function bkSwitch(file) {
  if (file.size > BK_MAX_UPLOAD) {
    setFeedback('bk-msg', BK_TEXT.tooLarge, false);
    return;
  }
  const typed = await bkAskReplace({
    title: BK_TEXT.switchTitle, note: BK_TEXT.switchNote, go: BK_TEXT.switchGo, word: BK.site.trim() || BK_TEXT.restoreWord,
    with: BK_TEXT.switchWith(file.name, bkMegabytes(file.size), new Date(file.lastModified).toLocaleString('zh-TW', { hour12: false })),
  });
  if (typed === null) return;
  const name = Array.from(file.name || '').slice(0, BK_NAME_CHARS).join('') || BK_TEXT.defaultUploadName;
  await bkReplace(byId('bk-switch'), BK_TEXT.switching, () => postBody('/api/legacy/backups/switch', file,
    'application/octet-stream', { 'x-backup-filename': encodeURIComponent(name) }), BK_TEXT.restoreFailed);
}

async function bkReset() {
  // The server checks the word again: it is the site's name, or 清空 without one.
  const typed = await bkAskReplace({
    title: BK_TEXT.resetTitle, with: BK_TEXT.resetWith, note: BK_TEXT.resetNote, go: BK_TEXT.resetGo,
    word: BK.site.trim() || BK_TEXT.resetWord,
  });
  if (typed === null) return;
  await bkReplace(byId('bk-reset'), BK_TEXT.resetting, () => postForm('/api/legacy/backups/reset', { confirm: typed }),
    BK_TEXT.resetFailed);
}

async function bkResume() {
  await busyWhile('bk-resume', async () => {
    try {
      setFeedback('bk-msg', (await postForm('/api/legacy/backups/confirm-collection', {})).msg, true);
    } catch (e) {
      setFeedback('bk-msg', failureText(e, BK_TEXT.resumeFailed), false);
    }
    await bkLoad(true);
  }, BK_TEXT.resuming);
}

async function bkSaveSchedule() {
  await busyWhile('bk-save', async () => {
    try {
      const answer = await postForm('/api/backups/schedule', {
        secondary_dir: byId('bk-secondary').value,
        local_retention: byId('bk-local').value,
        secondary_retention: byId('bk-second').value,
      });
      byId('bk-daily-status').textContent = BK_TEXT.saved(answer.time, answer.last_date, backupRunWords(answer.status));
      setFeedback('bk-msg', BK_TEXT.settingsSaved, true);
    } catch (e) {
      setFeedback('bk-msg', failureText(e, BK_TEXT.saveFailed), false);
    }
  });
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-system-backup')) return;
  byId('bk-create').addEventListener('click', bkCreate);
  byId('bk-upload').addEventListener('click', () => byId('bk-file').click());
  byId('bk-file').addEventListener('change', () => {
    const input = byId('bk-file');
    const file = input.files && input.files[0];
    // The same file may be chosen again after a refusal.
    if (file) bkUpload(file).finally(() => { input.value = ''; });
  });
  byId('bk-switch').addEventListener('click', () => byId('bk-switch-file').click());
  byId('bk-switch-file').addEventListener('change', () => {
    const input = byId('bk-switch-file');
    const file = input.files && input.files[0];
    if (file) bkSwitch(file).finally(() => { input.value = ''; });
  });
  byId('bk-reset').addEventListener('click', bkReset);
  byId('bk-replace-word').addEventListener('input', bkAskedTyped);
  byId('bk-replace-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    bkAskedTyped();
    if (!byId('bk-replace-go').disabled) byId('bk-replace-dialog').close('go');
  });
  byId('bk-replace-cancel').addEventListener('click', () => byId('bk-replace-dialog').close(''));
  byId('bk-replace-dialog').addEventListener('close', bkAskedClosed);
  byId('bk-resume').addEventListener('click', bkResume);
  byId('bk-rows').addEventListener('click', (ev) => {
    const download = ev.target.closest('.bk-download');
    if (download && !download.disabled) bkDownload(download.dataset.id);
    const restore = ev.target.closest('.bk-restore');
    if (restore && !restore.disabled) bkRestore(restore);
  });
  byId('bk-save').addEventListener('click', bkSaveSchedule);
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === BK_VIEW) bkLoad(false);
  });
});
