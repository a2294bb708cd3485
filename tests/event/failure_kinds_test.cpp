// Collection decides what a failed step means from the failure's kind, set where the failure was
// made: the line to the card machine, the machine's answer, the database, the journal's own words.
// Each source below is made for real, and its kind must lead to what collection does with it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "base/json.h"
#include "branch/branch_exchange.h"
#include "db/damaged_file.h"
#include "event/collection_fixture.h"
#include "event/collection_pause.h"
#include "event/lock_wait.h"
#include "event/reasons.h"
#include "protocol/branch_link.h"
#include "protocol/exchange.h"
#include "support/refusal_kind.h"

namespace {

using namespace collection_test;

// What collection does with a step's failure, in the worker's order: a database that cannot be
// written pauses collection; the lock is waited out; a line that failed counts the machine
// unreached (backed off like an outage); anything else reached the machine, which is held or tried
// again at the next pass.
enum class Response { pause, wait_out_lock, unreached, reached };

Response response_to(const base::Refusal& why) {
  if (event::is_database_write_failure(why)) return Response::pause;
  if (event::is_lock_contention(why)) return Response::wait_out_lock;
  if (event::is_line_failure(why)) return Response::unreached;
  return Response::reached;
}

// The status read of node 2 on `endpoint`, which must fail.
base::Refusal status_read_failure(const std::string& endpoint) {
  auto r = event::read_e_queue_status(endpoint, 2, false);
  EXPECT_FALSE(r);
  return r ? base::Refusal{} : r.error();
}

// The status read of node 2 on a simulated machine answering with `faults`.
base::Refusal machine_failure(sim::Faults faults) {
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  s.set_faults(faults);
  return status_read_failure(s.tcp_endpoint());
}

// The status read through a branch whose host reports `reply` (a relay answer as the link brings it).
base::Refusal branch_failure(std::string_view reply) {
  auto message = base::json::parse(reply);
  EXPECT_TRUE(message);
  protocol::set_branch_relay([&](const protocol::BranchAddress&, protocol::ByteView, protocol::Timeout,
                                 const protocol::ReplyEnd&) { return branch::read_relay_reply(*message); });
  base::Refusal why = status_read_failure("b7/127.0.0.1:9");
  protocol::set_branch_relay({});
  return why;
}

// The refusal of a call that must fail.
template <class T>
base::Refusal failure_of(const base::Outcome<T>& r) {
  EXPECT_FALSE(r);
  return r ? base::Refusal{} : r.error();
}

// The removal of node 2's oldest event, journaled, then sent after `spoil` has spoilt the machine.
base::Refusal removal_failure(const std::function<void(Machine&)>& spoil) {
  Machine m;
  m.queue(1);
  std::optional<std::int64_t> session;
  const auto id = m.prepare(session);
  spoil(m);
  return failure_of(event::advance_queue(m.site.db, id, m.ctx(session)));
}

// Node 2's removal that was confirmed, then the journaling of the next one from a read of the
// queue as `alter` changes it.
base::Refusal preparation_failure(const std::function<void(event::QueueObservation&)>& alter) {
  Machine m;
  m.queue(1);
  m.queue(2);
  std::optional<std::int64_t> session;
  EXPECT_TRUE(event::advance_queue(m.site.db, m.prepare(session), m.ctx(session)));
  auto obs = event::observe_queue_head(m.ctx(session), m.key);
  EXPECT_TRUE(obs && obs->head);
  EXPECT_TRUE(event::store_event_receipt(m.site.db, m.ep, m.node, *obs->head));
  alter(*obs);
  return failure_of(event::prepare_removal(m.site.db, *session, *obs, m.site.count("SELECT MAX(id) FROM event_receipts")));
}

// Every read of the machine's oldest event answered with `faults`, the other exchanges as they come.
sim::FaultPlan oldest_event_read(sim::Faults faults) {
  return [faults](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
    if (r.code() == 0x25 && r.data.empty()) return faults;
    return std::nullopt;
  };
}

TEST(FailureKinds, EachSourceGivesTheKindCollectionActsOn) {
  sim::map_serial_port(32, "/nonexistent/ttyUSB8");
  Site site;
  const event::QueueObservation observation{"127.0.0.1:9@2", "E-test", std::nullopt, 0};
  const struct {
    const char* source;
    std::function<base::Refusal()> fail;
    testing_support::ExpectedKind kind;
    Response response;
    std::string text;  // how the text as logged and stored begins
  } cases[] = {
      {"nothing listens", [] { return status_read_failure("127.0.0.1:9"); }, event::kLineFailed, Response::unreached,
       "Connection refused (os error 111)"},
      {"serial adapter unplugged", [] { return status_read_failure("COM32"); }, event::kLineFailed,
       Response::unreached, "COM32："},
      {"connection reset", [] { return machine_failure({.reset_connection = true}); }, event::kLineFailed,
       Response::unreached, ""},
      {"closed without a reply", [] { return machine_failure({.drop_after_request = true}); }, event::kLineFailed,
       Response::unreached, std::string(protocol::kNoResponseText)},
      {"reply incomplete", [] { return machine_failure({.duplicate_reply = true}); }, event::kLineFailed,
       Response::unreached, "控制器回應不完整（"},
      {"reply spoilt", [] { return machine_failure({.corrupt_checksum = true}); }, base::RefusalKind::unavailable,
       Response::reached, ""},
      {"reply without a frame", [] { return machine_failure({.raw_reply = Bytes{0x41, 0x42, 0x43}}); },
       base::RefusalKind::unavailable, Response::reached, "控制器回應標頭無效"},
      {"request refused", [] { return machine_failure({.nack = true}); },
       event::reason_kind(event::Reason::queue_status_unrecognized), Response::reached,
       std::string(event::kQueueStatusUnrecognized)},
      {"branch offline", [] { return status_read_failure("b7/127.0.0.1:9"); }, base::RefusalKind::unavailable,
       Response::reached, std::string(protocol::kBranchOfflineText)},
      {"branch line failed",
       [] { return branch_failure(R"j({"sent":false,"kind":"refused","msg":"Connection refused (os error 111)"})j"); },
       event::kLineFailed, Response::unreached, "分店主機：Connection refused (os error 111)"},
      {"branch refused the request",
       [] { return branch_failure(R"j({"sent":false,"kind":"invalid_input","msg":"位址不是 IP"})j"); },
       base::RefusalKind::unavailable, Response::reached, "分店主機：位址不是 IP"},
      {"another writer holds the lock",
       [&] {
         auto locker = must_open(site.path);
         EXPECT_TRUE(site.db.exec("PRAGMA busy_timeout=20"));
         EXPECT_TRUE(locker.exec("BEGIN IMMEDIATE"));
         auto r = event::open_queue_session(site.db, observation);
         EXPECT_TRUE(locker.exec("ROLLBACK"));
         return r ? base::Refusal{} : r.error();
       },
       event::kDatabaseBusy, Response::wait_out_lock, std::string(event::kDatabaseLocked)},
      {"database read-only",
       [&] {
         EXPECT_TRUE(site.db.exec("PRAGMA query_only=ON"));
         auto r = event::open_queue_session(site.db, observation);
         EXPECT_TRUE(site.db.exec("PRAGMA query_only=OFF"));
         return r ? base::Refusal{} : r.error();
       },
       event::kDatabaseReadOnly, Response::pause, "attempt to write a readonly database"},
      {"journal changed meanwhile",
       [&] {
         auto r = event::mark_advance_uncertain(site.db, 999, 999, event::kPreflightReadFailed);
         return r ? base::Refusal{} : r.error();
       },
       event::reason_kind(event::Reason::attempt_state_changed), Response::reached,
       std::string(event::kAttemptStateChanged)},
      {"oldest event refused on every read",
       [] {
         Machine m;
         m.queue(1);
         m.s.set_fault_plan(oldest_event_read({.nack = true}));
         auto ctx = m.ctx();
         ctx.read_tries = 2;
         return failure_of(event::observe_queue_head(ctx, m.key));
       },
       event::reason_kind(event::Reason::head_reply_unreadable), Response::reached,
       std::string(event::kHeadReplyUnreadable)},
      {"read before the removal unanswered",
       [] { return removal_failure([](Machine& m) { m.s.set_faults({.drop_after_request = true}); }); },
       event::reason_kind(event::Reason::preflight_read_failed), Response::reached,
       std::string(event::kPreflightReadFailed)},
      {"oldest event gone before the removal",
       [] {
         return removal_failure([](Machine& m) { m.s.with_node(m.node, [](sim::NodeState& n) { n.events.clear(); }); });
       },
       event::reason_kind(event::Reason::head_changed), Response::reached, std::string(event::kHeadChanged)},
      {"removal refused",
       [] {
         return removal_failure([](Machine& m) {
           m.s.set_fault_plan([](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
             if (r.code() == 0x37) return sim::Faults{.nack = true};
             return std::nullopt;
           });
         });
       },
       event::reason_kind(event::Reason::response_not_verified_ack), Response::reached,
       std::string(event::kResponseNotVerifiedAck)},
      {"read after the removal unanswered",
       [] {
         return removal_failure([](Machine& m) {
           auto sent = std::make_shared<std::atomic<bool>>(false);
           m.s.set_fault_plan([sent](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
             if (r.code() == 0x37) *sent = true;
             else if (*sent) return sim::Faults{.drop_after_request = true};
             return std::nullopt;
           });
         });
       },
       event::reason_kind(event::Reason::postflight_read_failed), Response::reached,
       std::string(event::kPostflightReadFailed)},
      {"stored event no longer matches its access event",
       [] {
         return removal_failure([](Machine& m) { EXPECT_TRUE(m.site.db.exec("UPDATE access_events SET user_no=user_no+1")); });
       },
       event::reason_kind(event::Reason::persisted_event_mismatch), Response::reached,
       std::string(event::kPersistedEventMismatch)},
      {"event from another node",
       [] {
         Machine m;
         m.queue(1);
         m.s.set_fault_plan(oldest_event_read({.reply_as_node = 7}));
         auto obs = event::observe_queue_head(m.ctx(), m.key);
         EXPECT_TRUE(obs && obs->head);
         const auto session = event::open_queue_session(m.site.db, *obs);
         EXPECT_TRUE(session && event::store_event_receipt(m.site.db, m.ep, m.node, *obs->head));
         return failure_of(event::prepare_removal(m.site.db, session.value_or(0), *obs,
                                                  m.site.count("SELECT MAX(id) FROM event_receipts")));
       },
       event::reason_kind(event::Reason::receipt_kept_for_person), Response::reached,
       std::string(event::kReceiptKeptForPerson)},
      {"oldest event not next after the last removal",
       [] { return preparation_failure([](event::QueueObservation& o) { o.position += 1; }); },
       event::reason_kind(event::Reason::nonconsecutive_occurrence), Response::reached,
       std::string(event::kNonconsecutiveOccurrence)},
      {"look at a removal never sent",
       [] {
         Machine m;
         m.queue(1);
         std::optional<std::int64_t> session;
         const auto id = m.prepare(session);
         return failure_of(event::settle_held_advance(m.site.db, id, m.ctx(session)));
       },
       event::reason_kind(event::Reason::not_reconcilable), Response::reached, std::string(event::kNotReconcilable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const base::Refusal why = c.fail();
    EXPECT_EQ(why.kind, c.kind.kind) << why.text;
    EXPECT_EQ(why.own_reason, c.kind.own_reason) << why.text;
    EXPECT_EQ(response_to(why), c.response) << why.text;
    EXPECT_TRUE(why.text.starts_with(c.text)) << why.text;
  }
}

// A reason read back from where it was stored is the refusal it was written from, known by its
// whole text: a word inside a longer text, or a stored text with something around it, is none.
TEST(FailureKinds, AStoredReasonIsKnownByItsWholeText) {
  for (const auto& e : event::kReasons) {
    SCOPED_TRACE(e.word);
    const base::Refusal made = event::reason_refusal(e.reason);
    EXPECT_EQ(made.text, e.word);
    EXPECT_EQ(made.kind, e.general);
    EXPECT_EQ(made.own_reason, static_cast<int>(e.reason));
    EXPECT_EQ(event::reason_of(made), e.reason);
    const base::Refusal stored = event::stored_refusal(e.word);
    EXPECT_EQ(stored.kind, made.kind);
    EXPECT_EQ(stored.own_reason, made.own_reason);
  }
  const std::string damaged(db::kDamagedFileText), moved(db::kMovedFileText);
  const struct {
    std::string stored;
    testing_support::ExpectedKind kind;
  } cases[] = {
      {"database is locked", event::kDatabaseBusy},
      {"database or disk is full", event::kDatabaseFull},
      {"disk I/O error", event::kDatabaseWriteFailed},
      {"attempt to write a readonly database", event::kDatabaseReadOnly},
      {"資料庫檔案無法寫入：/srv/orvi/orvi.sqlite", event::kDatabaseReadOnly},
      {"file is not a database", event::kDatabaseDamaged},
      {damaged, event::kDatabaseDamaged},
      {damaged + "：database disk image is malformed", event::kDatabaseDamaged},
      {moved + "：attempt to write a readonly database", event::kDatabaseMoved},
      {"unable to open database file", base::RefusalKind::storage},
      {"佇列狀態恢復失敗：disk I/O error", base::RefusalKind::storage},
      {"disk I/O error ", base::RefusalKind::storage},
      {damaged + "!", base::RefusalKind::storage},
      {"head_changed ", base::RefusalKind::storage},
      {"removal_proven:send_result_unknown", base::RefusalKind::storage},
      {"", base::RefusalKind::storage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const base::Refusal held = event::stored_refusal(c.stored);
    EXPECT_EQ(held.kind, c.kind.kind);
    EXPECT_EQ(held.own_reason, c.kind.own_reason);
    EXPECT_EQ(held.text, c.stored);
    EXPECT_FALSE(event::reason_of(held));
  }
}

}  // namespace
