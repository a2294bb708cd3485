#include "branch/branch_exchange.h"

#include <gtest/gtest.h>

#include <thread>

#include "branch/link_messages.h"
#include "link_fixture.h"
#include "protocol/device_clock.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "protocol/persons.h"
#include "sim/sim.h"

namespace {

using namespace std::chrono_literals;
using branch_test::kBranchId;
using protocol::Bytes;
using protocol::ReplyEnd;
using protocol::TransportReply;
namespace json = base::json;

class BranchExchange : public branch_test::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    branch::install_branch_relay();
  }
  // Builds a relayed address: everything after the slash is the endpoint the branch host is asked
  // to reach, here the simulator's.
  std::string at_branch(const sim::Simulator& s) { return "b" + std::to_string(kBranchId) + "/" + s.tcp_endpoint(); }
};

const Bytes kClockRead = protocol::encode_short_frame(1, 0x24, {});

TEST(BranchExchangeWait, WhatTheHostIsToldAndHowLongTheHeadOfficeWaits) {
  struct Case {
    protocol::Timeout timeout;
    std::uint32_t ms;
    std::chrono::milliseconds wait;
  };
  // The host gets the timeout in whole milliseconds, rounded down and capped at 30000, and the
  // wait here is 5 s longer so the host's own answer can still arrive. For example, 1200.999999 ms
  // becomes 1200 and a wait of 6200 ms, while 45 s becomes 30000 and 35 s.
  const Case cases[] = {
      {3s, 3000, 8s},
      {std::chrono::nanoseconds(1'200'999'999), 1200, 6200ms},
      {30s, 30000, 35s},
      {45s, 30000, 35s},
  };
  for (const auto& c : cases) {
    const auto w = branch::exchange_wait(c.timeout);
    EXPECT_EQ(w.ms, c.ms) << c.timeout.count();
    EXPECT_EQ(w.wait, c.wait) << c.timeout.count();
  }
}

TEST(BranchReplies, TheCasesOfAnRMessage) {
  struct Case {
    const char* reply;
    bool ok;
    std::string bytes_or_text;
    base::IoErrorKind kind;
    TransportReply::End end = TransportReply::End::Done;
  };
  using K = base::IoErrorKind;
  using E = TransportReply::End;
  const std::string unreadable(branch::kUnreadableReplyText);
  // Failing to send is an error with the host's text behind a prefix; sent must be the boolean
  // true, so the string "true" counts as not sent. Once sent, the bytes are kept even if the
  // exchange then failed. They may use either base64 alphabet and contain a line break: "-_8\n="
  // and "+/8=" both decode to FB FF. Bad base64 or an unknown or absent end makes the whole reply
  // unreadable.
  const Case cases[] = {
      {R"({"sent":false,"kind":"refused","msg":"連不上卡機"})", false, "分店主機：連不上卡機", K::ConnectionRefused},
      {R"({"sent":"true","kind":"zzz"})", false, "分店主機：", K::Other},
      {R"({"sent":true,"bytes":"AQI=","end":"failed","kind":"reset","msg":"斷線"})", true, "\x01\x02", K::ConnectionReset, E::Failed},
      {R"({"sent":true,"bytes":"","end":"timeout"})", true, "", K::Other, E::Timeout},
      {R"({"sent":true,"bytes":"-_8\n=","end":"eof"})", true, "\xfb\xff", K::Other, E::Eof},
      {R"({"sent":true,"bytes":"+/8=","end":"overflow"})", true, "\xfb\xff", K::Other, E::Overflow},
      {R"({"sent":true,"bytes":"A","end":"done"})", false, unreadable, K::InvalidData},
      {R"({"sent":true,"bytes":"","end":"finished"})", false, unreadable, K::InvalidData},
      {R"({"sent":true,"bytes":""})", false, unreadable, K::InvalidData},
  };
  for (const auto& c : cases) {
    auto r = branch::read_relay_reply(branch::read_message(c.reply));
    ASSERT_EQ(r.has_value(), c.ok) << c.reply;
    if (!c.ok) {
      EXPECT_EQ(r.error().message, c.bytes_or_text) << c.reply;
      EXPECT_EQ(r.error().kind, c.kind) << c.reply;
      continue;
    }
    EXPECT_EQ(std::string(r->bytes.begin(), r->bytes.end()), c.bytes_or_text) << c.reply;
    EXPECT_EQ(r->end, c.end) << c.reply;
    // The kind and message of a reply carry meaning when its end is Failed; for the other ends the
    // table's kind is a filler and is not compared.
    if (c.end == E::Failed) {
      EXPECT_EQ(r->kind, c.kind);
      EXPECT_EQ(r->message, "斷線");  // not prefixed
    }
  }
}

TEST_F(BranchExchange, ALocalEndpointGivesExactlyTheLocalTransportsResult) {
  sim::Simulator s(sim::options_with({{1, sim::Series::E}}));
  auto local = protocol::open_transport(s.tcp_endpoint(), kClockRead, 3s, ReplyEnd::standard());
  auto entry = protocol::branch_tunnel_exchange(s.tcp_endpoint(), kClockRead, 3s, ReplyEnd::standard());
  ASSERT_TRUE(local && entry);
  EXPECT_EQ(entry->bytes, local->bytes);
  EXPECT_EQ(entry->end, local->end);
}

TEST_F(BranchExchange, AnOfflineBranchFailsAtOnceAndNothingIsWritten) {
  sim::Simulator s(sim::options_with({{1, sim::Series::E}}));
  auto r = protocol::branch_tunnel_exchange(at_branch(s), kClockRead, 3s, ReplyEnd::standard());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::IoErrorKind::NotConnected);
  EXPECT_EQ(r.error().message, protocol::kBranchOfflineText);
  // The ledger belongs to a running simulator that could have answered, so its being empty shows
  // that the refusal came before any contact.
  EXPECT_TRUE(s.ledger().empty());
}

TEST_F(BranchExchange, RequestsCarryTheirTermsAndRepliesAreMatchedById) {
  auto host = linked();
  host->serve({.echo_request = true, .hold_replies = 2});
  const Bytes a{0xAA, 1}, b{0xBB, 2, 3};
  base::IoResult<TransportReply> got_a, got_b;
  std::thread first([&] { got_a = protocol::branch_tunnel_exchange("b4/10.0.0.5:1621", a, 3s, ReplyEnd::standard()); });
  // Waiting for the first request before starting the second fixes the ids as 1 and 2 and the
  // order of the recorded requests.
  ASSERT_TRUE(host->wait_for_requests(1));
  std::thread second([&] { got_b = protocol::branch_tunnel_exchange("b4/10.0.0.6:1621", b, 45s, ReplyEnd::h_open(3)); });
  first.join();
  second.join();
  // Answered newest first, each still reaches its own requester.
  ASSERT_TRUE(got_a && got_b);
  EXPECT_EQ(got_a->bytes, a);
  EXPECT_EQ(got_b->bytes, b);
  const auto x = host->requests();
  ASSERT_EQ(x.size(), 2u);
  // The packet travels as base64: qgE= is AA 01 and uwID is BB 02 03. The second request asked for
  // 45 s but tells the host 30000 ms, and its end rule carries the argument, h_open:3.
  EXPECT_EQ(json::dump(x[0]), R"({"addr":"10.0.0.5:1621","id":1,"ms":3000,"pkt":"qgE=","t":"x","until":"std"})");
  EXPECT_EQ(json::dump(x[1]), R"({"addr":"10.0.0.6:1621","id":2,"ms":30000,"pkt":"uwID","t":"x","until":"h_open:3"})");
}

TEST_F(BranchExchange, APersonUploadThroughTheBranchHostIsVerified) {
  sim::Simulator s(sim::options_with({{1, sim::Series::E}}));
  auto host = linked();
  host->serve();
  protocol::CtrlUser u;
  u.user_addr = 7;
  u.card_tag = 123456;
  u.pin = 4321;
  // Verified takes more than one answered packet, so this runs the whole upload over the link and
  // not just a single exchange.
  auto r = protocol::upload_person_to_device(at_branch(s), 1, u, "王小明");
  EXPECT_EQ(r.check, protocol::WriteCheck::Verified);
  EXPECT_TRUE(r.person_acked);
}

TEST_F(BranchExchange, AnUnansweredWriteGivesUpAfterItsWaitAndIsNotSentAgain) {
  sim::Simulator s(sim::options_with({{1, sim::Series::E}}));
  auto host = linked();
  host->serve({.drop_replies = true});
  protocol::CtrlUser u;
  u.user_addr = 7;
  u.card_tag = 123456;
  const auto started = std::chrono::steady_clock::now();
  auto r = protocol::upload_person_to_device(at_branch(s), 1, u, "王小明");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(r.check, protocol::WriteCheck::Verified);
  EXPECT_FALSE(r.person_acked);
  // 3 s asked of the host, 8 s waited here, and the write reached the card machine once.
  EXPECT_GE(took, 8s);
  // An upper limit of 30 s would leave room for a second 8 s wait, so the counts below are what
  // rule out another send.
  EXPECT_LT(took, 30s);
  EXPECT_EQ(host->requests().size(), 1u);
  std::size_t frames_in = 0;
  // Adds one for each entry that is an incoming frame; the comparison converts to 0 or 1.
  for (const auto& e : s.ledger()) frames_in += e.kind == sim::LedgerEntry::Kind::FrameIn;
  EXPECT_EQ(frames_in, 1u);
}

// A read, which is otherwise tried again, is not repeated once its outcome is unknown.
TEST_F(BranchExchange, ABrokenLinkFailsAReadAsUnknownWithoutAnotherTry) {
  auto host = linked();
  host->serve({.never_reply = true});
  base::IoResult<Bytes> r;
  std::thread requester([&] { r = protocol::read_clock_reply("b4/10.0.0.5:1621", 1); });
  // The link may be cut only after the request is out. Cut earlier, the call could fail as an
  // offline branch, which is a known outcome and not the one tested here.
  ASSERT_TRUE(host->wait_for_requests(1));
  host->stop();
  ::shutdown(host->fd(), SHUT_RDWR);
  // The thread writes r by reference, so it must have ended before r is read.
  requester.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::IoErrorKind::ConnectionAborted);
  EXPECT_EQ(r.error().message, branch::kLinkEndedText);
  EXPECT_EQ(host->requests().size(), 1u);
}

}  // namespace
