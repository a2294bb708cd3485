'use strict';
// The branch host's full-window screen (this PC only relays the head office's card-machine
// commands) and the setup wizard's pairing field that turns this PC into one.

const BH_REFRESH_MS = 3000;
const BH_TEXT = {
  title: '分店主機',
  note: '這台負責把總公司的指令轉給當地卡機，不存人員與紀錄。人員、門組、卡機與進出紀錄都在總公司管理。',
  name: '分店名稱',
  hq: '總公司',
  state: '狀態',
  pairedAt: '配對時間',
  unpair: '解除配對',
  logout: '登出',
  unpairNote: '解除配對後這台不再連到總公司；總公司那邊也請在「門禁設定 → 分店」解除配對或停用這家分店。',
  unpairQuestion: '解除配對？這台會立刻和總公司斷線，要重新配對才能再連。',
  connectedAt: '已連到總公司',
  since: ' 起',
  rtt: (ms) => `，來回 ${ms} 毫秒`,
  pairing: '正在向總公司配對…',
  noAnswer: '連線失敗',
  none: '—',
};
const BH_PHASES = { connected: '已連線', connecting: '連線中', retry: '重新連線中', refused: '總公司不接受', off: '準備連線' };
const BH = { timer: null, msg: null };

function bhLocalTime(secs) {
  if (!secs) return BH_TEXT.none;
  const d = new Date(secs * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

function bhStateHtml(host) {
  if (host.phase === 'connected') {
    const rtt = host.rtt_ms === null || host.rtt_ms === undefined ? '' : BH_TEXT.rtt(host.rtt_ms);
    return esc(`${BH_TEXT.connectedAt}（${bhLocalTime(host.since)}${BH_TEXT.since}${rtt}）`);
  }
  if (host.phase === 'refused') return `<strong class="bh-refused">${esc(host.detail)}</strong>`;
  return esc(host.detail || BH_TEXT.none);
}

function bhRender(host) {
  const panel = byId('branch-host-panel');
  const phase = BH_PHASES[host.phase] || host.phase;
  panel.innerHTML = `<div class="panel" id="bh-card">
    <h2>${esc(BH_TEXT.title)} <span class="badge" id="bh-badge" data-phase="${esc(host.phase)}">${esc(phase)}</span></h2>
    <p class="muted">${esc(BH_TEXT.note)}</p>
    <table class="kv"><tbody>
      <tr><th>${esc(BH_TEXT.name)}</th><td id="bh-name">${esc(host.branch_name)}</td></tr>
      <tr><th>${esc(BH_TEXT.hq)}</th><td id="bh-hq">${esc(host.hq)}</td></tr>
      <tr><th>${esc(BH_TEXT.state)}</th><td id="bh-state">${bhStateHtml(host)}</td></tr>
      <tr><th>${esc(BH_TEXT.pairedAt)}</th><td id="bh-paired-at">${esc(bhLocalTime(host.paired_at))}</td></tr>
    </tbody></table>
    <div class="dialog-actions">
      <button type="button" id="bh-unpair">${esc(BH_TEXT.unpair)}</button>
      <button type="button" id="bh-logout">${esc(BH_TEXT.logout)}</button>
    </div>
    <p class="muted">${esc(BH_TEXT.unpairNote)}</p>
    <p id="bh-msg" role="status"></p>
  </div>`;
  byId('bh-unpair').addEventListener('click', bhUnpair);
  byId('bh-logout').addEventListener('click', () => callHook('logOut'));
  // The refresh redraws the card; a refusal of the unpairing stays in view.
  if (BH.msg) setFeedback('bh-msg', BH.msg.text, BH.msg.done);
}

async function bhRefresh() {
  try {
    const host = await getJson('/api/branch-host');
    if (!host.paired) {
      location.reload();
      return;
    }
    bhRender(host);
  } catch (e) { /* the next round tries again */ }
}

async function bhUnpair() {
  if (!window.confirm(BH_TEXT.unpairQuestion)) return;
  let answer = null;
  try { answer = await busyWhile('bh-unpair', () => postForm('/api/branch-host/unpair', {})); } catch (e) {
    BH.msg = { text: e instanceof ApiError && e.answer && e.answer.msg ? e.message : BH_TEXT.noAnswer, done: false };
  }
  if (answer) BH.msg = { text: answer.msg || BH_TEXT.noAnswer, done: true };
  if (!BH.msg) return;
  setFeedback('bh-msg', BH.msg.text, BH.msg.done);
  if (answer) location.reload();
}

function showBranchHostPanel(host) {
  byId('branch-host-panel').hidden = false;
  bhRender(host);
  if (!BH.timer) BH.timer = setInterval(bhRefresh, BH_REFRESH_MS);
}

async function bhPairFromWizard() {
  setFeedback('wiz-branch-msg', BH_TEXT.pairing, true);
  const answer = await saveForm('wiz-branch-msg', 'wiz-branch-pair', () => postForm('/api/branch-host/pair',
    { text: byId('wiz-branch-text').value }), BH_TEXT.noAnswer, BH_TEXT.noAnswer);
  if (answer) {
    try {
      const host = await getJson('/api/branch-host');
      if (host.paired) showBranchHostPanel(host);
    } catch (e) { /* the screen opens at the next start */ }
  }
}

window.addEventListener('DOMContentLoaded', () => {
  const pair = byId('wiz-branch-pair');
  if (pair) pair.addEventListener('click', bhPairFromWizard);
});
