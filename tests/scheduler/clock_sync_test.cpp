// Clock synchronisation runs against simulated card machines at an injected host time: the
// start-up check that leaves a close clock alone, the verified write, each way a write can fail,
// the host-clock lock, one row per slot and date, and one thread per endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "jobs/jobs_fixture.h"
#include "platform/clock.h"
#include "protocol/device_clock.h"
#include "protocol/exchange.h"
#include "scheduler/clock_sync.h"

namespace {

using namespace std::chrono_literals;
// Runs the clock synchronisation against simulators reached over TCP while the host's wall clock
// stands at a chosen time. A test registers machines in the site's database, sets a node's clock
// or a fault, calls run_clock_sync, and then compares three records: the row in clock_sync_runs,
// the simulator's ledger of received frames and the node's clock. This request code picks the
// clock writes out of the ledger, so a test can tell a machine that was written from one that was
// merely read. The injected wall clock is global state, which TearDown has to clear.
constexpr std::uint8_t kSetClock = 0x23;

// The simulator's clock (wire order) for the host's local time plus `offset` seconds.
std::array<std::uint8_t, 7> wire_clock(const platform::LocalTime& lt, int offset) {
  using namespace std::chrono;
  const year_month_day d{year{lt.year}, month{static_cast<unsigned>(lt.month)}, day{static_cast<unsigned>(lt.day)}};
  // The time goes in as seconds since midnight: 10:00:00 with offset 30 gives 36030. Nothing
  // carries into the date, so the offset must keep the sum within the same day, and a negative sum
  // would wrap in the unsigned cast.
  auto r = protocol::encode_device_clock(d, static_cast<std::uint32_t>(lt.hour * 3600 + lt.minute * 60 + lt.second + offset));
  if (!r) throw std::runtime_error("no record");
  const auto& c = *r;
  // Not a plain reversal: record byte 6 goes between bytes 3 and 2.
  return {c[5], c[4], c[3], c[6], c[2], c[1], c[0]};
}

class ClockSync : public ::testing::Test {
 public:
  jobs_test::Site site;
  // A factory and not a connection: every call opens the site's database anew, so code running on
  // several threads need not share a handle.
  db::Connect connect = [this] { return schema::open_db(site.path); };
  platform::LocalTime host{2026, 12, 27, 10, 0, 0};

  void SetUp() override { stand_at(host); }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  void stand_at(const platform::LocalTime& lt) {
    const platform::WallTime t = platform::from_local(lt);
    // The time is captured by value because the installed clock outlives this call.
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  struct Row {
    std::int64_t ok, failed;
    std::string detail;
  };
  // Looks up by slot without the date, so a test that reads rows this way should use a slot name
  // for one date only.
  Row row(const std::string& slot) {
    return {site.count("SELECT ok FROM clock_sync_runs WHERE slot=?1", slot),
            site.count("SELECT failed FROM clock_sync_runs WHERE slot=?1", slot),
            site.text("SELECT detail FROM clock_sync_runs WHERE slot=?1", slot)};
  }
  // Counts requests as they arrive, over all nodes of the simulator and whatever the reply was; a
  // refused write counts too.
  static std::size_t set_clock_frames(const sim::Simulator& s) { return sim::requests_of(s.ledger(), kSetClock).size(); }
};

TEST_F(ClockSync, StartupLeavesACloseClockAloneWithItsDriftAndWritesAFarOne) {
  sim::Simulator s(sim::options_with({{1, sim::Series::E}, {2, sim::Series::E}}));
  const std::string near_key = site.add_device(s.tcp_endpoint(), 1);
  site.add_device(s.tcp_endpoint(), 2);
  s.with_node(1, [&](sim::NodeState& n) { n.clock = wire_clock(host, 30); });  // node 2 keeps 2024

  scheduler::run_clock_sync(connect, "startup 10:00:00", "2026-12-27", true);

  const Row r = row("startup 10:00:00");
  // The machine left alone counts as ok as well: one write and two successes.
  EXPECT_EQ(r.ok, 2);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.detail, "");
  const auto sets = sim::requests_of(s.ledger(), kSetClock);
  ASSERT_EQ(sets.size(), 1u);
  // The first head byte is the node number, so the single write went to node 2.
  EXPECT_EQ(sets[0].head[0], 2);
  // Drift is machine time minus host time: 10:00:30 against 10:00:00 gives +30, positive when the
  // machine is ahead.
  EXPECT_EQ(site.count("SELECT drift FROM device_clock WHERE device_key=?1", near_key), 30);
  EXPECT_EQ(site.text("SELECT device_time FROM device_clock WHERE device_key=?1", near_key), "2026-12-27 10:00:30");
  s.with_node(2, [&](sim::NodeState& n) { EXPECT_EQ(n.clock, wire_clock(host, 0)); });
}

TEST_F(ClockSync, ASlotRunWritesEvenACloseClockAndRunsOncePerDate) {
  sim::Simulator s;
  site.add_device(s.tcp_endpoint(), 1);
  s.with_node(1, [&](sim::NodeState& n) { n.clock = wire_clock(host, 30); });
  // With the start-up flag false, the same 30 seconds that a start-up run tolerates are written
  // over. The second call finds the row for this slot and date and sends nothing.
  scheduler::run_clock_sync(connect, "10:00", "2026-12-27", false);
  scheduler::run_clock_sync(connect, "10:00", "2026-12-27", false);
  EXPECT_EQ(set_clock_frames(s), 1u);
  EXPECT_EQ(row("10:00").ok, 1);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM clock_sync_runs"), 1);
}

TEST_F(ClockSync, EveryFailureIsCountedWithItsMessageAndNothingIsResent) {
  sim::Simulator mismatch, no_ack, unreadable, fine;
  // This machine answers the write but keeps its old clock, so the failure shows when the result
  // is checked and not in the reply.
  mismatch.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  // The fault is limited to the set-clock frame. The start-up check can still read the clock, and
  // the run gets as far as the write that is refused.
  no_ack.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    if (f.code() != kSetClock) return std::nullopt;
    sim::Faults nack;
    nack.nack = true;
    return nack;
  });
  unreadable.set_faults({.reset_connection = true});
  std::map<std::string, std::string> expected;  // by endpoint, the order of the detail lines
  expected[mismatch.tcp_endpoint()] = site.add_device(mismatch.tcp_endpoint(), 1) + "：" +
                                      std::string(protocol::write_check_text(protocol::WriteCheck::Mismatch));
  expected[no_ack.tcp_endpoint()] = site.add_device(no_ack.tcp_endpoint(), 1) + "：" +
                                    std::string(protocol::write_check_text(protocol::WriteCheck::NoAck));
  const std::string unreadable_key = site.add_device(unreadable.tcp_endpoint(), 1);
  site.add_device(fine.tcp_endpoint(), 1);

  scheduler::run_clock_sync(connect, "startup 10:00:00", "2026-12-27", true);

  const Row r = row("startup 10:00:00");
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.failed, 3);
  // The start-up check could not read this clock, so nothing was written to it.
  const auto line_at = r.detail.find(unreadable_key + "：讀取時鐘失敗，未校時（");
  EXPECT_NE(line_at, std::string::npos) << r.detail;
  EXPECT_EQ(set_clock_frames(unreadable), 0u);
  // Exactly one frame per failing machine shows that neither a mismatch nor a missing
  // acknowledgement leads to a second write.
  EXPECT_EQ(set_clock_frames(mismatch), 1u);
  EXPECT_EQ(set_clock_frames(no_ack), 1u);
  const auto at_mismatch = r.detail.find(expected[mismatch.tcp_endpoint()]);
  const auto at_no_ack = r.detail.find(expected[no_ack.tcp_endpoint()]);
  ASSERT_NE(at_mismatch, std::string::npos) << r.detail;
  ASSERT_NE(at_no_ack, std::string::npos) << r.detail;
  // Which endpoint sorts first is not fixed by the test, so the order of the lines is compared
  // with the order of the endpoint strings.
  EXPECT_EQ(at_mismatch < at_no_ack, mismatch.tcp_endpoint() < no_ack.tcp_endpoint());
  // Three failures make three lines joined by two line feeds, with none after the last.
  EXPECT_EQ(std::ranges::count(r.detail, '\n'), 2);
}

TEST_F(ClockSync, HostClockOutsideWhatMayBeWrittenContactsNoMachineOrSendsNoWrite) {
  sim::Simulator s;
  const std::string key = site.add_device(s.tcp_endpoint(), 1);
  stand_at({2025, 12, 27, 10, 0, 0});
  scheduler::run_clock_sync(connect, "10:00", "2025-12-27", false);
  const Row locked = row("10:00");
  EXPECT_EQ(locked.ok, 0);
  EXPECT_EQ(locked.failed, 1);
  EXPECT_EQ(locked.detail, "主機系統時間異常（年份早於 2026），已鎖定禁止對卡機寫入校時");
  // No frame of any kind arrived, so the year lock acts before even a clock read.
  EXPECT_TRUE(std::ranges::none_of(s.ledger(), [](const auto& e) { return e.kind == sim::LedgerEntry::Kind::FrameIn; }));

  // 2100 passes the check for years before 2026 but cannot be expressed by the machine, so the
  // refusal carries the device key. The new slot name gives this run a row of its own.
  stand_at({2100, 1, 1, 10, 0, 0});
  scheduler::run_clock_sync(connect, "11:00", "2100-01-01", false);
  EXPECT_EQ(row("11:00").detail, key + "：主機時間超出卡機可表示範圍（2000～2099）");
  EXPECT_EQ(set_clock_frames(s), 0u);
}

// Each endpoint's set-clock request waits until the other endpoint's has arrived: run one after
// the other, the first would give up waiting and the test would see it.
TEST_F(ClockSync, EndpointsAreSetAtTheSameTime) {
  sim::Simulator a, b;
  site.add_device(a.tcp_endpoint(), 1);
  site.add_device(b.tcp_endpoint(), 1);
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> met{0};
  // Wraps a handler so that it first waits for its counterpart. The inner handler is copied into
  // the closure, while the counter, mutex and condition are shared by reference between both
  // simulators.
  auto meeting = [&](sim::Handler inner) {
    return [&, inner](sim::HandlerContext& ctx, const protocol::DeviceFrame& f) {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      // The second arrival finds the count at 2 and passes at once. The time limit turns a serial
      // run into a failed expectation, with met at 1, where an unbounded wait would hang.
      if (cv.wait_for(lock, 10s, [&] { return arrived >= 2; })) ++met;
      // Released before the real handler runs, so that neither endpoint holds up the other while
      // answering.
      lock.unlock();
      return inner(ctx, f);
    };
  };
  const sim::Handler set_clock = sim::default_handlers().at(kSetClock);
  a.set_handler(kSetClock, meeting(set_clock));
  b.set_handler(kSetClock, meeting(set_clock));
  scheduler::run_clock_sync(connect, "10:00", "2026-12-27", false);
  EXPECT_EQ(met.load(), 2);
  EXPECT_EQ(row("10:00").ok, 2);
}

TEST_F(ClockSync, OneEndpointWorksItsMachinesInDeviceKeyOrder) {
  sim::Simulator s(sim::options_with({{3, sim::Series::E}, {1, sim::Series::E}, {2, sim::Series::H}}));
  // Added as 3, 1, 2, so the expected 1, 2, 3 cannot come from the order of insertion.
  for (int node : {3, 1, 2}) site.add_device(s.tcp_endpoint(), node);
  scheduler::run_clock_sync(connect, "10:00", "2026-12-27", false);
  std::vector<int> order;
  for (const auto& f : sim::requests_of(s.ledger(), kSetClock)) order.push_back(f.head[0]);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(row("10:00").ok, 3);
}

}  // namespace
