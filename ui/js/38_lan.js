'use strict';
// The LAN access page (view system/lan): switching the HTTPS console for the company network on
// and off, its port, the addresses with their QR codes, the root certificate's fingerprint and a
// new server certificate after a change of name or address.

const LAN_VIEW = 'system/lan';
const LAN_POLL_MS = 2000;
const LAN_RELOAD_MS = 1500;
const LAN_TEXT = {
  off: '已關閉：只有這台主機能開啟管理頁。',
  listening: (port) => `已開啟：內網裝置可用 HTTPS 連線（連接埠 ${port}）。`,
  failed: (error) => `開啟失敗：${error}`,
  starting: '啟動中…',
  stale: ' 主機名稱或 IP 已改變，請按「重新產生伺服器憑證」。',
  scanHint: '用手機相機掃描 QR code 即可開啟。',
  helpLink: '在本機預覽安裝說明頁 →',
  fingerprint: '安裝時可核對的根憑證指紋：',
  noFingerprint: '（開啟後產生）',
  loadFailed: '無法讀取內網存取設定',
  confirmOn: '開啟後，公司內網的裝置可以連到這台主機的登入頁。確定開啟？',
  confirmRegenerate: '依目前的主機名稱與 IP 重新產生伺服器憑證？已安裝的根憑證不受影響。',
  noAnswer: '未取得結果，請重新整理核對',
};

const LAN = { timer: null, enabled: false };
function lanStateLine(s) {
  if (!s.enabled) return LAN_TEXT.off;
  let line = s.listening ? LAN_TEXT.listening(s.port) : s.error ? LAN_TEXT.failed(s.error) : LAN_TEXT.starting;
  if (!s.cert_current) line += LAN_TEXT.stale;
  return line;
}

function lanUrlList(s) {
  const urls = Array.isArray(s.urls) ? s.urls : [];
  const qr = Array.isArray(s.qr) ? s.qr : [];
  const items = urls.map((url, i) => {
    // Shown as an image, so the drawing cannot run anything inside the page.
    const img = qr[i] ? `<img class="lan-qr" width="150" height="150" alt="${esc(url)} 的 QR code" ` +
      `src="data:image/svg+xml;charset=utf-8,${encodeURIComponent(qr[i])}">` : '';
    return `<figure class="lan-url">${img}<figcaption>${esc(url)}</figcaption></figure>`;
  }).join('');
  return items + `<p class="muted">${esc(LAN_TEXT.scanHint)}</p>` +
    `<p><a href="/lan/help" target="_blank" rel="noopener">${esc(LAN_TEXT.helpLink)}</a></p>`;
}

function lanFill(s) {
  LAN.enabled = !!s.enabled;
  byId('lan-enabled').checked = !!s.enabled;
  byId('lan-port').value = String(s.port || 8443);
  for (const id of ['lan-enabled', 'lan-port', 'lan-save']) byId(id).disabled = !!s.headless;
  byId('lan-headless').hidden = !s.headless;
  const state = byId('lan-state');
  state.textContent = lanStateLine(s);
  state.classList.toggle('warn', !!s.enabled && (!s.listening || !s.cert_current));
  // Addresses, codes and the how-to are for a listener that is switched on; a closed one shows none.
  const open = !!s.enabled;
  byId('lan-urls').innerHTML = open ? lanUrlList(s) : '';
  byId('lan-urls').hidden = !open;
  byId('lan-howto').hidden = !open;
  byId('lan-fingerprint').textContent = open ? LAN_TEXT.fingerprint + (s.ca_sha256 || LAN_TEXT.noFingerprint) : '';
  byId('lan-regenerate').disabled = !s.enabled;
  byId('view-system-lan').dataset.loaded = 'true';
}

function lanSchedule(ms) {
  clearTimeout(LAN.timer);
  LAN.timer = setTimeout(() => { if (currentView === LAN_VIEW) lanLoad(); }, ms);
}

async function lanLoad() {
  if (AUTH && AUTH.remote && !(AUTH.support && AUTH.support_lan)) {
    byId('lan-remote-notice').hidden = false;
    byId('lan-cards').hidden = true;
    return;
  }
  byId('lan-remote-notice').hidden = true;
  byId('lan-cards').hidden = false;
  try {
    const s = await getJson('/api/lan');
    lanFill(s);
    if (s.enabled && !s.listening && !s.error) lanSchedule(LAN_POLL_MS);
  } catch (e) {
    setFeedback('lan-msg', failureText(e, LAN_TEXT.loadFailed), false);
  }
}

async function lanSave(ev) {
  ev.preventDefault();
  const enabled = byId('lan-enabled').checked;
  if (enabled && !LAN.enabled && !confirm(LAN_TEXT.confirmOn)) return;
  if (await saveForm('lan-msg', 'lan-save', () => postForm('/api/lan/save', { enabled: enabled ? '1' : '0', port: byId('lan-port').value.trim() }),
    '', LAN_TEXT.noAnswer)) lanSchedule(LAN_RELOAD_MS);
}

async function lanRegenerate() {
  if (!confirm(LAN_TEXT.confirmRegenerate)) return;
  await saveForm('lan-msg', 'lan-regenerate', () => postForm('/api/lan/regenerate', {}), '', LAN_TEXT.noAnswer);
  lanLoad();
}

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('view-system-lan')) return;
  byId('lan-form').addEventListener('submit', lanSave);
  byId('lan-regenerate').addEventListener('click', lanRegenerate);
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === LAN_VIEW) {
      delete byId('view-system-lan').dataset.loaded;
      lanLoad();
    }
  });
});
