// Exchanges over TCP against the card-machine simulator.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "protocol/branch_link.h"
#include "protocol/device_session.h"
#include "protocol/exchange.h"
#include "sim/sim.h"

namespace {

using protocol::Bytes;
using protocol::ReplyEnd;
using protocol::TransportReply;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kNoResponse =
    "連得上卡機，但沒有收到回應：可能有其他軟體（例如 701Server）正在連線這台卡機，或站號設定不對";

sim::Options nodes(std::initializer_list<int> numbers) {
  sim::Options o;
  o.nodes.clear();
  for (int n : numbers) {
    sim::NodeState s;
    s.node = static_cast<std::uint8_t>(n);
    s.series = n % 2 ? sim::Series::E : sim::Series::H;
    o.nodes.push_back(s);
  }
  return o;
}

Bytes clock_read(std::uint8_t node) { return protocol::encode_short_frame(node, 0x24, {}); }
Bytes door_open(std::uint8_t node) { return protocol::encode_short_frame(node, 0x21, Bytes{0x01}); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(TcpExchange, ReplyIsExactlyTheCardMachinesFrame) {
  sim::Simulator s(nodes({1, 2}));
  s.with_node(2, [](sim::NodeState& n) { n.clock = {5, 4, 3, 2, 1, 12, 25}; });
  auto reply = protocol::device_exchange_locked(s.tcp_endpoint(), clock_read(2));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, sim::short_frame_of(sim::data_body(2, {5, 4, 3, 2, 1, 12, 25})));

  auto ack = protocol::device_exchange_locked(s.tcp_endpoint(), door_open(1));
  ASSERT_TRUE(ack) << ack.error().message;
  EXPECT_TRUE(protocol::is_ack_reply(*ack));

  // Extended requests get extended replies and pass the same checks.
  auto ext = protocol::encode_extended_frame(1, Bytes{0x21, 0x00, 0x01});
  auto ext_reply = protocol::device_exchange_locked(s.tcp_endpoint(), *ext);
  ASSERT_TRUE(ext_reply) << ext_reply.error().message;
  EXPECT_EQ(*ext_reply, sim::extended_frame_of(sim::ack_body(1)));

  // One request in, one reply out, each on its own connection.
  auto ledger = s.ledger();
  std::vector<std::uint64_t> in_links;
  for (auto& e : ledger) {
    if (e.kind == sim::LedgerEntry::Kind::FrameIn) in_links.push_back(e.link);
  }
  ASSERT_EQ(in_links.size(), 3u);
  EXPECT_NE(in_links[0], in_links[1]);
  EXPECT_NE(in_links[1], in_links[2]);
}

TEST(TcpExchange, ReplyInPiecesIsCompleteOnlyWithTheAnnouncedLength) {
  sim::Options o = nodes({1});
  o.wire_timing = true;  // one byte at a time
  sim::Simulator s(o);
  auto reply = protocol::device_exchange_locked(s.tcp_endpoint(), clock_read(1));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->size(), 14u);
}

TEST(TcpExchange, EachFaultGivesItsDiagnosis) {
  sim::Simulator s(nodes({1, 2}));
  const Bytes ack1 = sim::short_frame_of(sim::ack_body(1));  // 7E 05 00 04 01 FA FF
  struct Case {
    const char* what;
    sim::Faults faults;
    base::IoErrorKind kind;
    std::string text;
  };
  sim::Faults drop_before, drop_after, restart, mute, corrupt, duplicate, garbage;
  mute.silent = true;
  drop_before.drop_before_request = true;
  drop_after.drop_after_request = true;
  restart.restart = true;
  corrupt.corrupt_checksum = true;
  duplicate.duplicate_reply = true;
  garbage.raw_reply = Bytes{0x00, 0x00, 0x00};
  const Case cases[] = {
      {"dropped before the request", drop_before, base::IoErrorKind::InvalidData, kNoResponse},
      {"dropped after the request", drop_after, base::IoErrorKind::InvalidData, kNoResponse},
      {"restarted", restart, base::IoErrorKind::InvalidData, kNoResponse},
      {"silent", mute, base::IoErrorKind::InvalidData, kNoResponse},
      {"spoilt checksum", corrupt, base::IoErrorKind::InvalidData, "SUM 校驗不符：計算 FF 收到 00"},
      {"reply twice", duplicate, base::IoErrorKind::UnexpectedEof, "控制器回應不完整（14 bytes）"},
      {"no frame start", garbage, base::IoErrorKind::InvalidData, "控制器回應標頭無效"},
  };
  for (const auto& c : cases) {
    s.set_faults(c.faults);
    auto r = protocol::device_exchange_locked(s.tcp_endpoint(), door_open(1));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().message, c.text) << c.what;
  }
  s.clear_faults();

  // The checksum fault keeps its frame fault as the error's source.
  s.set_faults(corrupt);
  auto spoilt = protocol::device_exchange_locked(s.tcp_endpoint(), door_open(1));
  ASSERT_FALSE(spoilt);
  ASSERT_TRUE(spoilt.error().source);
  EXPECT_EQ(*spoilt.error().source, protocol::sum_mismatch(0xFF, 0x00));

  // A refusal is a valid frame that is no acknowledgement: the write check stops at NoAck.
  sim::Faults nack;
  nack.nack = true;
  s.set_faults(nack);
  auto refused = protocol::device_exchange_locked(s.tcp_endpoint(), door_open(1));
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_FALSE(protocol::is_ack_reply(*refused));
  EXPECT_NE(*refused, ack1);

  // A reply from another node passes the exchange (readers check the source node) ...
  sim::Faults other;
  other.reply_as_node = 2;
  s.set_faults(other);
  auto foreign = protocol::device_exchange_locked(s.tcp_endpoint(), clock_read(1));
  ASSERT_TRUE(foreign) << foreign.error().message;
  EXPECT_EQ(protocol::decode_frame(*foreign)->data.at(0), 2);
  // ... but never completes a door command's wait for node 1.
  auto door = protocol::branch_tunnel_exchange(s.tcp_endpoint(), clock_read(1), 300ms, ReplyEnd::h_open(1));
  ASSERT_TRUE(door);
  EXPECT_EQ(door->end, TransportReply::End::Timeout);
  EXPECT_EQ(door->bytes.size(), 14u);
  s.clear_faults();
}

TEST(TcpExchange, RestartDropsTheConnectionButKeepsTheQueue) {
  sim::Simulator s(nodes({1}));
  s.queue_event(1, Bytes{1, 2, 3});
  sim::Faults restart;
  restart.restart = true;
  s.set_faults(restart);
  EXPECT_FALSE(protocol::device_exchange_locked(s.tcp_endpoint(), clock_read(1)));
  s.clear_faults();
  EXPECT_EQ(s.restarts(), 1);
  std::size_t queued = 0;
  s.with_node(1, [&](sim::NodeState& n) { queued = n.events.size(); });
  EXPECT_EQ(queued, 1u);
  EXPECT_TRUE(protocol::device_exchange_locked(s.tcp_endpoint(), clock_read(1)));
}

TEST(TcpExchange, DoorWaitPassesOverAcknowledgementsAndStopsAtItsLimit) {
  sim::Simulator s(nodes({3}));
  sim::Faults f;
  const Bytes ack3 = sim::short_frame_of(sim::ack_body(3));
  const Bytes data3 = sim::short_frame_of(sim::data_body(3, {0x01}));
  Bytes both = ack3;
  both.insert(both.end(), data3.begin(), data3.end());
  f.raw_reply = both;
  s.set_faults(f);
  auto r = protocol::branch_tunnel_exchange(s.tcp_endpoint(), door_open(3), protocol::kExchangeTimeout, ReplyEnd::h_open(3));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->end, TransportReply::End::Done);
  EXPECT_EQ(r->bytes, both);

  f.raw_reply = Bytes(5000, 0x00);
  s.set_faults(f);
  auto flood = protocol::branch_tunnel_exchange(s.tcp_endpoint(), door_open(3), protocol::kExchangeTimeout, ReplyEnd::h_open(3));
  ASSERT_TRUE(flood);
  EXPECT_EQ(flood->end, TransportReply::End::Overflow);
  EXPECT_GT(flood->bytes.size(), 4096u);
  EXPECT_LE(flood->bytes.size(), 4096u + 512u);
}

TEST(TcpExchange, StandardTimeOutIsThreeSecondsOfSilence) {
  sim::Simulator s(nodes({1}));
  sim::Faults slow;
  slow.delay = 4500ms;
  s.set_faults(slow);
  auto start = Clock::now();
  auto r = protocol::device_exchange_locked(s.tcp_endpoint(), clock_read(1));
  const double took = seconds_since(start);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kNoResponse);
  EXPECT_GE(took, 2.95);
  EXPECT_LT(took, 3.5);
}

TEST(TcpExchange, ProbeTimeOutIsOnePointTwoSeconds) {
  sim::Simulator s(nodes({1}));
  sim::Faults slow;
  slow.delay = 1500ms;
  s.set_faults(slow);
  auto start = Clock::now();
  auto r = protocol::branch_tunnel_exchange(s.tcp_endpoint(), clock_read(1), protocol::kProbeTimeout, ReplyEnd::short_reply());
  const double took = seconds_since(start);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->end, TransportReply::End::Timeout);
  EXPECT_TRUE(r->bytes.empty());
  EXPECT_GE(took, 1.15);
  EXPECT_LT(took, 1.6);

  // A reply that comes before the time-out is taken.
  slow.delay = 900ms;
  s.set_faults(slow);
  auto in_time = protocol::branch_tunnel_exchange(s.tcp_endpoint(), clock_read(1), protocol::kProbeTimeout, ReplyEnd::short_reply());
  ASSERT_TRUE(in_time);
  EXPECT_EQ(in_time->end, TransportReply::End::Done);
}

TEST(TcpExchange, SilenceAndRefusalsBeforeSendingAreErrors) {
  sim::Simulator s(nodes({1}));
  sim::Faults mute;
  mute.silent = true;
  s.set_faults(mute);
  auto quiet = protocol::branch_tunnel_exchange(s.tcp_endpoint(), clock_read(1), 200ms, ReplyEnd::standard());
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->end, TransportReply::End::Timeout);

  // Addresses that are no serial port go the network way and do not resolve.
  for (const char* text : {"COM0", "COM", "COMX", "COM-1", "127.0.0.1", "127.0.0.1:99999", "[::1]80"}) {
    auto r = protocol::exchange_frame(text, clock_read(1));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, base::IoErrorKind::InvalidInput) << text;
    EXPECT_EQ(r.error().message, "無法解析位址") << text;
  }

  // Nothing listening: the connect error as the system reports it.
  std::string closed;
  {
    sim::Simulator gone(nodes({1}));
    closed = gone.tcp_endpoint();
  }
  auto refused = protocol::exchange_frame(closed, clock_read(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, base::IoErrorKind::ConnectionRefused);
}

// Proves the ledger shows one request at a time: every request is answered, on its own
// connection, before the next request arrives.
void expect_one_exchange_at_a_time(const std::vector<sim::LedgerEntry>& ledger, std::size_t exchanges) {
  std::size_t ins = 0;
  std::optional<std::uint64_t> open_link;
  for (const auto& e : ledger) {
    if (e.kind == sim::LedgerEntry::Kind::FrameIn) {
      ASSERT_FALSE(open_link) << "request on link " << e.link << " while link " << *open_link << " waits";
      open_link = e.link;
      ++ins;
    } else if (e.kind == sim::LedgerEntry::Kind::FrameOut) {
      ASSERT_TRUE(open_link);
      EXPECT_EQ(e.link, *open_link);
      open_link.reset();
    }
  }
  EXPECT_EQ(ins, exchanges);
}

bool any_overlap(const std::vector<sim::LedgerEntry>& ledger) {
  int waiting = 0;
  for (const auto& e : ledger) {
    if (e.kind == sim::LedgerEntry::Kind::FrameIn && ++waiting > 1) return true;
    if (e.kind == sim::LedgerEntry::Kind::FrameOut) --waiting;
  }
  return false;
}

TEST(TcpExchange, ThreadsOnOneEndpointNeverInterleave) {
  constexpr int kThreads = 8, kEach = 5;
  sim::Simulator s(nodes({1, 2, 3, 4}));
  sim::Faults slow;
  slow.delay = 5ms;
  s.set_faults(slow);

  auto run = [&](bool locked) {
    std::barrier start(kThreads);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kEach; ++i) {
          auto frame = clock_read(static_cast<std::uint8_t>(1 + (t + i) % 4));
          auto r = locked ? protocol::device_exchange_locked(s.tcp_endpoint(), frame)
                          : protocol::exchange_diagnosed(s.tcp_endpoint(), frame);
          if (r && protocol::decode_frame(*r)->data.at(0) == frame[2]) ++ok;
        }
      });
    }
    for (auto& t : threads) t.join();
    return ok.load();
  };

  EXPECT_EQ(run(true), kThreads * kEach);
  expect_one_exchange_at_a_time(s.ledger(), kThreads * kEach);

  // Without the lock the same load does overlap, so the check above can see it.
  s.clear_ledger();
  slow.delay = 20ms;
  s.set_faults(slow);
  run(false);
  EXPECT_TRUE(any_overlap(s.ledger()));
}

TEST(TcpExchange, DifferentEndpointsRunAtTheSameTime) {
  sim::Simulator a(nodes({1})), b(nodes({1}));
  sim::Faults slow;
  slow.delay = 300ms;
  a.set_faults(slow);
  b.set_faults(slow);
  auto both = [&](const std::string& first, const std::string& second) {
    auto start = Clock::now();
    std::thread t([&] { EXPECT_TRUE(protocol::device_exchange_locked(first, clock_read(1))); });
    EXPECT_TRUE(protocol::device_exchange_locked(second, clock_read(1)));
    t.join();
    return seconds_since(start);
  };
  EXPECT_LT(both(a.tcp_endpoint(), b.tcp_endpoint()), 0.55);
  EXPECT_GE(both(a.tcp_endpoint(), a.tcp_endpoint()), 0.59);
}

}  // namespace
