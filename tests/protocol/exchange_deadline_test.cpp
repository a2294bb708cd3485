// The total deadline of one exchange: a card machine that sends a byte now and then, each within
// the reply time-out, still ends its exchange in about the time-out plus what its announced reply
// takes on the line, over TCP and over a serial line.
#include <gtest/gtest.h>

#include <thread>

#include "protocol/branch_link.h"
#include "protocol/exchange.h"
#include "protocol/transport_internal.h"
#include "sim/sim.h"

namespace {

using protocol::Bytes;
using protocol::ReplyEnd;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kIncompletePrefix = "控制器回應不完整（";

Bytes clock_read(std::uint8_t node) { return protocol::encode_short_frame(node, 0x24, {}); }
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Line {
  const char* name;
  bool serial;
  double deadline;  // seconds: the 3 s time-out plus request and reply at the line's byte time
};
// The dribble announces a short frame of 257 bytes; the clock read request has 6.
constexpr Line kLines[] = {
    {"tcp", false, 3.0 + (6 + 257) * 2.0 / 1024},
    {"serial", true, 3.0 + (6 + 257) * 10.0 / 9600},
};

sim::Options line_options(bool serial) {
  sim::Options o;
  o.tcp = !serial;
  o.pty = serial;
  return o;
}

std::string endpoint_of(sim::Simulator& s, bool serial) {
  if (!serial) return s.tcp_endpoint();
  sim::map_serial_port(41, s.pty_path());
  return "COM41";
}

TEST(ExchangeDeadline, DribblingCardMachineEndsAtTheDeadlineAndTheSocketCloses) {
  for (const Line& line : kLines) {
    sim::Simulator s(line_options(line.serial));
    const std::string ep = endpoint_of(s, line.serial);
    s.set_faults({.byte_gap = 400ms, .dribble = true});
    const auto start = Clock::now();
    auto r = protocol::device_exchange_locked(ep, clock_read(1));
    const double took = seconds_since(start);
    ASSERT_FALSE(r) << line.name;
    EXPECT_TRUE(r.error().message.starts_with(kIncompletePrefix)) << line.name << ": " << r.error().message;
    EXPECT_GE(took, line.deadline - 0.1) << line.name;
    EXPECT_LT(took, line.deadline + 1.0) << line.name;
    if (!line.serial) {
      // The connection is closed with the exchange, not left to the card machine.
      const auto closed = Clock::now() + 2s;
      bool disconnected = false;
      while (!disconnected && Clock::now() < closed) {
        for (const auto& e : s.ledger()) disconnected = disconnected || e.kind == sim::LedgerEntry::Kind::Disconnected;
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(disconnected);
    }
  }
}

TEST(ExchangeDeadline, SlowLineIsReadWithinItsDeadlineAndCutPastIt) {
  for (const Line& line : kLines) {
    sim::Simulator s(line_options(line.serial));
    const std::string ep = endpoint_of(s, line.serial);
    // 13 bytes of clock reply at 20 ms a byte: slow, but well in time.
    s.set_faults({.byte_gap = 20ms});
    auto slow = protocol::device_exchange_locked(ep, clock_read(1));
    ASSERT_TRUE(slow) << line.name << ": " << slow.error().message;
    EXPECT_EQ(*slow, sim::short_frame_of(sim::data_body(1, {0, 0, 12, 2, 1, 1, 24}))) << line.name;
    // At 400 ms a byte the reply would take 4.8 s: it ends at the deadline with what came.
    s.set_faults({.byte_gap = 400ms});
    const auto start = Clock::now();
    auto cut = protocol::device_exchange_locked(ep, clock_read(1));
    const double took = seconds_since(start);
    ASSERT_FALSE(cut) << line.name;
    EXPECT_TRUE(cut.error().message.starts_with(kIncompletePrefix)) << line.name << ": " << cut.error().message;
    EXPECT_LT(took, 4.0) << line.name;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(ExchangeDeadline, ExpectedLengthAndTheCeiling) {
  using protocol::detail::expected_reply_length;
  const Bytes none;
  const Bytes short_head{0x7E, 0x0A};
  const Bytes extended_head{0xFF, 0x00, 0x5A, 0xA5, 0x01, 0x00};
  struct Case {
    ReplyEnd end;
    Bytes received;
    std::size_t expected;
  } cases[] = {
      {ReplyEnd::standard(), none, 6},           {ReplyEnd::standard(), short_head, 12},
      {ReplyEnd::standard(), extended_head, 262}, {ReplyEnd::short_reply(), none, 2},
      {ReplyEnd::short_reply(), short_head, 12},  {ReplyEnd::h_open(3), none, 4096},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expected_reply_length(c.end, c.received), c.expected) << reply_end_text(c.end) << " " << c.received.size();

  // However long the time-out and the announced reply, no read waits past 90 s from the start.
  std::vector<std::chrono::milliseconds> waits;
  auto r = protocol::detail::read_reply(ReplyEnd::standard(), 6, 200s, 1s, [&](std::span<std::uint8_t>, std::chrono::milliseconds wait) {
    waits.push_back(wait);
    return protocol::detail::ReadStep{};
  });
  EXPECT_EQ(r.end, protocol::TransportReply::End::Timeout);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_LE(waits[0], 90s);
  EXPECT_GE(waits[0], 89s);
}

}  // namespace
