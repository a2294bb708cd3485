// The migration page's conversion of the older client's people file in the browser
// (ui/js/19b_switch.js), held against the server's conversion of the same bytes. Skipped where
// Node.js is not installed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "console/node_run.h"
#include "people_import/default_usr.h"
#include "people_import/usr_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const ctx = { console, addEventListener() {}, document: { getElementById: () => null } };
ctx.window = ctx;
vm.createContext(ctx);
const [input, output, ...scripts] = process.argv.slice(2);
for (const file of scripts) vm.runInContext(fs.readFileSync(file, 'utf8'), ctx);
const bytes = fs.readFileSync(input);
ctx.buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
const result = vm.runInContext('convertDefaultUsr(buffer)', ctx);
fs.writeFileSync(output, typeof result === 'string' ? result : 'ERROR ' + result.error);
)JS";

// The browser's table for `bytes`, or "ERROR " and its refusal; the harness gets the file paths
// written into it because its arguments are the console scripts.
std::string browser_table(const std::string& bytes) {
  testing_support::TempDir dir;
  std::string harness = kHarness;
  const std::string head = "const [input, output, ...scripts] = process.argv.slice(2);";
  harness.replace(harness.find(head), head.size(),
                  "const input = " + ("'" + dir.file("in.usr") + "'") + "; const output = '" + dir.file("out.txt") +
                      "'; const scripts = process.argv.slice(2);");
  std::ofstream(dir.file("in.usr"), std::ios::binary) << bytes;
  auto run = console_test::run_harness(dir, harness, {"ui/js/19b_switch.js"});
  if (run.status != 0) return "NODE " + run.output;
  std::ifstream in(dir.file("out.txt"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SwitchPageScript, PeopleFileConvertsAsTheServerDoes) {
  if (!console_test::node_installed()) GTEST_SKIP() << "node not installed";
  using usr_test::Rec;
  const std::string bytes = usr_test::usr({
      Rec{.pin = 1234, .card_low = 345, .card_high = 12, .door_group = 3, .time_zone = 2, .access_level = 1,
          .attendance_group = 4, .dept1 = 5, .dept2 = 6, .gender = 1, .valid_from = {2024, 1, 31},
          .valid_to = {2024, 2, 31}, .birthday = {1899, 5, 5}, .emp = u"E01", .name = u"王\"大\"明",
          .national_id = u"A123", .alias = u"  小明 ", .phone = u"0912", .email = u"a@b", .address = u"台北, 1F",
          .car_no = u"ABC"},
      Rec{.card_low = 7},                            // a card without a name: named by its position
      Rec{.pin = 55, .flags = 0x80},                 // PIN only, access mode 2
      Rec{.pin = 66, .flags = 0x40},                 // PIN with access mode 1: not a person
      Rec{.name = u"\xD800x"},                       // an unpaired surrogate
  });
  testing_support::TempDir no_name_tables;
  auto server = people_import::import_default_usr(bytes, no_name_tables.path());
  ASSERT_TRUE(server.has_value()) << server.error().text;
  // The browser writes no line end after the last line.
  ASSERT_TRUE(server->ends_with("\r\n"));
  EXPECT_EQ(browser_table(bytes), server->substr(0, server->size() - 2));
}

TEST(SwitchPageScript, PeopleFileRefusals) {
  if (!console_test::node_installed()) GTEST_SKIP() << "node not installed";
  const std::size_t rec = usr_test::kUsrRecordBytes;
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string(rec - 1, '\0'), "這不是有效的 701Client Default.usr（檔案長度不符）。"},
      {std::string(rec * 2 + 1, '\0'), "這不是有效的 701Client Default.usr（檔案長度不符）。"},
      {std::string(rec * 50001, '\0'), "Default.usr 超過 50,000 個位置，無法匯入。"},
      {std::string(rec * 3, '\0'), "Default.usr 沒有找到可匯入的人員。"},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_table(c.bytes), "ERROR " + c.text) << c.bytes.size();
}

TEST(SwitchPageScript, ExpiryFlagComesFromTheRecordsOwnByte) {
  if (!console_test::node_installed()) GTEST_SKIP() << "node not installed";
  std::string bytes = usr_test::usr({usr_test::Rec{.card_low = 1}, usr_test::Rec{.card_low = 2, .flags = 0x04}});
  bytes[usr_test::kUsrRecordBytes + 128] = 1;  // record 1
  const std::string table = browser_table(bytes);
  const auto first = table.find("\r\n\"1\"");
  const auto second = table.find("\r\n\"2\"");
  ASSERT_NE(first, std::string::npos) << table;
  ASSERT_NE(second, std::string::npos) << table;
  // Column 23 of each line: the first record has byte 128 set, the second only the flag bit.
  EXPECT_NE(table.substr(first, second - first).find("\"1\",\"\",\"\",\"\""), std::string::npos) << table;
  EXPECT_NE(table.substr(second).find("\"0\",\"\",\"\",\"\""), std::string::npos) << table;
}

}  // namespace
