// Probes run in parallel across endpoints and in turn on one endpoint.
#include "machine_console/probes.h"

#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include <memory>
#include <thread>

#include "schema/open.h"
#include "devices/endpoints.h"
#include "devices/probe_health.h"
#include "machine_console/console_helpers.h"
#include "platform/clock.h"
#include "sim/sim.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using sim::LedgerEntry;
using sim::Series;
using Clock = std::chrono::steady_clock;

// When the card machine was busy with one exchange: from the request's arrival to the reply's
// last byte on the line.
struct Busy {
  Clock::time_point from, to;
};
std::vector<Busy> busy_spans(const sim::Simulator& s, std::uint8_t node = 0) {
  std::vector<Busy> out;
  Clock::time_point in{};
  for (const auto& e : s.ledger()) {
    if (node && e.node != node) continue;
    if (e.kind == LedgerEntry::Kind::FrameIn) in = e.at;
    if (e.kind == LedgerEntry::Kind::FrameOut) {
      out.push_back({in, e.at + sim::kByteTime * static_cast<long>(e.bytes.size())});
    }
  }
  return out;
}

void set_bio_mode(sim::Simulator& s, std::uint8_t node, std::uint8_t uart2_bits) {
  s.with_node(node, [&](sim::NodeState& n) {
    n.blocks[0x00] = protocol::Bytes(64, 0);
    n.blocks[0x00][42] = uart2_bits;
  });
}

TEST(ParallelProbes, TwentyEndpointsAreAskedAtTheSameTimeAndTheirHealthIsKept) {
  constexpr int kMachines = 20;
  constexpr auto kAnswerDelay = 250ms;  // each card machine takes this long before it answers
  std::vector<std::unique_ptr<sim::Simulator>> sims;
  std::vector<std::function<std::string()>> bodies;
  for (int i = 0; i < kMachines; ++i) {
    sim::Options o = sim::options_with({{1, Series::E}});
    o.wire_timing = true;
    sims.push_back(std::make_unique<sim::Simulator>(std::move(o)));
    set_bio_mode(*sims.back(), 1, i % 2 ? 3 : 0);
    sims.back()->set_faults({.delay = kAnswerDelay});
    bodies.push_back([ep = sims.back()->tcp_endpoint()] { return machine_console::fingerprint_capability_probe(ep, 1); });
  }
  // The last one refuses every question: its entry says so instead of failing the list.
  sims.back()->set_faults({.nack = true});

  const auto start = platform::steady_now();
  auto answers = machine_console::run_probe_threads(bodies);
  const auto took = platform::steady_now() - start;

  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kMachines));
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  for (int i = 0; i < kMachines; ++i) {
    auto j = nlohmann::json::parse(answers[i]);
    const std::string key = devices::format_device_key(sims[i]->tcp_endpoint(), 1);
    EXPECT_EQ(j["device"], key);
    const bool answered = !j["ctrl_type"].is_null();
    ASSERT_TRUE(devices::record_probe_health(*db, key, answered, j["mode"].get<std::string>()));
    if (i == kMachines - 1) {
      EXPECT_EQ(answers[i],
                R"({"device":")" + key + R"(","ctrl_type":null,"mode":"無法判定","supported":false,"answered":true})");
    } else {
      EXPECT_EQ(j["mode"], i % 2 ? "Fingerprint 9000" : "Fingerprint 3DO-1500");
      EXPECT_EQ(j["supported"], i % 2 == 1);
    }
  }
  EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM device_probe_health WHERE state='response'")->value_or(0), kMachines - 1);
  EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM device_probe_health WHERE state='transport_error'")->value_or(0), 1);

  // Every answering machine was busy at one common instant: the probes overlapped.
  Clock::time_point latest_start{}, earliest_end = Clock::time_point::max();
  for (int i = 0; i + 1 < kMachines; ++i) {
    auto spans = busy_spans(*sims[i]);
    ASSERT_EQ(spans.size(), 1u) << i;
    latest_start = std::max(latest_start, spans[0].from);
    earliest_end = std::min(earliest_end, spans[0].to);
  }
  EXPECT_LT(latest_start, earliest_end);
  // One after the other the twenty would take twenty probe times; in parallel about one (the
  // bound leaves room for a loaded machine).
  const auto probe_time = kAnswerDelay + 100ms;
  EXPECT_GE(took, kAnswerDelay);
  EXPECT_LT(took, 8 * probe_time);
}

TEST(ParallelProbes, MachinesOnOneEndpointTakeTurns) {
  sim::Options o = sim::options_with({{1, Series::E}, {2, Series::E}});
  o.wire_timing = true;
  sim::Simulator s(std::move(o));
  set_bio_mode(s, 1, 3);
  set_bio_mode(s, 2, 3);
  s.set_faults({.delay = 150ms});
  const std::string ep = s.tcp_endpoint();
  auto answers = machine_console::run_probe_threads<std::string>(
      {[&] { return machine_console::fingerprint_capability_probe(ep, 1); },
       [&] { return machine_console::fingerprint_capability_probe(ep, 2); }});
  EXPECT_EQ(nlohmann::json::parse(answers[0])["device"], ep + "@1");
  EXPECT_EQ(nlohmann::json::parse(answers[1])["device"], ep + "@2");
  auto one = busy_spans(s, 1), two = busy_spans(s, 2);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_TRUE(two[0].from >= one[0].to || one[0].from >= two[0].to);
}

TEST(ParallelProbes, ModeCodesNameTheFingerprintModule) {
  const char* texts[] = {"Fingerprint 3DO-1500", "Fingerprint 9000", "保留的 UART2 模式", "其他 UART2 功能", "無法判定"};
  for (std::uint8_t m = 0; m <= 4; ++m) EXPECT_EQ(machine_console::fingerprint_mode_text(m), texts[m]);
  EXPECT_EQ(machine_console::params_refusal_entry(2, machine_console::offline_params_refusal("COM3@2")),
            R"({"device":"COM3@2","node":2,"ok":false,"msg":"卡機離線，未讀取參數"})");
  EXPECT_EQ(machine_console::run_probe_threads(std::vector<std::function<std::string()>>{machine_console::precomputed_answer("x")}),
            std::vector<std::string>{"x"});
}

}  // namespace
