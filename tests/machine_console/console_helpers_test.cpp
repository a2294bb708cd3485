// The card-machine parameter answer against simulated card machines, and the form readers.
#include "machine_console/console_helpers.h"

#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include "jobs/jobs_fixture.h"
#include "protocol/reply_check.h"
#include "schema/open.h"

namespace {

using nlohmann::json;
using jobs_test::Site;
using sim::Series;

// Checks the parameter answer built from simulated card machines, and the lookups of a machine's
// name, series and model. The parameter tests register a machine, put raw bytes into the simulated
// node and parse the JSON that comes back. The code under test takes a function that opens the
// database, not an open one; this helper builds it and captures the path by value, so it stays
// valid after the call. The test's own site can then read what was stored.
db::Connect connect_to(const std::string& path) {
  return [path] { return schema::open_db(path); };
}

TEST(DeviceParams, HSeriesTimesAreSecondsWithOneDecimalAndThePasswordIsNotShown) {
  sim::Simulator line{sim::options_with({{2, Series::H}})};
  Site site;
  site.add_device(line.tcp_endpoint(), 2, "H");
  line.with_node(2, [](sim::NodeState& n) {
    n.memory[18] = 0x01, n.memory[19] = 0x2C;  // 300 hundredths
    n.memory[28] = 0x00, n.memory[29] = 125;
    n.memory[14] = 0x00, n.memory[17] = 0x07;  // edit password 7
    // The bytes run from seconds up: 5, 4, 3 is 03:04:05, and the last three are day, month and
    // year. The fourth does not show in the text.
    n.clock = {5, 4, 3, 2, 30, 2, 24};          // 2024-02-30 03:04:05: shown, but no drift
  });
  const json p = json::parse(machine_console::read_device_params_json(connect_to(site.path), line.tcp_endpoint(), 2));
  EXPECT_EQ(p["family"], "H");
  // The dumped text is compared because 3 and 3.0 are equal as JSON numbers. 125 hundredths is
  // 1.25 s and shows as 1.3, so the half goes up.
  EXPECT_EQ(p["relay_main"].dump(), "3.0");
  EXPECT_EQ(p["close_delay"].dump(), "1.3");
  EXPECT_TRUE(p["edit_password"].is_null());
  EXPECT_EQ(p["clock"], "2024-02-30 03:04:05");
  EXPECT_TRUE(p["clock_drift"].is_null());
}

TEST(DeviceParams, AnESeriesMachineWithoutItsRelayBlockStillAnswers) {
  sim::Simulator line{sim::options_with({{1, Series::E}})};
  Site site;
  site.add_device(line.tcp_endpoint(), 1, "E");
  line.with_node(1, [](sim::NodeState& n) {
    n.blocks[0x00] = protocol::Bytes(64, 0);
    // 250 hundredths gives the 2.5 s expected below once the relay block is refused. The alarm and
    // lift times then read 0.0.
    n.blocks[0x00][23] = 0x00, n.blocks[0x00][24] = 250;  // the main door relay in the option block
    n.blocks[0x00][31] = 0x90;                             // anti-passback and egress button
    n.blocks[0x19] = {0, 1, 0, 2, 8};                      // the access group's form opens with these
    n.blocks[0x04] = protocol::Bytes(24, 0xFF);
    // This is the second of three 8-byte slots, with the card in its last four bytes: 0x0003 and
    // 0x019C give 3:00412. Slots full of 0xFF read as no card.
    n.blocks[0x04][12] = 0x00, n.blocks[0x04][13] = 0x03, n.blocks[0x04][14] = 0x01, n.blocks[0x04][15] = 0x9C;
  });
  line.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    // Only the relay-time block is refused, so the other parameter reads still succeed. The length
    // test must come before the first data byte is looked at.
    if (f.code() == protocol::kCmdParamRead && !f.data.empty() && f.data[0] == protocol::kBlockRelayTimes)
      return sim::Faults{.nack = true};
    return std::nullopt;
  });
  const std::string text = machine_console::read_device_params_json(connect_to(site.path), line.tcp_endpoint(), 1);
  const json p = json::parse(text);
  ASSERT_EQ(p["ok"], true) << text;
  EXPECT_EQ(p["relay_main"].dump(), "2.5");
  EXPECT_EQ(p["relay_alarm"].dump(), "0.0");
  EXPECT_EQ(p["relay_lift"].dump(), "0.0");
  EXPECT_EQ(p["antipassback_main"], true);
  EXPECT_EQ(p["egress_main"], true);
  EXPECT_EQ(p["masters"], json::array({nullptr, "3:00412", nullptr}));
  EXPECT_TRUE(p["edit_password"].is_null());
  EXPECT_TRUE(p["general_password"].is_null());
  EXPECT_TRUE(p["options"].is_object());
  EXPECT_EQ(p["access"], json::parse(R"({"free_main":false,"free_wg":true,"black_uid":false,"capacity":2,"pin_mode":8})"));
  // The raw text is checked because parsing loses the order of the members.
  EXPECT_TRUE(text.starts_with(R"({"device":")" + line.tcp_endpoint() + R"(@1","node":1,"ok":true,"ctrl_type":194,)"));

  line.set_faults({.reset_connection = true});
  const json failed = json::parse(machine_console::read_device_params_json(connect_to(site.path), line.tcp_endpoint(), 1));
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed["msg"].is_string());
}

TEST(ConsoleNames, NamesAndModels) {
  Site site;
  site.add_device("10.0.0.5:1621", 1, "H");
  // No simulator runs here, so name and series must come from the register. An unknown key is
  // returned as its own name, and a machine that was never read has no model.
  EXPECT_EQ(machine_console::device_name_of(connect_to(site.path), "10.0.0.5:1621@1"), "門1");
  EXPECT_EQ(machine_console::device_name_of(connect_to(site.path), "nobody@1"), "nobody@1");
  EXPECT_TRUE(machine_console::device_is_h_series(connect_to(site.path), "10.0.0.5:1621", 1));
  EXPECT_FALSE(machine_console::device_model_of(connect_to(site.path), "10.0.0.5:1621@1"));
}

}  // namespace

namespace {

// The card-machine list shows the last clock reading; the parameter page's reading is one, so
// both pages give the same figure.
TEST(DeviceParams, TheClockReadingIsKeptForTheCardMachineList) {
  sim::Simulator line{sim::options_with({{1, Series::E}})};
  Site site;
  const std::string key = site.add_device(line.tcp_endpoint(), 1, "E");
  line.with_node(1, [](sim::NodeState& n) { n.clock = {5, 4, 3, 2, 1, 2, 24}; });  // 2024-02-01 03:04:05
  const json p = json::parse(machine_console::read_device_params_json(connect_to(site.path), line.tcp_endpoint(), 1));
  ASSERT_EQ(p["ok"], true) << p.dump();
  ASSERT_TRUE(p["clock_drift"].is_number()) << p.dump();
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_clock WHERE device_key=?1", key), 1);
  // The test sets no wall clock, so the drift depends on when it runs. It is compared with the
  // answer's own figure, not with a fixed number.
  EXPECT_EQ(site.count("SELECT drift FROM device_clock WHERE device_key=?1", key), p["clock_drift"].get<std::int64_t>());
}

}  // namespace
