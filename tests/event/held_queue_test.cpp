// The held-queue handling: it lifts a hold by itself only when it can prove nothing is lost or
// doubled, and otherwise keeps a read-only probe of the held machine fresh.
#include <gtest/gtest.h>

#include "event/collection_fixture.h"
#include "event/held_queue.h"
#include "protocol/exchange.h"

#include <fmt/format.h>

namespace {

using namespace collection_test;

// Puts one simulated card machine under a hold, calls the held-queue handler on it, and compares
// its answer with the journal rows, the hold row and the requests the simulator recorded. Most
// tests leave an advance in some state, write the hold themselves, then call handle() once per
// pass. The memory lives as long as the fixture, so what one call learns about looks and waits is
// there for the next. Both waits start at zero so that passes can follow each other at once; tests
// about waiting set their own.
struct Held : Machine {
  event::HeldQueueMemory memory;
  event::HeldQueueTiming timing{.sent_removal_pause = std::chrono::milliseconds(0),
                                .backoff_base = std::chrono::milliseconds(0),
                                .held_probe = std::chrono::hours(1)};

  explicit Held(sim::Series series = sim::Series::E, Line line = Line::Tcp) : Machine(series, 2, line) {}

  // True means that the hold was lifted. The reason comes from the caller and is not read from
  // queue_holds, so a test can also pass a word that differs from the stored one.
  bool handle(const std::string& reason) {
    return event::handle_held_queue(site.db, ep, node, key, reason, memory, timing);
  }
  // A failed ASSERT leaves this helper but not the test that called it, so the test would go on
  // without a hold.
  void hold(const std::string& reason) { ASSERT_TRUE(event::hold_queue(site.db, key, reason)); }
  std::int64_t holds() { return site.count("SELECT COUNT(*) FROM queue_holds"); }
  std::string held_for() { return site.text("SELECT reason FROM queue_holds WHERE device=?1", key); }
  // Counts from the last clear_ledger(), retries included, so reads made while the advance was
  // prepared or sent count too. Tests either compare two counts or clear the ledger first.
  std::size_t queue_reads() { return sim::requests_of(s.ledger(), 0x25).size(); }
};

// Drops every queue read after the removal, so that the read-back fails.
void fail_reads_after_removal(sim::Simulator& s) {
  // The plan outlives this function, and an atomic captured by value would make the lambda
  // uncopyable. Through the shared pointer each copy of the plan sees the same flag.
  auto removed = std::make_shared<std::atomic<bool>>(false);
  s.set_fault_plan([removed](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    // The removal request itself passes without a fault and only raises the flag. Queue reads
    // before it still work, so the advance gets as far as sending and fails at its read-back.
    if (req.code() == 0x37) removed->store(true);
    if (req.code() == 0x25 && removed->load()) return sim::Faults{.drop_after_request = true};
    return std::nullopt;
  });
}

void fault_on_removal(sim::Simulator& s, sim::Faults f) {
  s.set_fault_plan([f](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    if (req.code() == 0x37) return f;
    return std::nullopt;
  });
}

// A removal whose outcome is in doubt, on a machine with two events: the advance's id and session.
struct Doubt {
  std::int64_t id = 0;
  std::optional<std::int64_t> session;
};

struct DoubtCase {
  const char* name;
  std::function<void(Held&)> fault;  // before the removal is sent
  std::string doubt;
  bool removed;  // whether the machine carried the removal out
};

// Tests also pick cases by index, so the order matters: [0] is a removal that was carried out and
// [1] one that was not, both with the doubt send_result_unknown.
std::vector<DoubtCase> doubt_cases() {
  return {
      {"reply lost after the removal", [](Held& m) { fault_on_removal(m.s, {.lose_reply = true}); },
       "send_result_unknown", true},
      {"request lost before the removal", [](Held& m) { fault_on_removal(m.s, {.drop_after_request = true}); },
       "send_result_unknown", false},
      {"reply from another node after the removal", [](Held& m) { fault_on_removal(m.s, {.reply_as_node = 7}); },
       "response_not_verified_ack", true},
      {"removal refused", [](Held& m) { fault_on_removal(m.s, {.nack = true}); }, "response_not_verified_ack",
       false},
      {"read-back failed after the removal", [](Held& m) { fail_reads_after_removal(m.s); },
       "postflight_read_failed", true},
      {"read-back failed after an acknowledged removal the machine did not carry out",
       [](Held& m) {
         // Acknowledges the removal but leaves the event queued. make_doubt clears the fault plan
         // afterwards, not this handler.
         m.s.set_handler(0x37, [](sim::HandlerContext& c, const protocol::DeviceFrame&) -> std::optional<Bytes> {
           return sim::ack_body(c.node.node);
         });
         fail_reads_after_removal(m.s);
       },
       "postflight_read_failed", false},
  };
}

// Two events are queued so that the length tells the outcomes apart: 1 left if the machine removed
// the oldest, 2 if it did not. The fault goes in after prepare(), so that it strikes the advance
// and not the preparation.
Doubt make_doubt(Held& m, const DoubtCase& c) {
  m.queue(1);
  m.queue(2);
  Doubt d;
  d.id = m.prepare(d.session);
  c.fault(m);
  auto sent = event::advance_queue(m.site.db, d.id, m.ctx(d.session));
  EXPECT_FALSE(sent);
  // EXPECT does not stop the function, so the error is read only after checking that there is one.
  if (!sent) {
    EXPECT_EQ(sent.error().text, c.doubt);
  }
  // The hold must carry the same word as the advance's own doubt; with another word the handler
  // does not look at the queue.
  m.hold(c.doubt);
  // The machine answers normally again from here. A test that needs a silent or confusing machine
  // sets its fault after this function returns.
  m.s.set_fault_plan({});
  return d;
}

const char* series_name(sim::Series s) { return s == sim::Series::H ? "H" : "E"; }
const char* line_name(Line l) { return l == Line::Serial ? "serial" : "TCP"; }

// Every doubt of a sent removal, each way, settled by one look at the queue.
void expect_doubts_settled_by_one_look(sim::Series series, Line line) {
  // Each case gets a fresh machine and database, so neither the handler's memory nor a replaced
  // simulator handler carries over.
  for (const auto& c : doubt_cases()) {
    SCOPED_TRACE(fmt::format("{}, {}, {}", series_name(series), line_name(line), c.name));
    Held m(series, line);
    const Doubt d = make_doubt(m, c);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(m.handle(c.doubt));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.holds(), 0);
    EXPECT_EQ(m.removal_requests(), 1u) << "never sent again";
    // COALESCE turns a missing finish time into an empty string, so this checks that the advance
    // was finished whichever way it was settled.
    EXPECT_NE(m.site.text("SELECT COALESCE(finished_at,'') FROM queue_advances WHERE id=?1",
                          static_cast<long long>(d.id)),
              "");
    // The first event was stored before the removal was sent. The look must neither store it again
    // nor collect the second one.
    EXPECT_EQ(m.site.count("SELECT COUNT(*) FROM access_events"), 1);
    // With the reply lost after the removal, the queue went from 2 to 1: the advance is confirmed
    // as removal_proven:send_result_unknown and its session goes on. With the request lost, 2 are
    // still queued: the advance is abandoned as not_removed_proven:send_result_unknown and its
    // session is closed, so the event can be taken up afresh.
    if (c.removed) {
      EXPECT_EQ(m.state(d.id), "confirmed");
      EXPECT_EQ(m.reason(d.id), "removal_proven:" + c.doubt);
      EXPECT_EQ(m.session_state(*d.session), "active");
      EXPECT_EQ(queue_length(m.s, m.node), 1u);
      EXPECT_EQ(said, "移除後核對讀取已補做並通過，恢復收取：" + m.key + "\n");
    } else {
      EXPECT_EQ(m.state(d.id), "abandoned");
      EXPECT_EQ(m.reason(d.id), "not_removed_proven:" + c.doubt);
      EXPECT_EQ(m.session_state(*d.session), "closed") << "the next pass starts a new session";
      EXPECT_EQ(queue_length(m.s, m.node), 2u);
      // One removal was requested, as checked above, but the machine carried out none.
      EXPECT_EQ(m.removals(), 0u);
      EXPECT_EQ(said, "");
    }
  }
}

TEST(HeldQueue, ASentRemovalInDoubtOnAnEMachineOverTcpIsSettledByOneLook) {
  expect_doubts_settled_by_one_look(sim::Series::E, Line::Tcp);
}
TEST(HeldQueue, ASentRemovalInDoubtOnAnEMachineOverASerialLineIsSettledByOneLook) {
  expect_doubts_settled_by_one_look(sim::Series::E, Line::Serial);
}
TEST(HeldQueue, ASentRemovalInDoubtOnAnHMachineOverTcpIsSettledByOneLook) {
  expect_doubts_settled_by_one_look(sim::Series::H, Line::Tcp);
}
TEST(HeldQueue, ASentRemovalInDoubtOnAnHMachineOverASerialLineIsSettledByOneLook) {
  expect_doubts_settled_by_one_look(sim::Series::H, Line::Serial);
}

TEST(HeldQueue, ALookThatDecidesNothingKeepsTheHoldAndStopsAtItsBound) {
  struct Case {
    const char* name;
    sim::Series series;
    std::function<void(Held&)> after_doubt;
  } cases[] = {
      {"E queue moved by two", sim::Series::E, [](Held& m) { m.s.remove_oldest_as_other_program(m.node); }},
      {"E machine cuts every read", sim::Series::E, [](Held& m) { m.s.set_faults({.drop_after_request = true}); }},
      {"H head read twice, differently", sim::Series::H,
       [](Held& m) {
         // The counter moves only on queue reads, because the code is tested first. Reads 1, 3 and
         // 5 are answered normally, and reads 2 and 4 seem to come from node 9, so two reads of
         // the same head never agree.
         m.s.set_fault_plan([n = 0](const protocol::DeviceFrame& r, std::uint64_t) mutable -> std::optional<sim::Faults> {
           if (r.code() == 0x25 && n++ % 2 == 1) return sim::Faults{.reply_as_node = 9};
           return std::nullopt;
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held m(c.series);
    m.timing.sent_removal_looks = 3;
    // Here the machine did remove the event, leaving 1 of 2. When the other program then takes
    // that one, the queue has moved by two, which no longer proves that the advance removed
    // exactly its own event.
    const Doubt d = make_doubt(m, doubt_cases()[0]);
    c.after_doubt(m);
    ::testing::internal::CaptureStderr();
    // reads[i] is the running total after pass i + 1. With a bound of 3, the total still grows
    // from reads[1] to reads[2] and then stays the same through passes four and five.
    std::vector<std::size_t> reads;
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(m.handle("send_result_unknown"));
      reads.push_back(m.queue_reads());
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(reads[1], reads[2]) << "the third look still reads";
    EXPECT_EQ(reads[2], reads[4]) << "no look after the bound";
    EXPECT_EQ(m.held_for(), "send_result_unknown") << "left for a person with its reason";
    EXPECT_EQ(m.state(d.id), "uncertain");
    EXPECT_EQ(m.reason(d.id), "send_result_unknown");
    EXPECT_EQ(m.session_state(*d.session), "blocked");
    EXPECT_EQ(m.removal_requests(), 1u);
    // Searches for the start of the message only, since the text after the last colon depends on
    // why the look failed.
    EXPECT_NE(said.find("移除後重新核對未通過，設備維持暫停待人工處理：" + m.key + "："), std::string::npos) << said;
  }
}

TEST(HeldQueue, LooksThatDecideNothingWaitTheBackOffOfASilentMachine) {
  struct Case {
    const char* name;
    std::chrono::milliseconds pause, backoff;
    // Either wait alone is enough to hold off the second look, which is why the first two cases
    // expect 1 and only the case without waits expects 3.
    std::size_t looks_in_three_passes;
  } cases[] = {
      {"the first look at once, then the pause", std::chrono::hours(1), std::chrono::milliseconds(0), 1},
      {"the first look at once, then the back-off", std::chrono::milliseconds(0), std::chrono::hours(1), 1},
      {"no pause, no back-off", std::chrono::milliseconds(0), std::chrono::milliseconds(0), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held m;
    m.timing.sent_removal_pause = c.pause;
    m.timing.backoff_base = c.backoff;
    make_doubt(m, doubt_cases()[0]);
    m.s.set_faults({.drop_after_request = true});
    // Taken after the doubt was made, so that the reads of the preparation and of the advance are
    // left out.
    const auto before = m.queue_reads();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(m.handle("send_result_unknown"));
    // A machine that cuts every read gets one status request per try, three tries a look.
    EXPECT_EQ(m.queue_reads() - before, c.looks_in_three_passes * protocol::kReadTries);
  }
}

// A removal proven by the queue moving by one is taken at once; an unmoved queue is taken to mean
// that the removal never happened only after the pause, as a removal may reach the machine late.
TEST(HeldQueue, AnUnmovedQueueIsTakenForAnUndoneRemovalOnlyAfterThePause) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "not removed");
    Held m;
    m.timing.sent_removal_pause = std::chrono::hours(1);
    const Doubt d = make_doubt(m, doubt_cases()[removed ? 0 : 1]);
    // The hour-long pause does not delay a proven removal: the first call already lifts the hold.
    // For the unmoved queue the same call returns false and the advance stays uncertain.
    EXPECT_EQ(m.handle("send_result_unknown"), removed);
    EXPECT_EQ(m.state(d.id), removed ? "confirmed" : "uncertain");
    if (removed) continue;
    const auto reads = m.queue_reads();
    EXPECT_FALSE(m.handle("send_result_unknown"));
    EXPECT_EQ(m.queue_reads(), reads) << "no look within the pause";
    // Resetting both remembered values stands in for the hour going by: one holds back the next
    // look, the other the verdict that nothing was removed. Clearing just one could leave the
    // other still blocking.
    m.memory.sent_removal[m.node].next = {};
    m.memory.sent_removal[m.node].not_removed_from = {};
    EXPECT_TRUE(m.handle("send_result_unknown"));
    EXPECT_EQ(m.state(d.id), "abandoned");
    EXPECT_EQ(m.removal_requests(), 1u) << "never sent again";
  }
}

TEST(HeldQueue, ADoubtedEventThatNoLongerVerifiesHandsTheMachineToAPerson) {
  Held m;
  const Doubt d = make_doubt(m, doubt_cases()[0]);
  // The queue moved by one, so the machine's side is proven, but the stored event has lost its
  // attendance row. Confirming the advance now would hide a lost record, so the hold takes the new
  // reason and the advance stays uncertain.
  ASSERT_TRUE(m.site.db.run("DELETE FROM punches"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m.handle("send_result_unknown"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "移除後重新核對未通過，設備維持暫停待人工處理：" + m.key + "：persisted_attendance_missing\n");
  EXPECT_EQ(m.held_for(), "persisted_attendance_missing");
  EXPECT_EQ(m.state(d.id), "uncertain");
}

TEST(HeldQueue, OnlyTheOneUncertainAdvanceOfItsDoubtIsLookedAt) {
  // An unfinished advance that is not uncertain: only probed, never looked at.
  Held two;
  two.queue(1);
  std::optional<std::int64_t> s2;
  const auto a2 = two.prepare(s2);
  // The send is marked as started while the state is inflight, so the journal holds no settled
  // doubt that a look could decide.
  ASSERT_TRUE(two.site.db.run("UPDATE queue_advances SET state='inflight',send_started=1 WHERE id=?1",
                              static_cast<long long>(a2)));
  two.hold("postflight_read_failed");
  // Forgets the reads made by prepare(), so that a read found below can only come from the
  // handler.
  two.s.clear_ledger();
  EXPECT_FALSE(two.handle("postflight_read_failed"));
  EXPECT_TRUE(sim::requests_of(two.s.ledger(), 0x25).empty());

  // A hold whose word is not the advance's own doubt is a person's.
  Held m;
  make_doubt(m, doubt_cases()[0]);
  // Changes the hold's word alone; the advance still says send_result_unknown.
  ASSERT_TRUE(m.site.db.run("UPDATE queue_holds SET reason='advance_not_proven'"));
  m.s.clear_ledger();
  EXPECT_FALSE(m.handle("advance_not_proven"));
  // This word matches neither the hold nor the advance, and must not start a look either.
  EXPECT_FALSE(m.handle("postflight_read_failed"));
  EXPECT_TRUE(sim::requests_of(m.s.ledger(), 0x25).empty());
}

TEST(HeldQueue, ALockedDatabaseBeforeSendingIsReleasedOnlyWhenNothingWasSent) {
  for (bool sent : {false, true}) {
    Held m;
    m.queue(1);
    std::optional<std::int64_t> session;
    const auto id = m.prepare(session);
    if (sent) {
      // Sets nothing but the flag; the state stays prepared. So the flag, not the state, must keep
      // the handler from lifting the hold.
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

// A hold written with the database's own text of a failed write (the step's write failed, then
// so did what it wrote about that) is lifted once the database writes again; the journal's
// advance is left for the next pass to settle, as after a restart.
TEST(HeldQueue, AHoldForAFailedDatabaseWriteIsLiftedOnceTheDatabaseWrites) {
  for (const std::string reason : {"disk I/O error", "database or disk is full"}) {
    SCOPED_TRACE(reason);
    Held m;
    m.queue(1);
    std::optional<std::int64_t> session;
    const auto id = m.prepare(session);
    // The send was started here, which would keep a hold for a locked database in place. This hold
    // is lifted all the same, because the advance is left as it is and no outcome is assumed.
    ASSERT_TRUE(m.site.db.run("UPDATE queue_advances SET state='acknowledged',send_started=1"));
    m.hold(reason);
    EXPECT_TRUE(m.handle(reason));
    EXPECT_EQ(m.holds(), 0);
    EXPECT_EQ(m.state(id), "acknowledged") << "the journal is settled by the next pass, not here";
    EXPECT_EQ(m.removal_requests(), 0u);
  }
}

TEST(HeldQueue, AFailedReadBeforeSendingIsAbandonedAtOnceAndOnlyWhenNothingWasSent) {
  for (bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent" : "not sent");
    Held m;
    m.queue(1);
    std::optional<std::int64_t> session;
    const auto id = m.prepare(session);
    // The advance reads the queue before it sends, so a bad checksum ends it at that read and no
    // removal request goes out.
    m.s.set_faults({.corrupt_checksum = true});
    ASSERT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error().text, "preflight_read_failed");
    // The machine answers properly again, so a refusal below comes from the journal and not from a
    // failing read.
    m.s.clear_faults();
    if (sent) {
      // Written by hand, since an advance that failed at this read had sent nothing. It shows that
      // the handler goes by the flag even when the reason word speaks of a time before sending.
      ASSERT_TRUE(m.site.db.run("UPDATE queue_advances SET send_started=1"));
    }
    m.hold("preflight_read_failed");

    EXPECT_EQ(m.handle("preflight_read_failed"), !sent) << "nothing was sent: nothing to wait for";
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
  // Finishing the advance leaves a settled receipt, the one thing the two refused calls above
  // lacked.
  ASSERT_TRUE(event::advance_queue(m.site.db, id, m.ctx(session)));
  EXPECT_TRUE(m.handle("receipt_not_verified"));
  EXPECT_EQ(m.holds(), 0);
  // Lifting the hold closes the session too, even though its advance succeeded.
  EXPECT_EQ(m.session_state(*session), "closed");
}

// An event from another node waits for a person; a hold written with a word that said it was
// being checked now says what it waits for.
TEST(HeldQueue, AnEventFromAnotherNodeWaitsForAPerson) {
  for (const char* stored : {"receipt_not_verified", "receipt_source_mismatch", "receipt_kept_for_person"}) {
    SCOPED_TRACE(stored);
    Held m;
    // The frame names node 9 while the receipt is stored for the machine that was asked, so the
    // record cannot be counted as this machine's own.
    ASSERT_TRUE(event::store_event_receipt(m.site.db, m.ep, m.node, event_frame(9, nth_event(1))));
    m.hold(stored);
    EXPECT_FALSE(m.handle(stored));
    // The first call may have rewritten the reason, so the second passes the word now stored. It
    // must neither lift the hold nor change the word again.
    EXPECT_FALSE(m.handle(m.held_for()));
    EXPECT_EQ(m.holds(), 1);
    EXPECT_EQ(m.held_for(), "receipt_kept_for_person");
  }
}

TEST(HeldQueue, TheProbeReadsOnlyAndRecordsWhetherTheMachineAnswers) {
  Held m;
  // Without an interval the second call probes again, so that the change from answering to silent
  // can be seen.
  m.timing.held_probe = std::chrono::milliseconds(0);
  m.queue(1);
  m.hold("advance_not_proven");
  EXPECT_FALSE(m.handle("advance_not_proven"));
  EXPECT_EQ(m.site.text("SELECT state FROM device_probe_health WHERE device_key=?1", m.key), "response");
  EXPECT_NE(m.site.text("SELECT detail FROM device_probe_health WHERE device_key=?1", m.key), "");
  m.s.set_faults({.drop_after_request = true});
  EXPECT_FALSE(m.handle("advance_not_proven"));
  // The failed probe replaces the earlier response state, and its detail is the text meant for a
  // person.
  EXPECT_EQ(m.site.text("SELECT state||' '||detail FROM device_probe_health WHERE device_key=?1", m.key),
            "transport_error 無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。");
  EXPECT_EQ(queue_length(m.s, m.node), 1u);
  // The event is still queued and no removal was requested, whether or not the machine answered.
  EXPECT_TRUE(sim::requests_of(m.s.ledger(), 0x37).empty());
}

}  // namespace
