// The journaled removal: a removal is sent once, only for the stored head, and proven by the
// queue moving exactly one; anything else leaves the advance uncertain and the session blocked.
#include <gtest/gtest.h>

#include "event/collection_fixture.h"
#include "event/queue_advance.h"
#include "event/receipts.h"

namespace {

using namespace collection_test;

// Drives the observe, prepare, send and reconcile steps against a simulated card machine and
// checks both the returned error text and the stored rows. A test queues events, calls prepare to
// get an advance id and a session, then hands that id to advance_queue, which may send the removal
// request, code 0x37. The row in queue_advances carries the state from one step to the next, so
// the order of calls matters: faults are usually put in after prepare, to strike between the
// decision and the removal. reconcile_advance settles a doubtful row by reading again, without a
// second removal. Each test, and each case in a loop, builds its own database, so ids and
// positions start afresh.
TEST(QueueAdvance, ObservesTheHeadAndTheThirdCounterOfAnEMachine) {
  Machine m;
  auto empty = event::observe_queue_head(m.ctx(), m.key);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_FALSE(empty->head);
  EXPECT_EQ(empty->position, 0);
  // An E machine's position comes from its own counter and not from the number of waiting events:
  // one event is queued below, yet the observed position is 41.
  m.s.with_node(m.node, [](sim::NodeState& n) { n.out_ptr = 41; });
  m.queue(1);
  auto one = event::observe_queue_head(m.ctx(), m.key);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->head, event_frame(m.node, nth_event(1)));
  EXPECT_EQ(one->position, 41);
  EXPECT_EQ(one->epoch, m.epoch);
  // The key must name the machine the context talks to; otherwise a head could be booked under the
  // wrong device.
  EXPECT_EQ(event::observe_queue_head(m.ctx(), "other@2").error().text, "device_mismatch");
}

// Only the position right after the session's last confirmed removal may be removed next; past a
// wrap of the E counter that is the one after 0, not after the highest position.
TEST(QueueAdvance, OnlyThePositionAfterTheLastConfirmedRemovalFollowsIt) {
  struct Case {
    const char* epoch;
    // An empty list means the session has removed nothing yet, and then an arbitrary start such as
    // 123 is accepted.
    std::vector<std::int64_t> confirmed;  // in the order removed
    std::int64_t observed;
    bool follows;
  } cases[] = {
      {"E-1", {}, 123, true},
      {"E-1", {16777214, 16777215, 0}, 1, true},
      {"E-1", {16777214, 16777215, 0}, 2, false},
      {"E-1", {16777214, 16777215, 0}, 0, false},
      {"E-1", {16777214, 16777215}, 0, true},
      {"E-1", {5, 6, 7}, 8, true},
      {"E-1", {5, 6, 7}, 7, false},
      {"E-1", {5, 6, 7}, 6, false},
      {"H-1", {3, 4}, 5, true},
      {"H-1", {3, 4}, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.epoch) + " at " + std::to_string(c.observed));
    Site site;
    ASSERT_TRUE(site.db.run("INSERT INTO queue_sessions(id,device,epoch) VALUES(1,'d@1',?1)", c.epoch));
    // Insertion order stands for removal order, because the positions cannot: after 16777214,
    // 16777215, 0 the last removal is 0, so 1 follows, although the highest stored position is
    // still 16777215.
    for (std::int64_t p : c.confirmed) {
      ASSERT_TRUE(site.db.run("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state) "
                              "VALUES(1,1,'d@1',?1,?2,x'7e','confirmed')",
                              c.epoch, static_cast<long long>(p)));
    }
    auto follows = event::follows_last_removal(site.db, "d@1", c.epoch, 1, c.observed);
    // This only says that the lookup succeeded. The answer itself is the bool inside, so testing
    // the result alone would accept a position that does not follow.
    ASSERT_TRUE(follows);
    EXPECT_EQ(*follows, c.follows);
  }
}

TEST(QueueAdvance, ARemovalIsProvenByTheQueueMovingExactlyOne) {
  Machine m;
  // Two events are needed: one to remove, and one left over to show that the queue moved by one
  // and that the next advance gets the next position.
  m.queue(1);
  m.queue(2);
  // Starts empty and is filled by prepare. Passing the same variable to the later calls keeps them
  // all in one session.
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  ASSERT_TRUE(event::advance_queue(m.site.db, id, m.ctx(session)));
  EXPECT_EQ(m.state(id), "confirmed");
  EXPECT_EQ(m.reason(id), "");
  EXPECT_EQ(m.removals(), 1u);
  EXPECT_EQ(queue_length(m.s, m.node), 1u);
  // The row has to show the whole course of the attempt: that sending began, what came back, and
  // that it was finished.
  EXPECT_EQ(m.site.count("SELECT COUNT(*) FROM queue_advances WHERE id=?1 AND send_started=1 AND response IS NOT NULL "
                         "AND finished_at IS NOT NULL",
                         static_cast<long long>(id)),
            1);

  // Anything but a prepared advance is never sent again.
  auto again = event::advance_queue(m.site.db, id, m.ctx(session));
  EXPECT_EQ(again.error().text, "no_automatic_resend");
  // The count covers both calls, so it is still 1 only if the refused second call sent nothing.
  EXPECT_EQ(m.removal_requests(), 1u);

  // The next event must follow on at the next position.
  const auto next = m.prepare(session);
  // The first advance of this session was at position 0, so the one prepared after its
  // confirmation is at 0 + 1 = 1.
  EXPECT_EQ(m.site.count("SELECT position FROM queue_advances WHERE id=?1", static_cast<long long>(next)), 1);
}

TEST(QueueAdvance, NoRemovalWithoutFullDurability) {
  Machine m;
  m.queue(1);
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  // Preparing already exchanges frames with the machine. Without this the ledger check below would
  // see those instead of only what advance_queue does.
  m.s.clear_ledger();
  // SQLite's NORMAL setting can lose a fresh commit on power failure in WAL mode. A removal might
  // then have happened with no record left that it was started.
  ASSERT_TRUE(m.site.db.exec("PRAGMA synchronous=NORMAL"));
  EXPECT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error().text, "full_durability_required");
  EXPECT_TRUE(m.s.ledger().empty()) << "nothing was exchanged";
  // The refusal comes before the attempt begins, so the row is not marked uncertain and is still
  // in the one state from which a removal may be sent.
  EXPECT_EQ(m.state(id), "prepared");
}

TEST(QueueAdvance, DoubtsBeforeSendingBlockTheSessionAndSendNothing) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> spoil;
    const char* reason;
  } cases[] = {
      {"head gone", [](Machine& m) { m.s.with_node(m.node, [](sim::NodeState& n) { n.events.clear(); }); }, "head_changed"},
      {"queue moves while observed",
       [](Machine& m) {
         // Replaces only the handler for 0x25, which serves two requests: without data it reads
         // the head, with data it asks for the status that holds the counter.
         m.s.set_handler(0x25, [](sim::HandlerContext& c, const protocol::DeviceFrame& req) -> std::optional<Bytes> {
           // The reply is built before the counter is raised, so the old head goes out while the
           // counter already stands one further. Head and position no longer belong together.
           auto reply = sim::default_handlers()[0x25](c, req);
           if (req.data.empty()) c.node.out_ptr += 1;  // another reader removed one meanwhile
           return reply;
         });
       },
       "preflight_read_failed"},
      {"no answer", [](Machine& m) { m.s.set_faults({.drop_after_request = true}); }, "preflight_read_failed"},
  };
  for (const auto& c : cases) {
    Machine m;
    m.queue(1);
    std::optional<std::int64_t> session;
    const auto id = m.prepare(session);
    // Spoiling comes after prepare, which therefore saw a sound queue; the doubt must be found by
    // the fresh read that advance_queue makes just before sending.
    c.spoil(m);
    EXPECT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error().text, c.reason) << c.name;
    EXPECT_EQ(m.state(id), "uncertain") << c.name;
    EXPECT_EQ(m.reason(id), c.reason) << c.name;
    EXPECT_EQ(m.session_state(*session), "blocked") << c.name;
    EXPECT_EQ(m.removal_requests(), 0u) << c.name;
    // This flag tells the two kinds of uncertain advance apart: at 0 the removal was never
    // started, so the machine cannot have acted on it.
    EXPECT_EQ(m.site.count("SELECT send_started FROM queue_advances WHERE id=?1", static_cast<long long>(id)), 0);
  }
}

TEST(QueueAdvance, ARemovalReplyThatIsNoProperAcknowledgementLeavesItUncertain) {
  const Bytes long_ack = sim::short_frame_of({0x00, 0x04, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // 12 data bytes
  // Only destination and code are left, with no data byte after them.
  const Bytes no_data = sim::short_frame_of({0x00, 0x04});
  struct Case {
    const char* name;
    sim::Faults faults;
    const char* reason;
  } cases[] = {
      {"from another node", {.reply_as_node = 7}, "response_not_verified_ack"},
      {"refused", {.nack = true}, "response_not_verified_ack"},
      {"too many data bytes", {.raw_reply = long_ack}, "response_not_verified_ack"},
      {"no data bytes", {.raw_reply = no_data}, "response_not_verified_ack"},
      {"no reply after the removal", {.lose_reply = true}, "send_result_unknown"},
  };
  for (const auto& c : cases) {
    Machine m;
    m.queue(1);
    std::optional<std::int64_t> session;
    const auto id = m.prepare(session);
    // The fault is tied to code 0x37 so that the reads before the removal still succeed. Applied
    // to every request, it would end the attempt early as preflight_read_failed and the reply
    // check would never run.
    m.s.set_fault_plan([&](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
      if (req.code() == 0x37) return c.faults;
      return std::nullopt;
    });
    EXPECT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error().text, c.reason) << c.name;
    EXPECT_EQ(m.state(id), "uncertain") << c.name;
    EXPECT_EQ(m.session_state(*session), "blocked") << c.name;
    // The request counts as sent even when the machine refused it or its reply was lost, which is
    // why the session has to be blocked here.
    EXPECT_EQ(m.removal_requests(), 1u) << c.name;
    // The row is uncertain and no longer prepared, so a second call is turned away before it
    // reaches the machine, even where the first was plainly refused.
    EXPECT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error().text, "no_automatic_resend");
    EXPECT_EQ(m.removal_requests(), 1u) << c.name << ": never re-sent";
  }
}

TEST(QueueAdvance, ReconcileConfirmsOnlyAMoveOfExactlyOne) {
  // The card machine acknowledges, but its queue moves by two or not at all.
  for (int moved : {0, 2}) {
    Machine m;
    // With three events, one is still waiting even after the machine has dropped two, so the queue
    // is not empty in either case.
    for (int i = 1; i <= 3; ++i) m.queue(i);
    std::optional<std::int64_t> session;
    const auto id = m.prepare(session);
    // The acknowledgement is a proper one, so only the position can give the fault away. From
    // position 0 it goes to 0 or 2, and only 1 would prove the removal.
    m.s.set_handler(0x37, [moved](sim::HandlerContext& c, const protocol::DeviceFrame&) -> std::optional<Bytes> {
      for (int i = 0; i < moved; ++i) {
        // This handler stands in place of the default one, so it must move the events and the
        // counter together itself.
        c.node.events.pop_front();
        c.node.out_ptr += 1;
      }
      return sim::ack_body(c.node.node);
    });
    EXPECT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error().text, "advance_not_proven") << moved;
    EXPECT_EQ(m.session_state(*session), "blocked");
    // Reading again finds the same position as before, so reconciling must not turn the doubt into
    // a confirmation.
    EXPECT_EQ(event::reconcile_advance(m.site.db, id, m.ctx(session)).error().text, "advance_not_proven");
  }

  // A reply lost after the removal: reading alone settles it, and the session is active again.
  Machine m;
  m.queue(1);
  m.queue(2);
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  m.s.set_fault_plan([](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    if (req.code() == 0x37) return sim::Faults{.lose_reply = true};
    return std::nullopt;
  });
  EXPECT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error().text, "send_result_unknown");
  m.s.set_fault_plan({});
  ASSERT_TRUE(event::reconcile_advance(m.site.db, id, m.ctx(session)));
  EXPECT_EQ(m.state(id), "confirmed");
  EXPECT_EQ(m.session_state(*session), "active");
  // Confirmed is final: it can be neither reconciled again nor turned back to uncertain by a late
  // report of doubt.
  EXPECT_EQ(event::reconcile_advance(m.site.db, id, m.ctx(session)).error().text, "not_reconcilable");
  EXPECT_EQ(event::mark_advance_uncertain(m.site.db, id, *session, "advance_not_proven").error().text, "attempt_state_changed");
  // Still the single request from advance_queue: reconciling settled the row without sending
  // another.
  EXPECT_EQ(m.removal_requests(), 1u);
}

TEST(QueueAdvance, AReceiptThatNoLongerMatchesItsEventIsNeverRemoved) {
  struct Case {
    const char* name;
    const char* spoil;
    const char* reason;
  } cases[] = {
      {"punch link gone", "DELETE FROM event_punch_links", "persisted_attendance_missing"},
      {"punch gone", "DELETE FROM punches", "persisted_attendance_missing"},
      {"event edited", "UPDATE access_events SET card_tag=card_tag+1", "persisted_event_mismatch"},
      {"receipt unparsed", "UPDATE event_receipts SET state='received'", "receipt_not_verified"},
  };
  for (const auto& c : cases) {
    Machine m;
    m.queue(1);
    std::optional<std::int64_t> session;
    const auto id = m.prepare(session);
    // The stored evidence is changed after prepare accepted it, so advance_queue has to check
    // receipt, event and punch again itself.
    ASSERT_TRUE(m.site.db.exec(c.spoil));
    EXPECT_EQ(event::advance_queue(m.site.db, id, m.ctx(session)).error().text, c.reason) << c.name;
    // Unlike a doubt about the queue, a fault in the stored rows leaves the advance prepared,
    // since nothing about the machine has become unclear.
    EXPECT_EQ(m.state(id), "prepared") << c.name;
    EXPECT_EQ(m.removal_requests(), 0u) << c.name;
  }
}

TEST(QueueAdvance, AConfirmedNonEventIsPurgedWithItsFrame) {
  Machine m;
  // A queue that reports an event but hands out an acknowledgement as its head.
  m.queue(1);
  // The head read keeps giving the same acknowledgement even after the removal, so the proof has
  // to come from the counter, which the default handler still reports.
  m.s.set_handler(0x25, [](sim::HandlerContext& c, const protocol::DeviceFrame& req) -> std::optional<Bytes> {
    if (req.data.empty()) return sim::ack_body(c.node.node);
    return sim::default_handlers()[0x25](c, req);
  });
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  // The reason is written as an intention first and becomes "discarded:" only once the removal is
  // confirmed.
  EXPECT_EQ(m.reason(id), "discard:not_event");
  ASSERT_TRUE(event::advance_queue(m.site.db, id, m.ctx(session)));
  EXPECT_EQ(m.state(id), "confirmed");
  EXPECT_EQ(m.reason(id), "discarded:not_event");
  // The frame is emptied to zero length and not set to NULL, for which LENGTH would return NULL
  // instead of 0.
  EXPECT_EQ(m.site.count("SELECT LENGTH(raw_frame) FROM queue_advances WHERE id=?1", static_cast<long long>(id)), 0);
  EXPECT_EQ(m.site.count("SELECT COUNT(*) FROM event_receipts"), 0);
}

TEST(QueueAdvance, HMachinesCountPositionsThemselves) {
  Machine m(sim::Series::H);
  m.queue(1);
  m.queue(2);
  std::optional<std::int64_t> session;
  const auto first = m.prepare(session);
  EXPECT_EQ(m.site.count("SELECT position FROM queue_advances WHERE id=?1", static_cast<long long>(first)), 0);
  // Without this check the loop below would pass on an empty ledger and prove nothing.
  EXPECT_TRUE(sim::requests_of(m.s.ledger(), 0x25).size() > 0);
  for (const auto& r : sim::requests_of(m.s.ledger(), 0x25)) EXPECT_TRUE(r.data.empty()) << "no status request";
  ASSERT_TRUE(event::advance_queue(m.site.db, first, m.ctx(session)));
  // The session in the context matters here: the machine gives no counter, so the position is
  // worked out from the session's confirmed removals, 0 and then 1.
  auto obs = event::observe_queue_head(m.ctx(session), m.key);
  ASSERT_TRUE(obs);
  EXPECT_EQ(obs->position, 1) << "a new head follows the confirmed one";
  const auto second = m.prepare(session);
  ASSERT_TRUE(event::advance_queue(m.site.db, second, m.ctx(session)));
  obs = event::observe_queue_head(m.ctx(session), m.key);
  ASSERT_TRUE(obs);
  EXPECT_FALSE(obs->head);
  // An empty queue still has a position, the one the next event will take: after removals at 0 and
  // 1 that is 2.
  EXPECT_EQ(obs->position, 2);

  // Replies an H machine must not give.
  m.queue(3);
  // Right code 0x04 but destination 1; the second reply below has destination 0 but code 0x03.
  // Either fault alone is enough to refuse the head.
  m.s.set_faults({.raw_reply = sim::short_frame_of({0x01, 0x04, 2})});
  EXPECT_EQ(event::observe_queue_head(m.ctx(session), m.key).error().text, "head_reply_unrecognized");
  m.s.set_faults({.raw_reply = sim::short_frame_of({0x00, 0x03, 2, 0})});
  EXPECT_EQ(event::observe_queue_head(m.ctx(session), m.key).error().text, "head_reply_unrecognized");
  // The fixed raw reply would otherwise go on answering in place of the handler set next.
  m.s.clear_faults();
  int reads = 0;
  m.s.set_handler(0x25, [&reads](sim::HandlerContext& c, const protocol::DeviceFrame& req) -> std::optional<Bytes> {
    // With no counter to compare, the head is read twice. The only waiting event vanishes before
    // the second read, so the two answers differ.
    if (++reads == 2) c.node.events.pop_front();
    return sim::default_handlers()[0x25](c, req);
  });
  EXPECT_EQ(event::observe_queue_head(m.ctx(session), m.key).error().text, "queue_moved_during_observe");
}

TEST(QueueAdvance, AnHAcknowledgementOfSixBytesStartingWithZeroIsAccepted) {
  Machine m(sim::Series::H);
  m.queue(1);
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  // The default handler is called only for its effect, taking the event off the queue; its reply
  // is dropped for the one below.
  m.s.set_handler(0x37, [](sim::HandlerContext& c, const protocol::DeviceFrame& req) -> std::optional<Bytes> {
    (void)sim::default_handlers()[0x37](c, req);
    return Bytes{0x00, 0x04, 0, 1, 2, 3, 4, 5};
  });
  ASSERT_TRUE(event::advance_queue(m.site.db, id, m.ctx(session)));
  EXPECT_EQ(m.state(id), "confirmed");
}

TEST(QueueAdvance, SessionsRefuseBadEvidenceAndASecondOpenSession) {
  Machine m;
  event::QueueObservation obs{m.key, m.epoch, std::nullopt, 0};
  // An observation needs a non-empty epoch and a position of at least 0. A missing head is no
  // fault: the same evidence with a valid epoch opens a session further down.
  EXPECT_EQ(event::open_queue_session(m.site.db, {m.key, "", std::nullopt, 0}).error().text, "invalid_queue_evidence");
  EXPECT_EQ(event::open_queue_session(m.site.db, {m.key, m.epoch, std::nullopt, -1}).error().text, "invalid_queue_evidence");
  ASSERT_TRUE(event::open_queue_session(m.site.db, obs));
  auto second = event::open_queue_session(m.site.db, obs);
  ASSERT_FALSE(second);
  // The refusal comes from the database's own uniqueness rule, so it does not depend on a check
  // made before the insert.
  EXPECT_NE(second.error().text.find("UNIQUE"), std::string::npos) << second.error().text;
}

}  // namespace
