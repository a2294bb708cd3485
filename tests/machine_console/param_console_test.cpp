// The parameter page against the simulator: group writes proven by read-back, refusals that send
// nothing, the page read of all machines at once, option templates, snapshots without secrets and
// the fingerprint-capable machines.
#include "machine_console/param_console.h"

#include <gtest/gtest.h>
#include "http/answers.h"
#include "support/nlohmann_json.h"

#include "api/param_routes.h"
#include "machine_console/param_snapshots.h"
#include "machine_console/probes.h"
#include "jobs/jobs_fixture.h"
#include "protocol/device_params.h"
#include "protocol/reply_check.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/table_gone.h"

namespace {

using nlohmann::json;
using jobs_test::Site;
using sim::Series;
using protocol::Bytes;

// Drives the parameter routes and the fingerprint probes against two simulated E machines and one
// H machine. A test seeds the raw blocks or memory of a node, posts a form, and then checks the
// answer, the bytes the node holds and the write requests in the simulator's ledger. An accepted
// group write first reads the values the form leaves out, then writes once and reads back to
// compare. Refused forms must leave the ledger without writes. Fault plans and the transport
// health table stand in for machines that refuse, stay silent or are offline.
constexpr char kScansTable[] = "device_scans";

// All three machines share one line and differ only by node number. The helpers at the top go
// through the real routes, so form decoding is tested along with the console code.
class ParamConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    e1 = site.add_device(line.tcp_endpoint(), 1);
    e2 = site.add_device(line.tcp_endpoint(), 2);
    h3 = site.add_device(line.tcp_endpoint(), 3, "H");
    active = {{line.tcp_endpoint(), 1}, {line.tcp_endpoint(), 2}, {line.tcp_endpoint(), 3}};
    line.with_node(3, [](sim::NodeState& n) { n.memory[18] = 0x01, n.memory[19] = 0x2C; });  // 3.0 s
  }
  // The answer body of the route to the console's form.
  std::string post(api::Handler handler, const std::string& path, const http::ParamMap& form) const {
    return caller.post(handler, path, testing_support::form_body(form)).body;
  }
  json apply(const http::ParamMap& form) { return json::parse(post(api::apply_device_params, "/api/params/apply", form)); }
  // Returned as text, unlike apply, because some tests compare the exact member order, which
  // parsing would lose.
  std::string apply_template(const http::ParamMap& form) {
    return post(api::apply_params_template, "/api/params/template/apply", form);
  }
  std::string save_snapshot(const http::ParamMap& form) {
    return post(api::save_param_snapshot, "/api/params/snapshot/save", form);
  }
  std::string delete_snapshot(const http::ParamMap& form) {
    return post(api::delete_param_snapshot, "/api/params/snapshot/delete", form);
  }
  // The parameter page as the console reads it, with these card machines in service.
  std::string page(std::vector<devices::ActiveDevice> machines) const {
    // Uses a caller of its own and replaces the devices in the request context, so a test can pass
    // an empty list or a chosen few without touching the register.
    testing_support::ApiCaller with{site.path};
    with.before_call = [machines = std::move(machines)](api::RequestContext& ctx) { ctx.devices = machines; };
    return with.get(api::read_device_params, "/api/params").body;
  }
  // Counts requests as sent, whether or not the machine answered them, so it also shows a repeated
  // write.
  std::size_t writes() { return sim::requests_of(line.ledger(), protocol::kCmdParamWrite).size(); }
  // Copies the block out inside the callback, so the test compares its own copy and not the node's
  // live state.
  Bytes block(std::uint8_t node, std::uint8_t number) {
    Bytes out;
    line.with_node(node, [&](sim::NodeState& n) { out = n.blocks[number]; });
    return out;
  }

  sim::Simulator line{sim::options_with({{1, Series::E}, {2, Series::E}, {3, Series::H}})};
  Site site;
  // Holds a copy of the path and opens a database at each call, for the functions that take a
  // connector instead of a request.
  db::Connect connect = [p = site.path] { return schema::open_db(p); };
  std::string e1, e2, h3;
  std::vector<devices::ActiveDevice> active;
  testing_support::ApiCaller caller{site.path};
};

// Checks run in a fixed order, with the device before the values. With both main and wg bad, main
// is named; with capacity and pin_mode bad, capacity is. A field sent empty is a bad value, not a
// missing one.
TEST_F(ParamConsole, EveryRefusalComesBeforeAnythingIsSentAndNamesItsField) {
  // The values sit just past the limits: 600.01 against 600, 256 against 255, and 65536 in a card
  // half that ends at 65535. Card 4294967295 is 0xFFFFFFFF, the pattern that marks an empty master
  // slot, and 4294967296 no longer fits 32 bits.
  struct Case {
    http::ParamMap form;
    std::string text;
    std::string field;  // empty: a refusal of the request, not of one field
  } cases[] = {
      {{{"device", e1 + "x"}, {"kind", "relay"}}, "指定卡機不在目前設定內，未傳送", ""},
      {{{"device", e1}, {"kind", "relay"}, {"main", "1"}, {"wg", "600.01"}}, "開門/警報秒數須為 0~600", "wg"},
      {{{"device", e1}, {"kind", "relay"}, {"lift", "nan"}}, "開門/警報秒數須為 0~600", "lift"},
      {{{"device", e1}, {"kind", "relay"}, {"alarm", ""}}, "開門/警報秒數須為 0~600", "alarm"},
      {{{"device", e1}, {"kind", "closedelay"}, {"close_delay", "1"}}, "未知的參數類型", ""},
      {{{"device", e1}, {"kind", "access"}, {"capacity", " 1"}, {"pin_mode", "4"}}, "容量模式須為 0/1/2", "capacity"},
      {{{"device", e1}, {"kind", "access"}, {"capacity", "2"}, {"pin_mode", "5"}}, "PIN 模式須為 4 或 8", "pin_mode"},
      {{{"device", e1}, {"kind", "access"}, {"pin_mode", ""}}, "PIN 模式須為 4 或 8", "pin_mode"},
      {{{"device", e1}, {"kind", "access"}, {"capacity", "5"}, {"pin_mode", "x"}}, "容量模式須為 0/1/2", "capacity"},
      {{{"device", e1 + "x"}, {"kind", "editpw"}, {"pw", "x"}}, "指定卡機不在目前設定內，未傳送", ""},
      {{{"device", h3}, {"kind", "relay"}, {"wg", "x"}, {"main", "-1"}}, "開門/警報秒數須為 0~600", "main"},
      {{{"device", e1}, {"kind", "editpw"}, {"pw", "12a"}}, "Edit 密碼須為數字", "pw"},
      {{{"device", e1}, {"kind", "editpw"}}, "Edit 密碼須為數字", "pw"},
      {{{"device", e1}, {"kind", "options"}, {"main_close_delay", "1"}, {"arm_delay", "256"}},
       "關門延遲／警戒／警報延遲須為 0~255 秒", "arm_delay"},
      {{{"device", e1}, {"kind", "options"}, {"duress_code", "70000"}}, "脅迫密碼須為數字", "duress_code"},
      {{{"device", e1}, {"kind", "options"}, {"max_error_lock", "x"}}, "連續錯誤上鎖次數須為 0~255", "max_error_lock"},
      {{{"device", h3}, {"kind", "access"}}, "此項目 H 系列尚未開放（格式未經實機驗證），未傳送", ""},
      {{{"device", h3}, {"kind", "relay"}, {"alarm", "601"}}, "開門/警報秒數須為 0~600", "alarm"},
      {{{"device", h3}, {"kind", "closedelay"}, {"close_delay", "-1"}}, "關門延遲秒數須為 0~600", "close_delay"},
      {{{"device", h3}, {"kind", "closedelay"}}, "關門延遲秒數須為 0~600", "close_delay"},
      // A master card is refused as a person card is, never cut or read as card 0.
      {{{"device", e1}, {"kind", "master"}, {"m0", "1:1"}, {"m2", "abc"}}, "卡號無效", "m2"},
      {{{"device", e1}, {"kind", "master"}, {"m1", "1:65536"}}, "卡號無效", "m1"},
      {{{"device", e1}, {"kind", "master"}, {"m0", "70000:1"}}, "卡號無效", "m0"},
      {{{"device", e1}, {"kind", "master"}, {"m0", "0"}}, "卡號無效", "m0"},
      {{{"device", e1}, {"kind", "master"}, {"m0", "4294967295"}}, "卡號無效", "m0"},
      {{{"device", e1}, {"kind", "master"}, {"m0", "4294967296"}}, "卡號無效", "m0"},
  };
  for (const auto& c : cases) {
    auto a = apply(c.form);
    EXPECT_EQ(a["ok"], false) << c.text;
    EXPECT_EQ(a["msg"], c.text);
    // Falls back to an empty text when the answer has no field member, which is how a refusal of
    // the whole request looks.
    EXPECT_EQ(a.value("field", ""), c.field) << c.text;
  }
  // The field follows ok and msg.
  EXPECT_EQ(post(api::apply_device_params, "/api/params/apply", {{"device", e1}, {"kind", "editpw"}, {"pw", "12a"}}),
            R"({"ok":false,"msg":"Edit 密碼須為數字","field":"pw"})");
  EXPECT_EQ(writes(), 0u);
}

TEST_F(ParamConsole, GroupWritesAreReadBackAndReportThePriorValues) {
  auto relay = apply({{"device", e1}, {"kind", "relay"}, {"main", "2.345"}, {"wg", "-0"}, {"alarm", "600"}, {"lift", "0"}});
  EXPECT_EQ(relay["ok"], true);
  EXPECT_EQ(relay["msg"], "開門時間（原值 主0.0s/WG0.0s/警報0.0s/電梯0.0s）：已讀回核對相符");
  // Four times in hundredths of a second, high byte first, in the order main, wg, alarm, lift.
  // 2.345 s is rounded to 235, "-0" is accepted as 0, and 600 s is 60000 or 0xEA60, which still
  // fits two bytes.
  EXPECT_EQ(block(1, 0x16), (Bytes{0, 235, 0, 0, 0xEA, 0x60, 0, 0}));

  auto h = apply({{"device", h3}, {"kind", "relay"}, {"main", "1.5"}, {"alarm", "2"}});
  EXPECT_EQ(h["msg"], "開門／警報時間（原值 開門3.0s／警報0.0s／關門延遲0.0s）：已讀回核對相符");
  // The H machine keeps these times in memory, main at 18 and alarm at 20: 150 and 200 hundredths.
  line.with_node(3, [](sim::NodeState& n) { EXPECT_EQ(Bytes(n.memory.begin() + 18, n.memory.begin() + 22), (Bytes{0, 150, 0, 200})); });

  auto access = apply({{"device", e1}, {"kind", "access"}, {"capacity", "1"}, {"pin_mode", "8"}, {"free_wg", "on"}});
  EXPECT_EQ(access["ok"], true);
  // The bytes are free_main, free_wg, black_uid, capacity and pin_mode. A flag sent as "on" is
  // stored as 1.
  EXPECT_EQ(block(1, 0x19), (Bytes{0, 1, 0, 1, 8}));

  EXPECT_EQ(apply({{"device", e1}, {"kind", "editpw"}, {"pw", " +305419896 "}})["ok"], true);
  // 305419896 is 0x12345678, stored high byte first; the blanks and the plus sign around the
  // number are accepted.
  EXPECT_EQ(block(1, 0x18), (Bytes{0x12, 0x34, 0x56, 0x78}));

  EXPECT_EQ(apply({{"device", e1}, {"kind", "master"}, {"m0", "12:345"}, {"m1", " "}, {"m2", "70000"}})["ok"], true);
  // Each slot is four zero bytes and a four-byte card. 12:345 becomes 00 0C 01 59, the blank m1
  // fills its slot with 0xFF, and 70000 is 0x00011170.
  Bytes master(4, 0);
  for (std::uint8_t b : {0x00, 0x0C, 0x01, 0x59}) master.push_back(b);
  master.insert(master.end(), 8, 0xFF);
  master.insert(master.end(), 4, 0x00);
  for (std::uint8_t b : {0x00, 0x01, 0x11, 0x70}) master.push_back(b);  // a plain number is the code itself
  EXPECT_EQ(block(1, 0x04), master);

  // A machine that acknowledges and keeps its values; one that does not answer.
  line.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  EXPECT_EQ(apply({{"device", e1}, {"kind", "editpw"}, {"pw", "1"}})["msg"], "讀回與寫入不符；未自動重寫");
  // Taken after the write that was acknowledged but ignored, so the difference below counts only
  // the attempt against the silent machine.
  const std::size_t before = writes();
  // The answer complains about the write and not about a first read: a password is the whole of
  // its group, so there is nothing to fetch beforehand.
  line.set_faults({.silent = true});
  EXPECT_EQ(apply({{"device", e1}, {"kind", "editpw"}, {"pw", "1"}})["msg"], "寫入未取得 ACK，未讀回");
  EXPECT_EQ(writes(), before + 1);  // sent once, never again
}

// Writing one option of a block after another keeps the first: each write changes only the fields
// it sends and keeps every other one as the card machine holds it.
TEST_F(ParamConsole, WritingOneOptionKeepsEveryOtherOptionOfItsBlock) {
  auto first = apply({{"device", e1}, {"kind", "options"}, {"main_egress_button", "1"}});
  // This JSON type sorts its members when dumped, so msg stands before ok here although the route
  // sends ok first.
  EXPECT_EQ(first.dump(), R"({"msg":"已讀回核對相符","ok":true})");
  auto second = apply({{"device", e1}, {"kind", "options"}, {"main_attendance", "1"}});
  EXPECT_EQ(second["msg"], "已讀回核對相符");
  // The first write set 0x10 and the second added 0x01. Writing only the newly sent flag would
  // have left 0x01.
  EXPECT_EQ(block(1, 0)[31], 0x11);

  // Every other byte of a block full of settings stays; a flag sent as "0" is switched off.
  Bytes seeded(64);
  // Since 37 is odd, the bytes differ from one another, so a byte that was shifted, swapped or
  // zeroed shows up in the comparison. For example, index 1 gives 0x5A ^ 0x25 = 0x7F.
  for (std::size_t i = 1; i < seeded.size(); ++i) seeded[i] = static_cast<std::uint8_t>(0x5A ^ (i * 37));
  // The bits around the two flags start as ones, so clearing one flag must give 0xEF and 0x06, and
  // a wider clear would be seen.
  seeded[31] = 0xFF, seeded[34] = 0x07;
  line.with_node(1, [&](sim::NodeState& n) { n.blocks[0] = seeded; });
  EXPECT_EQ(apply({{"device", e1}, {"kind", "options"}, {"main_egress_button", "0"}, {"wg_egress_beep", "0"},
                   {"arm_delay", "9"}})["ok"],
            true);
  Bytes want = seeded;
  want[0] = block(1, 0)[0];  // the model byte is the machine's own
  want[31] = 0xEF, want[34] = 0x06, want[40] = 9;
  EXPECT_EQ(block(1, 0), want);
}

TEST_F(ParamConsole, EveryGroupKeepsTheFieldsAWriteLeavesOut) {
  // The seeds are mostly non-zero, so a field that a write reset instead of keeping would differ
  // from the expected bytes.
  line.with_node(1, [](sim::NodeState& n) {
    n.blocks[0x16] = {0x01, 0x2C, 0x00, 0x7B, 0x02, 0x58, 0x00, 0x05};  // 3.00, 1.23, 6.00, 0.05 s
    n.blocks[0x19] = {1, 0, 1, 2, 8};
    n.blocks[0x04] = Bytes(24, 0x11);
  });
  line.with_node(3, [](sim::NodeState& n) {
    n.memory[18] = 0x00, n.memory[19] = 0x7B;  // main 1.23 s
    n.memory[20] = 0x01, n.memory[21] = 0x2C;  // alarm 3.00 s
    n.memory[28] = 0x00, n.memory[29] = 0x05;  // close delay 0.05 s
  });
  // The order of the cases matters because the nodes are not reset between them. The second access
  // case expects black_uid still off from the first, and the closedelay case expects the alarm
  // time of 0x0064, 1 s, that the case before it wrote.
  struct Case {
    std::uint8_t node;
    http::ParamMap form;
    Bytes want;  // E: the block the group writes; H: memory 18-21 and 28-29
    std::uint8_t block = 0;
  } cases[] = {
      {1, {{"kind", "relay"}, {"wg", "2"}}, {0x01, 0x2C, 0x00, 0xC8, 0x02, 0x58, 0x00, 0x05}, 0x16},
      {1, {{"kind", "access"}, {"black_uid", "0"}}, {1, 0, 0, 2, 8}, 0x19},
      {1, {{"kind", "access"}, {"pin_mode", "4"}, {"free_wg", "1"}}, {1, 1, 0, 2, 4}, 0x19},
      {1, {{"kind", "master"}, {"m1", ""}}, [] {
         // Only the second slot, bytes 8 to 15, turns into 0xFF; an empty m1 clears that card and
         // the two beside it stay.
         Bytes b(24, 0x11);
         std::fill(b.begin() + 8, b.begin() + 16, 0xFF);
         return b;
       }(), 0x04},
      {3, {{"kind", "relay"}, {"alarm", "1"}}, {0x00, 0x7B, 0x00, 0x64, 0x00, 0x05}},
      {3, {{"kind", "closedelay"}, {"close_delay", "2"}}, {0x00, 0x7B, 0x00, 0x64, 0x00, 0xC8}},
  };
  // Taken by value because the loop adds the device to the form; the keys exist only once the
  // fixture is set up.
  for (auto c : cases) {
    const std::string what = c.form["kind"] + " on node " + std::to_string(c.node);
    c.form["device"] = c.node == 1 ? e1 : h3;
    EXPECT_EQ(apply(c.form)["ok"], true) << what;
    if (c.node == 1) {
      EXPECT_EQ(block(1, c.block), c.want) << what;
    } else {
      line.with_node(3, [&](sim::NodeState& n) {
        // Joins the two separate memory areas into six bytes, so one comparison also shows that a
        // relay write left the close delay alone, and the other way round.
        Bytes got(n.memory.begin() + 18, n.memory.begin() + 22);
        got.insert(got.end(), n.memory.begin() + 28, n.memory.begin() + 30);
        EXPECT_EQ(got, c.want) << what;
      });
    }
  }
}

// Without the values a write keeps, nothing is sent, and the answer says that nothing was written.
TEST_F(ParamConsole, AGroupThatCannotBeReadFirstIsNotWritten) {
  // The plan refuses parameter reads and lets writes through. It stays in force for the whole
  // test, which the last step relies on.
  line.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    if (f.code() == protocol::kCmdParamRead) return sim::Faults{.nack = true};
    return std::nullopt;
  });
  // Each form leaves out at least one field of its group, so the console has to know the current
  // values before it can build the write.
  const http::ParamMap forms[] = {
      {{"device", e1}, {"kind", "relay"}, {"main", "1"}},
      {{"device", e1}, {"kind", "access"}, {"free_main", "1"}},
      {{"device", e1}, {"kind", "master"}, {"m0", "1:1"}},
      {{"device", h3}, {"kind", "relay"}, {"main", "1"}},
  };
  for (const auto& form : forms) {
    auto a = apply(form);
    EXPECT_EQ(a["ok"], false);
    EXPECT_TRUE(a["msg"].get<std::string>().starts_with("無法讀取卡機目前的參數，未送出任何寫入：")) << a["msg"];
  }
  auto options = apply({{"device", e1}, {"kind", "options"}, {"main_attendance", "1"}});
  EXPECT_EQ(options["ok"], false);
  EXPECT_TRUE(options["msg"].get<std::string>().starts_with("無法讀取卡機目前的選項參數，未送出任何寫入：")) << options["msg"];
  EXPECT_EQ(writes(), 0u);

  // A write that sends every field of its group needs no read first.
  auto whole = apply({{"device", e1}, {"kind", "relay"}, {"main", "1"}, {"wg", "1"}, {"alarm", "1"}, {"lift", "1"}});
  // The write went out without a first read, so the answer quotes no prior values. The read-back
  // is then refused, and the answer says that the write could not be verified.
  EXPECT_EQ(whole["msg"], "開門時間：已寫入但讀回失敗，未能驗證；未自動重寫");
  // Looks into the node directly: the values did arrive, 1 s being 100 hundredths, although the
  // console could not confirm it.
  EXPECT_EQ(block(1, 0x16), (Bytes{0, 100, 0, 100, 0, 100, 0, 100}));
}

TEST_F(ParamConsole, TheApplyRouteMarksLedgersStaleFirstOrSendsNothing) {
  site.run("INSERT INTO device_scans(device_key,capacity,state) VALUES(?1,16384,'complete')", e1);
  const std::string body = "device=" + testing_support::form_encode(e1) + "&kind=editpw&pw=5";
  // The table name is a template argument, which cannot be a string literal, hence the named array
  // at the top. With that table out of reach the scan record cannot be marked, and the write must
  // not go out.
  auto refused = caller.post(testing_support::with_table_gone<api::apply_device_params, kScansTable>,
                             "/api/params/apply", body);
  EXPECT_EQ(json::parse(refused.body)["msg"], "無法更新卡機讀取紀錄，未寫入卡機參數");
  EXPECT_EQ(writes(), 0u);
  auto ok = caller.post(api::apply_device_params, "/api/params/apply", body);
  EXPECT_EQ(json::parse(ok.body)["ok"], true);
  // The scan record was complete before the write. It is marked dirty because what was read
  // earlier may no longer match the machine.
  EXPECT_EQ(site.text("SELECT state FROM device_scans"), "dirty");

  // The console's form sends only what the person changed.
  line.with_node(1, [](sim::NodeState& n) {
    n.blocks[0] = Bytes(64, 0);
    n.blocks[0][31] = 0x10;
  });
  auto one = caller.post(api::apply_device_params, "/api/params/apply",
                         "device=" + testing_support::form_encode(e1) + "&kind=options&main_attendance=1");
  EXPECT_EQ(json::parse(one.body)["msg"], "已讀回核對相符");
  // 0x10 was seeded on the machine and not sent in the form; it survives next to the new 0x01.
  EXPECT_EQ(block(1, 0)[31], 0x11);
}

TEST_F(ParamConsole, ThePageReadsEveryMachineAndSkipsOnesInTransportError) {
  EXPECT_EQ(page({}), R"({"ok":false,"msg":"未設定卡機"})");
  // The recorded transport error alone makes the page skip this machine. The simulator would still
  // answer for it, so the loop over the ledger below proves that it was not asked.
  site.run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'transport_error')", e2);
  auto read = json::parse(page(active));
  ASSERT_EQ(read["controllers"].size(), 3u);
  EXPECT_EQ(read["controllers"][0]["ok"], true);
  EXPECT_TRUE(read["controllers"][0]["edit_password"].is_null());
  EXPECT_EQ(read["controllers"][1].dump(), R"({"device":")" + e2 + R"(","msg":"卡機離線，未讀取參數","node":2,"ok":false})");
  EXPECT_EQ(read["controllers"][2]["family"], "H");
  for (const auto& f : sim::requests_of(line.ledger(), protocol::kCmdParamRead)) EXPECT_NE(f.destination(), 2);
}

TEST_F(ParamConsole, TemplatesCopyTheSourceOptionsToEachListedTarget) {
  line.with_node(2, [](sim::NodeState& n) {
    n.blocks[0] = Bytes(64, 0);
    n.blocks[0][35] = 42;
    n.blocks[0][31] = 0x80;
  });
  // Blank entries are skipped and the source is taken out of its own targets, but the repeated
  // target stays and is written twice. That gives the total of 2.
  http::ParamMap form{{"source", e2}, {"targets", e1 + ", ," + e1 + " , " + e2}};
  const std::string text = apply_template(form);
  auto t = json::parse(text);
  EXPECT_EQ(text.substr(0, 30), R"({"ok":true,"applied":2,"total")");
  EXPECT_EQ(t["total"], 2);
  EXPECT_EQ(t["source"], "門2");
  EXPECT_EQ(t["results"][1]["device"], e1);
  // Bytes 35 and 31 were seeded on the source only, so finding them here shows that they were
  // copied.
  EXPECT_EQ(block(1, 0)[35], 42);
  EXPECT_EQ(block(1, 0)[31], 0x80);
  // Two option writes (one per listed target), none to the source.
  EXPECT_EQ(writes(), 2u);

  struct Case {
    http::ParamMap form;
    std::string text;
  } cases[] = {
      {{{"source", h3}, {"targets", e1}}, "參數範本僅支援 E 系列來源"},
      {{{"source", "x"}, {"targets", e1}}, "來源卡機不在目前設定內"},
      {{{"source", e1}, {"targets", e1 + ","}}, "請選擇至少一台目標卡機（不含來源）"},
      {{{"source", e1}, {"targets", e2 + "," + h3}}, "目標「門3」非 E 系列，未套用"},
  };
  // In the last case a valid E target stands before the H one. The unchanged write count shows
  // that the list is checked as a whole before the first target is written.
  for (const auto& c : cases) EXPECT_EQ(json::parse(apply_template(c.form))["msg"], c.text);
  EXPECT_EQ(writes(), 2u);
}

TEST_F(ParamConsole, SnapshotsKeepNoSecretsAndListTheNewestTwenty) {
  line.with_node(1, [](sim::NodeState& n) {
    n.blocks[0x04] = Bytes(24, 0x11);
    n.blocks[0] = Bytes(64, 0);
    // 0x04D2 is 1234. The raw stored text is searched for that number below, in case it slipped in
    // under another member.
    n.blocks[0][17] = 0x04, n.blocks[0][18] = 0xD2;  // duress code 1234
  });
  const std::string long_name(61, 'n');
  auto saved = json::parse(save_snapshot({{"device", e1}, {"name", long_name}}));
  // A name of 61 characters is too long and gives way to the default name; the next one, with 60,
  // is kept as sent.
  EXPECT_EQ(saved["msg"], "已讀回「門1」目前參數並存為快照：參數快照");
  const json data = json::parse(site.text("SELECT data FROM param_snapshots"));
  EXPECT_EQ(data["ok"], true);
  for (const char* secret : {"edit_password", "general_password"}) EXPECT_TRUE(data[secret].is_null());
  // The machine does hold three cards here, so the nulls come from leaving them out and not from
  // empty slots.
  EXPECT_EQ(data["masters"], json::parse("[null,null,null]"));
  EXPECT_TRUE(data["options"]["duress_code"].is_null());
  EXPECT_EQ(site.text("SELECT data FROM param_snapshots").find("1234"), std::string::npos);

  EXPECT_EQ(json::parse(save_snapshot({{"device", h3}, {"name", std::string(60, 'm')}}))["ok"], true);
  EXPECT_EQ(site.text("SELECT name FROM param_snapshots WHERE id=2"), std::string(60, 'm'));
  EXPECT_EQ(json::parse(save_snapshot({{"device", "x"}}))["msg"], "請選擇使用中的卡機");
  line.set_faults({.reset_connection = true});
  EXPECT_EQ(json::parse(save_snapshot({{"device", e2}}))["msg"], "無法讀取卡機參數，未存檔");
  line.clear_faults();

  // Two snapshots were stored above and the failed ones left no row, so 23 more make 25. The
  // newest twenty are then ids 25 down to 6.
  for (int i = 0; i < 23; ++i) {
    site.run("INSERT INTO param_snapshots(device_key,device_name,model,name,data) VALUES('k','n','E','s','{\"ok\":true}')");
  }
  auto list = machine_console::handle_params_snapshots(site.db);
  ASSERT_TRUE(list);
  auto snapshots = json::parse(http::document_text(*list))["snapshots"];
  ASSERT_EQ(snapshots.size(), 20u);
  EXPECT_EQ(snapshots[0]["id"], 25);
  EXPECT_EQ(snapshots[19]["id"], 6);
  EXPECT_EQ(snapshots[0]["data"]["ok"], true);

  EXPECT_EQ(delete_snapshot({{"id", "25"}}), R"({"ok":true,"msg":"已刪除快照"})");
  // Deleting the same id again finds no row and is reported as a failure, not as a second success.
  EXPECT_EQ(delete_snapshot({{"id", "25"}}), R"({"ok":false,"msg":"找不到該快照"})");
  EXPECT_EQ(delete_snapshot({{"id", "x"}}), R"({"ok":false,"msg":"快照編號無效"})");
}

TEST_F(ParamConsole, FingerprintDevicesNameTheMode9000Machines) {
  // An empty list is a good answer here, while the parameter page refuses it.
  EXPECT_EQ(http::document_text(machine_console::fingerprint_devices(connect, {})), R"({"ok":true,"devices":[]})");
  line.with_node(1, [](sim::NodeState& n) {
    n.blocks[0] = Bytes(64, 0);
    // The option block is zero except for this byte, so it alone decides that machine 1 is listed
    // as supported.
    n.blocks[0][42] = 0x03;
  });
  site.run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'transport_error')", e2);
  // Registered, but with no simulator behind it, so the probe gets no reply. It differs from
  // machine 2, which is known to be offline and is not asked.
  const std::string lost = site.add_device("127.0.0.1:1", 9);
  auto list = json::parse(http::document_text(machine_console::fingerprint_devices(connect, {active[0], active[1], {"127.0.0.1:1", 9}})));
  ASSERT_EQ(list["devices"].size(), 3u);
  EXPECT_EQ(list["devices"][0]["supported"], true);
  EXPECT_EQ(list["devices"][0]["mode"], "Fingerprint 9000");
  EXPECT_EQ(list["devices"][1]["mode"], "卡機離線，未讀取");
  EXPECT_EQ(list["devices"][2]["mode"], "無法判定");
  EXPECT_EQ(list["devices"][2]["device"], lost);
  // Whether each machine said anything: the page says which reason holds per machine.
  EXPECT_EQ(list["devices"][0]["answered"], true);
  EXPECT_EQ(list["devices"][1]["answered"], false);  // offline, not asked
  EXPECT_EQ(list["devices"][2]["answered"], false);  // nobody at that address
}

// An H machine acknowledges the question and holds no option block: it answered, it has no module.
TEST_F(ParamConsole, AnHMachineAnswersWithoutAFingerprintModule) {
  // Calls the probe directly and parses its text. The missing option block gives a null ctrl_type,
  // yet answered stays true, which separates this machine from one that cannot be reached.
  auto entry = json::parse(machine_console::fingerprint_capability_probe(line.tcp_endpoint(), 3));
  EXPECT_EQ(entry["ctrl_type"], nullptr);
  EXPECT_EQ(entry["supported"], false);
  EXPECT_EQ(entry["answered"], true);
}

}  // namespace
