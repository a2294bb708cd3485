// The display and mapping rules of the people pages (ui/js/02_nav.js to 04_people.js), run under
// Node.js with the shared helpers. Skipped where Node.js is not installed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "console/node_run.h"
#include "support/temp_dir.h"
#include "console/ui_files.h"

namespace {

// Loads the script arguments in order into one context whose window is the context itself, so the
// page files share globals as in a browser. check() counts a failure and goes on, so one run
// reports them all. The refusal cases are asynchronous and cannot use check(): they catch their
// own errors, and the summary waits for them. The page functions they replace stay replaced in the
// shared context. Worked values: card 1:04465 is 1 * 65536 + 4465 = 70001, and door mask 5 is
// binary 101, doors 1 and 3.
constexpr const char* kHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const assert = require('assert');
const ctx = { console, URLSearchParams, Promise, Date, encodeURIComponent, addEventListener() {},
  fetch: () => new Promise(() => {}),  // the page's reads never answer here
  XMLHttpRequest: class { open() {} send() {} },  // the sign-in read never answers here
  location: { hash: '', pathname: '/', search: '' }, document: { getElementById: () => null } };
ctx.window = ctx;
vm.createContext(ctx);
for (const file of process.argv.slice(2)) vm.runInContext(fs.readFileSync(file, 'utf8'), ctx);
const run = (code) => vm.runInContext(code, ctx);
const auth = (permissions, scenario) => run(`AUTH = ${JSON.stringify({ permissions, modules: { scenario } })}`);

let failed = 0;
function check(name, fn) {
  try { fn(); } catch (e) { failed++; console.log('FAILED ' + name + ': ' + e.message); }
}

check('reminder words follow the access flag and the scenario', () => {
  const cases = [
    // permissions, scenario, reminder, employment, word
    [['access'], 'company', 1, 'active', '需處理'],
    [['access'], 'company', 2, 'active', '待同步'],
    [['people'], 'company', 1, 'active', ''],
    [['people'], 'company', 1, 'leave_pending', '待離職'],
    [['access'], 'community', 3, 'leave_pending', '待遷出'],
    [['access'], 'lodging', 4, 'inactive', '已退房'],
    [['access'], 'lodging', 9, 'inactive', '已退房'],
    [['access'], 'company', 9, 'active', ''],
  ];
  for (const [perms, scenario, reminder, employment, word] of cases) {
    auth(perms, scenario);
    assert.strictEqual(run(`reminderWord(${JSON.stringify({ reminder, employment_status: employment })})`), word,
      `${perms} ${scenario} ${reminder} ${employment}`);
  }
});

check('access words', () => {
  assert.strictEqual(run('accessWord({})'), '尚未設定');
  assert.strictEqual(run('accessWord({ access_mode: 0 })'), '不可通行');
  assert.strictEqual(run('accessWord({ access_mode: 3 })'), '可通行');
});

check('the card number in its other writing', () => {
  // Nothing for what the save takes as no card or refuses: the console never shows another card.
  const cases = [['1:04465', '＝ 70001'], ['70001', '＝ 1:04465'], [' 2 : 7 ', '＝ 131079'], ['65535:65534', '＝ 4294967294'],
    ['0', ''], ['0:0', ''], ['2:70000', ''], ['1:99999', ''], ['65536:1', ''], ['4294967295', ''],
    ['abc', ''], ['', ''], ['99999999999', '']];
  for (const [text, other] of cases) assert.strictEqual(run(`cardOtherText(${JSON.stringify(text)})`), other, text);
});

check('door labels', () => {
  assert.strictEqual(run('doorLabel(65535)'), '全門');
  assert.strictEqual(run('doorLabel(0)'), '不開放任何門');
  assert.strictEqual(run('doorLabel(5)'), '門號 1、3');
});

check('the doors a door group reaches', () => {
  run(`CATALOG.devices = [{ key: 'a@1' }, { key: 'b@1' }, { key: 'c@1' }]`);
  const keys = (g) => run(`personGroupDoors(${JSON.stringify(g)}).map((d) => d.key).join(',')`);
  assert.strictEqual(keys({ builtin: 'all', devices: [] }), 'a@1,b@1,c@1');
  assert.strictEqual(keys({ builtin: '', devices: ['a@1', 'b@1'], door_bits: { 'a@1': 1, 'b@1': 0 } }), 'a@1');
  assert.strictEqual(keys(null), '');
});

// The save marks the input the refusal names, whatever its words; none when it names none or one
// the form does not show.
const refusalMarks = (async () => {
  const cases = [
    [{ msg: '卡號無效', field: 'card' }, 'card'], [{ msg: '姓名與卡號之外的話', field: 'pin' }, 'pin'],
    [{ msg: '姓名必填' }, ''], [{ msg: 'WG 時段2 須為 0~63', field: 'zone2' }, ''],
  ];
  for (const [answer, marked] of cases) {
    run(`SEEN = { marked: '', focused: '', said: '' };
      clearFieldErrors = () => {}; personFields = () => ({}); busyWhile = (button, send) => send();
      postForm = async () => { throw new ApiError(${JSON.stringify(answer.msg)}, ${JSON.stringify(answer)}, 200); };
      fieldOf = (name) => (name === 'zone2' ? null : { focus() { SEEN.focused = name; }, scrollIntoView() {} });
      fieldError = (name, text) => { SEEN.marked = name; };
      setFeedback = (id, text) => { SEEN.said = text; };`);
    try {
      await run('savePerson()');
      assert.strictEqual(run('JSON.stringify(SEEN)'), JSON.stringify({ marked, focused: marked, said: answer.msg }),
        JSON.stringify(answer));
    } catch (e) { failed++; console.log('FAILED a refusal of the save marks the input it names: ' + e.message); }
  }
})();

check('the scenario switches', () => {
  auth([], 'lodging');
  assert.deepStrictEqual([run('COMMUNITY'), run('LODGING'), run('MOD().attendance')], [true, true, true]);
  run('AUTH = null');
  assert.deepStrictEqual([run('COMMUNITY'), run('MOD().scenario')], [false, 'company']);
});

refusalMarks.then(() => {
  console.log(`${failed ? 0 : 1} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
});
)JS";

// One C++ test stands for all the JavaScript checks, so a failure here does not tell which rule
// broke. The name is in the harness output, on a line that starts with FAILED, and for that reason
// both expectations below print the output.
TEST(ConsolePeopleScript, ListWordsCardTextsDoorsAndRefusalFields) {
  // GTEST_SKIP returns from the function it stands in, so it has to be in the test body itself and
  // ahead of the run.
  if (!console_test::node_installed()) GTEST_SKIP() << "Node.js is not installed";
  // Declared before the run result, so it is destroyed after it and still exists while the
  // expectations are evaluated.
  testing_support::TempDir dir;
  // The order of the list matters: the harness evaluates the files one after another, and
  // top-level code in a file can use only what earlier files have already defined. A new page file
  // belongs after those its top-level code relies on.
  const auto run = console_test::run_harness(
      dir, kHarness, {"ui/js/01_core.js", "ui/js/02_nav.js", "ui/js/03_data.js", "ui/js/04_people.js"});
  // The harness sets exit code 1 when a check failed. An exception thrown while a page file loads
  // is not caught there, so it also ends Node.js with a nonzero status.
  EXPECT_EQ(run.status, 0) << run.output;
  // Exit status 0 is not enough: Node.js also exits with 0 when nothing is left to wait for, even
  // if the refusal cases never finished and the summary was never printed. The leading space keeps
  // a count such as 10 failed from matching.
  EXPECT_NE(run.output.find(" 0 failed"), std::string::npos) << run.output;
}

}  // namespace
