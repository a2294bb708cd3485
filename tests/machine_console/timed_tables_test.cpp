// The duty, bell and auto-open tables against the simulator: tokens that refuse a stale edit,
// checks that send nothing, writes decided by the read-back, the single-door rule.
#include "machine_console/timed_tables.h"

#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include "api/param_routes.h"
#include "machine_console/auto_open.h"
#include "base/strings.h"
#include "jobs/jobs_fixture.h"
#include "protocol/device_params.h"
#include "protocol/reply_check.h"
#include "support/api_call.h"

namespace {

using nlohmann::json;
using jobs_test::Site;
using protocol::Bytes;
using sim::Series;

// One simulated line carries an E node at address 1 and an H node at address 3. The tests call the
// route handlers as the console would, then compare the answer with the node's own memory or the
// line's ledger, so a message that claims success is checked against the bytes stored.
class TimedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    e = site.add_device(line.tcp_endpoint(), 1);
    h = site.add_device(line.tcp_endpoint(), 3, "H");
    active = {{line.tcp_endpoint(), 1}, {line.tcp_endpoint(), 3}};
  }
  // Counts the param-write requests in the whole line's ledger. Tests take the number before a
  // refusal and compare it afterwards, so a refusal that still wrote would show.
  std::size_t writes() { return sim::requests_of(line.ledger(), protocol::kCmdParamWrite).size(); }
  // The bytes are copied out inside the callback, so asserts work on a snapshot that later writes
  // leave alone. It looks at node 1, the E device.
  Bytes block(std::uint8_t number) {
    Bytes out;
    line.with_node(1, [&](sim::NodeState& n) { out = n.blocks[number]; });
    return out;
  }
  // This is the token of the whole table. A duty day carries its own token, and the duty save
  // takes that one instead.
  std::string token_of(const json& answer) { return answer["token"].get<std::string>(); }
  // The answer body of the route, asked the way the console asks it.
  std::string get(api::Handler handler, const std::string& path, const http::ParamMap& query) const {
    return caller.get(handler, path + "?" + testing_support::form_body(query)).body;
  }
  std::string post(api::Handler handler, const std::string& path, const http::ParamMap& form) const {
    return caller.post(handler, path, testing_support::form_body(form)).body;
  }

  sim::Simulator line{sim::options_with({{1, Series::E}, {3, Series::H}})};
  Site site;
  std::string e, h;
  std::vector<devices::ActiveDevice> active;
  // Members are initialised in declaration order and this one reads site.path, so it has to stay
  // below site.
  testing_support::ApiCaller caller{site.path};
};

TEST_F(TimedTables, ChecksBeforeContactSendNothing) {
  // Token lengths are two hex digits per stored byte: 40 bytes for a duty day, 80 for the bell
  // table, 96 for the auto-open table. A token of the wrong table therefore fails on length alone.
  const std::string t80(80, '0'), t160(160, '0'), t192(192, '0');
  using Call = std::function<std::string(const http::ParamMap&)>;
  const Call duty_get = [&](const http::ParamMap& m) { return get(api::read_duty_table, "/api/params/duty", m); };
  const Call duty_post = [&](const http::ParamMap& m) { return post(api::save_duty_table, "/api/params/duty", m); };
  const Call bell_post = [&](const http::ParamMap& m) { return post(api::save_bell_row, "/api/params/bell", m); };
  const Call open_get = [&](const http::ParamMap& m) {
    return get(api::read_auto_open_table, "/api/params/auto-open", m);
  };
  const Call open_post = [&](const http::ParamMap& m) {
    return post(api::save_auto_open, "/api/params/auto-open", m);
  };
  // Eight digits skip the four bytes of section 0, so 0x18 lands in byte 4, the start hour of
  // section 1. The text has the right 80 digits, and hour 24 is what gets it refused.
  std::string hour24 = std::string(8, '0') + "18000000" + std::string(64, '0');
  // A case holds a reference to one of the Call objects above, so those must outlive the table.
  struct Case {
    const Call& call;
    http::ParamMap form;
    std::string text;
  } cases[] = {
      {duty_get, {{"device", e + "x"}}, "指定卡機不在目前設定內"},
      {duty_post, {{"device", e + "x"}}, "指定卡機不在目前設定內，未傳送"},
      {duty_get, {{"device", h}}, "值班時段目前僅支援 E 系列"},
      {duty_post, {{"device", h}}, "值班時段目前僅支援 E 系列；未傳送"},
      {bell_post, {{"device", h}}, "定時鈴目前僅支援 E 系列；未傳送"},
      {open_get, {{"device", h}}, "開放時段目前僅支援 E 系列；未傳送"},
      {duty_get, {{"device", e}, {"index", "5"}, {"records", "3"}}, "index 須 0~6，且 index+records 不超過 7"},
      {duty_get, {{"device", e}, {"index", "1"}, {"records", "0"}}, "index 須 0~6，且 index+records 不超過 7"},
      {duty_post, {{"device", e}, {"index", "7"}, {"token", t80}, {"day", t80}}, "星期無效（須 0~6）；未傳送"},
      {duty_post, {{"device", e}, {"index", "1"}, {"token", "00"}, {"day", t80}}, "請先讀取值班時段"},
      {duty_post, {{"device", e}, {"index", "1"}, {"token", t80}, {"day", std::string(79, '0') + "g"}},
       "值班時段資料格式錯誤；未傳送"},
      {duty_post, {{"device", e}, {"index", "1"}, {"token", t80}, {"day", hour24}}, "值班時段欄位無效（時刻須 00:00~23:59）；未寫入"},
      {bell_post, {{"device", e}, {"row", "0"}, {"start", "0"}, {"active", "0"}, {"days", "1"}, {"token", t160}}, "定時鈴欄位無效；未傳送"},
      {bell_post, {{"device", e}, {"row", "0"}, {"start", "0"}, {"active", "3601"}, {"days", "1"}, {"token", t160}}, "定時鈴欄位無效；未傳送"},
      {bell_post, {{"device", e}, {"row", "0"}, {"start", "0"}, {"active", "1"}, {"days", "1"}, {"token", t80}}, "請先讀取定時鈴"},
      {open_post, {{"device", e}, {"kind", "rows"}}, "未知的開放時段操作；未傳送"},
      {open_post, {{"device", e}, {"kind", "row"}, {"row", "0"}, {"start", "60"}, {"stop", "60"}, {"ports", "3"}, {"days", "1"}, {"token", t192}},
       "時段欄位無效；未傳送"},
      {open_post, {{"device", e}, {"kind", "row"}, {"row", "0"}, {"start", "0"}, {"stop", "60"}, {"ports", "3"}, {"days", "1"}, {"token", t160}},
       "請先讀取時段表"},
      {open_post, {{"device", e}, {"kind", "flags"}, {"flag0", "1"}, {"flag1", "0"}, {"flag2", "0"}, {"flag3", "0"}, {"flag4", "0"}, {"flag5", "true"}, {"token", "00000000"}},
       "開放選項欄位無效；未傳送"},
      // With more than one fault the request meets the same one first as the card machine's checks do.
      {duty_post, {{"device", h}, {"index", "x"}, {"day", "zz"}}, "值班時段目前僅支援 E 系列；未傳送"},
      {duty_post, {{"device", e}, {"index", "9"}, {"token", "00"}, {"day", "zz"}}, "星期無效（須 0~6）；未傳送"},
      {duty_post, {{"device", e}, {"index", "2"}, {"token", "00"}, {"day", "zz"}}, "請先讀取值班時段"},
      {bell_post, {{"device", e}, {"row", "16"}, {"start", "x"}, {"active", "1"}, {"days", "1"}}, "定時鈴欄位無效；未傳送"},
      {open_post, {{"device", h}, {"kind", "rows"}}, "開放時段目前僅支援 E 系列；未傳送"},
      {open_post, {{"device", e}, {"kind", "row"}, {"row", "16"}, {"start", "x"}}, "時段欄位無效；未傳送"},
      {open_post, {{"device", e}, {"kind", "flags"}, {"flag0", "2"}}, "開放選項欄位無效；未傳送"},
  };
  // The message must match whole, which also pins the order of the checks: index 9 with token "00"
  // is answered about the weekday, while index 2 with the same token is answered about the missing
  // read.
  for (const auto& c : cases) {
    auto a = json::parse(c.call(c.form));
    EXPECT_EQ(a["ok"], false) << c.text;
    EXPECT_EQ(a["msg"], c.text);
  }
  // Param reads are barred as well as writes, so these refusals must come before the fresh read
  // that a save compares its token with.
  EXPECT_TRUE(line.ledger().empty() || (sim::requests_of(line.ledger(), protocol::kCmdParamRead).empty() && writes() == 0));
}

TEST_F(TimedTables, DutyDaysAreReadWholeAndWrittenOneWeekdayAtATime) {
  // Day w is filled with the value w, so a day read from the wrong place shows in its numbers.
  line.with_node(1, [](sim::NodeState& n) {
    for (std::uint8_t w = 0; w < 7; ++w) n.duty[w] = Bytes(40, w);
  });
  auto read = json::parse(get(api::read_duty_table, "/api/params/duty", {{"device", e}}));
  ASSERT_EQ(read["days"].size(), 7u);
  EXPECT_EQ(read["index"], 0);
  EXPECT_EQ(read["records"], 7);
  // The section's last byte, 0x02, splits into two nibbles: holiday is the high one, 0, and
  // workday the low one, 2.
  EXPECT_EQ(read["days"][2]["sections"][0].dump(), R"({"eh":2,"em":2,"holiday":0,"sh":2,"sm":2,"workday":2})");
  // Seven days of 40 bytes, two hex digits each: 7 * 40 * 2 = 560.
  EXPECT_EQ(token_of(read).size(), 560u);

  // Section 0 runs 08:30 to 17:45, and its nibble byte 32 holds holiday 2 and workday 1. The other
  // sections stay 0xFF, which the save accepts although it refuses hour 24.
  Bytes record(40, 0xFF);
  record[0] = 8, record[1] = 30, record[2] = 17, record[3] = 45;
  record[32] = 0x21;
  const std::string day_token = read["days"][3]["token"];
  auto saved = json::parse(post(api::save_duty_table, "/api/params/duty",
      {{"device", e}, {"index", "3"}, {"token", day_token}, {"day", base::hex_lower(record)}}));
  EXPECT_EQ(saved["msg"], "已讀回核對相符");
  line.with_node(1, [&](sim::NodeState& n) { EXPECT_EQ(n.duty[3], record); });

  // Another console's write since the read: refused, nothing written.
  const std::size_t before = writes();
  // The save above plays the other console: it changed day 3, so day_token no longer describes the
  // stored bytes. An all-zero day has valid times, which leaves the token as the reason to refuse.
  auto stale = json::parse(post(api::save_duty_table, "/api/params/duty",
      {{"device", e}, {"index", "3"}, {"token", day_token}, {"day", base::hex_lower(Bytes(40, 0))}}));
  EXPECT_EQ(stale["msg"], "卡機值班時段已變更，請重新讀取後再編輯；未寫入");
  EXPECT_EQ(writes(), before);
}

TEST_F(TimedTables, BellWritesAreDecidedByTheReadBackAlone) {
  auto read = json::parse(get(api::read_bell_table, "/api/params/bell", {{"device", e}}));
  ASSERT_EQ(read["rows"].size(), 16u);
  // Weekday bits are stored inverted, so a stored 0x00 reads as 255. The same rule turns the
  // days=0 saved below into 0xFF at byte 67.
  EXPECT_EQ(read["rows"][0].dump(), R"({"active":0,"days":255,"start":0})");
  // The write is carried out but its reply lost: the equal read-back still proves it.
  line.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    // Only writes lose their reply; reads are still answered, so the read-back can get through.
    if (f.code() == protocol::kCmdParamWrite) return sim::Faults{.lose_reply = true};
    return std::nullopt;
  });
  // Start 1439 is 23:59 and 3600 is the longest ring accepted, as 3601 is refused in the checks
  // test.
  http::ParamMap form{{"device", e}, {"row", "3"}, {"start", "1439"}, {"active", "3600"}, {"days", "0"}, {"token", token_of(read)}};
  EXPECT_EQ(json::parse(post(api::save_bell_row, "/api/params/bell", form))["msg"], "已讀回核對相符");
  // The block holds 16 two-byte starts, then 16 two-byte durations, then 16 day bytes, low byte
  // first. Row 3 thus sits at 6, 38 and 67: 1439 is 0x059F, stored 9F 05, and 3600 is 0x0E10,
  // stored 10 0E.
  const Bytes b = block(2);
  EXPECT_EQ(b[6], 0x9F);
  EXPECT_EQ(b[7], 0x05);
  EXPECT_EQ(b[38], 0x10);
  EXPECT_EQ(b[39], 0x0E);
  EXPECT_EQ(b[67], 0xFF);
  line.set_fault_plan({});
  auto again = json::parse(get(api::read_bell_table, "/api/params/bell", {{"device", e}}));
  EXPECT_EQ(again["rows"][3]["days"], 0);
  // The form still carries the token from before its own save, so sending it again is refused as
  // stale.
  EXPECT_EQ(json::parse(post(api::save_bell_row, "/api/params/bell", form))["msg"],
            "卡機定時鈴已變更，請重新讀取後再編輯；未寫入");

  line.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  // Without the fresh token the save would stop as stale and never reach the read-back. The start
  // must differ too: a row equal to the stored one would match on read-back even with the write
  // ignored.
  form["token"] = token_of(again);
  form["start"] = "1";
  EXPECT_EQ(json::parse(post(api::save_bell_row, "/api/params/bell", form))["msg"], "讀回與寫入不符；未自動重寫");
}

TEST_F(TimedTables, SingleDoorPeriodsNeedTheClearedControllerType) {
  line.with_node(1, [](sim::NodeState& n) {
    n.ctrl_type = 0xC0;
    n.blocks[1] = Bytes(96, 0xFF);
    // Ports are the low two bits, inverted, so 0xA7 reads as no door. Saving ports 3 clears those
    // two bits and must keep the other six, giving 0xA4.
    n.blocks[1][64 + 5] = 0xA7;  // row 5: the machine's own high bits, ports 0
  });
  auto read = json::parse(get(api::read_auto_open_table, "/api/params/auto-open", {{"device", e}}));
  EXPECT_EQ(read["single_port_supported"], false);
  EXPECT_EQ(read["rows"][0].dump(), R"({"days":0,"ports":0,"start":65535,"stop":65535})");
  // Saves one row from 08:00 to 23:59 and returns just the message. Row, ports and token vary, as
  // the single-door rule and the stale check depend on them.
  auto row = [&](const std::string& r, const std::string& ports, const std::string& token) {
    http::ParamMap form{{"device", e}, {"kind", "row"}, {"row", r}, {"start", "480"}, {"stop", "1439"},
                        {"ports", ports}, {"days", "126"}, {"token", token}};
    return json::parse(post(api::save_auto_open, "/api/params/auto-open", form))["msg"].get<std::string>();
  };
  EXPECT_EQ(row("5", "3", token_of(read)), "已讀回核對相符");
  // For row 5 the start lies at byte 10, and 480 is 0x01E0, stored E0 01. Days 126 is 0x7E and is
  // stored inverted as 0x81.
  const Bytes t = block(1);
  EXPECT_EQ(t[64 + 5], 0xA4);
  EXPECT_EQ(t[80 + 5], 0x81);
  EXPECT_EQ(t[10], 0xE0);
  EXPECT_EQ(t[11], 0x01);
  const std::string after = machine_console::auto_open_token(t);
  EXPECT_EQ(row("6", "1", after), "此控制器型別尚未驗證單門對應，未寫入");

  line.with_node(1, [](sim::NodeState& n) { n.blocks[1][64 + 9] = 0xFD; });  // row 9 reads as the WG door
  // The token is taken again after row 9 changed, so the next refusal comes from the controller
  // type. Row 6 asks for both doors there, yet one single-door row elsewhere in the table is
  // enough to refuse.
  const std::string with_wg = machine_console::auto_open_token(block(1));
  const std::size_t before = writes();
  EXPECT_EQ(row("6", "3", with_wg), "此控制器型別尚未驗證單門對應，未寫入");
  // With the older token the same request is answered as stale, so the token is compared before
  // the single-door rule is applied.
  EXPECT_EQ(row("6", "3", after), "卡機時段已變更，請重新讀取後再編輯；未寫入");
  EXPECT_EQ(writes(), before);
  line.with_node(1, [](sim::NodeState& n) { n.ctrl_type = 0xC2; });
  // The refusals left the table alone, so with_wg still matches; the controller type is not part
  // of the token.
  EXPECT_EQ(row("6", "1", with_wg), "已讀回核對相符");
}

TEST_F(TimedTables, FlagWritesChangeOnlyTheSixSwitchBits) {
  line.with_node(1, [](sim::NodeState& n) {
    n.blocks[0] = Bytes(64, 0);
    // The neighbouring bits are a mix of ones and zeros, so a write that set or cleared a whole
    // byte would show.
    n.blocks[0][31] = 0xFB, n.blocks[0][32] = 0x03, n.blocks[0][33] = 0x77, n.blocks[0][34] = 0x00;
  });
  auto read = json::parse(get(api::read_auto_open_table, "/api/params/auto-open", {{"device", e}}));
  // The flag token is bytes 31 to 34 in hex.
  EXPECT_EQ(read["flag_token"], "fb037700");
  EXPECT_EQ(read["flags"].dump(), "[false,false,false,false,false,false]");
  http::ParamMap form{{"device", e}, {"kind", "flags"}, {"flag0", "1"}, {"flag1", "1"}, {"flag2", "0"},
                      {"flag3", "1"}, {"flag4", "0"}, {"flag5", "1"}, {"token", "fb037700"}};
  EXPECT_EQ(json::parse(post(api::save_auto_open, "/api/params/auto-open", form))["msg"], "已讀回核對相符");
  const Bytes b = block(0);
  // Four switches are turned on and each byte gains one bit: FB to FF, 03 to 07, 77 to F7, 00 to
  // 08. The bits around them stay as seeded.
  EXPECT_EQ(b[31], 0xFF);
  EXPECT_EQ(b[32], 0x07);
  EXPECT_EQ(b[33], 0xF7);
  EXPECT_EQ(b[34], 0x08);
  // The wanted switches are already stored, but the old token is refused all the same.
  EXPECT_EQ(json::parse(post(api::save_auto_open, "/api/params/auto-open", form))["msg"],
            "卡機選項已變更，請重新讀取；未寫入");
}

TEST(AutoOpenFormat, EntriesAndSwitchesDecodeAsStored) {
  Bytes table(96, 0xFF);
  const auto blank = machine_console::auto_open_row(table, 15);
  EXPECT_EQ(blank.start, 65535);
  EXPECT_EQ(blank.ports, 0);
  EXPECT_EQ(blank.days, 0);
  // Low bits are inverted: 0xFE gives ports 1, 0xFC gives ports 3, and day byte 0x81 gives 0x7E.
  table[64] = 0xFE, table[65] = 0xFC, table[80] = 0x81;
  EXPECT_EQ(machine_console::auto_open_row(table, 0).ports, 1);
  EXPECT_EQ(machine_console::auto_open_row(table, 1).ports, 3);
  EXPECT_EQ(machine_console::auto_open_row(table, 0).days, 0x7E);
  EXPECT_EQ(machine_console::auto_open_token(Bytes(96, 0)), std::string(192, '0'));
  // The switches reach up to byte 34, so a block of 34 bytes is one short and yields no value.
  EXPECT_FALSE(machine_console::auto_open_flags(Bytes(34, 0xFF)));
  EXPECT_FALSE(machine_console::auto_open_flag_token(Bytes(34, 0xFF)));
}

TEST(DutyRecordFormat, SectionsKeepEveryByteOfTheRecord) {
  Bytes record(40);
  // 37 is odd, so the 40 bytes all differ modulo 256 and a swapped or dropped one breaks the round
  // trip. Many are no valid time, such as 153 as the start hour of section 1, so neither
  // conversion may check ranges.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const auto sections = machine_console::duty_sections(record);
  EXPECT_EQ(sections[1].start_hour, record[4]);
  // Byte 39 is 0xA8 here, so holiday is 10 and workday 8.
  EXPECT_EQ(sections[7].holiday, record[39] >> 4);
  EXPECT_EQ(sections[7].workday, record[39] & 0x0F);
  EXPECT_EQ(machine_console::duty_record(sections), record);
}

TEST(DutyReadCommand, CarriesAreaIndexAndOne) {
  EXPECT_EQ(protocol::encode_duty_read(1, 0), protocol::encode_short_frame(1, 0x12, Bytes{0x03, 0x00, 0x01}));
  // Index 255 goes out unchanged: the 0 to 6 limit belongs to the route, not to the encoder.
  EXPECT_EQ(protocol::encode_duty_read(254, 255), protocol::encode_short_frame(254, 0x12, Bytes{0x03, 0xFF, 0x01}));
}

}  // namespace
