'use strict';
// The cloud notification page (view system/notify): the switch, the kinds and optional alarm
// codes, the recipients, a test send and the recent notices. What may be chosen comes from the
// policy that the central cloud service sets; the server checks every save.

const NT_VIEW = 'system/notify';
const NT_TEXT = {
  loading: '正在讀取…',
  readFailed: '無法讀取通知設定',
  unregistered: '尚未註冊雲端服務：通知要透過雲端服務寄出，註冊後才能寄送。',
  registered: (email) => `通知由雲端服務寄出${email ? `；沒有收件人時寄到 ${email}` : ''}。`,
  kinds: {
    offline: (p) => `卡機離線超過 ${p.offline_minutes} 分鐘`,
    online: () => '離線的卡機恢復連線',
    alarm: (p) => `${p.alarm_window_minutes} 分鐘內警報事件達 ${p.alarm_count} 次`,
    backup: (p) => `每日自動備份連續失敗 ${p.backup_fails} 次`,
    cloud_backup: (p) => `雲端備份連續失敗 ${p.cloud_backup_fails} 次`,
  },
  fixedCode: '（必定通知）',
  recipientMax: (n) => `最多 ${n} 個收件人。`,
  admins: (list) => (list.length ? `管理者：${list.join('、')}` : '目前沒有管理者帳號設定 Email。'),
  noRecent: '還沒有通知紀錄。',
  kindNames: { offline: '卡機離線', online: '恢復連線', alarm: '警報', backup: '自動備份', cloud_backup: '雲端備份', test: '測試' },
  statusNames: { pending: '等待寄送', sent: '已送出', dropped: '未送出' },
  saving: '正在儲存…',
  testing: '正在寄送…',
  failed: '操作失敗',
};

const NT = { loads: 0, view: null };
function ntTime(seconds) {
  const n = Number(seconds || 0);
  return n ? new Date(n * 1000).toLocaleString('zh-TW', { hour12: false }) : '—';
}

function ntShow(v, failure) {
  const status = byId('nt-status');
  if (!v) {
    showMessage(status, failure || NT_TEXT.readFailed);
    return;
  }
  NT.view = v;
  status.textContent = v.registered ? NT_TEXT.registered(v.default_email) : NT_TEXT.unregistered;
  byId('nt-enabled').checked = v.enabled === true;
  byId('nt-admins').checked = v.admins === true;
  byId('nt-recipients').value = (v.recipients || []).join(', ');
  byId('nt-recipient-note').textContent = NT_TEXT.recipientMax(v.recipient_max);
  byId('nt-admin-list').textContent = NT_TEXT.admins(v.admin_emails || []);
  const off = new Set(v.off || []);
  byId('nt-kinds').innerHTML = '<legend>通知項目</legend>' + (v.events || []).map((k) => {
    const label = NT_TEXT.kinds[k] ? NT_TEXT.kinds[k](v) : k;
    return `<label class="check"><input type="checkbox" class="nt-kind" value="${esc(k)}"${off.has(k) ? '' : ' checked'}> ${esc(label)}</label>`;
  }).join('');
  byId('nt-codes').innerHTML = '<legend>警報事件</legend>' + (v.codes || []).map((c) =>
    `<label class="check"><input type="checkbox" class="nt-code" value="${esc(c.code)}"` +
    `${c.on ? ' checked' : ''}${c.fixed ? ' disabled' : ''}> ${esc(c.name)}${c.fixed ? esc(NT_TEXT.fixedCode) : ''}</label>`).join('');
  const recent = v.recent || [];
  byId('nt-rows').innerHTML = recent.length ? recent.map((r) => `<tr><td>${esc(ntTime(r.at))}</td>` +
    `<td>${esc(NT_TEXT.kindNames[r.kind] || r.kind)}</td><td>${esc(r.device == null ? '—' : r.device)}</td>` +
    `<td>${esc(r.event == null ? '—' : r.event)}</td><td>${esc(NT_TEXT.statusNames[r.status] || r.status)}</td>` +
    `<td>${esc(r.error || '')}</td></tr>`).join('')
    : `<tr><td colspan="6" class="muted">${esc(NT_TEXT.noRecent)}</td></tr>`;
}

async function ntLoad() {
  const load = ++NT.loads;
  let v = null;
  let failure = '';
  try {
    v = await getJson('/api/notify');
  } catch (e) {
    failure = e instanceof ApiError && e.answer && e.answer.msg ? e.message : NT_TEXT.readFailed;
  }
  if (load !== NT.loads) return;
  ntShow(v, failure);
  byId('view-system-notify').dataset.loaded = String(load);
}

function ntFields() {
  const kinds = NT.view ? NT.view.events || [] : [];
  const chosen = new Set([...document.querySelectorAll('.nt-kind:checked')].map((b) => b.value));
  return {
    enabled: byId('nt-enabled').checked ? '1' : '0',
    off: kinds.filter((k) => !chosen.has(k)).join(','),
    extra: [...document.querySelectorAll('.nt-code:checked:not(:disabled)')].map((b) => b.value).join(','),
    recipients: byId('nt-recipients').value,
    admins: byId('nt-admins').checked ? '1' : '0',
  };
}

async function ntAction(button, busyText, path, fields) {
  const answer = await busyWhile(button, () => saveForm('nt-msg', null, () => postForm(path, fields), '', NT_TEXT.failed), busyText);
  // A refused save keeps what the user typed; a success shows what was stored.
  if (answer) await ntLoad();
}

OPENERS[NT_VIEW] = () => ntLoad();

window.addEventListener('DOMContentLoaded', () => {
  if (!byId('nt-form')) return;
  byId('nt-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    ntAction(byId('nt-save'), NT_TEXT.saving, '/api/notify/settings', ntFields());
  });
  byId('nt-test').addEventListener('click', () => ntAction(byId('nt-test'), NT_TEXT.testing, '/api/notify/test', {}));
});
