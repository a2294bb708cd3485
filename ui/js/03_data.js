'use strict';
// The data the people and access pages share: the catalogue (door groups, card machines, time
// zones) and the people list's current page with its filters.

const DATA_TEXT = {
  catalogFailed: '無法讀取門組與卡機',
  peopleFailed: '無法讀取人員名單',
};

const PEOPLE = { rows: [], total: 0, page: 1, pages: 1, sort: 'reminder', desc: false, loads: 0 };

async function loadCatalog() {
  const res = await apiFetch('/api/access');
  const answer = await res.json().catch(() => null);
  if (!answer || answer.ok !== true) throw new Error((answer && answer.msg) || DATA_TEXT.catalogFailed);
  CATALOG.groups = Array.isArray(answer.groups) ? answer.groups : [];
  CATALOG.devices = Array.isArray(answer.devices) ? answer.devices : [];
  CATALOG.zones = Array.isArray(answer.timezones) ? answer.timezones : [];
  return CATALOG;
}

function groupById(id) { return (CATALOG.groups || []).find((g) => Number(g.id) === Number(id)); }

// The doors of a door group for display: door name, else the card machine's label.
function groupDoorsText(group) {
  if (!group) return '';
  return (group.devices || []).map((key) => {
    const d = (CATALOG.devices || []).find((x) => x.key === key);
    return d ? (d.door_name || deviceDisplayLabel(d)) : key;
  }).join('、');
}

function peopleQuery(page) {
  const q = new URLSearchParams({ page: String(page || 1) });
  const text = document.getElementById('people-q').value.trim();
  if (text) q.set('q', text);
  q.set('employment', document.getElementById('people-employment').value);
  q.set('access', document.getElementById('people-access').value);
  q.set('sort', PEOPLE.sort);
  if (PEOPLE.desc) q.set('desc', '1');
  return q;
}

// Loads one page of the people list; only the newest load may fill the table.
async function load(page) {
  const mine = ++PEOPLE.loads;
  const status = document.getElementById('people-status');
  status.innerHTML = stateMessage('loading', '讀取中…');
  try {
    const res = await apiFetch('/api/users/page?' + peopleQuery(page));
    const answer = await res.json().catch(() => null);
    if (mine !== PEOPLE.loads) return;
    if (!answer || answer.ok !== true) {
      status.innerHTML = stateMessage('error', DATA_TEXT.peopleFailed, answer && answer.msg);
      return;
    }
    status.innerHTML = '';
    PEOPLE.rows = Array.isArray(answer.users) ? answer.users : [];
    PEOPLE.total = answer.total || 0;
    PEOPLE.page = answer.page || 1;
    PEOPLE.pages = Math.max(1, answer.pages || 1);
    callHook('renderUsers');
  } catch (e) {
    if (mine === PEOPLE.loads) status.innerHTML = stateMessage('error', DATA_TEXT.peopleFailed, e.message);
  }
}

// One person's list row, read by position.
async function loadPerson(userNo) {
  const res = await apiFetch(`/api/users/page?from=${encodeURIComponent(userNo)}&to=${encodeURIComponent(userNo)}`);
  const answer = await res.json().catch(() => null);
  if (!answer || answer.ok !== true) throw new Error((answer && answer.msg) || DATA_TEXT.peopleFailed);
  return (answer.users || []).find((u) => Number(u.user_no) === Number(userNo)) || null;
}
