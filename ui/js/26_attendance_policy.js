'use strict';
// The attendance rules page (view attendance/policy): every rule saved at once, the webhook's
// test notice and its last failure; and the employee's punch panel (view attendance/punch),
// which sends the browser's position with the punch.

const AP_VIEW = 'attendance/policy';
const MP_VIEW = 'attendance/punch';
const AP_TEXT = {
  loadFailed: '無法讀取考勤規則',
  loading: '讀取中…',
  saveFailed: '儲存失敗',
  testFailed: '測試通知沒有送出',
  none: '（無）',
  locating: '正在取得目前位置…',
  punching: '打卡中…',
  punchFailed: '打卡失敗',
};
const MP_GEO_OPTIONS = { enableHighAccuracy: true, timeout: 15000, maximumAge: 0 };

function apFill(p) {
  byId('ap-cutoff').value = p.cutoff;
  const note = byId('ap-cutoff-note');
  note.textContent = p.cutoff_note || '';
  note.hidden = !note.textContent;
  byId('ap-leave-day').value = String(p.leave_day_minutes);
  byId('ap-min-rest').value = String(p.warning_min_rest_minutes / 60);
  byId('ap-max-days').value = String(p.warning_max_consecutive_days);
  byId('ap-variable').value = p.variable_hours;
  byId('ap-variable-start').value = p.variable_start;
  byId('ap-min-rest-reason').value = p.min_rest_reason;
  byId('ap-mobile').checked = p.mobile_punch_enabled === true;
  byId('ap-lat').value = p.gps_lat === null ? '' : String(p.gps_lat);
  byId('ap-lng').value = p.gps_lng === null ? '' : String(p.gps_lng);
  byId('ap-radius').value = String(p.gps_radius_m);
  byId('ap-webhook').value = p.notify_webhook_url;
  byId('ap-on-submit').checked = p.notify_on_submit === true;
  byId('ap-on-review').checked = p.notify_on_review === true;
  byId('ap-digest').checked = p.notify_daily_digest === true;
  byId('ap-self-approve').checked = p.single_admin_self_approve === true;
  byId('ap-last-error').textContent = p.notify_last_error || AP_TEXT.none;
}

// Only the newest load may fill the form: the view's first load can answer after a later one.
const AP_LIST = listLoader({ prefix: 'ap', path: '/api/attendance/policy', failed: AP_TEXT.loadFailed, fill: (policy) => apFill(policy),
  paging: () => null });

function apLoad() { return AP_LIST.load(1); }

function apFlag(id) { return byId(id).checked ? '1' : '0'; }

// The page edits the minimum rest in hours by half-hour steps; the server keeps whole minutes.
function apRestMinutes() {
  const hours = Number(byId('ap-min-rest').value);
  return Number.isFinite(hours) && byId('ap-min-rest').value.trim() !== '' ? String(Math.round(hours * 60)) : '';
}

async function apSave(ev) {
  ev.preventDefault();
  try {
    const answer = await busyWhile(ev.submitter || null, () => postForm('/api/attendance/policy', {
      cutoff: byId('ap-cutoff').value,
      leave_day_minutes: byId('ap-leave-day').value,
      warning_min_rest_minutes: apRestMinutes(),
      warning_max_consecutive_days: byId('ap-max-days').value,
      variable_hours: byId('ap-variable').value,
      variable_start: byId('ap-variable-start').value,
      min_rest_reason: byId('ap-min-rest-reason').value,
      mobile_punch_enabled: apFlag('ap-mobile'),
      gps_lat: byId('ap-lat').value,
      gps_lng: byId('ap-lng').value,
      gps_radius_m: byId('ap-radius').value,
      notify_webhook_url: byId('ap-webhook').value,
      notify_on_submit: apFlag('ap-on-submit'),
      notify_on_review: apFlag('ap-on-review'),
      notify_daily_digest: apFlag('ap-digest'),
      single_admin_self_approve: apFlag('ap-self-approve'),
    }));
    if (!answer) return;
    // A refusal keeps what the user typed, so it can be corrected; a save shows the stored rules
    // before its message, so nothing typed after the message is overwritten by that reading.
    await apLoad();
    setFeedback('ap-msg', answer.msg || AP_TEXT.saveFailed, true);
  } catch (e) {
    setFeedback('ap-msg', e.message || AP_TEXT.saveFailed, false);
  }
}

async function apTest(ev) {
  await saveForm('ap-test-msg', ev && ev.currentTarget, () => postForm('/api/attendance/notify/test', { webhook_url: byId('ap-webhook').value }),
    AP_TEXT.testFailed, AP_TEXT.testFailed);
}

async function mpSend(kind, coords) {
  setFeedback('mp-msg', AP_TEXT.punching, true);
  const num = (v) => (v === null || v === undefined || !Number.isFinite(v) ? '' : String(v));
  await saveForm('mp-msg', null, () => postForm('/api/self/punch', {
    kind,
    lat: coords ? num(coords.latitude) : '',
    lng: coords ? num(coords.longitude) : '',
    accuracy: coords ? num(coords.accuracy) : '',
  }), AP_TEXT.punchFailed, AP_TEXT.punchFailed);
}

// Without a position the server decides: it refuses only when the company fence is on.
function mpPunch(kind) {
  setFeedback('mp-msg', AP_TEXT.locating, true);
  if (!navigator.geolocation) { mpSend(kind, null); return; }
  navigator.geolocation.getCurrentPosition((pos) => mpSend(kind, pos.coords), () => mpSend(kind, null),
    MP_GEO_OPTIONS);
}

window.addEventListener('DOMContentLoaded', () => {
  if (byId('view-attendance-policy')) {
    byId('ap-form').addEventListener('submit', apSave);
    byId('ap-test').addEventListener('click', apTest);
  }
  if (byId('view-attendance-punch')) {
    byId('mp-in').addEventListener('click', () => mpPunch('in'));
    byId('mp-out').addEventListener('click', () => mpPunch('out'));
  }
  document.addEventListener('viewopened', (ev) => {
    if (ev.detail && ev.detail.view === AP_VIEW) apLoad();
    if (ev.detail && ev.detail.view === MP_VIEW) setFeedback('mp-msg', '', true);
  });
});
