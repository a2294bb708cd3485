// The held-queue handling: it lifts a hold by itself only when it can prove nothing is lost or
// doubled, and otherwise keeps a read-only probe of the held machine fresh.
#include <gtest/gtest.h>

#include "event/collection_fixture.h"
#include "event/held_queue.h"

namespace {

using namespace collection_test;

struct Held : Machine {
  event::HeldQueueMemory memory;
  event::HeldQueueTiming timing{.postflight_retry = std::chrono::milliseconds(0),
                                .preflight_release = std::chrono::milliseconds(0),
                                .held_probe = std::chrono::hours(1)};

  bool handle(const std::string& reason) {
    return event::handle_held_queue(site.db, ep, node, key, reason, memory, timing);
  }
  void hold(const std::string& reason) { ASSERT_TRUE(event::hold_queue(site.db, key, reason)); }
  std::int64_t holds() { return site.count("SELECT COUNT(*) FROM queue_holds"); }
};

// Drops every queue read after the removal, so that the read-back fails.
void fail_reads_after_removal(sim::Simulator& s) {
  auto removed = std::make_shared<std::atomic<bool>>(false);
  s.set_fault_plan([removed](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    if (req.code() == 0x37) removed->store(true);
    if (req.code() == 0x25 && removed->load()) return sim::Faults{.drop_after_request = true};
    return std::nullopt;
  });
}

TEST(HeldQueue, AFailedReadBackIsRetriedByReadingAndLiftedWhenItSettles) {
  Held m;
  m.queue(1);
  m.queue(2);
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  fail_reads_after_removal(m.s);
  ASSERT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error(), "postflight_read_failed");
  m.hold("postflight_read_failed");

  // Still failing: the hold stays and nothing is sent again.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m.handle("postflight_read_failed"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(m.holds(), 1);

  m.s.set_fault_plan({});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(m.handle("postflight_read_failed"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "移除後核對讀取已補做並通過，恢復收取：" + m.key + "\n");
  EXPECT_EQ(m.state(id), "confirmed");
  EXPECT_EQ(m.holds(), 0);
  EXPECT_EQ(m.session_state(*session), "active");
  EXPECT_EQ(m.removal_requests(), 1u);
}

TEST(HeldQueue, ARetryThatFindsAnotherDoubtHandsTheMachineToAPerson) {
  Held m;
  m.queue(1);
  m.queue(2);
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  fail_reads_after_removal(m.s);
  ASSERT_FALSE(event::advance_queue(m.site.db, id, m.ctx(session)));
  m.hold("postflight_read_failed");
  m.s.set_fault_plan({});
  m.s.remove_oldest_as_other_program(m.node);  // the queue has now moved by two
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m.handle("postflight_read_failed"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "移除後重新核對未通過，設備維持暫停待人工處理：" + m.key + "：advance_not_proven\n");
  EXPECT_EQ(**event::hold_reason(m.site.db, m.key), "advance_not_proven");
}

TEST(HeldQueue, RetriesComeAtMostOncePerIntervalAndOnlyForOneUncertainAdvance) {
  Held m;
  m.timing.postflight_retry = std::chrono::hours(1);
  m.queue(1);
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  fail_reads_after_removal(m.s);
  ASSERT_FALSE(event::advance_queue(m.site.db, id, m.ctx(session)));
  m.hold("postflight_read_failed");
  const auto before = m.s.ledger().size();
  EXPECT_FALSE(m.handle("postflight_read_failed"));
  const auto after_first = m.s.ledger().size();
  EXPECT_GT(after_first, before) << "the first retry reads";
  m.s.set_fault_plan({});
  EXPECT_FALSE(m.handle("postflight_read_failed"));
  EXPECT_EQ(m.s.ledger().size(), after_first) << "no second retry within the interval";

  // An unfinished advance that is not uncertain: only probed, never retried.
  Held two;
  two.queue(1);
  std::optional<std::int64_t> s2;
  const auto a2 = two.prepare(s2);
  ASSERT_TRUE(two.site.db.run("UPDATE queue_advances SET state='inflight',send_started=1 WHERE id=?1",
                              static_cast<long long>(a2)));
  two.hold("postflight_read_failed");
  two.s.clear_ledger();
  EXPECT_FALSE(two.handle("postflight_read_failed"));
  EXPECT_TRUE(sim::requests_of(two.s.ledger(), 0x25).empty());
}

TEST(HeldQueue, ALockedDatabaseBeforeSendingIsReleasedOnlyWhenNothingWasSent) {
  for (bool sent : {false, true}) {
    Held m;
    m.queue(1);
    std::optional<std::int64_t> session;
    const auto id = m.prepare(session);
    if (sent) {
      ASSERT_TRUE(m.site.db.run("UPDATE queue_advances SET send_started=1"));
    }
    m.hold("database is locked");
    const bool lifted = m.handle("database is locked");
    EXPECT_EQ(lifted, !sent);
    if (sent) {
      EXPECT_EQ(m.state(id), "prepared");
      EXPECT_EQ(m.holds(), 1);
      continue;
    }
    EXPECT_EQ(m.state(id), "abandoned");
    EXPECT_EQ(m.reason(id), "database_lock_before_send");
    EXPECT_EQ(m.session_state(*session), "closed");
    EXPECT_EQ(m.holds(), 0);
  }

  // An advance that already had a reason keeps it after the word.
  Held m;
  m.queue(1, 4);
  m.s.set_handler(0x25, [](sim::HandlerContext& c, const protocol::DeviceFrame& req) -> std::optional<Bytes> {
    if (req.data.empty()) return sim::ack_body(c.node.node);
    return sim::default_handlers()[0x25](c, req);
  });
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  m.hold("database is locked");
  EXPECT_TRUE(m.handle("database is locked"));
  EXPECT_EQ(m.reason(id), "database_lock_before_send:discard:not_event");
  EXPECT_FALSE(m.handle("database is locked")) << "no hold left to release";
}

TEST(HeldQueue, AFailedReadBeforeSendingIsAbandonedAfterAPauseAndOnlyWhenNothingWasSent) {
  for (bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent" : "not sent");
    Held m;
    m.queue(1);
    std::optional<std::int64_t> session;
    const auto id = m.prepare(session);
    m.s.set_faults({.corrupt_checksum = true});
    ASSERT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error(), "preflight_read_failed");
    m.s.clear_faults();
    if (sent) {
      ASSERT_TRUE(m.site.db.run("UPDATE queue_advances SET send_started=1"));
    }
    m.hold("preflight_read_failed");

    m.timing.preflight_release = std::chrono::hours(1);
    EXPECT_FALSE(m.handle("preflight_read_failed")) << "the first sight starts the pause";
    EXPECT_FALSE(m.handle("preflight_read_failed")) << "within the pause";
    m.timing.preflight_release = std::chrono::milliseconds(0);
    EXPECT_EQ(m.handle("preflight_read_failed"), !sent);
    if (sent) {
      EXPECT_EQ(m.state(id), "uncertain");
      EXPECT_EQ(m.session_state(*session), "blocked");
      EXPECT_EQ(m.holds(), 1);
    } else {
      EXPECT_EQ(m.state(id), "abandoned");
      EXPECT_EQ(m.reason(id), "preflight_read_failed_before_send");
      EXPECT_EQ(m.session_state(*session), "closed");
      EXPECT_EQ(m.holds(), 0);
    }
    EXPECT_EQ(m.removal_requests(), 0u);
    EXPECT_EQ(queue_length(m.s, m.node), 1u);
  }
}

TEST(HeldQueue, AReceiptHoldIsReleasedWhenTheNewestSettledReceiptVerifies) {
  Held m;
  m.hold("receipt_not_verified");
  EXPECT_FALSE(m.handle("receipt_not_verified")) << "no settled receipt at all";
  m.queue(1);
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  EXPECT_FALSE(m.handle("receipt_not_verified")) << "an unfinished advance";
  ASSERT_TRUE(event::advance_queue(m.site.db, id, m.ctx(session)));
  EXPECT_TRUE(m.handle("receipt_not_verified"));
  EXPECT_EQ(m.holds(), 0);
  EXPECT_EQ(m.session_state(*session), "closed");
}

TEST(HeldQueue, AnEventFromAnotherNodeWaitsForAPerson) {
  Held m;
  ASSERT_TRUE(event::store_event_receipt(m.site.db, m.ep, m.node, event_frame(9, nth_event(1))));
  m.hold("receipt_not_verified");
  EXPECT_FALSE(m.handle("receipt_not_verified"));
  EXPECT_FALSE(m.handle("receipt_source_mismatch"));
  EXPECT_EQ(m.holds(), 1);
}

TEST(HeldQueue, TheProbeReadsOnlyAndRecordsWhetherTheMachineAnswers) {
  Held m;
  m.timing.held_probe = std::chrono::milliseconds(0);
  m.queue(1);
  m.hold("advance_not_proven");
  EXPECT_FALSE(m.handle("advance_not_proven"));
  EXPECT_EQ(m.site.text("SELECT state FROM device_probe_health WHERE device_key=?1", m.key), "response");
  EXPECT_NE(m.site.text("SELECT detail FROM device_probe_health WHERE device_key=?1", m.key), "");
  m.s.set_faults({.drop_after_request = true});
  EXPECT_FALSE(m.handle("advance_not_proven"));
  EXPECT_EQ(m.site.text("SELECT state||' '||detail FROM device_probe_health WHERE device_key=?1", m.key),
            "transport_error 無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。");
  EXPECT_EQ(queue_length(m.s, m.node), 1u);
  EXPECT_TRUE(sim::requests_of(m.s.ledger(), 0x37).empty());
}

}  // namespace
