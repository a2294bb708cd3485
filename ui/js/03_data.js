'use strict';
// The data the people and access pages share: the catalogue (door groups, card machines, time
// zones), the people list's current page with its filters, the sync status of every person and
// the event-collection status, and small helpers for doors and downloads.

const DATA_TEXT = {
  peopleFailed: '無法讀取人員名單',
  allDoors: '全門',
  noDoors: '不開放任何門',
  doorNumbers: '門號 ',
};

const PEOPLE = { rows: [], total: 0, page: 1, pages: 1, sort: 'reminder', desc: false };
// The sync state of the people the list shows, by position, and when it was read.
const SYNC_STATUS = { people: {}, at: 0 };
let COLLECTION = null;  // the last event-collection status

// Reads the catalogue; the person form redraws its choices from it.
async function loadCatalog() {
  const answer = await getJson('/api/access');
  CATALOG.groups = Array.isArray(answer.groups) ? answer.groups : [];
  CATALOG.devices = Array.isArray(answer.devices) ? answer.devices : [];
  CATALOG.timezones = Array.isArray(answer.timezones) ? answer.timezones : [];
  CATALOG.zones = CATALOG.timezones;
  CATALOG.user_capacity = answer.user_capacity;
  callHook('refreshPersonChoices');
  return CATALOG;
}

function groupById(id) { return (CATALOG.groups || []).find((g) => Number(g.id) === Number(id)); }

// "全門", "不開放任何門" or the numbers of the doors whose bits are set.
function doorLabel(bits) {
  const n = Number(bits);
  if (n === 65535) return DATA_TEXT.allDoors;
  if (!n) return DATA_TEXT.noDoors;
  const doors = [];
  for (let k = 0; k < 16; k++) if (n & (1 << k)) doors.push(k + 1);
  return DATA_TEXT.doorNumbers + doors.join('、');
}

// The catalogue's card machines that a door group reaches: all of them for the built-in group.
function personGroupDoors(group) {
  if (!group) return [];
  const devices = CATALOG.devices || [];
  if (group.builtin === 'all') return devices.slice();
  const bits = group.door_bits || {};
  return devices.filter((d) => (group.devices || []).includes(d.key) && Number(bits[d.key] === undefined ? 65535 : bits[d.key]) !== 0);
}

// Hands a blob to the browser as a download; the address is released once the download has it.
function saveBlob(name, blob) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function downloadB64(name, b64, mime) {
  const bytes = Uint8Array.from(atob(String(b64 || '')), (c) => c.charCodeAt(0));
  saveBlob(name, new Blob([bytes], { type: mime || 'application/octet-stream' }));
}

// A CSV file for spreadsheets: a cell that a spreadsheet would read as a formula gets a leading
// apostrophe, so an exported value never runs as one.
function csvCell(value) {
  let text = value === null || value === undefined ? '' : String(value);
  // A number is never read as a formula; only text gets the guard (a negative amount stays one).
  if (typeof value !== 'number' && (/^[\s\x00-\x1f]*[=+\-@]/.test(text) || /^[\t\r]/.test(text))) text = "'" + text;
  return '"' + text.replace(/"/g, '""') + '"';
}

function saveCsv(name, header, rows) {
  const lines = [header].concat(rows || []).map((row) => row.map(csvCell).join(','));
  saveBlob(name, new Blob(['\ufeff' + lines.join('\r\n')], { type: 'text/csv;charset=utf-8' }));
}

function peopleQuery(page) {
  const q = new URLSearchParams({ page: String(page || 1) });
  const text = byId('people-q').value.trim();
  if (text) q.set('q', text);
  q.set('employment', byId('people-employment').value);
  q.set('access', byId('people-access').value);
  if (PEOPLE.sort) q.set('sort', PEOPLE.sort);
  if (PEOPLE.desc) q.set('desc', '1');
  return q;
}

// Only the people of the page shown: everybody's states cost the server a pass over every person.
async function loadSyncStatus(userNos) {
  const list = (userNos || PEOPLE.rows.map((u) => u.user_no)).filter((n) => n !== undefined && n !== null);
  if (!list.length) return;
  const answer = await getJson('/api/sync', { users: list.join(',') });
  SYNC_STATUS.people = {};
  for (const p of answer.people || []) SYNC_STATUS.people[p.user_no] = p;
  SYNC_STATUS.at = Date.now();
}

async function loadCollectionStatus() {
  COLLECTION = await getJson('/api/ingestion');
}

// The people list page with its filters, the event-collection status and the sync status of the
// people on the page. A failure shows on the people list only.
const PEOPLE_LIST = listLoader({
  prefix: 'people',
  failed: DATA_TEXT.peopleFailed,
  fetch: async (page) => {
    const side = hasPermission('access') ? loadCollectionStatus().catch(() => {}) : null;
    const answer = await getJson('/api/users/page', peopleQuery(page));
    await side;
    if (hasPermission('access')) await loadSyncStatus((answer.users || []).map((u) => u.user_no)).catch(() => {});
    return answer;
  },
  rows: (answer) => (Array.isArray(answer.users) ? answer.users : []),
  fill: (answer, rows) => {
    PEOPLE.rows = rows;
    PEOPLE.total = answer.total || 0;
    PEOPLE.page = answer.page || 1;
    PEOPLE.pages = Math.max(1, answer.pages || 1);
    callHook('renderUsers');
  },
  paging: (answer) => ({ page: PEOPLE.page, pages: PEOPLE.pages, text: PEOPLE_TEXT.page(PEOPLE.page, PEOPLE.pages, PEOPLE.total) }),
});

function load(page) { return PEOPLE_LIST.load(page || PEOPLE.page); }

// One person's list row, read by position.
async function loadPerson(userNo) {
  const answer = await getJson('/api/users/page', { employment: 'all', from: userNo, to: userNo });
  return (answer.users || []).find((u) => Number(u.user_no) === Number(userNo)) || null;
}

// Person photos: the switch as last read, and the thumbnails by position ('' for a position
// known to have none, so it is not asked again). The browser shrinks pictures itself; the server
// only checks and stores what it gets. `read` tells a switch that is off from one never read.
const PHOTO = { on: false, read: false, at: 0, thumbs: {}, asking: new Set() };
const PHOTO_SETTING_MS = 60000;
const PHOTO_THUMB_SLICE = 200;
const PHOTO_MAX_FILE = 15 * 1024 * 1024;
const PHOTO_SIZES = [['photo', 256, 0.85], ['thumb', 64, 0.8]];
// The router refuses a photo post above 65536 bytes; room is left for the position. A photo whose
// form does not fit is made again at these sizes and qualities, in order, until it does.
const PHOTO_MAX_BODY = 65536 - 64;
const PHOTO_SMALLER = [[256, 0.7], [256, 0.55], [224, 0.5], [192, 0.45], [160, 0.4], [128, 0.4]];
const PHOTO_TEXT = { notImage: '請選擇圖片檔', tooLarge: '圖片超過 15 MB', unreadable: '無法讀取這張圖片' };

async function photoSetting() {
  if (Date.now() - PHOTO.at < PHOTO_SETTING_MS) return PHOTO.on;
  try {
    PHOTO.on = (await getJson('/api/self-service')).photos === true;
    PHOTO.read = true;
  } catch (e) { /* the old value stays */ }
  PHOTO.at = Date.now();
  return PHOTO.on;
}

function photoInitial(name) { return String(name || '').charAt(0) || '?'; }

function avatar(userNo, name) {
  if (!PHOTO.on || !userNo) return '';
  const thumb = PHOTO.thumbs[userNo];
  const inner = thumb ? `<img src="${esc(thumb)}" alt="">` : esc(photoInitial(name));
  return `<span class="avatar" data-avatar="${esc(userNo)}">${inner}</span>`;
}

// An account without the people and access permissions sees only the own photo, through the
// employee's own route; everybody else's avatar keeps its letter and is never asked for.
async function fillOwnAvatar(wanted) {
  const own = AUTH && AUTH.person_user_no ? String(AUTH.person_user_no) : '';
  for (const no of wanted) if (no !== own) PHOTO.thumbs[no] = '';
  if (!own || !wanted.includes(own)) return;
  let answer = null;
  try { answer = await getJson('/api/self/photo'); } catch (e) { answer = null; }
  if (answer && answer.enabled === false) return;
  PHOTO.thumbs[own] = (answer && answer.photo) || '';
}

async function hydrateAvatars() {
  if (!PHOTO.on) return;
  const wanted = [];
  for (const el of document.querySelectorAll('[data-avatar]')) {
    const no = el.dataset.avatar;
    // A position already being asked for by an earlier fill is not asked twice.
    if (!(no in PHOTO.thumbs) && !PHOTO.asking.has(no) && !wanted.includes(no)) wanted.push(no);
  }
  for (const no of wanted) PHOTO.asking.add(no);
  try {
    if (!hasPermission('people') && !hasPermission('access')) await fillOwnAvatar(wanted);
    else {
      for (let at = 0; at < wanted.length; at += PHOTO_THUMB_SLICE) {
        const slice = wanted.slice(at, at + PHOTO_THUMB_SLICE);
        let answer = null;
        try { answer = await getJson('/api/people/photos', { users: slice.join(',') }); } catch (e) { return; }
        if (answer.enabled === false) return;
        const thumbs = answer.thumbs || {};
        for (const no of slice) PHOTO.thumbs[no] = thumbs[no] || '';
      }
    }
  } finally {
    for (const no of wanted) PHOTO.asking.delete(no);
  }
  for (const el of document.querySelectorAll('[data-avatar]')) {
    const thumb = PHOTO.thumbs[el.dataset.avatar];
    if (thumb && !el.querySelector('img')) el.innerHTML = `<img src="${esc(thumb)}" alt="">`;
  }
}

// The bare Base64 of a JPEG of the file, its longer side at most `longest` pixels, never enlarged.
function jpegFromFile(file, longest, quality) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      try {
        const factor = Math.min(1, longest / Math.max(img.naturalWidth, img.naturalHeight));
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(img.naturalWidth * factor));
        canvas.height = Math.max(1, Math.round(img.naturalHeight * factor));
        canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
        const data = canvas.toDataURL('image/jpeg', quality);
        resolve(data.slice(data.indexOf(',') + 1));
      } catch (e) {
        reject(new Error(PHOTO_TEXT.unreadable));
      } finally {
        URL.revokeObjectURL(url);
      }
    };
    img.onerror = () => { URL.revokeObjectURL(url); reject(new Error(PHOTO_TEXT.unreadable)); };
    img.src = url;
  });
}

async function photoPayload(file) {
  if (!String(file.type || '').startsWith('image/')) throw new Error(PHOTO_TEXT.notImage);
  if (file.size > PHOTO_MAX_FILE) throw new Error(PHOTO_TEXT.tooLarge);
  const out = {};
  for (const [field, longest, quality] of PHOTO_SIZES) out[field] = await jpegFromFile(file, longest, quality);
  for (const [longest, quality] of PHOTO_SMALLER) {
    if (formBody(out).length <= PHOTO_MAX_BODY) break;
    out.photo = await jpegFromFile(file, longest, quality);
  }
  return out;
}

function showPhoto(frame, dataUrl, name) {
  frame.innerHTML = dataUrl ? `<img src="${esc(dataUrl)}" alt="">` : esc(photoInitial(name));
}
