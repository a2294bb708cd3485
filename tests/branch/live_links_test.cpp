/*
 * Plays the branch host against live links of branch 4: the scripted host holds one end of a
 * socket pair while the link serves the other on a thread of the fixture. Frames are exchanged in
 * step, but the registry, the link count and the branches row change on the link's thread, so
 * tests poll them with soon instead of reading them straight after a frame. The registry and the
 * count belong to the process, not to one test; TearDown therefore stops the branch's link and
 * joins the threads before the next test begins.
 */
#include "branch/live_links.h"

#include <gtest/gtest.h>

#include "link_fixture.h"

#include "branch/branch_exchange.h"
#include "branch/link_messages.h"
#include "branch/websocket.h"
#include "protocol/branch_link.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ScriptedBranchHost;
using branch_test::kBranchId;

class LiveLinks : public branch_test::LinkFixture {
 protected:
  // Opens a new connection at each call, so a poll sees what the link's thread has committed
  // meanwhile. The row is there from SetUp; without it, row[0] would have nothing to index.
  std::pair<std::string, std::int64_t> seen() {
    auto row = schema::open_db(temp.path())->query_rows("SELECT app_version, last_seen FROM branches WHERE id=4").value();
    return {row[0][0].s, row[0][1].i};
  }
  // Gives nullopt for a missing frame, another opcode or a payload that is not exactly two bytes,
  // so a match also shows that the close carried no reason text. The status is big-endian: 03 E8
  // gives 3 * 256 + 232 = 1000. The casts through unsigned char keep E8 from being widened as a
  // negative number.
  static std::optional<std::uint16_t> close_status(const std::optional<branch::Frame>& f) {
    if (!f || f->opcode != branch::kOpClose || f->payload.size() != 2) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(f->payload[0]) << 8 | static_cast<unsigned char>(f->payload[1]));
  }
};

// A host whose hello does not come within the wait, and one whose first message is anything but
// the hello, are told so with a close frame before the link ends.
TEST_F(LiveLinks, WithoutAHelloFirstTheLinkEnds) {
  // Used by the two cases that wait out the hello. The others keep the default timings, so their
  // close comes from the message and not from a 300 ms limit.
  branch::LinkTimings quick;
  quick.hello_limit = 300ms;
  struct Case {
    const char* name;
    std::optional<branch::Frame> first;  // none: silent
    branch::LinkTimings timings;
  };
  // The binary case carries the text of a hello, which leaves its opcode as the reason for the
  // refusal.
  const Case cases[] = {
      {"silent", std::nullopt, quick},
      {"only pings", branch::Frame{branch::kOpPing, "hb"}, quick},
      {"a reply", branch::Frame{branch::kOpText, R"({"id":1,"sent":false,"t":"r"})"}, {}},
      {"no JSON", branch::Frame{branch::kOpText, "hello"}, {}},
      {"a binary message", branch::Frame{branch::kOpBinary, R"({"t":"hello","proto":1,"app":"0.2.192"})"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = open(c.timings);
    if (c.first) ASSERT_TRUE(host->send_frame(c.first->opcode, c.first->payload));
    auto answer = host->next_frame(30s);
    // A ping is answered but does not count as the hello: the pong comes first, and the close
    // follows once the limit has run out.
    if (c.first && c.first->opcode == branch::kOpPing) {
      EXPECT_EQ(answer, (branch::Frame{branch::kOpPong, "hb"}));
      answer = host->next_frame(30s);
    }
    EXPECT_EQ(close_status(answer), branch::kClosePolicy);
    EXPECT_TRUE(host->closed_within(30s));
  }
  // Each open() added one to the count before its thread started; zero means that all five links
  // have given theirs back.
  EXPECT_TRUE(soon([] { return branch::live_branch_link_count().load() == 0; }));
  EXPECT_FALSE(branch::find_live_link(4));
}

// Control frames before the hello are answered as on a live link, and the hello after them is
// taken: a ping gets its pong, a pong is passed over, a close is echoed and ends the link.
TEST_F(LiveLinks, ControlFramesBeforeTheHelloAreAnswered) {
  auto host = open();
  ASSERT_TRUE(host->send_frame(branch::kOpPing, "early"));
  EXPECT_EQ(host->next_frame(), (branch::Frame{branch::kOpPong, "early"}));
  ASSERT_TRUE(host->send_frame(branch::kOpPong, "unasked"));
  ASSERT_TRUE(host->send_frame(branch::kOpPing, ""));
  EXPECT_EQ(host->next_frame(), (branch::Frame{branch::kOpPong, ""}));
  ASSERT_TRUE(host->send_hello());
  ASSERT_TRUE(host->accept_welcome());
  EXPECT_TRUE(soon([] { return branch::find_live_link(4).has_value(); }));
  branch::stop_live_link(4);
  EXPECT_TRUE(host->closed_within(30s));

  // A second link of the same test; the count at the end reaches zero once both this one and the
  // stopped one are gone.
  auto leaving = open();
  ASSERT_TRUE(leaving->send_frame(branch::kOpClose, branch::close_payload(1001)));
  EXPECT_EQ(close_status(leaving->next_frame()), 1001);
  EXPECT_FALSE(leaving->next_frame()) << "the echo is the only close";
  EXPECT_TRUE(soon([] { return branch::live_branch_link_count().load() == 0; }));
}

TEST_F(LiveLinks, AnotherProtocolIsRejectedAndItsVersionKept) {
  auto host = open();
  // The host speaks protocol 2. It gets a reject message and then the close, is not registered,
  // and still has its version written to the branch's row.
  ASSERT_TRUE(host->send_hello(2, "9.0.0"));
  auto reject = host->next_frame();
  ASSERT_TRUE(reject);
  EXPECT_EQ(reject->payload, "{\"proto\":1,\"reason\":\"" + std::string(branch::kRejectReasonText) + "\",\"t\":\"reject\"}");
  EXPECT_EQ(close_status(host->next_frame()), branch::kClosePolicy);
  EXPECT_TRUE(host->closed_within(30s));
  EXPECT_TRUE(soon([&] { return seen().first == "9.0.0"; }));
  EXPECT_FALSE(branch::find_live_link(4));
}

TEST_F(LiveLinks, HeartbeatsAndCloseFrames) {
  auto host = open();
  // Forty characters are sent and 32 kept, in the database as well as in the snapshot.
  ASSERT_TRUE(host->send_hello(1, std::string(40, 'v')));
  ASSERT_TRUE(host->accept_welcome());
  // Must hold before at(4) below, which throws while the link is not yet registered.
  ASSERT_TRUE(soon([] { return branch::live_link_snapshot().contains(4); }));
  EXPECT_TRUE(soon([&] { return seen().first == std::string(32, 'v'); }));
  EXPECT_EQ(branch::live_link_snapshot().at(4).app, std::string(32, 'v'));
  ASSERT_TRUE(host->send_frame(branch::kOpPing, "hb"));
  auto pong = host->next_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, (branch::Frame{branch::kOpPong, "hb"}));
  // An unknown reply id and a non-integer id are passed over; the link lives on.
  ASSERT_TRUE(host->send_frame(branch::kOpText, R"({"t":"r","id":77,"sent":true,"bytes":"","end":"done"})"));
  ASSERT_TRUE(host->send_frame(branch::kOpText, R"({"t":"r","id":"x"})"));
  ASSERT_TRUE(host->send_frame(branch::kOpClose, branch::close_payload(4000)));
  EXPECT_EQ(close_status(host->next_frame()), 4000);  // echoed, and the only close
  EXPECT_FALSE(host->next_frame());
  EXPECT_TRUE(host->closed_within(30s));
  EXPECT_TRUE(soon([] { return !branch::find_live_link(4); }));
}

TEST_F(LiveLinks, ASecondLinkReplacesTheFirstAndItsWaitersFailAtOnce) {
  auto first = open();
  ASSERT_TRUE(first->send_hello(1, "0.2.1"));
  ASSERT_TRUE(first->accept_welcome());
  ASSERT_TRUE(soon([] { return branch::find_live_link(4).has_value(); }));
  // The host takes requests and leaves them unanswered, so the exchange can end just by its own
  // time-out or by the end of the link.
  first->serve({.never_reply = true});

  std::optional<base::IoResult<protocol::TransportReply>> waiting;
  std::thread requester([&] {
    const protocol::Bytes frame{1, 2, 3};
    waiting = branch::exchange_at_branch({4, "10.0.0.5:1621"}, frame, 3s, protocol::ReplyEnd::standard());
  });
  // The request has to be on the first link before the second one opens; otherwise the exchange
  // could find the second link and not be cut off at all.
  ASSERT_TRUE(first->wait_for_requests(1));

  auto second = open();
  ASSERT_TRUE(second->send_hello(1, "0.2.2"));
  ASSERT_TRUE(second->accept_welcome());
  const auto replaced = std::chrono::steady_clock::now();
  // The requester writes waiting without a lock; the join makes it readable here.
  requester.join();
  // The old link stops within its receive time-out, long before the exchange's own 8 s wait.
  EXPECT_LT(std::chrono::steady_clock::now() - replaced, 3s);
  // The outer optional says that the exchange returned, the inner result that it returned an
  // error.
  ASSERT_TRUE(waiting && !*waiting);
  EXPECT_EQ(waiting->error().kind, base::IoErrorKind::ConnectionAborted);
  EXPECT_EQ(waiting->error().message, branch::kLinkEndedText);
  first->stop();
  const auto controls = first->control_frames();
  ASSERT_FALSE(controls.empty());
  EXPECT_EQ(close_status(controls.back()), branch::kCloseNormal);
  // The registry keeps the newer link.
  EXPECT_TRUE(soon([] { return branch::live_branch_link_count().load() == 1; }));
  // The old link has left by now, and its leaving must not have removed the entry of the link that
  // replaced it.
  ASSERT_TRUE(branch::live_link_snapshot().contains(4));
  EXPECT_EQ(branch::live_link_snapshot().at(4).app, "0.2.2");
  branch::stop_live_link(4);
  EXPECT_TRUE(second->closed_within(30s));
}

TEST_F(LiveLinks, SilenceDropsTheLinkAndALiveLinkRefreshesLastSeen) {
  branch::LinkTimings quick;
  quick.silence_limit = 600ms;
  quick.seen_every = 100ms;
  auto host = open(quick);
  ASSERT_TRUE(host->send_hello());
  ASSERT_TRUE(host->accept_welcome());
  ASSERT_TRUE(soon([] { return branch::find_live_link(4).has_value(); }));
  // A marker far from the present time: any other value read later was written by the link.
  ASSERT_TRUE(schema::open_db(temp.path())->run("UPDATE branches SET last_seen=5 WHERE id=4"));
  // Pings keep it alive past the silence limit while last_seen is written again.
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  bool refreshed = false;
  // Runs at least 1.5 s, more than twice the silence limit of 600 ms, and on until a refresh of
  // last_seen has been seen.
  while (std::chrono::steady_clock::now() < until || !refreshed) {
    ASSERT_TRUE(host->send_frame(branch::kOpPing, "hb"));
    ASSERT_TRUE(host->next_frame());
    refreshed = refreshed || seen().second != 5;
    ASSERT_TRUE(branch::find_live_link(4)) << "dropped while pinging";
    std::this_thread::sleep_for(100ms);
  }
  // Then silence: dropped.
  EXPECT_TRUE(host->closed_within(30s));
  EXPECT_TRUE(soon([] { return !branch::find_live_link(4); }));
}

}  // namespace
