// The rules of the access pages that need no page around them (ui/js/11_times.js to 13_lifts.js):
// zone chains and the people they reach, the zone-to-document conversion, previews' differences,
// the holiday merges, and the lift floor file and board rules. Run under Node.js with the shared
// helpers; skipped where Node.js is not installed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "console/ui_files.h"
#include "console/node_run.h"
#include "support/temp_dir.h"

namespace {

// Loads the script files named on the command line into one vm context, so they share globals as
// scripts of one page do. Checks set TZ, HOL, LIFT and AUTH directly and then call the rules. This
// state carries over: the last lift check adds a car to the LIFT.data left by the check before it,
// so those two must keep their order. json passes results through JSON text because objects made
// in another context have other prototypes, which deepStrictEqual would not accept. A failing
// check is printed and counted, and the remaining ones still run.
constexpr const char* kHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const assert = require('assert');
const ctx = { console, URLSearchParams, Promise, Date, Set, encodeURIComponent, addEventListener() {},
  fetch: () => new Promise(() => {}),  // the page's reads never answer here
  XMLHttpRequest: class { open() {} send() {} },  // the sign-in read never answers here
  location: { hash: '', pathname: '/', search: '' }, document: { getElementById: () => null } };
ctx.window = ctx;
vm.createContext(ctx);
for (const file of process.argv.slice(2)) vm.runInContext(fs.readFileSync(file, 'utf8'), ctx);
const run = (code) => vm.runInContext(code, ctx);
const json = (code) => JSON.parse(run(`JSON.stringify(${code})`));

let failed = 0;
function check(name, fn) {
  try { fn(); } catch (e) { failed++; console.log('FAILED ' + name + ': ' + e.message); }
}

const day = (s, e) => [s, e];
const closed = [day(0, 0), day(0, 0), day(0, 0), day(0, 0), day(0, 0), day(0, 0), day(0, 0)];
const zone = (idx, link, days) => ({ idx, name: `Z${idx}`, holiday_pass: false, level: 0, link, days: days || closed });
function workspace(zones, members, editors, retired) {
  run(`TZ.ws = ${JSON.stringify({ snapshot: { zones, editors: editors || [] }, members: members || [], retired: retired || {},
    limits: { E: 63, H: 11 }, plans: [], token: 't' })}`);
}

check('zone chains stop at FREE, END, a missing zone or a repeat', () => {
  workspace([zone(1, 2), zone(2, 127), zone(3, 0), zone(4, 9), zone(5, 6), zone(6, 5)]);
  const cases = [[1, [1, 2], 127, false], [3, [3], 0, false], [4, [4], 9, true], [5, [5, 6], 5, true], [0, [], 0, false]];
  for (const [start, list, end, broken] of cases)
    assert.deepStrictEqual(json(`tzChain(${start})`), { list, end, broken }, `chain of ${start}`);
});

check('people reach every zone of their chain and say how', () => {
  workspace([zone(1, 2), zone(2, 127), zone(3, 1)],
    [{ user_no: 5, name: 'A', zone: 1, zone2: 0 }, { user_no: 6, name: 'B', zone: 0, zone2: 3 }, { user_no: 7, name: 'C', zone: 2, zone2: 0 }]);
  assert.deepStrictEqual(json('tzZoneUsers(2).map((u) => [u.m.user_no, u.how])'),
    [[5, '主要時段（經由連結）'], [6, 'WG 第二時段（經由連結）'], [7, '主要時段']]);
  assert.deepStrictEqual(json('tzZoneUsers(3).map((u) => [u.m.user_no, u.how])'), [[6, 'WG 第二時段']]);
});

check('a zone becomes a one-period-per-day document', () => {
  workspace([zone(4, 127, [day(0, 0), day(0, 1439), day(480, 1080), day(0, 0), day(0, 0), day(0, 0), day(0, 0)])]);
  const doc = json('tzDocOf(4)');
  assert.deepStrictEqual(doc.days.slice(0, 3), [[], [{ start: 0, end: 1440, next: false }], [{ start: 480, end: 1080, next: false }]]);
  assert.strictEqual(doc.end, 127);
  assert.deepStrictEqual(json('tzDocOf(9)'), { root: 9, name: '', holiday_pass: false, level: 0, end: 127, days: [[], [], [], [], [], [], []] });
});

check('a continuation slot of a document is listed only when something else needs it', () => {
  const editors = [{ doc: { root: 1 }, slots: [1, 2], signature: '' }, { doc: { root: 3 }, slots: [3, 4], signature: '' }];
  workspace([zone(1, 2), zone(2, 127), zone(3, 4), zone(4, 127), zone(5, 4)], [], editors);
  run('TZ.doc = null');
  assert.deepStrictEqual(json('tzListed().map((z) => z.idx)'), [1, 3, 4, 5]);
});

check('free numbers skip zones and held retired numbers, not reusable ones', () => {
  workspace([zone(1, 127), zone(3, 127)], [], [], { 2: false, 4: true });
  assert.strictEqual(run('tzFreeNumber()'), 4);
});

check('a preview is compared with the workspace by number', () => {
  workspace([zone(1, 127), zone(2, 127), zone(3, 127)]);
  const after = [zone(1, 127), zone(2, 0), zone(7, 127)];
  assert.deepStrictEqual(json(`tzDiff(${JSON.stringify({ zones: after })})`), { added: [7], changed: [2], removed: [3] });
  assert.strictEqual(run(`tzNewFree(${JSON.stringify({ zones: after })})`), true);
  assert.strictEqual(run(`tzNewFree(${JSON.stringify({ zones: [zone(1, 127)] })})`), false);
});

check('typed times', () => {
  const cases = [['08:30', 510], ['0830', 510], ['23:59', 1439], ['24:00', null], ['8:30', null], ['12:60', null], ['', null]];
  for (const [text, minutes] of cases) assert.strictEqual(run(`tzParseTime(${JSON.stringify(text)})`), minutes, text);
});

check('holiday merges add new days and fill only nameless ones', () => {
  run("HOL.access = { '2027-01-01': '', '2027-02-28': '和平', '2027-04-04': '' }");
  const m = json("holMerge([{ date: '2027-01-01', name: '元旦' }, { date: '2027-02-28', name: '別名' }, " +
    "{ date: '2027-04-04', name: '' }, { date: '2027-10-10', name: '國慶' }])");
  assert.deepStrictEqual(m.add.map((i) => i.date), ['2027-10-10']);
  assert.deepStrictEqual(m.fill.map((i) => i.date), ['2027-01-01']);
  assert.strictEqual(run('holExists(2028, 2, 29)'), true);
  assert.strictEqual(run('holExists(2027, 2, 29)'), false);
  assert.strictEqual(run('holYearDays(2028).length'), 366);
});

check('the attendance calendar counts only with the attendance module on', () => {
  run("HOL.access = { '2027-03-01': '' }; HOL.cal = { '2027-03-01': { kind: 'workday', name: '' }, '2027-03-02': { kind: 'rest', name: '' } }");
  run("AUTH = { modules: { attendance: true } }");
  assert.deepStrictEqual(json("[holHas('2027-03-01', 'holiday'), holHas('2027-03-01', 'workday'), holEntry('2027-03-01').kind]"),
    [true, true, 'workday']);
  run("AUTH = { modules: { attendance: false } }");
  assert.deepStrictEqual(json("[holHas('2027-03-01', 'workday'), holEntry('2027-03-01').kind, holEntry('2027-03-02')]"),
    [false, 'holiday', null]);
});

check('the lift floor file', () => {
  const file = '# note\r\neanf,1,大樓電梯,0,7\r\nL0100,B1,1F,2F # comment\r\nL1700,R,2F\r\nU005,1F,2F,屋頂\r\nU9,,B1\r\n';
  const p = json(`lParseLiftFile(${JSON.stringify(file)})`);
  assert.strictEqual(p.name, '大樓電梯');
  assert.strictEqual(p.node, '7');
  assert.deepStrictEqual(p.relays, { 1: 'B1', 2: '1F', 3: '2F', 17: 'R', 18: '2F' });
  // a name used twice names the later relay
  assert.deepStrictEqual(p.users, [{ pos: 5, relays: [2, 18] }, { pos: 9, relays: [1] }]);
  assert.deepStrictEqual(p.unknown, ['屋頂']);
  assert.strictEqual(p.top, 18);
  assert.throws(() => run("lParseLiftFile('U1,1F')"), /這不是 701 電梯檔（找不到 EANF 開頭的那一行）/);
});

check('a new car prefers a free H-series card machine', () => {
  run(`LIFT.data = ${JSON.stringify({ cars: [{ id: 1, name: 'A', device_key: 'a@1', boards: 1, floors: [], series: 'E' }],
    devices: [{ device_key: 'a@1', name: 'A', series: 'E' }, { device_key: 'b@2', name: 'B', series: 'E' }, { device_key: 'c@3', name: 'C', series: 'H' }],
    users: [{ user_no: 5, name: 'X', floors: '2F, FL40', cars: [] }], floors: [], depts: [] })}`);
  run('lTake(null)');
  assert.deepStrictEqual(json('[LIFT.car.name, LIFT.car.device_key, LIFT.car.boards]'), ['電梯 2', 'c@3', 1]);
});

check('fewer boards drop the names and ticks above them', () => {
  run(`LIFT.data.cars.push({ id: 2, name: 'Big', device_key: 'b@2', boards: 4, series: 'E',
    floors: [{ name: '2F', relay: 2 }, { name: 'FL40', relay: 40 }, { name: 'X', relay: null }] })`);
  run('lTake(LIFT.data.cars[1])');
  assert.deepStrictEqual(json('LIFT.car.ticks'), { 5: [2, 40] });
  run("LIFT.car.device_key = 'c@3'; lResizeBoards(lMaxBoards(lSeries(LIFT.car)))");
  assert.deepStrictEqual(json('[LIFT.car.boards, LIFT.car.ticks, Object.keys(LIFT.car.names).length, LIFT.car.names[2]]'),
    [2, { 5: [2] }, 32, '2F']);
  assert.deepStrictEqual(json('lChanged()'), [5]);
});

console.log(`${failed ? 'some' : 'all'} checks run, ${failed} failed`);
process.exitCode = failed ? 1 : 0;
)JS";

// Some of the expected values, traced. Zone 1 links to 2 and 2 to 127, so the chain is [1, 2] and
// ends properly; zones 5 and 6 link to each other, so the walk stops on meeting 5 again and is
// marked broken. A day stored as 0 to 1439 becomes a period ending at 1440, while 480 to 1080
// stays as it is. In the lift file, L1700 names relays from 17 on, so its second name, 2F, is
// relay 18. Going from four boards to two leaves 32 relays, which drops the tick on 40 and keeps
// the one on 2.
TEST(ConsoleAccessScripts, ZoneChainsHolidayMergesAndLiftRules) {
  // GTEST_SKIP returns from the test body, so nothing below runs and the result is shown as
  // skipped, not failed. A passing run on a machine without Node.js therefore says nothing about
  // the rules.
  if (!console_test::node_installed()) GTEST_SKIP() << "Node.js is not installed";
  // Handed to run_harness as its working folder; it must live until that call returns.
  testing_support::TempDir dir;
  // The harness runs its arguments one after another in the same context, so this list is also the
  // load order. A script that uses a name while it loads needs the file declaring that name
  // earlier in the list, which is why the shared files 01 to 03 come before the page scripts. A
  // new check on a rule from another script needs that script added here, and the harness context
  // may then need more stubs, since it offers just a few browser objects.
  const auto run = console_test::run_harness(dir, kHarness,
                                             {"ui/js/01_core.js", "ui/js/02_nav.js", "ui/js/03_data.js",
                                              "ui/js/11_times.js", "ui/js/12_holidays.js", "ui/js/13_lifts.js"});
  // The harness sets exit code 1 when a check has failed. A script that throws while loading also
  // ends Node.js with a non-zero status, before the first check. The output is attached because
  // the FAILED lines in it name the check and the difference found.
  EXPECT_EQ(run.status, 0) << run.output;
  // Looks for the closing line, "all checks run, 0 failed". The comma and space belong to the
  // search: without them "10 failed" would match too. It also proves that the harness reached its
  // end, which a zero status alone does not.
  EXPECT_NE(run.output.find(", 0 failed"), std::string::npos) << run.output;
}

}  // namespace
