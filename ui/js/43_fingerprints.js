'use strict';
// The fingerprint page (view access/fingerprints): the active card machines that carry the
// fingerprint reader able to hold templates, read live from each machine when the page opens;
// the others are listed below with why they are not offered (offline, not readable, other reader).

const FP_VIEW = 'access/fingerprints';
const FP_TEXT = {
  loading: '正在讀取各卡機的指紋模組…',
  loadFailed: '無法讀取支援指紋的卡機',
  none: '沒有支援指紋的卡機（需要 Fingerprint 9000 機型）。',
};

const FP = { loads: 0 };
function fpRow(d) {
  return `<tr data-device="${esc(d.device)}"><td>${esc(deviceDisplayLabel(d.device))}</td><td>${esc(d.mode)}</td></tr>`;
}

async function fpLoad() {
  const load = ++FP.loads;
  const status = byId('fp-status');
  status.innerHTML = stateMessage('loading', FP_TEXT.loading);
  byId('fp-box').hidden = true;
  byId('fp-others-box').hidden = true;
  try {
    // The machines are named as everywhere else, from the catalogue.
    const names = CATALOG.devices.length ? null : loadCatalog().catch(() => {});
    const answer = await getJson('/api/fingerprint/devices');
    await names;
    if (load !== FP.loads) return;
    // A read that ended abnormally comes as null and names no machine: nothing to show for it.
    const all = (answer.devices || []).filter(Boolean);
    const offered = all.filter((d) => d.supported === true);
    const others = all.filter((d) => d.supported !== true);
    status.innerHTML = offered.length ? '' : stateMessage('empty', FP_TEXT.none);
    byId('fp-body').innerHTML = offered.map(fpRow).join('');
    byId('fp-box').hidden = !offered.length;
    byId('fp-others').innerHTML = others.map(fpRow).join('');
    byId('fp-others-box').hidden = !others.length;
  } catch (e) {
    if (load === FP.loads) status.innerHTML = stateMessage('error', FP_TEXT.loadFailed, e.message);
  }
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-access-fingerprints')) return;
  byId('fp-refresh').addEventListener('click', fpLoad);
  OPENERS[FP_VIEW] = fpLoad;
});
