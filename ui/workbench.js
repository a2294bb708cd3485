'use strict';
// The attendance workbench (view attendance/workbench, opened at #attendance/schedule and
// #attendance/daily): the planning grid with its cell editor, drafts, publishing with a reason
// and the compliance preview, the shift and plan version editors, plan assignment, and the daily
// tab with the confirmation of an automatic day's shift, and the roster workbook import. Buttons follow the account's
// capabilities. This script runs before the console's shared helpers are defined, so it only
// touches them once the page has loaded; its names stay inside this function.
(() => {
  const VIEWS = { 'attendance/workbench': 'schedule', 'attendance/schedule': 'schedule', 'attendance/daily': 'daily' };
  // The day types in the editors' order; their words are the console's (dayTypeWords).
  const DAY_TYPES = ['work', 'auto', 'rest', 'regular_off', 'rest_day', 'holiday', 'unassigned'];
  const INHERIT = 'inherit';
  const WEEKDAYS = ['一', '二', '三', '四', '五', '六', '日'];
  const TEXT = {
    loading: '讀取中…',
    loadFailed: '無法讀取排班資料',
    configFailed: '無法讀取工作台設定',
    dailyFailed: '無法讀取每日出勤',
    saveFailed: '儲存失敗',
    empty: '沒有符合條件的人員',
    noEdits: '沒有要儲存的修改',
    inheritLabel: '依方案',
    newFamily: '（新增）',
    person: '人員',
    draftMark: '草稿',
    editedMark: '未儲存',
    closedMark: '已月結',
    legacyMark: '沿用既有班表',
    noArrangement: '—',
    confirm: '確認班別',
    page: (page, pages, total) => `第 ${page}／${pages} 頁，共 ${total} 人`,
    summary: (issues, drafts, edits) => `合規提醒 ${issues} 筆；草稿 ${drafts} 筆；未儲存修改 ${edits} 筆`,
    preview: (count) => `發布後將有 ${count} 筆排班合規提醒`,
    cellTitle: (name, date) => `${name}　${date}`,
    issueLine: (i) => `#${i.user_no} ${i.name || ''} ${i.date}：${i.msg}`,
  };

  const WB = {
    config: null, grid: null, tab: 'schedule', edits: new Map(), page: 1, pages: 1,
    dailyPage: 1, cell: null, dailyRows: [], confirmRow: null,
  };
  const keyOf = (userNo, date) => `${userNo}|${date}`;
  const dayTypeLabel = (t) => dayTypeWords(t);
  const caps = () => (WB.config && WB.config.capabilities) || {};

  function arrangementText(a) {
    if (!a) return TEXT.noArrangement;
    if (a.inherit === true) return TEXT.inheritLabel;
    const shifts = (a.shifts || []).map((s) => s.name).join('／');
    return shifts ? `${dayTypeLabel(a.day_type)} ${shifts}` : dayTypeLabel(a.day_type);
  }

  function addDays(date, n) {
    const d = new Date(date + 'T00:00:00Z');
    d.setUTCDate(d.getUTCDate() + n);
    return d.toISOString().slice(0, 10);
  }

  function today() {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  }

  function minutesOf(hhmm) {
    const m = /^(\d{2}):(\d{2})$/.exec(hhmm || '');
    return m ? Number(m[1]) * 60 + Number(m[2]) : null;
  }

  // Buttons and editors the account may not use stay hidden.
  function applyCapabilities() {
    const c = caps();
    for (const node of byId('view-attendance-workbench').querySelectorAll('[data-cap]'))
      node.hidden = c[node.dataset.cap] !== true;
    for (const tab of document.querySelectorAll('.wb-tab[data-tab="daily"]')) tab.hidden = c.daily !== true;
  }

  function fillDepartments(list) {
    for (const id of ['wb-department', 'wb-daily-department']) {
      const select = byId(id);
      const chosen = select.value;
      select.innerHTML = `<option value="">全部部門</option>` +
        (list || []).map((d) => `<option value="${esc(d)}">${esc(d)}</option>`).join('');
      select.value = chosen;
    }
  }

  function fillVersionEditors() {
    const shifts = (WB.config.shifts || []).filter((s) => !s.legacy);
    byId('wb-shift-family').innerHTML = `<option value="">${esc(TEXT.newFamily)}</option>` +
      shifts.map((s) => `<option value="${esc(s.family)}">${esc(s.name)}</option>`).join('');
    const plans = WB.config.plans || [];
    byId('wb-plan-family').innerHTML = `<option value="">${esc(TEXT.newFamily)}</option>` +
      plans.map((p) => `<option value="${esc(p.family)}">${esc(p.name)}</option>`).join('');
    byId('wb-assign-plan').innerHTML = plans.map((p) => `<option value="${esc(p.id)}">${esc(p.name)}</option>`).join('');
    planDayRows();
  }

  function shiftOptions(selected) {
    return (WB.config.shifts || []).map((s, i) =>
      `<option value="${i}"${i === selected ? ' selected' : ''}>${esc(s.name)}</option>`).join('');
  }

  function planDayRows() {
    const rotation = byId('wb-plan-mode').value === 'rotation';
    const length = rotation ? Math.min(62, Math.max(1, Number(byId('wb-plan-length').value) || 1)) : 7;
    const rows = [];
    for (let i = 0; i < length; i++) {
      const label = rotation ? `第 ${i + 1} 天` : `週${WEEKDAYS[i]}`;
      rows.push(`<tr data-day="${i}"><td>${esc(label)}</td><td><select class="wb-plan-type">` +
        DAY_TYPES.map((w) => `<option value="${w}"${w === (i < 5 ? 'work' : 'rest') ? ' selected' : ''}>${esc(dayTypeLabel(w))}</option>`).join('') +
        `</select></td><td><select class="wb-plan-shift">${shiftOptions(0)}</select></td></tr>`);
    }
    byId('wb-plan-days').innerHTML = rows.join('');
  }

  async function loadConfig() {
    const config = await getJson('/api/attendance/workbench/config');
    WB.config = config;
    fillDepartments(config.departments);
    fillVersionEditors();
    applyCapabilities();
  }

  // The cell as the planner sees it: an unsaved edit first, then the stored draft, then what is in force.
  function cellHtml(person, cell) {
    const key = keyOf(person.user_no, cell.date);
    const edit = WB.edits.get(key);
    const classes = ['wb-cell'];
    let text = arrangementText(cell.arrangement);
    let mark = cell.legacy ? TEXT.legacyMark : '';
    if (edit) {
      text = edit.arrangement ? arrangementText(edit.arrangement) : TEXT.inheritLabel;
      mark = TEXT.editedMark;
      classes.push('wb-edited');
    } else if (cell.draft) {
      text = arrangementText(cell.draft);
      mark = TEXT.draftMark;
      classes.push('wb-draft');
    }
    if (cell.closed) classes.push('wb-closed');
    const issues = cell.issues || [];
    if (issues.length) classes.push('wb-issue');
    const issueHtml = issues.map((i) => `<div class="wb-issue-text" data-kind="${esc(i.kind)}">${esc(i.msg)}</div>`).join('');
    return `<td class="${classes.join(' ')}" data-user="${esc(person.user_no)}" data-date="${esc(cell.date)}"` +
      ` title="${esc(cell.source)}"><div class="wb-cell-text">${esc(text)}</div>` +
      (mark ? `<div class="wb-mark">${esc(mark)}</div>` : '') + (cell.closed ? `<div class="wb-mark">${esc(TEXT.closedMark)}</div>` : '') +
      issueHtml + '</td>';
  }

  function renderGrid() {
    const g = WB.grid;
    if (!g) return;
    const dates = [];
    for (let i = 0; i < g.days; i++) dates.push(addDays(g.from, i));
    // Each date over its weekday, weekends marked, as the month grid heads its days.
    const weekday = (d) => (new Date(d + 'T00:00:00Z').getUTCDay() + 6) % 7;
    byId('wb-head').innerHTML = `<tr><th>${esc(TEXT.person)}</th>` + dates.map((d) =>
      `<th class="${weekday(d) >= 5 ? 'wb-weekend' : ''}" data-date="${esc(d)}">${esc(d.slice(5))}<br>` +
      `${esc(WEEKDAYS[weekday(d)])}</th>`).join('') + '</tr>';
    const people = g.people || [];
    byId('wb-body').innerHTML = people.length ? people.map((p) =>
      `<tr data-user="${esc(p.user_no)}"><th>${esc(p.name || '#' + p.user_no)}<div class="wb-mark">${esc(p.department)}</div></th>` +
      (p.days || []).map((c) => cellHtml(p, c)).join('') + '</tr>').join('')
      : `<tr><td colspan="${dates.length + 1}">${esc(TEXT.empty)}</td></tr>`;
    WB.page = g.page || 1;
    WB.pages = Math.max(1, Math.ceil((g.total || 0) / (g.page_size || 50)));
    pagerShow('wb', { page: WB.page, pages: WB.pages, text: TEXT.page(WB.page, WB.pages, g.total || 0) });
    byId('wb-summary').textContent = TEXT.summary(g.compliance_count || 0, g.draft_count || 0, WB.edits.size);
  }

  // The two lists of the page; made once the page has loaded, as the kit is defined after this script.
  const LISTS = {};
  function makeLists() {
    LISTS.grid = listLoader({
      prefix: 'wb',
      path: '/api/attendance/workbench/grid',
      params: (page) => {
        if (!byId('wb-from').value) byId('wb-from').value = today();
        const query = new URLSearchParams({ from: byId('wb-from').value, days: byId('wb-days').value || '7', page: String(page) });
        if (byId('wb-q').value.trim()) query.set('q', byId('wb-q').value.trim());
        if (byId('wb-department').value) query.set('department', byId('wb-department').value);
        return query;
      },
      failed: TEXT.loadFailed,
      fill: (grid) => {
        WB.grid = grid;
        fillDepartments(grid.departments);
        renderGrid();
        if (grid.from && grid.days) holidayNote('wb-holiday-note', grid.from, addDays(grid.from, grid.days - 1));
      },
      paging: () => null,
    });
    LISTS.daily = listLoader({
      prefix: 'wb-daily',
      path: '/api/attendance/workbench/daily',
      params: (page) => {
        if (!byId('wb-daily-date').value) byId('wb-daily-date').value = today();
        const query = new URLSearchParams({ date: byId('wb-daily-date').value, page: String(page) });
        if (byId('wb-daily-q').value.trim()) query.set('q', byId('wb-daily-q').value.trim());
        if (byId('wb-daily-department').value) query.set('department', byId('wb-daily-department').value);
        return query;
      },
      rows: (board) => { WB.dailyRows = board.rows || []; return WB.dailyRows; },
      row: dailyRow, columns: 8, empty: TEXT.empty, failed: TEXT.dailyFailed, pageSize: 100, pageText: TEXT.page,
      shown: (board) => { WB.dailyPage = LISTS.daily.page; },
    });
    pagerOn('wb', (page) => loadGrid(page));
  }

  function loadGrid(page) { return LISTS.grid.load(page || 1); }

  function findCell(userNo, date) {
    for (const p of (WB.grid && WB.grid.people) || [])
      if (String(p.user_no) === String(userNo)) return { person: p, cell: (p.days || []).find((c) => c.date === date) };
    return null;
  }

  function openCell(userNo, date) {
    if (caps().schedule !== true) return;
    const found = findCell(userNo, date);
    if (!found || !found.cell) return;
    WB.cell = { user_no: Number(userNo), date };
    const edit = WB.edits.get(keyOf(userNo, date));
    const current = edit ? edit.arrangement : (found.cell.draft && found.cell.draft.inherit !== true ? found.cell.draft : found.cell.arrangement);
    byId('wb-cell-title').textContent = TEXT.cellTitle(found.person.name || '#' + userNo, date);
    byId('wb-cell-type').innerHTML = `<option value="${INHERIT}">${esc(TEXT.inheritLabel)}</option>` +
      DAY_TYPES.map((w) => `<option value="${w}">${esc(dayTypeLabel(w))}</option>`).join('');
    byId('wb-cell-type').value = edit && !edit.arrangement ? INHERIT : (current ? current.day_type : 'work');
    byId('wb-cell-note').value = (current && current.note) || '';
    const chosen = new Set(((current && current.shifts) || []).map((s) => s.name));
    byId('wb-cell-shifts').innerHTML = (WB.config.shifts || []).map((s, i) =>
      `<label><input type="checkbox" class="wb-cell-shift" value="${i}"${chosen.has(s.name) ? ' checked' : ''}> ${esc(s.name)}</label>`).join('');
    byId('wb-cell-dialog').showModal();
  }

  function applyCell() {
    const type = byId('wb-cell-type').value;
    let arrangement = null;
    if (type !== INHERIT) {
      const picked = [...document.querySelectorAll('.wb-cell-shift:checked')].map((c) => WB.config.shifts[Number(c.value)].data);
      const withShifts = type === 'work' || type === 'auto';
      arrangement = { day_type: type, shifts: withShifts ? picked : [], note: byId('wb-cell-note').value };
    }
    WB.edits.set(keyOf(WB.cell.user_no, WB.cell.date), { user_no: WB.cell.user_no, date: WB.cell.date, arrangement });
    byId('wb-cell-dialog').close();
    renderGrid();
  }

  // What a save sends: the period's stored drafts (a publish makes them official) under the unsaved edits.
  function batchEdits(withDrafts) {
    const edits = new Map();
    if (withDrafts)
      for (const d of (WB.grid && WB.grid.period_drafts) || [])
        edits.set(keyOf(d.user_no, d.date), { user_no: d.user_no, date: d.date, arrangement: d.draft && d.draft.inherit === true ? null : d.draft });
    for (const [k, e] of WB.edits) edits.set(k, e);
    return [...edits.values()].map((e) => (e.arrangement ? e : { user_no: e.user_no, date: e.date }));
  }

  async function sendBatch(path, withDrafts, button) {
    const edits = batchEdits(withDrafts);
    if (!edits.length) { setFeedback('wb-msg', TEXT.noEdits, false); return null; }
    const data = JSON.stringify({ revision: WB.grid ? WB.grid.revision : -1, edits, reason: byId('wb-reason').value });
    return saveForm('wb-msg', button, () => postForm(path, { data }), TEXT.saveFailed, TEXT.saveFailed);
  }

  function showIssues(list) {
    byId('wb-issues').innerHTML = (list || []).map((i) => `<li data-kind="${esc(i.kind)}">${esc(TEXT.issueLine(i))}</li>`).join('');
  }

  // A refused save keeps the unsaved edits, so nothing typed is lost to a stale grid.
  async function save(publish) {
    const answer = await sendBatch(publish ? '/api/attendance/workbench/publish' : '/api/attendance/workbench/draft', publish,
      publish ? 'wb-publish' : 'wb-draft');
    if (!answer) return;
    WB.edits.clear();
    showIssues(answer.compliance);
    await loadGrid(WB.page);
  }

  async function preview() {
    const answer = await sendBatch('/api/attendance/workbench/compliance', true, 'wb-preview');
    if (!answer) return;
    setFeedback('wb-msg', TEXT.preview(answer.count || 0), true);
    showIssues(answer.issues);
  }

  async function sendVersion(path, payload, family, msgId, button) {
    const data = JSON.stringify({ payload, family: family === '' ? null : Number(family), revision: WB.config ? WB.config.revision : -1 });
    if (!(await saveForm(msgId, button, () => postForm(path, { data }), TEXT.saveFailed, TEXT.saveFailed))) return;
    await loadConfig().catch((e) => setFeedback(msgId, failureText(e, TEXT.configFailed), false));
    await loadGrid(WB.page);
  }

  function shiftPayload() {
    const start = minutesOf(byId('wb-shift-start').value);
    let end = minutesOf(byId('wb-shift-end').value);
    if (start !== null && end !== null && end <= start) end += 1440;
    const breaks = [];
    const b1 = minutesOf(byId('wb-shift-break-start').value);
    let b2 = minutesOf(byId('wb-shift-break-end').value);
    if (b1 !== null && b2 !== null) {
      const from = b1 < start ? b1 + 1440 : b1;
      if (b2 < b1) b2 += 1440;
      breaks.push({ start: from, end: from + (b2 - b1) });
    }
    return {
      name: byId('wb-shift-name').value.trim(), segments: [{ start, end }], breaks,
      flex: Number(byId('wb-shift-flex').value) || 0, late_grace: 0, early_grace: 0, window: 120, duplicate: 2,
      devices: [], color: byId('wb-shift-color').value.trim(),
    };
  }

  function planPayload() {
    const days = [...byId('wb-plan-days').querySelectorAll('tr')].map((row) => {
      const type = row.querySelector('.wb-plan-type').value;
      const shift = (WB.config.shifts || [])[Number(row.querySelector('.wb-plan-shift').value)];
      const withShifts = (type === 'work' || type === 'auto') && shift;
      return { day_type: type, shifts: withShifts ? [shift.data] : [], note: '' };
    });
    return {
      name: byId('wb-plan-name').value.trim(), mode: byId('wb-plan-mode').value, days,
      cycle_start: byId('wb-plan-start').value, holiday_policy: byId('wb-plan-holidays').value,
    };
  }

  async function assign() {
    const users = byId('wb-assign-users').value.split(/[\s,，、]+/).filter(Boolean).map(Number);
    const data = JSON.stringify({
      user_nos: users, plan_id: Number(byId('wb-assign-plan').value), from: byId('wb-assign-from').value,
      to: byId('wb-assign-to').value || null, revision: WB.grid ? WB.grid.revision : -1, reason: byId('wb-assign-reason').value,
    });
    if (await saveForm('wb-assign-msg', 'wb-assign-save', () => postForm('/api/attendance/workbench/assign', { data }),
      TEXT.saveFailed, TEXT.saveFailed)) await loadGrid(WB.page);
  }

  function dailyRow(r, i) {
    const shift = r.shift ? `${r.shift.name || ''} ${r.shift.start || ''}–${r.shift.end || ''}` : '';
    const canConfirm = caps().review === true && r.day_type === 'auto' && r.arrangement && (r.arrangement.shifts || []).length > 0;
    return `<tr data-user="${esc(r.user_no)}"><td>${esc(r.name || '#' + r.user_no)}</td><td>${esc(dayTypeLabel(r.day_type))}</td>` +
      `<td>${esc(shift)}</td><td>${esc(r.first)}</td><td>${esc(r.last)}</td><td>${esc(r.status)}</td>` +
      `<td>${esc((r.schedule_warnings || []).concat(r.flags || []).join('；'))}</td>` +
      `<td>${canConfirm ? `<button type="button" class="wb-confirm-open" data-row="${i}">${esc(TEXT.confirm)}</button>` : ''}</td></tr>`;
  }

  function loadDaily(page) { return LISTS.daily.load(page || 1); }

  function openConfirm(i) {
    const r = WB.dailyRows[i];
    if (!r) return;
    WB.confirmRow = r;
    byId('wb-confirm-title').textContent = TEXT.cellTitle(r.name || '#' + r.user_no, r.date);
    byId('wb-confirm-index').innerHTML = (r.arrangement.shifts || []).map((s, k) =>
      `<option value="${k}">${esc(s.name)}</option>`).join('');
    byId('wb-confirm-reason').value = '';
    byId('wb-confirm-msg').innerHTML = '';
    byId('wb-confirm-dialog').showModal();
  }

  async function sendConfirm() {
    const r = WB.confirmRow;
    const data = JSON.stringify({
      user_no: r.user_no, date: r.date, index: Number(byId('wb-confirm-index').value),
      source_revision: r.source_revision, reason: byId('wb-confirm-reason').value,
    });
    const answer = await saveForm('wb-confirm-msg', 'wb-confirm-save', () => postForm('/api/attendance/workbench/confirm', { data }),
      TEXT.saveFailed, TEXT.saveFailed);
    if (!answer) return;
    byId('wb-confirm-dialog').close();
    setFeedback('wb-daily-msg', answer.msg, true);
    await loadDaily(WB.dailyPage);
  }

  // The roster workbook import: the month's template, an upload previewed row by row, the
  // planner's choices per row (skip, replace a draft, another person or other shifts), and the
  // apply of exactly what was previewed. Any change of a choice needs a new preview first.
  const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
  const IMPORT_STATUS = [['issue', '問題'], ['new', '新增'], ['replace', '變更'], ['held', '保留草稿'], ['skipped', '略過']];
  const IMPORT_TEXT = {
    title: (month) => `匯入 ${month} 排班`,
    templateFailed: '無法下載範本',
    chooseFile: '請先選擇 Excel 檔案',
    readFailed: '無法讀取檔案',
    previewFailed: '預覽失敗',
    all: '全部',
    counts: (c, changes, people) =>
      `新增 ${c.new || 0}、變更 ${c.replace || 0}、保留草稿 ${c.held || 0}、略過 ${c.skipped || 0}、問題 ${c.issue || 0}；儲存後 ${changes} 筆草稿（${people} 人）`,
    reviewChanged: '處理方式已變更，請重新預覽後再儲存',
    skip: '略過',
    replace: '替換草稿',
    userNo: '用戶位置',
    shift: (i) => `班別${i}`,
  };
  const IMP = { month: '', workbook: '', review: {}, preview: null, sent: '', stale: false };

  const statusLabel = (s) => (IMPORT_STATUS.find(([w]) => w === s) || [s, s])[1];

  async function downloadTemplate() {
    const month = byId('wb-import-month').value || today().slice(0, 7);
    const answer = await saveForm('wb-import-msg', 'wb-import-template', () => getJson('/api/attendance/workbench/import-template',
      { month }), '', IMPORT_TEXT.templateFailed);
    if (!answer) return;
    byId('wb-import-msg').textContent = '';
    downloadB64(answer.filename, answer.base64, XLSX_MIME);
  }

  function openImport() {
    Object.assign(IMP, { month: byId('wb-import-month').value || today().slice(0, 7), workbook: '', review: {}, preview: null, sent: '', stale: false });
    byId('wb-import-title').textContent = IMPORT_TEXT.title(IMP.month);
    byId('wb-import-file').value = '';
    byId('wb-import-reason').value = '';
    byId('wb-import-result').textContent = '';
    renderImport();
    byId('wb-import-dialog').showModal();
  }

  function fileBase64(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).replace(/^[^,]*,/, ''));
      reader.onerror = () => reject(new Error(IMPORT_TEXT.readFailed));
      reader.readAsDataURL(file);
    });
  }

  function importControls(r) {
    const rv = IMP.review[r.row] || {};
    let html = `<label><input type="checkbox" class="wb-import-skip"${rv.skip ? ' checked' : ''}> ${esc(IMPORT_TEXT.skip)}</label>`;
    if (r.status === 'held' || rv.replace)
      html += ` <label><input type="checkbox" class="wb-import-replace"${rv.replace ? ' checked' : ''}> ${esc(IMPORT_TEXT.replace)}</label>`;
    if (r.status === 'issue' || rv.user_no != null || rv.shifts) {
      html += ` <label>${esc(IMPORT_TEXT.userNo)} <input type="number" min="0" step="1" class="wb-import-user" value="${esc(rv.user_no ?? '')}"></label>`;
      for (let i = 0; i < 4; i++) {
        const chosen = rv.shifts ? rv.shifts[i] : '';
        html += ` <label>${esc(IMPORT_TEXT.shift(i + 1))} <select class="wb-import-shift"><option value=""></option>` +
          (IMP.preview.shifts || []).map(([code, name]) =>
            `<option value="${esc(code)}"${code === chosen ? ' selected' : ''}>${esc(code + ' ' + name)}</option>`).join('') +
          '</select></label>';
      }
    }
    return html;
  }

  function renderImport() {
    const p = IMP.preview;
    const filter = byId('wb-import-filter');
    const chosen = filter.value;
    if (!p) {
      filter.innerHTML = '';
      byId('wb-import-counts').textContent = '';
      byId('wb-import-rows').innerHTML = '';
      byId('wb-import-reason-row').hidden = true;
      byId('wb-import-apply').disabled = true;
      return;
    }
    filter.innerHTML = `<option value="">${esc(IMPORT_TEXT.all)}</option>` +
      IMPORT_STATUS.map(([w, l]) => `<option value="${w}">${esc(l)}（${p.counts[w] || 0}）</option>`).join('');
    filter.value = chosen;
    byId('wb-import-counts').textContent = IMPORT_TEXT.counts(p.counts, p.changes, p.people);
    byId('wb-import-reason-row').hidden = p.historical !== true;
    byId('wb-import-rows').innerHTML = p.rows.filter((r) => !filter.value || r.status === filter.value).map((r) =>
      `<tr data-row="${esc(r.row)}" data-status="${esc(r.status)}"><td>${esc(r.row)}</td><td>${esc(r.person || r.input[0])}</td>` +
      `<td>${esc(r.date || r.input[2])}</td><td>${esc(r.published)}</td><td>${esc(r.draft)}</td><td>${esc(r.proposed)}</td>` +
      `<td>${esc(statusLabel(r.status))}</td><td>${esc(r.message)}</td><td>${importControls(r)}</td></tr>`).join('');
    byId('wb-import-apply').disabled = IMP.stale || p.changes === 0 || (p.counts.issue || 0) > 0;
  }

  async function previewImport() {
    const file = byId('wb-import-file').files[0];
    if (!file) { setFeedback('wb-import-result', IMPORT_TEXT.chooseFile, false); return; }
    byId('wb-import-apply').disabled = true;
    byId('wb-import-result').textContent = '';
    let sent;
    try {
      IMP.workbook = await fileBase64(file);
      sent = JSON.stringify({ month: IMP.month, workbook: IMP.workbook, review: IMP.review });
    } catch (e) {
      setFeedback('wb-import-result', e.message || IMPORT_TEXT.previewFailed, false);
      return;
    }
    let answer;
    try { answer = await busyWhile('wb-import-preview', () => postForm('/api/attendance/workbench/import-preview', { data: sent })); } catch (e) {
      if (e instanceof ApiError) { IMP.preview = null; renderImport(); }
      setFeedback('wb-import-result', failureText(e, IMPORT_TEXT.previewFailed), false);
      return;
    }
    if (!answer) return;
    Object.assign(IMP, { preview: answer, sent, stale: false });
    byId('wb-import-result').textContent = '';
    renderImport();
  }

  function reviewChanged(ev) {
    const tr = ev.target.closest('tr[data-row]');
    if (!tr) return;
    const row = tr.dataset.row;
    const before = IMP.review[row] || {};
    const replace = tr.querySelector('.wb-import-replace');
    const user = tr.querySelector('.wb-import-user');
    const shifts = [...tr.querySelectorAll('.wb-import-shift')].map((s) => s.value);
    const entry = {
      skip: tr.querySelector('.wb-import-skip').checked,
      replace: replace ? replace.checked : before.replace === true,
      user_no: user ? (user.value.trim() === '' ? null : Number(user.value)) : (before.user_no ?? null),
      shifts: shifts.length ? (shifts.some((v) => v) ? shifts : null) : (before.shifts || null),
    };
    if (!entry.skip && !entry.replace && entry.user_no === null && entry.shifts === null) delete IMP.review[row];
    else IMP.review[row] = entry;
    IMP.stale = true;
    byId('wb-import-apply').disabled = true;
    setFeedback('wb-import-result', IMPORT_TEXT.reviewChanged, false);
  }

  // Saved drafts show in the grid over the imported month.
  async function applyImport() {
    const p = IMP.preview;
    if (!p || IMP.stale) return;
    const data = JSON.stringify({ input: JSON.parse(IMP.sent), preview: p.preview, reason: byId('wb-import-reason').value });
    const answer = await saveForm('wb-import-result', 'wb-import-apply', () => postForm('/api/attendance/workbench/import-apply', { data }),
      TEXT.saveFailed, TEXT.saveFailed);
    if (!answer) return;
    byId('wb-import-dialog').close();
    setFeedback('wb-import-msg', answer.msg, true);
    const [year, month] = IMP.month.split('-').map(Number);
    byId('wb-from').value = `${IMP.month}-01`;
    byId('wb-days').value = String(new Date(year, month, 0).getDate());
    await loadGrid(1);
  }

  function showTab(tab) {
    WB.tab = tab === 'daily' && caps().daily === true ? 'daily' : 'schedule';
    byId('wb-schedule').hidden = WB.tab !== 'schedule';
    byId('wb-daily').hidden = WB.tab !== 'daily';
    for (const b of document.querySelectorAll('.wb-tab')) b.setAttribute('aria-pressed', String(b.dataset.tab === WB.tab));
    if (WB.tab === 'daily') loadDaily(WB.dailyPage);
    else loadGrid(WB.page);
  }

  async function open(view) {
    try {
      await loadConfig();
    } catch (e) {
      byId('wb-status').innerHTML = stateMessage('error', TEXT.configFailed, e.message);
      return;
    }
    showTab(VIEWS[view]);
  }

  window.addEventListener('DOMContentLoaded', () => {
    if (!byId('view-attendance-workbench')) return;
    makeLists();
    for (const b of document.querySelectorAll('.wb-tab')) b.addEventListener('click', () => showTab(b.dataset.tab));
    byId('wb-load').addEventListener('click', () => loadGrid(1));
    byId('wb-q').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') loadGrid(1); });
    byId('wb-body').addEventListener('click', (ev) => {
      const td = ev.target.closest('td[data-date]');
      if (td) openCell(td.dataset.user, td.dataset.date);
    });
    byId('wb-cell-apply').addEventListener('click', applyCell);
    byId('wb-cell-cancel').addEventListener('click', () => byId('wb-cell-dialog').close());
    byId('wb-draft').addEventListener('click', () => save(false));
    byId('wb-publish').addEventListener('click', () => save(true));
    byId('wb-preview').addEventListener('click', preview);
    byId('wb-discard').addEventListener('click', () => { WB.edits.clear(); renderGrid(); });
    byId('wb-shift-save').addEventListener('click', () =>
      sendVersion('/api/attendance/workbench/shift', shiftPayload(), byId('wb-shift-family').value, 'wb-shift-msg', 'wb-shift-save'));
    byId('wb-plan-save').addEventListener('click', () =>
      sendVersion('/api/attendance/workbench/plan', planPayload(), byId('wb-plan-family').value, 'wb-plan-msg', 'wb-plan-save'));
    byId('wb-plan-mode').addEventListener('change', planDayRows);
    byId('wb-plan-length').addEventListener('change', planDayRows);
    byId('wb-assign-save').addEventListener('click', assign);
    byId('wb-import-template').addEventListener('click', downloadTemplate);
    byId('wb-import-open').addEventListener('click', openImport);
    byId('wb-import-preview').addEventListener('click', previewImport);
    byId('wb-import-filter').addEventListener('change', renderImport);
    byId('wb-import-rows').addEventListener('change', reviewChanged);
    byId('wb-import-apply').addEventListener('click', applyImport);
    byId('wb-import-close').addEventListener('click', () => byId('wb-import-dialog').close());
    byId('wb-import-file').addEventListener('change', () => {
      Object.assign(IMP, { review: {}, preview: null, sent: '', stale: false });
      renderImport();
    });
    if (!byId('wb-import-month').value) byId('wb-import-month').value = today().slice(0, 7);
    byId('wb-daily-load').addEventListener('click', () => loadDaily(1));
    byId('wb-daily-body').addEventListener('click', (ev) => {
      const b = ev.target.closest('.wb-confirm-open');
      if (b) openConfirm(Number(b.dataset.row));
    });
    byId('wb-confirm-save').addEventListener('click', sendConfirm);
    byId('wb-confirm-cancel').addEventListener('click', () => byId('wb-confirm-dialog').close());
    document.addEventListener('viewopened', (ev) => {
      const view = ev.detail && ev.detail.view;
      if (view in VIEWS) open(view);
    });
  });

  window.attendanceWorkbench = { open, loadGrid, loadDaily, state: WB };
})();
