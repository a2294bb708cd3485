#include "event/queue_advance.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/settings.h"
#include "event/collection_pause.h"
#include "event/crash_point.h"
#include "event/lock_wait.h"
#include "event/reasons.h"
#include "event/receipts.h"
#include "protocol/device_session.h"
#include "protocol/events.h"
#include "protocol/exchange.h"

namespace event {
namespace {

constexpr std::uint8_t kCmdQueue = 0x25;
constexpr std::uint8_t kCmdRemoveOldest = 0x37;
constexpr std::uint8_t kGrantedCard = 11;
constexpr int kSynchronousFull = 2;

constexpr std::string_view kNotKeptRecord = "isolation_requires_kept_record";

using base::RefusalKind;

std::unexpected<base::Refusal> fail(Reason r) { return refuse_for(r); }

// A database failure, its kind from the error's code.
std::unexpected<base::Refusal> failed(const db::Error& error) { return std::unexpected(database_fault(error)); }

// An exchange that failed: on the line itself, or with a reply that could not be used.
std::unexpected<base::Refusal> failed(const base::IoError& error) {
  if (error.line_failed) return base::refuse(kLineFailed, error.message);
  return base::refuse(RefusalKind::unavailable, error.message);
}

base::Outcome<void> as_outcome(const db::Status& s) {
  if (!s) return failed(s.error());
  return {};
}

// The caller's reason once the doubt is recorded, else the recording's own failure. The record
// is what lets a later look settle the doubt, so it waits out other writers.
base::Outcome<void> doubt(db::Db& db, const QueueAdvance& a, Reason reason, std::chrono::milliseconds patience) {
  auto m = wait_out_lock(patience, [&] { return mark_advance_uncertain(db, a.id, a.session_id, reason_word(reason)); });
  if (!m) return m;
  return fail(reason);
}

bool same_bytes(const std::optional<Bytes>& head, const Bytes& frame) { return head && *head == frame; }

base::IoResult<Bytes> exchange_reply(std::string_view endpoint, protocol::ByteView request, bool lock_held) {
  return lock_held ? protocol::exchange_diagnosed(endpoint, request) : protocol::device_exchange_locked(endpoint, request);
}

// A short reply from the machine to the host that refuses the request.
bool is_refusal(const Bytes& reply) {
  constexpr std::uint8_t kReplyRefused = 0x05;
  auto frame = protocol::decode_short_frame(reply);
  return frame && frame->destination() == 0x00 && frame->code() == kReplyRefused &&
         frame->data.size() < protocol::kEventMinData;
}

// The confirmation of a removal the queue has proven: one transaction with the purge of a
// discarded receipt and the session made active again.
base::Outcome<void> confirm_once(db::Db& db, const QueueAdvance& a, std::string_view settled_doubt) {
  auto settled = event::receipt_settlement(db, a.receipt_id);
  if (!settled) return failed(settled.error());
  const auto word = event::discard_word(settled->state, settled->detail, settled->has_event);
  const std::optional<std::string> discard = word ? std::optional<std::string>(std::string(*word)) : std::nullopt;
  // A receipt a person set aside is the evidence of what the machine held: it is never purged.
  const bool purge = discard && settled->state != event::kIsolated;

  auto tx = db::Tx::immediate(db);
  if (!tx) return failed(tx.error());
  // A removal proven only by a later look carries the doubt it settled, so the history can show it.
  std::string reason;
  if (discard) {
    reason = std::string(kDiscardedPrefix) + *discard;
  } else if (!settled_doubt.empty()) {
    reason = std::string(kRemovalProvenPrefix) + std::string(settled_doubt);
  }
  auto confirmed = db.run(
      "UPDATE queue_advances SET state='confirmed',reason=?2,finished_at=?3 WHERE id=?1 "
      "AND state IN ('inflight','acknowledged','uncertain')",
      static_cast<long long>(a.id), reason, db::utc_now_text());
  if (!confirmed) return failed(confirmed.error());
  if (*confirmed != 1) return fail(Reason::attempt_state_changed);
  if (purge) {
    auto emptied = db.run("UPDATE queue_advances SET raw_frame=x'' WHERE id=?1", static_cast<long long>(a.id));
    if (!emptied) return failed(emptied.error());
    auto purged = db.run("DELETE FROM event_receipts WHERE id=?1 AND source_device=?2",
                         static_cast<long long>(a.receipt_id), a.device);
    if (!purged) return failed(purged.error());
  }
  auto active = db.run("UPDATE queue_sessions SET state='active' WHERE id=?1 AND state='blocked'",
                       static_cast<long long>(a.session_id));
  if (!active) return failed(active.error());
  ORVI_CRASH_POINT("reconcile.confirm_before_commit");
  return as_outcome(tx->commit());
}

// A failed confirmation rolls back whole, so it is tried again while the lock stops it.
base::Outcome<void> confirm_advance(db::Db& db, const QueueAdvance& a, std::string_view settled_doubt,
                        std::chrono::milliseconds patience) {
  return wait_out_lock(patience, [&] { return confirm_once(db, a, settled_doubt); });
}

// What a look at a queue shows of the machine's own restart, against the advance in doubt: E
// counters started again (out 0, in equal to the events held) where neither this removal's
// position nor the one after it is 0, and an oldest event equal to the removal confirmed last
// before this advance, whose receipt is still stored, which only the machine can have put back.
struct RestartEvidence {
  bool counters_restarted = false;
  bool put_back_before = false;
  std::int64_t before_position = 0;
};

db::Result<RestartEvidence> restart_evidence(db::Db& db, const QueueAdvance& a, const QueueObservation& look) {
  RestartEvidence out;
  out.counters_restarted = !is_h_epoch(a.epoch) && look.counters && look.counters->position == 0 &&
                           look.counters->count == look.counters->in && a.position != 0 &&
                           next_position(a.epoch, a.position) != 0;
  if (!look.head) return out;
  // Back from this advance by id (the rowid, not a scan of the machine's every advance): its
  // removals before this one, newest first.
  auto rows = db.query_rows(
      "SELECT receipt_id,raw_frame,position FROM queue_advances WHERE id<?2 AND +device=?1 AND state='confirmed' "
      "ORDER BY id DESC LIMIT 1",
      a.device, static_cast<long long>(a.id));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty() || event::bytes_of(rows->front()[1].s) != *look.head) return out;
  auto stored = db.query_int("SELECT EXISTS(SELECT 1 FROM event_receipts WHERE id=?1 AND source_device=?2 AND raw_frame=?3)",
                             static_cast<long long>(rows->front()[0].i), a.device, event::blob_of(*look.head));
  if (!stored) return std::unexpected(stored.error());
  out.put_back_before = stored->value_or(0) != 0;
  out.before_position = rows->front()[2].i;
  return out;
}

}  // namespace

bool is_h_epoch(std::string_view epoch) { return epoch.starts_with("H-"); }

std::int64_t next_position(std::string_view epoch, std::int64_t position) {
  constexpr std::int64_t kCounterSpan = std::int64_t{1} << 24;
  if (is_h_epoch(epoch)) return position + 1;
  return (position + 1) % kCounterSpan;
}

base::Outcome<Bytes> queue_exchange(std::string_view endpoint, protocol::ByteView request, bool lock_held) {
  auto reply = exchange_reply(endpoint, request, lock_held);
  if (!reply) return failed(reply.error());
  return std::move(*reply);
}

base::Outcome<QueueCounters> read_e_queue_status(std::string_view endpoint, std::uint8_t node, bool lock_held) {
  const std::uint8_t ask[] = {0xFF, 0xFF, 0xFF};
  auto reply = queue_exchange(endpoint, protocol::encode_short_frame(node, kCmdQueue, ask), lock_held);
  if (!reply) return std::unexpected(reply.error());
  auto frame = protocol::decode_short_frame(*reply);
  if (!frame) return fail(Reason::queue_status_frame);
  auto status = protocol::parse_queue_status(*frame);
  if (!status) return fail(Reason::queue_status_unrecognized);
  return QueueCounters{status->event_count, status->outPtr, status->inPtr};
}

std::optional<Bytes> read_raw_queue_head(std::string_view endpoint, std::uint8_t node) {
  auto line = protocol::device_session(endpoint);
  std::lock_guard held(*line);
  const Bytes request = protocol::encode_short_frame(node, kCmdQueue, {});
  auto reply = protocol::exchange_frame(endpoint, request);
  if (!reply || reply->empty()) return std::nullopt;
  return std::move(*reply);
}

namespace {

// One observation. `unreadable` is set when it failed at the read of the oldest event, the
// machine having answered that read with something that is not an event nor an empty queue.
base::Outcome<QueueObservation> observe_once(const QueueContext& ctx, std::string_view device_key, bool& unreadable) {
  unreadable = false;
  QueueObservation obs{std::string(device_key), ctx.epoch, std::nullopt, 0};
  // The read of the oldest event; an answer that cannot be used marks the observation unreadable.
  auto read_head = [&]() -> base::Outcome<Bytes> {
    if (ctx.raw_head && ctx.lock_held) {
      auto raw = protocol::exchange_frame(ctx.endpoint, protocol::encode_short_frame(ctx.node, kCmdQueue, {}));
      if (raw && !raw->empty()) return std::move(*raw);
    }
    auto reply = exchange_reply(ctx.endpoint, protocol::encode_short_frame(ctx.node, kCmdQueue, {}), ctx.lock_held);
    if (!reply) {
      unreadable = !protocol::is_unanswered(reply.error());
      return failed(reply.error());
    }
    return std::move(*reply);
  };
  if (!is_h_epoch(ctx.epoch)) {
    auto first = read_e_queue_status(ctx.endpoint, ctx.node, ctx.lock_held);
    if (!first) return std::unexpected(first.error());
    if (first->count != 0) {
      auto head = read_head();
      if (!head) return std::unexpected(head.error());
      // A refusal is no queue entry: taken as the oldest event it would be stored as a non-event
      // and, refused the same way just before sending, the true oldest event removed unstored.
      if (is_refusal(*head)) {
        unreadable = true;
        return fail(Reason::head_reply_unrecognized);
      }
      obs.head = std::move(*head);
    }
    auto second = read_e_queue_status(ctx.endpoint, ctx.node, ctx.lock_held);
    if (!second) return std::unexpected(second.error());
    if (second->position != first->position) return fail(Reason::queue_moved_during_observe);
    obs.position = first->position;
    obs.counters = *first;
    return obs;
  }

  auto one = read_head();
  if (!one) return std::unexpected(one.error());
  auto two = read_head();
  if (!two) return std::unexpected(two.error());
  if (*one != *two) return fail(Reason::queue_moved_during_observe);
  auto frame = protocol::decode_short_frame(*one);
  const bool to_host = frame && frame->destination() == 0x00;
  const bool event = to_host && frame->data.size() >= protocol::kEventMinData;
  const bool empty = to_host && !event && frame->code() == protocol::kReplyAck;
  if (ctx.raw_head && !event && !empty) {
    // The kept reply a person approved of taking off is the oldest event as it came.
    obs.head = std::move(*one);
  } else {
    if (!frame) return fail(Reason::head_frame_invalid);
    unreadable = true;
    if (!event && !empty) return fail(Reason::head_reply_unrecognized);
    if (event) obs.head = std::move(*one);
    unreadable = false;
  }
  if (!ctx.session_id) return obs;
  if (!ctx.db) return fail(Reason::invalid_queue_evidence);
  auto rows = ctx.db->query_rows(
      "SELECT position,raw_frame FROM queue_advances WHERE device=?1 AND epoch=?2 AND session_id=?3 "
      "ORDER BY position DESC LIMIT 1",
      device_key, ctx.epoch, static_cast<long long>(*ctx.session_id));
  if (!rows) return failed(rows.error());
  if (rows->empty()) return obs;
  const std::int64_t last = (*rows)[0][0].i;
  const Bytes last_frame = event::bytes_of((*rows)[0][1].s);
  obs.position = last + (same_bytes(obs.head, last_frame) ? 0 : 1);
  return obs;
}

}  // namespace

base::Outcome<QueueObservation> observe_queue_head(const QueueContext& ctx, std::string_view device_key) {
  if (device_key != ctx.device_key) return fail(Reason::device_mismatch);
  const int tries = std::max(1, ctx.read_tries);
  // The answer to the read of the oldest event while every try has given the same unusable one.
  std::optional<std::string> same_answer;
  bool every_try_unreadable = true;
  for (int i = 1;; ++i) {
    bool unreadable = false;
    auto obs = observe_once(ctx, device_key, unreadable);
    if (obs) return obs;
    if (!unreadable || (same_answer && *same_answer != obs.error().text)) every_try_unreadable = false;
    same_answer = obs.error().text;
    if (i == tries) {
      if (tries > 1 && every_try_unreadable) return fail(Reason::head_reply_unreadable);
      return obs;
    }
    std::this_thread::sleep_for(protocol::kReadRetryPause);
  }
}

db::Result<bool> follows_last_removal(db::Db& db, std::string_view device, std::string_view epoch,
                                      std::int64_t session_id, std::int64_t position) {
  constexpr std::int64_t kCounterSpan = std::int64_t{1} << 24;
  const std::int64_t before = is_h_epoch(epoch) ? position - 1 : (position + kCounterSpan - 1) % kCounterSpan;
  // Through the unique index on device, epoch and position: no scan of the session.
  auto r = db.query_int(
      "SELECT NOT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND epoch=?2 AND session_id=?3 "
      "AND state='confirmed') OR (EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND epoch=?2 AND session_id=?3 "
      "AND state='confirmed' AND position=?4) AND NOT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND epoch=?2 "
      "AND session_id=?3 AND state='confirmed' AND position=?5))",
      device, epoch, static_cast<long long>(session_id), static_cast<long long>(before), static_cast<long long>(position));
  if (!r) return std::unexpected(r.error());
  return r->value_or(0) != 0;
}

base::Outcome<std::int64_t> open_queue_session(db::Db& db, const QueueObservation& observation) {
  if (db.in_transaction() || observation.device.empty() || observation.epoch.empty() || observation.position < 0) {
    return fail(Reason::invalid_queue_evidence);
  }
  auto r = db.run("INSERT INTO queue_sessions(device,epoch,state,created_at) VALUES(?1,?2,'active',?3)",
                  observation.device, observation.epoch, db::utc_now_text());
  if (!r) return failed(r.error());
  return db.last_insert_rowid();
}

base::Outcome<VerifiedReceipt> verify_receipt(db::Db& db, std::int64_t receipt_id) {
  auto sync = db.query_int_cached("PRAGMA synchronous");
  if (!sync) return failed(sync.error());
  if (sync->value_or(-1) != kSynchronousFull) return fail(Reason::full_durability_required);

  auto rows = db.query_rows(
      "SELECT source_device,raw_frame,requested_node,parser_version,state,event_id,detail FROM event_receipts "
      "WHERE id=?1",
      static_cast<long long>(receipt_id));
  if (!rows) return failed(rows.error());
  if (rows->empty()) return failed(db::Error{db::ErrorKind::NoRows, 0, {}});
  const db::Row& r = rows->front();
  VerifiedReceipt out{r[0].s, event::bytes_of(r[1].s), static_cast<std::uint8_t>(r[2].i)};
  const std::int64_t version = r[3].i;
  const std::string& state = r[4].s;
  const bool has_event = !r[5].is_null();
  const std::int64_t event_id = r[5].i;
  const std::string& detail = r[6].s;

  if (event::discard_word(state, detail, has_event)) {
    if (out.raw_frame.empty() || out.raw_frame.size() > event::kMaxReceiptFrame) {
      return fail(Reason::receipt_not_verified);
    }
    return out;
  }
  const Bytes& raw = out.raw_frame;
  if (version != event::kParserVersion || raw.size() < 2 || static_cast<std::size_t>(raw[1]) + 2 != raw.size()) {
    return fail(Reason::receipt_not_verified);
  }
  if (state != event::kParsed || !has_event) return fail(Reason::receipt_not_verified);
  auto frame = protocol::decode_short_frame(raw);
  if (!frame) return fail(Reason::receipt_checksum);
  auto e = protocol::parse_event_record(*frame);
  if (!e) return fail(Reason::receipt_payload);
  if (frame->destination() != 0x00 || e->node != out.requested_node) {
    return fail(Reason::receipt_source);
  }

  auto stored = db.query_int_cached(
      "SELECT 1 FROM access_events WHERE id=?1 AND source_device=?2 AND node=?3 AND event_time=?4 AND func_code=?5 "
      "AND user_no=?6 AND card_tag=?7 AND port=?8",
      static_cast<long long>(event_id), out.source_device, static_cast<unsigned>(out.requested_node),
      protocol::event_datetime_text(*e), static_cast<unsigned>(e->func_code), static_cast<unsigned>(e->user_no),
      e->card_tag, static_cast<unsigned>(e->door));
  if (!stored) return failed(stored.error());
  if (!*stored) return fail(Reason::persisted_event_mismatch);

  if (e->func_code == kGrantedCard) {
    const std::string date = protocol::event_date_text(*e), time = protocol::event_time_text(*e);
    auto punched = db.query_int_cached(
        "SELECT 1 FROM event_punch_links l JOIN punches p ON p.user_no=l.user_no AND p.date=l.date AND p.time=l.time "
        "WHERE l.event_id=?1 AND l.user_no=?2 AND l.date=?3 AND l.time=?4",
        static_cast<long long>(event_id), static_cast<unsigned>(e->user_no), date, time);
    if (!punched) return failed(punched.error());
    if (!*punched) return fail(Reason::persisted_attendance_missing);
  }
  return out;
}

db::Result<QueueAdvance> load_queue_advance(db::Db& db, std::int64_t advance_id) {
  auto rows = db.query_rows(
      "SELECT id,session_id,receipt_id,device,epoch,position,raw_frame,state,reason,send_started FROM queue_advances "
      "WHERE id=?1",
      static_cast<long long>(advance_id));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  const db::Row& r = rows->front();
  return QueueAdvance{r[0].i, r[1].i, r[2].i, r[3].s, r[4].s, r[5].i, event::bytes_of(r[6].s), r[7].s, r[8].s,
                      r[9].i != 0};
}

base::Outcome<void> mark_advance_uncertain(db::Db& db, std::int64_t advance_id, std::int64_t session_id, std::string_view reason) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return failed(tx.error());
  auto moved = db.run(
      "UPDATE queue_advances SET state='uncertain',reason=?2 WHERE id=?1 "
      "AND state IN ('prepared','inflight','acknowledged','uncertain')",
      static_cast<long long>(advance_id), reason);
  if (!moved) return failed(moved.error());
  if (*moved != 1) return fail(Reason::attempt_state_changed);
  auto blocked = db.run("UPDATE queue_sessions SET state='blocked' WHERE id=?1 AND state IN ('active','blocked')",
                        static_cast<long long>(session_id));
  if (!blocked) return failed(blocked.error());
  return as_outcome(tx->commit());
}

base::Outcome<void> advance_queue(db::Db& db, std::int64_t advance_id, const QueueContext& ctx, QueueObservation* after) {
  if (db.in_transaction()) return fail(Reason::outer_transaction);
  auto a = load_queue_advance(db, advance_id);
  if (!a) return failed(a.error());
  if (a->state != "prepared") return fail(Reason::no_automatic_resend);
  auto receipt = verify_receipt(db, a->receipt_id);
  if (!receipt) return std::unexpected(receipt.error());
  if (receipt->source_device != a->device || receipt->raw_frame != a->raw_frame) {
    return fail(Reason::receipt_changed);
  }

  // Nothing has been sent while the journal entry cannot be written, so the lock may be waited
  // out; the read before sending is taken again after each wait, so it stays just before.
  auto journaled = wait_out_lock(ctx.lock_patience, [&]() -> base::Outcome<void> {
    auto pre = observe_queue_head(ctx, receipt->source_device);
    if (!pre) return doubt(db, *a, Reason::preflight_read_failed, ctx.lock_patience);
    if (pre->device != a->device || pre->epoch != a->epoch || pre->position != a->position ||
        !same_bytes(pre->head, a->raw_frame)) {
      return doubt(db, *a, Reason::head_changed, ctx.lock_patience);
    }
    auto tx = db::Tx::immediate(db);
    if (!tx) return failed(tx.error());
    if (auto again = verify_receipt(db, a->receipt_id); !again) return std::unexpected(again.error());
    auto sent = db.run(
        "UPDATE queue_advances SET state='inflight',send_started=1 WHERE id=?1 AND state='prepared' "
        "AND EXISTS(SELECT 1 FROM queue_sessions s WHERE s.id=queue_advances.session_id AND s.state='active')",
        static_cast<long long>(advance_id));
    if (!sent) return failed(sent.error());
    if (*sent != 1) return fail(Reason::session_or_attempt_not_ready);
    return as_outcome(tx->commit());
  });
  if (!journaled) return journaled;
  ORVI_CRASH_POINT("advance.inflight_committed");

  auto reply = queue_exchange(ctx.endpoint, protocol::encode_short_frame(ctx.node, kCmdRemoveOldest, {}), ctx.lock_held);
  ORVI_CRASH_POINT("advance.removal_exchanged");
  if (!reply) return doubt(db, *a, Reason::send_result_unknown, ctx.lock_patience);

  const Bytes& r = *reply;
  bool ack = r.size() >= 2 && static_cast<std::size_t>(r[1]) + 2 == r.size();
  if (ack) {
    auto frame = protocol::decode_short_frame(r);
    ack = frame && frame->destination() == 0x00 && frame->code() == protocol::kReplyAck && !frame->data.empty() &&
          frame->data.size() <= 11 &&
          (frame->data[0] == receipt->requested_node ||
           (is_h_epoch(a->epoch) && frame->data.size() == 6 && frame->data[0] == 0));
  }
  // The reply is kept whatever it proves. A proper acknowledgement is kept in the same write that
  // records it, which spares the line one commit per event; a crash before that write leaves the
  // row `inflight` without a response, which the read-back settles all the same.
  auto kept = wait_out_lock(ctx.lock_patience, [&]() -> base::Outcome<void> {
    auto w = db.run(
        "UPDATE queue_advances SET response=?2,state=CASE WHEN ?3 AND state='inflight' THEN 'acknowledged' ELSE state END "
        "WHERE id=?1",
        static_cast<long long>(advance_id), event::blob_of(*reply), ack);
    if (!w) return failed(w.error());
    return {};
  });
  if (!kept) return kept;
  if (!ack) return doubt(db, *a, Reason::response_not_verified_ack, ctx.lock_patience);
  ORVI_CRASH_POINT("advance.acknowledged");
  return reconcile_advance(db, advance_id, ctx, after);
}

base::Outcome<void> reconcile_advance(db::Db& db, std::int64_t advance_id, const QueueContext& ctx, QueueObservation* after) {
  if (db.in_transaction()) return fail(Reason::outer_transaction);
  auto a = load_queue_advance(db, advance_id);
  if (!a) return failed(a.error());
  if (a->state != "inflight" && a->state != "acknowledged" && a->state != "uncertain") return fail(Reason::not_reconcilable);
  if (!a->send_started) return fail(Reason::no_send_attempt_to_reconcile);
  auto receipt = verify_receipt(db, a->receipt_id);
  if (!receipt) return std::unexpected(receipt.error());
  if (receipt->source_device != a->device || receipt->raw_frame != a->raw_frame) {
    return fail(Reason::receipt_changed);
  }

  auto post = observe_queue_head(ctx, a->device);
  if (!post) return doubt(db, *a, Reason::postflight_read_failed, ctx.lock_patience);
  if (post->device != a->device || post->epoch != a->epoch || post->position != next_position(a->epoch, a->position)) {
    return doubt(db, *a, Reason::advance_not_proven, ctx.lock_patience);
  }
  if (auto c = confirm_advance(db, *a, {}, ctx.lock_patience); !c) return c;
  if (after) *after = std::move(*post);
  return {};
}

base::Outcome<HeldAdvanceLook> settle_held_advance(db::Db& db, std::int64_t advance_id, const QueueContext& ctx) {
  if (db.in_transaction()) return fail(Reason::outer_transaction);
  auto a = load_queue_advance(db, advance_id);
  if (!a) return failed(a.error());
  if (a->state != "uncertain" || !a->send_started || !is_settled_by_queue_position(stored_refusal(a->reason))) {
    return fail(Reason::not_reconcilable);
  }
  auto receipt = verify_receipt(db, a->receipt_id);
  if (!receipt) return std::unexpected(receipt.error());
  if (receipt->source_device != a->device || receipt->raw_frame != a->raw_frame) {
    return fail(Reason::receipt_changed);
  }

  // Nothing is written for a look that decides nothing: the doubt and its reason stay as they are.
  auto look = observe_queue_head(ctx, a->device);
  if (!look) return HeldAdvanceLook{HeldAdvanceLook::Kind::Undecided, look.error().text};
  if (look->device != a->device || look->epoch != a->epoch) {
    return HeldAdvanceLook{HeldAdvanceLook::Kind::Undecided, std::string(kAdvanceNotProven)};
  }
  auto restart = restart_evidence(db, *a, *look);
  if (!restart) return failed(restart.error());
  // The machine put its last removal back, which is then the one before this advance: this
  // removal did not happen (had it, the event put back would be this one). Without its counters,
  // or with them started again, the head alone shows it; with them kept, the out counter stepped
  // back onto that removal.
  if (restart->put_back_before && (is_h_epoch(a->epoch) || restart->counters_restarted ||
                                   look->position == restart->before_position)) {
    return HeldAdvanceLook{HeldAdvanceLook::Kind::NotRemoved, {}};
  }
  // For an H-series epoch the position is derived from the head itself: the head still equal to
  // the removed frame gives the same position, any other head (or none) the next one.
  if (look->position == next_position(a->epoch, a->position)) {
    if (auto c = confirm_advance(db, *a, a->reason, ctx.lock_patience); !c) return std::unexpected(c.error());
    return HeldAdvanceLook{HeldAdvanceLook::Kind::Removed, {}};
  }
  if (look->position == a->position && same_bytes(look->head, a->raw_frame)) {
    return HeldAdvanceLook{HeldAdvanceLook::Kind::NotRemoved, {}};
  }
  // E counters that started again lost the count, but the queue was kept: the event of this
  // advance still oldest was not removed; any other oldest event (or none) shows that it was, as
  // an H machine's head shows it.
  if (restart->counters_restarted) {
    if (same_bytes(look->head, a->raw_frame)) return HeldAdvanceLook{HeldAdvanceLook::Kind::NotRemoved, {}};
    if (auto c = confirm_advance(db, *a, a->reason, ctx.lock_patience); !c) return std::unexpected(c.error());
    return HeldAdvanceLook{HeldAdvanceLook::Kind::Removed, {}};
  }
  return HeldAdvanceLook{HeldAdvanceLook::Kind::Undecided, std::string(kAdvanceNotProven)};
}

base::Outcome<void> set_aside_eligible(protocol::ByteView raw, std::uint8_t requested_node) {
  auto frame = protocol::decode_short_frame(raw);
  if (!frame) return fail(Reason::receipt_checksum);
  auto e = protocol::parse_event_record(*frame);
  if (!e) return fail(Reason::receipt_payload);
  if (frame->destination() != 0x00 || (e->node == requested_node && event::event_time_valid(*e))) {
    return base::refuse(RefusalKind::conflict, kNotKeptRecord);
  }
  return {};
}

}  // namespace event
