// Pings of card machines (with a stand-in ping program), the connection test, the probe of one
// endpoint and the LAN scan against simulated card machines.
#include "machine_console/reach_checks.h"

#include <gtest/gtest.h>
#include "api/device_forms.h"
#include "http/answers.h"
#include "support/nlohmann_json.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "machine_console/lan_scan.h"
#include "jobs/jobs_fixture.h"
#include "protocol/reply_check.h"
#include "sim/sim.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using jobs_test::Site;

http::ParamMap form(std::initializer_list<std::pair<const std::string, std::string>> fields) { return fields; }

// Records which hosts it was asked for and how many were in flight together. Each call waits
// until the whole batch has arrived (or a deadline passes), so that a batch that ran one by one
// shows as one in flight at a time.
struct FakePinger {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> asked;
  std::vector<int> in_flight_at_start;
  int in_flight = 0, started = 0, total = 0;

  machine_console::Pinger pinger() {
    return [this](std::string_view host) -> base::Outcome<std::optional<std::uint32_t>> {
      std::unique_lock lock(m);
      asked.emplace_back(host);
      in_flight_at_start.push_back(++in_flight);
      ++started;
      const int batch_end = std::min(total, (((started - 1) / 32) + 1) * 32);
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return started >= batch_end; });
      --in_flight;
      if (host == "10.0.0.13") return base::refuse(base::RefusalKind::invalid_input, "卡機位址不是有效的 IP");
      if (host.ends_with(".2")) return std::optional<std::uint32_t>{};
      return std::optional<std::uint32_t>{7};
    };
  }
};

TEST(Ping, ThirtyThreeHostsArePingedInBatchesOf32InByteOrder) {
  Site site;
  for (int i = 1; i <= 33; ++i) site.add_device("10.0.0." + std::to_string(i) + ":1621", 1);
  site.add_device("10.0.0.1:4002", 1);  // same host, another port: one result
  site.add_device("COM3", 1);
  site.add_device("b2/10.9.9.9:1621", 1);
  site.add_device("10.0.0.99:1621", 2);
  site.run("UPDATE configured_devices SET retired_at=datetime('now') WHERE address='10.0.0.99:1621'");
  FakePinger fake;
  fake.total = 33;
  auto answer = machine_console::ping_devices(site.db, fake.pinger());
  ASSERT_TRUE(answer) << answer.error().text;
  auto results = json::parse(http::document_text(*answer))["results"];
  ASSERT_EQ(results.size(), 33u);
  EXPECT_TRUE(http::document_text(*answer).starts_with(R"({"ok":true,"results":[{"host":"10.0.0.1","reply":true,"ms":7},)")) << http::document_text(*answer);
  EXPECT_EQ(results[1]["host"], "10.0.0.10");  // byte order, not number order
  EXPECT_NE(http::document_text(*answer).find(R"({"host":"10.0.0.13","reply":false,"error":"卡機位址不是有效的 IP"})"), std::string::npos);
  const auto two = std::find_if(results.begin(), results.end(), [](const json& r) { return r["host"] == "10.0.0.2"; });
  ASSERT_NE(two, results.end());
  EXPECT_NE(http::document_text(*answer).find(R"({"host":"10.0.0.2","reply":false},)"), std::string::npos);
  EXPECT_EQ(*std::max_element(fake.in_flight_at_start.begin(), fake.in_flight_at_start.end()), 32);
  EXPECT_EQ(fake.in_flight_at_start.back(), 1);  // the 33rd waited for the whole first batch
  EXPECT_EQ(fake.asked.back(), "10.0.0.9");
}

TEST(Ping, OneCardMachineIsPingedByItsBareHostOrRefused) {
  Site site;
  const std::string v6 = site.add_device("[2001:db8::1]:1621", 1);
  const std::string serial = site.add_device("COM4", 1);
  const std::string branch = site.add_device("b2/10.9.9.9:1621", 1);
  site.run("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key=?1", v6);
  std::vector<std::string> asked;
  machine_console::Pinger ping = [&](std::string_view host) -> base::Outcome<std::optional<std::uint32_t>> {
    asked.emplace_back(host);
    return std::optional<std::uint32_t>{12};
  };
  const auto call = [&](const std::string& key) {
    auto r = machine_console::ping_device(site.db, key, ping,
                                  [&](std::string_view address, std::uint8_t node) -> std::optional<std::string> {
                                    asked.push_back(std::string(address) + "#" + std::to_string(node));
                                    return std::nullopt;
                                  });
    return r ? http::document_text(*r) : r.error().text;
  };
  // Retired machines are checked too; the machine itself is asked at its full address.
  EXPECT_EQ(call(v6), R"({"ok":true,"reply":true,"ms":12,"answered":false})");
  EXPECT_EQ(asked, (std::vector<std::string>{"2001:db8::1", "[2001:db8::1]:1621#1"}));
  EXPECT_EQ(call(serial), "USB 卡機請用「偵測型號／站號」測試連線");
  EXPECT_EQ(call(branch), "分店的卡機無法從總公司 ping");
  EXPECT_EQ(call("nobody@1"), "找不到這台卡機");
  EXPECT_EQ(asked.size(), 2u);
}

TEST(Ping, NoNetworkCardMachineGivesAnEmptyList) {
  Site site;
  site.add_device("COM3", 1);
  auto answer = machine_console::ping_devices(site.db, [](std::string_view) -> base::Outcome<std::optional<std::uint32_t>> {
    ADD_FAILURE() << "nothing to ping";
    return std::nullopt;
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(http::document_text(*answer), R"({"ok":true,"results":[]})");
}

class Reach : public ::testing::Test {
 protected:
  sim::Simulator line{sim::options_with({{1, sim::Series::E}, {9, sim::Series::H}})};
  std::string port() const { return line.tcp_endpoint().substr(line.tcp_endpoint().rfind(':') + 1); }
  Site site;
};

TEST_F(Reach, TheConnectionTestStoresItsOutcomeForAnUnconfiguredStation) {
  auto ok = machine_console::test_device(site.db, api::transport_form(form({{"host", "127.0.0.1"}, {"port", port()}, {"node", "9"}})));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(json::parse(http::document_text(*ok))["model"], "H");
  EXPECT_EQ(json::parse(http::document_text(*ok))["node"], 9);
  EXPECT_EQ(site.text("SELECT state FROM device_probe_health WHERE device_key=?1", line.tcp_endpoint() + "@9"), "response");

  auto silent = machine_console::test_device(site.db, api::transport_form(form({{"host", "127.0.0.1"}, {"port", port()}, {"node", "3"}})));
  EXPECT_EQ(silent.error().text, "無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。");
  EXPECT_EQ(site.text("SELECT state||detail FROM device_probe_health WHERE device_key=?1", line.tcp_endpoint() + "@3"),
            "transport_error無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。");
  // A serial port never belongs to a branch: the endpoint check refuses before any probe.
  auto branch_serial = machine_console::test_device(site.db, api::transport_form(form({{"transport", "serial"}, {"branch", "2"}, {"com", "COM3"}, {"node", "1"}})));
  ASSERT_FALSE(branch_serial);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_probe_health WHERE device_key='COM3@1'"), 0);
}

// An address that echoes says nothing of the machine behind it: the check says which of the two
// answered and keeps the machine's own answer as its link state.
TEST_F(Reach, TheConnectionCheckSaysWhetherTheMachineItselfAnswered) {
  const std::string key = site.add_device(line.tcp_endpoint(), 1);
  bool echoes = true;
  const machine_console::Pinger echo = [&](std::string_view) -> base::Outcome<std::optional<std::uint32_t>> {
    return echoes ? std::optional<std::uint32_t>{0} : std::nullopt;
  };
  const auto check = [&] {
    auto r = machine_console::ping_device(site.db, key, echo, machine_console::system_machine_ask());
    EXPECT_TRUE(r) << r.error().text;
    return r ? json::parse(http::document_text(*r)) : json();
  };
  const auto health = [&] {
    return site.text("SELECT state||':'||detail FROM device_probe_health WHERE device_key=?1", key);
  };
  auto on = check();
  EXPECT_EQ(on["reply"], true);
  EXPECT_EQ(on["answered"], true);
  EXPECT_FALSE(on.value("info", "").empty());
  EXPECT_EQ(health(), "response:" + on.value("info", ""));

  line.set_faults({.silent = true});
  auto off = check();
  EXPECT_EQ(off["reply"], true);
  EXPECT_EQ(off["answered"], false);
  EXPECT_FALSE(off.contains("info"));
  // The link state keeps which of the two answered, in the check's own words.
  EXPECT_EQ(health(), "transport_error:位址有回應，卡機沒有回應（可能未開機或站號不符）");
  echoes = false;
  auto unreached = check();
  EXPECT_EQ(unreached["reply"], false);
  EXPECT_EQ(health(), "transport_error:無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。");
}

TEST_F(Reach, TheNetworkProbeTriesTheGivenStationFirstThenOneToEight) {
  // Station 12 is silent, station 1 answers: the given station is asked first.
  auto found = machine_console::probe_device(api::transport_form(form({{"host", "127.0.0.1"}, {"port", port()}, {"node", "12"}})));
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(json::parse(http::document_text(*found))["node"], 1);
  EXPECT_EQ(json::parse(http::document_text(*found))["model"], "E");
  std::vector<int> asked;
  for (const auto& f : sim::requests_of(line.ledger(), protocol::kCmdParamRead)) asked.push_back(f.head[0]);
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  EXPECT_EQ(asked, (std::vector<int>{12, 1}));
  EXPECT_EQ(machine_console::probe_device(api::transport_form(form({{"transport", "usb"}}))).error().text, "請選擇有效的卡機連線方式");
}

TEST_F(Reach, ALanScanFindsOnlyStationsBeforeFourSilentOnesAndMarksRegisteredMachines) {
  const std::vector<devices::Endpoint> active{{line.tcp_endpoint(), 1}};
  auto answer = machine_console::scan_subnet(
      api::lan_scan(form({{"subnet", " 127.0.0. "}, {"port", port()}, {"node_from", "1"}, {"node_to", "16"}})), active);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(http::document_text(*answer), R"({"ok":true,"subnet":"127.0.0","port":)" + port() + R"(,"count":1,"results":[{"address":")" +
                         line.tcp_endpoint() + R"(","node":1,"model":"E","info":")" +
                         json::parse(http::document_text(*answer))["results"][0]["info"].get<std::string>() + R"(","existing":true}]})");
  struct Refused {
    http::ParamMap fields;
    std::string text;
  } refusals[] = {
      {form({{"subnet", "192.168"}}), "網段格式需為三段數字，例如 192.168.1"},
      {form({{"subnet", "192.168.1.5"}}), "網段格式需為三段數字，例如 192.168.1"},
      {form({{"subnet", "192.168.300"}}), "網段格式需為三段數字，例如 192.168.1"},
      {form({{"subnet", "192.168.1"}, {"node_from", "5"}, {"node_to", "3"}}), "站號範圍無效：起始站號不可大於結束站號"},
  };
  for (const auto& r : refusals) EXPECT_EQ(machine_console::scan_subnet(api::lan_scan(r.fields), active).error().text, r.text);
}

}  // namespace
