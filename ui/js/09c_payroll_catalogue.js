'use strict';
// The official rate tables page (view payroll/sources), its catalogue box: where the government
// open-data catalogue is and which extra certificate authorities to trust. Shown to every payroll
// account, changed only by one holding the system permission. Without an address no sync can
// run, so the page says so and the sync buttons wait.

const SRC_CAT_TEXT = {
  loadFailed: '無法讀取政府資料目錄設定',
  saveFailed: '儲存失敗，請稍後重試',
  set: '已設定',
  unset: '尚未設定',
  unsetEdit: '尚未設定政府資料目錄位址，所以還不能同步。請在下方填入政府資料開放平臺的 https:// 位址後儲存。',
  unsetAsk: '尚未設定政府資料目錄位址，所以還不能同步。請具系統權限的管理者開啟這一頁，在「政府資料目錄」填入位址。',
  setTo: (base) => `同步時讀取：${base}`,
  caTo: (file) => `另外信任的憑證檔：${file}`,
  needSystem: '需要系統權限才能修改',
};

function srcCatEl(id) { return document.getElementById(id); }

function srcCatRender(answer) {
  const base = String(answer.base || ''), ca = String(answer.ca_file || '');
  SRC.noCatalogue = !base;
  srcCatEl('src-cat-badge').textContent = base ? SRC_CAT_TEXT.set : SRC_CAT_TEXT.unset;
  srcCatEl('src-cat-badge').className = `src-badge ${base ? 'tone-good' : 'tone-bad'}`;
  srcCatEl('src-cat-state').innerHTML = base
    ? `<p>${esc(SRC_CAT_TEXT.setTo(base))}</p>${ca ? `<p>${esc(SRC_CAT_TEXT.caTo(ca))}</p>` : ''}`
    : stateMessage('error', answer.may_edit ? SRC_CAT_TEXT.unsetEdit : SRC_CAT_TEXT.unsetAsk);
  srcCatEl('src-cat-base').value = base;
  srcCatEl('src-cat-ca').value = ca;
  srcCatEl('src-cat-form').hidden = !answer.may_edit && !!base;
  for (const id of ['src-cat-base', 'src-cat-ca']) srcCatEl(id).disabled = !answer.may_edit;
  lockCtl('src-cat-save', answer.may_edit ? '' : SRC_CAT_TEXT.needSystem);
  if (!base) srcCatEl('src-catalogue').open = true;
  srcLockButtons();
}

async function srcCatLoad() {
  try {
    const res = await apiFetch('/api/payroll/sources/catalogue');
    const answer = await res.json().catch(() => null);
    if (!answer || answer.ok !== true) throw new Error((answer && answer.msg) || SRC_CAT_TEXT.loadFailed);
    srcCatRender(answer);
  } catch (e) {
    srcCatEl('src-cat-state').innerHTML = stateMessage('error', SRC_CAT_TEXT.loadFailed);
  }
}

async function srcCatSave() {
  const button = srcCatEl('src-cat-save');
  button.disabled = true;
  try {
    const answer = await post('/api/payroll/sources/catalogue',
      { base: srcCatEl('src-cat-base').value, ca_file: srcCatEl('src-cat-ca').value });
    if (answer && answer.ok) await srcCatLoad();
    setFeedback('src-cat-msg', (answer && answer.msg) || SRC_CAT_TEXT.saveFailed, !!(answer && answer.ok));
  } catch (e) {
    setFeedback('src-cat-msg', e.message || SRC_CAT_TEXT.saveFailed, false);
  } finally {
    button.disabled = false;
  }
}

window.addEventListener('DOMContentLoaded', () => {
  if (!srcCatEl('src-catalogue')) return;
  srcCatEl('src-cat-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    srcCatSave();
  });
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === SRC_VIEW) srcCatLoad();
  });
});
