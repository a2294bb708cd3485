// The console page's scripts as the browser runs them: every script element parses, and the
// start sequence of ui/js/20_boot.js reacts to the sign-in record as the console expects.
// Runs under Node.js against a stand-in for the page; skipped where Node.js is not installed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "console/node_run.h"
#include "support/temp_dir.h"
#include "console/console_page.h"

namespace {

// page() does the main work: it builds a new vm context with stub elements, timers and network,
// runs the script, installs the hooks, fires DOMContentLoaded and waits for the reads to settle.
// Hooks go in after the script, since its own function declarations would otherwise replace them.
// Both kinds of request log their path and answer from routes; a path without a route gets a 404,
// and one in hold waits for release(). Time does not pass by itself: intervals just record their
// period, and timeouts queue up until runDueTimers() runs those with no delay.
constexpr const char* kBootHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const assert = require('assert');
const script = fs.readFileSync(process.argv[2], 'utf8');

function mk(id) {
  const cls = new Set();
  return { id, hidden: false, textContent: '', title: '', innerHTML: '', dataset: {}, attrs: {},
    setAttribute(k, v) { this.attrs[k] = String(v); }, getAttribute(k) { return this.attrs[k]; },
    removeAttribute(k) { delete this.attrs[k]; }, querySelector: () => null, insertAdjacentElement() {},
    classList: { add: (c) => cls.add(c), remove: (c) => cls.delete(c), contains: (c) => cls.has(c),
      toggle: (c, on) => { if (on === undefined ? !cls.has(c) : on) cls.add(c); else cls.delete(c); } } };
}

const settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };

// Runs the page scripts once with the given routes; resolves with what the page shows. Fields
// take their values from `values`; the answers of the paths in `hold` wait for release(path).
async function page({ routes, hash = '', search = '', hooks = {}, values = {}, hold = [] }) {
  const els = {};
  for (const [id, value] of Object.entries(values)) { els[id] = mk(id); els[id].value = value; }
  const waiting = {};
  const timeouts = [];
  const sections = ['log/list', 'system/wizard', 'people/list'].map((v) => { const s = mk(''); s.dataset.view = v; return s; });
  const listeners = {};
  const intervals = [];
  const requested = [];
  const location = { pathname: '/', search, hash, href: '' };
  const ctx = {
    console, URLSearchParams, Promise, Date, encodeURIComponent, RegExp,
    CustomEvent: class { constructor(type, init) { this.type = type; this.detail = init && init.detail; } },
    document: { body: mk('body'), visibilityState: 'visible', getElementById: (id) => els[id] || (els[id] = mk(id)),
      querySelectorAll: () => sections, dispatchEvent() {}, createElement: () => mk('') },
    location,
    history: { replaceState: (s, t, url) => { location.hash = url; } },
    setTimeout: (fn, ms) => { timeouts.push([fn, ms || 0]); return 0; }, clearTimeout: () => {},
    setInterval: (fn, ms) => { intervals.push(ms); return 0; },
    fetch: async (path) => {
      requested.push(path);
      if (hold.includes(path)) await new Promise((r) => { waiting[path] = r; });
      const r = routes[path] || { status: 404, type: 'text/plain', body: 'not found' };
      const res = { status: r.status || 200, ok: (r.status || 200) < 300, headers: { get: () => r.type || 'application/json' },
        json: async () => (typeof r.body === 'string' ? JSON.parse(r.body) : r.body) };
      res.clone = () => Object.assign({}, res);
      return res;
    },
    addEventListener: (name, fn) => { listeners[name] = fn; },
    scrollTo: () => {},
    Headers, Response,
    // The sign-in record is read by XMLHttpRequest, from the same answers as fetch.
    XMLHttpRequest: class {
      open(method, path) { this.path = path; }
      getAllResponseHeaders() { return 'content-type: ' + this.type + '\r\n'; }
      async send() {
        requested.push(this.path);
        await new Promise((r) => setImmediate(r));  // the answer comes in a later task
        if (hold.includes(this.path)) await new Promise((r) => { waiting[this.path] = r; });
        const r = routes[this.path] || { status: 404, type: 'text/plain', body: 'not found' };
        Object.assign(this, { status: r.status || 200, statusText: '', type: r.type || 'application/json',
          responseText: typeof r.body === 'string' ? r.body : JSON.stringify(r.body) });
        this.onload();
      }
    },
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(script, ctx);
  // Stand-ins for the page functions that open dialogs and panels the stub page cannot show.
  Object.assign(ctx, hooks);
  listeners.DOMContentLoaded();
  await settle();
  const shown = () => sections.filter((s) => !s.hidden).map((s) => s.dataset.view);
  return { els, shown: shown(), shownNow: shown, intervals, requested, location, body: ctx.document.body,
    run: (code) => vm.runInContext(code, ctx),
    release: async (path) => { waiting[path](); await settle(); },
    // The timers due at once (no delay), as the browser runs them after the current work.
    runDueTimers: async () => { for (const [fn] of timeouts.splice(0).filter(([, ms]) => ms === 0)) fn(); await settle(); },
    asked: (path) => requested.filter((r) => r === path).length };
}

const me = (auth) => ({ '/api/auth/me': { body: auth }, '/api/brand': { body: { ok: true } },
  '/api/branch-host': { body: { ok: true, paired: false } }, '/api/setup-wizard/state': { body: { completed: true } } });

let passed = 0;
async function check(name, fn) {
  try { await fn(); passed++; } catch (e) { console.log('FAILED ' + name + ': ' + e.stack); process.exitCode = 1; }
}

(async () => {
  await check('remote support session', async () => {
    const p = await page({ routes: me({ username: '廠商遠端協助：王小明', support: true, support_lan: false, support_group: '門禁',
      remote: true, permissions: ['access'], csrf: 'c' }) });
    assert.strictEqual(p.els['support-actor'].textContent, '王小明');
    assert.strictEqual(p.els['support-scope'].textContent, '客戶開放的權限：門禁（部分設定只能由客戶在內網修改）');
    assert.strictEqual(p.els['support-banner'].hidden, false);
    assert.strictEqual(p.els['password-open'].hidden, true);
    assert.ok(p.intervals.includes(10000));
    assert.strictEqual(p.els['account-btn'].title, '權限：門禁');
    assert.ok(p.body.classList.contains('remote-session'));
    assert.ok(!p.body.classList.contains('support-lan'));
    // Every read of a support session is recorded: it reads nothing ahead.
    assert.ok(!p.requested.includes('/api/branch-host'));
    assert.strictEqual(p.run('READS_AHEAD.size'), 0);
  });
  await check('manager without permissions opens the hash view', async () => {
    const p = await page({ routes: me({ username: 'amy', is_manager: true, permissions: [] }), hash: '#people/list' });
    assert.strictEqual(p.els['account-btn'].title, '權限：主管');
    assert.strictEqual(p.els['account-avatar'].textContent, 'A');
    assert.deepStrictEqual(p.shown, ['people/list']);
    assert.ok(p.intervals.includes(60000));
  });
  await check('roles', async () => {
    assert.strictEqual((await page({ routes: me({ username: 'e', person_user_no: 5, permissions: [] }) })).els['account-btn'].title, '權限：員工自助');
    assert.strictEqual((await page({ routes: me({ username: 'v', permissions: [] }) })).els['account-btn'].title, '權限：唯讀檢視者');
    assert.strictEqual((await page({ routes: me({ username: 's', permissions: ['system', 'people', 'x'] }) })).els['account-btn'].title, '權限：系統、人員、x');
  });
  await check('setup wizard when not completed', async () => {
    const routes = me({ username: 'admin', permissions: ['system'] });
    routes['/api/setup-wizard/state'] = { body: { completed: false, step: 1, data: {} } };
    const p = await page({ routes });
    assert.deepStrictEqual(p.shown, ['system/wizard']);
    assert.ok(p.body.classList.contains('perm-system'));
  });
  await check('view parameter overrides the hash', async () => {
    const p = await page({ routes: me({ username: 'admin', permissions: ['people'] }), hash: '#log/list', search: '?view=people/list' });
    assert.deepStrictEqual(p.shown, ['people/list']);
    assert.strictEqual(p.location.hash, '#people/list');
  });
  await check('paired branch host hands the page to the branch panel', async () => {
    const routes = me({ username: 'admin', permissions: ['system', 'access'] });
    routes['/api/branch-host'] = { body: { ok: true, paired: true, hq: 'hq.example.com' } };
    let panel = null;
    const p = await page({ routes, hooks: { showBranchHostPanel: (h) => { panel = h; } } });
    assert.strictEqual(panel.hq, 'hq.example.com');
    assert.deepStrictEqual(p.shown, ['log/list', 'system/wizard', 'people/list']);  // no view was opened
  });
  await check('must change password opens only the dialog', async () => {
    let opened = false;
    const p = await page({ routes: me({ username: 'a', permissions: ['people'], must_change_password: true }),
      hooks: { openPasswordDialog: () => { opened = true; } } });
    assert.ok(opened);
    assert.ok(!p.body.classList.contains('perm-people'));
  });
  await check('a failing start shows the failure toast', async () => {
    const p = await page({ routes: {} });
    assert.strictEqual(p.els.toast.textContent, '設定載入失敗，請重新整理。');
    assert.strictEqual(p.els.toast.getAttribute('role'), 'alert');
    assert.deepStrictEqual(p.requested, ['/api/auth/me'], 'nothing is read ahead without a sign-in record');
  });
  await check('a lost session goes to the login page and reads nothing ahead', async () => {
    const p = await page({ routes: { '/api/auth/me': { status: 401, body: { ok: false } } }, hash: '#people/list' });
    assert.strictEqual(p.location.href, '/login?return=' + encodeURIComponent('/#people/list'));
    assert.deepStrictEqual(p.requested, ['/api/auth/me']);
  });
  await check('door-hold banner for remote permission', async () => {
    const routes = me({ username: 'r', permissions: ['remote'] });
    routes['/api/door/held'] = { body: { doors: [{ device: 'COM3@1', door_name: '大門', name: 'A', node: 1 }], ok: true } };
    const p = await page({ routes });
    assert.strictEqual(p.els['hold-banner'].hidden, false);
    assert.strictEqual(p.els['hold-text'].textContent, '大門');
    assert.ok(p.intervals.includes(30000) && p.intervals.includes(15000));
  });
  await check('a failing branch-host answer shows its own message and the view still opens', async () => {
    const routes = me({ username: 'admin', permissions: ['system', 'access'] });
    routes['/api/access'] = { body: { ok: true, groups: [], devices: [], timezones: [] } };
    delete routes['/api/branch-host'];
    const p = await page({ routes });
    assert.strictEqual(p.els.toast.textContent, '無法確認分店連線狀態');
    assert.deepStrictEqual(p.shown, ['log/list']);
  });
  await check('navigation follows permissions, denied items and module switches', async () => {
    const p = await page({ routes: me({ username: 'd', permissions: ['access', 'attendance'], denied: ['access.sync', 'access.groups',
      'access.holidays', 'access.times', 'access.lifts'],
      modules: { scenario: 'company', attendance: false, payroll: false } }) });
    const nav = p.els.modules.innerHTML;
    assert.ok(nav.includes('data-module="people"') && nav.includes('data-module="devices"'), nav);
    // Every denied page of the access module is gone; the branches list, which no item denies, leads it.
    assert.ok(nav.includes('<a href="#access/branches" class="module" data-module="access">'), nav);
    assert.ok(!nav.includes('data-module="attendance"') && !nav.includes('data-module="system"'), nav);
  });
  // The sign-in record goes out with the page; once it is in, the start's other reads go out at
  // once, each asked once and only where the account may read it (the branch link needs access
  // beside system): the view's first reads do not wait on the branch-host check or the catalogue.
  // A read the start did not use is left to be dropped.
  const PEOPLE_FIELDS = { 'people-q': '', 'people-employment': 'all', 'people-access': 'all' };
  const PEOPLE_PAGE = '/api/users/page?page=1&employment=all&access=all&sort=reminder';
  const HOME_READS = ['/api/overview', '/api/prefs?key=access_log_columns', '/api/self-service'];
  const left = (p) => p.run('JSON.stringify([...READS_AHEAD.keys()].sort())');
  const startCases = [
    { name: 'people list with every permission', auth: { permissions: ['system', 'people', 'access'] }, hash: '#people/list',
      ahead: ['/api/branch-host', '/api/access', '/api/ingestion', PEOPLE_PAGE], view: 'people/list', left: [] },
    { name: 'people list without the access permission', auth: { permissions: ['system', 'people'] }, hash: '#people/list',
      ahead: ['/api/access', PEOPLE_PAGE], never: ['/api/branch-host'], view: 'people/list', left: [] },
    { name: 'people list of an account that may read none of it', auth: { permissions: ['attendance'] }, hash: '#people/list',
      ahead: [], never: ['/api/branch-host', '/api/access', '/api/ingestion'], view: 'people/list', left: [] },
    { name: 'home by its overview address', auth: { permissions: ['system', 'access'] }, hash: '#overview/home',
      ahead: ['/api/branch-host', '/api/access'].concat(HOME_READS), view: 'log/list', left: HOME_READS },
    { name: 'home with no address', auth: { permissions: ['system'] },
      ahead: ['/api/setup-wizard/state'].concat(HOME_READS), never: ['/api/branch-host', '/api/access'], view: 'log/list',
      left: HOME_READS },
  ];
  for (const c of startCases) {
    await check('start reads ahead: ' + c.name, async () => {
      const routes = me(Object.assign({ username: 'admin' }, c.auth));
      routes[PEOPLE_PAGE] = { body: { ok: true, users: [], total: 0, page: 1, pages: 1 } };
      routes['/api/access'] = { body: { ok: true, groups: [], devices: [], timezones: [] } };
      const p = await page({ routes, hash: c.hash, values: PEOPLE_FIELDS, hold: ['/api/auth/me'] });
      assert.deepStrictEqual(p.requested, ['/api/auth/me'], 'before the sign-in record');
      await p.release('/api/auth/me');
      assert.deepStrictEqual(p.shownNow(), [c.view]);
      for (const path of c.ahead) assert.strictEqual(p.asked(path), 1, path + ': ' + p.requested);
      for (const path of c.never || []) assert.strictEqual(p.asked(path), 0, path + ' is not the account\'s to read');
      // The stand-in page sends no view-opened event, so the home's own reads stay untaken here.
      assert.strictEqual(left(p), JSON.stringify(c.left.slice().sort()));
      await p.runDueTimers();
      assert.strictEqual(left(p), '[]');
    });
  }
  await check('a read started ahead answers once; the next read of it asks the server again', async () => {
    const routes = me({ username: 'admin', permissions: ['people', 'access'] });
    routes[PEOPLE_PAGE] = { body: { ok: true, users: [], total: 0, page: 1, pages: 1 } };
    const p = await page({ routes, hash: '#people/list', values: PEOPLE_FIELDS });
    assert.strictEqual(p.asked(PEOPLE_PAGE), 1);
    p.run('load(1)');
    await settle();
    assert.strictEqual(p.asked(PEOPLE_PAGE), 2, p.requested);
  });
  const elsewhere = [
    { name: 'the branch panel', auth: { permissions: ['system', 'people', 'access'] },
      routes: { '/api/branch-host': { body: { ok: true, paired: true, hq: 'hq.example.com' } } },
      left: ['/api/access', '/api/ingestion', PEOPLE_PAGE] },
    { name: 'a forced password change', auth: { permissions: ['people', 'access'], must_change_password: true }, left: [] },
  ];
  for (const c of elsewhere) {
    await check('a start that goes to ' + c.name + ' keeps none of its reads ahead', async () => {
      const routes = Object.assign(me(Object.assign({ username: 'admin' }, c.auth)), c.routes || {});
      routes['/api/access'] = { body: { ok: true, groups: [], devices: [], timezones: [] } };
      const p = await page({ routes, hash: '#people/list', values: PEOPLE_FIELDS,
        hooks: { showBranchHostPanel: () => {}, openPasswordDialog: () => {} } });
      assert.deepStrictEqual(p.shownNow(), ['log/list', 'system/wizard', 'people/list']);  // no view was opened
      assert.strictEqual(left(p), JSON.stringify(c.left.slice().sort()));
      const before = p.asked('/api/access');
      await p.runDueTimers();
      p.run('loadCatalog()');
      await settle();
      assert.strictEqual(p.asked('/api/access'), before + 1, 'a later read asks again: ' + p.requested);
    });
  }
  console.log(`${passed} passed, ${process.exitCode ? 1 : 0} failed`);
})();
)JS";

// The contents of every <script> element of the page.
std::vector<std::string> page_scripts(const std::string& page) {
  // Keeps the order of the page, which the start sequence test relies on when it takes the last
  // entry. A page without script elements gives an empty list, so callers check the size before
  // they use an element.
  std::vector<std::string> out;
  std::size_t at = 0;
  // Matches the bare tag, so an element with attributes, such as a type or a source address, is
  // not collected. Giving one of the page's scripts an attribute would therefore change the count
  // that both tests assert.
  while ((at = page.find("<script>", at)) != std::string::npos) {
    // The first closing tag after the opening one ends the element, as it does for an ordinary
    // script in a browser. If there is none, end is npos: the substr below then takes the rest of
    // the page, and the next search starts at npos, finds nothing and ends the loop.
    const std::size_t end = page.find("</script>", at);
    // 8 is the length of the opening tag, which is left out at the front and subtracted from the
    // length. For "<script>go()</script>" at is 0 and end is 12, so 4 characters from position 8
    // are taken: "go()".
    out.push_back(page.substr(at + 8, end - at - 8));
    // Continues behind the contents just taken, so the text "<script>" inside a script is not
    // counted as another element. The closing tag itself cannot match the search, because a slash
    // follows its first character. Moving on is also what lets the loop end.
    at = end;
  }
  return out;
}

// Holds what both tests need: the Node.js requirement and a folder for the files they hand to it.
// googletest builds a new fixture for each test, so files from one do not appear in the other.
class PageScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps googletest from running the test body, so the tests need no check of
    // their own and a new test in this fixture is covered as well.
    if (!console_test::node_installed()) GTEST_SKIP() << "Node.js is not installed";
  }
  // The scripts reach Node.js as files, not through the command line, where their size and quoting
  // would get in the way.
  testing_support::TempDir dir;
};

// Covers the scripts that the start sequence test does not run, and gives a syntax error in the
// console's script a clear message of its own. There the same error would show up as a failure of
// every check that loads the page.
TEST_F(PageScripts, EveryScriptOfTheServedPageParses) {
  const auto scripts = page_scripts(console::console_page());
  // An assertion, not an expectation: if the search found no scripts, the loop below would have
  // nothing to do and the test would pass without having parsed anything.
  ASSERT_EQ(scripts.size(), 3u);  // the theme switch, the attendance workbench's and the console's scripts
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // The index keeps the files apart (script0.js to script2.js) and shows in Node.js's message
    // which element of the page has the error.
    const std::string file = dir.file("script" + std::to_string(i) + ".js");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. A named stream would still be open when Node.js starts and could leave it a file cut
    // short.
    std::ofstream(file) << scripts[i];
    // --check parses the file without running it, so the scripts need no document, window or
    // network here. It finds syntax errors but not names that are missing at run time; those come
    // up when the harness below runs the start sequence.
    const auto run = console_test::run_node("--check " + file);
    // An expectation lets the loop go on, so one run reports the errors of all three scripts.
    EXPECT_EQ(run.status, 0) << run.output;
  }
}

// The harness gives each check its own sign-in record and compares what the page shows and
// requests. For a support session named 廠商遠端協助：王小明 the banner shows the part after the colon. A
// 401 at the address #people/list leads to /login?return=%2F%23people%2Flist, so the view can be
// opened again after signing in. An account permitted attendance still gets no attendance entry
// when that module is switched off. New start behaviour is best added as another check there,
// since this test just prepares the files and reads the result.
TEST_F(PageScripts, StartSequenceFollowsTheSignInRecord) {
  const auto scripts = page_scripts(console::console_page());
  // Protects the back() below, which has no defined result on an empty list. The exact count also
  // guards the choice made there: with another script added at the end of the page, back() would
  // no longer be the console's.
  ASSERT_EQ(scripts.size(), 3u);
  std::ofstream(dir.file("page.js")) << scripts.back();
  // The read-ahead cases in it follow one pattern, for instance home with no address and the
  // system permission. While /api/auth/me is held, it is the sole request. After its release the
  // wizard state and the three home reads are each asked once, and /api/branch-host is not asked,
  // as that needs access too. The wizard state is used by the start, so the three home reads are
  // what is left in READS_AHEAD, until the timer with no delay empties it.
  std::ofstream(dir.file("harness.js")) << kBootHarness;
  // The order of the two paths matters: Node.js runs the first one, and the harness finds the
  // second in process.argv[2], behind the program and its own path.
  const auto run = console_test::run_node(dir.file("harness.js") + " " + dir.file("page.js"));
  // The harness prints this line after its last check, with the number passed in front. It matters
  // beside the exit status: if a check waited on an answer that never comes, Node.js would run out
  // of work and could end with status 0 without printing it. The failed figure is a flag, 1 for
  // any number of failures, so the FAILED lines in the output are the place to count them.
  EXPECT_NE(run.output.find("passed, 0 failed"), std::string::npos) << run.output;
  // A failing check sets the exit code and lets the later ones run, so a single run lists the
  // failures together. The status also covers a harness that stops before its checks, for example
  // when it cannot read the page script.
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
