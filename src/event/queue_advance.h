// The removal protocol of a card machine's event queue. The oldest event leaves the machine
// (command 0x37) only when the raw frame of exactly that event is durably stored and verified;
// every step is journaled in `queue_advances` before it is taken, the queue is read afterwards
// to prove it moved by exactly one, and a removal whose outcome is not proven is never sent
// again: it becomes `uncertain` and blocks the machine's queue session until a read-only check
// (`reconcile_advance`) or a person settles it. Nothing is kept in memory between calls, and
// nothing is exchanged with a card machine inside a database transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "protocol/frame.h"

namespace event {

using protocol::Bytes;

// Failure words of queue work; a failure that is a database error carries the error's text.
inline constexpr std::string_view kOuterTransaction = "outer_transaction";
inline constexpr std::string_view kNoAutomaticResend = "no_automatic_resend";
inline constexpr std::string_view kReceiptChanged = "receipt_changed";
inline constexpr std::string_view kFullDurabilityRequired = "full_durability_required";
inline constexpr std::string_view kReceiptNotVerified = "receipt_not_verified";
inline constexpr std::string_view kReceiptChecksum = "receipt_checksum";
inline constexpr std::string_view kReceiptPayload = "receipt_payload";
inline constexpr std::string_view kReceiptSource = "receipt_source";
inline constexpr std::string_view kPersistedEventMismatch = "persisted_event_mismatch";
inline constexpr std::string_view kPersistedAttendanceMissing = "persisted_attendance_missing";
inline constexpr std::string_view kDeviceMismatch = "device_mismatch";
inline constexpr std::string_view kQueueMovedDuringObserve = "queue_moved_during_observe";
inline constexpr std::string_view kHeadFrameInvalid = "head_frame_invalid";
inline constexpr std::string_view kHeadReplyUnrecognized = "head_reply_unrecognized";
inline constexpr std::string_view kQueueStatusFrame = "queue_status_frame";
inline constexpr std::string_view kQueueStatusUnrecognized = "queue_status_unrecognized";
inline constexpr std::string_view kPreflightReadFailed = "preflight_read_failed";
inline constexpr std::string_view kHeadChanged = "head_changed";
inline constexpr std::string_view kSessionOrAttemptNotReady = "session_or_attempt_not_ready";
inline constexpr std::string_view kSendResultUnknown = "send_result_unknown";
inline constexpr std::string_view kResponseNotVerifiedAck = "response_not_verified_ack";
inline constexpr std::string_view kNotReconcilable = "not_reconcilable";
inline constexpr std::string_view kNoSendAttemptToReconcile = "no_send_attempt_to_reconcile";
inline constexpr std::string_view kPostflightReadFailed = "postflight_read_failed";
inline constexpr std::string_view kAdvanceNotProven = "advance_not_proven";
inline constexpr std::string_view kAttemptStateChanged = "attempt_state_changed";
inline constexpr std::string_view kInvalidQueueEvidence = "invalid_queue_evidence";
// The machine answers the read of its oldest event, on every try the same way, with something that
// is not an event record nor an empty queue: collection cannot go on past it by itself.
inline constexpr std::string_view kHeadReplyUnreadable = "head_reply_unreadable";
// Written by the preparation of a removal and by the worker.
inline constexpr std::string_view kHeadOrSessionMismatch = "head_or_session_mismatch";
inline constexpr std::string_view kNonconsecutiveOccurrence = "nonconsecutive_occurrence";
inline constexpr std::string_view kReceiptSourceMismatch = "receipt_source_mismatch";
inline constexpr std::string_view kUnknownEventNotEligible = "unknown_event_not_eligible";
// The oldest event is stored but cannot be accounted for (another node's number, an impossible
// date): it stays on the machine, as evidence, until a person sets it aside.
inline constexpr std::string_view kReceiptKeptForPerson = "receipt_kept_for_person";
inline constexpr std::string_view kSessionBlocked = "session_blocked";
// Read-only evidence showed that the card machine restarted by itself (a power cut) where the
// queue stood elsewhere than the journal expected, and nothing had been sent: the hold is lifted at
// the next visit, and collection goes on afresh.
inline constexpr std::string_view kMachineRestarted = "machine_restarted";
// The queue changed in a way that neither this system's removals nor the machine's own restart
// explain: another program may be reading the machine, and a person makes sure that none does.
inline constexpr std::string_view kQueueChangedElsewhere = "queue_changed_elsewhere";
inline constexpr std::string_view kModelMismatchE = "model_mismatch_e";
inline constexpr std::string_view kDatabaseLocked = "database is locked";
// Reasons written with abandoned and confirmed advances.
inline constexpr std::string_view kDiscardPrefix = "discard:";
inline constexpr std::string_view kDiscardedPrefix = "discarded:";
inline constexpr std::string_view kRestartBeforeSend = "restart_before_send";
inline constexpr std::string_view kDatabaseLockBeforeSend = "database_lock_before_send";
inline constexpr std::string_view kPreflightReadFailedBeforeSend = "preflight_read_failed_before_send";
inline constexpr std::string_view kMachineRestartedBeforeSend = "machine_restarted_before_send";
inline constexpr std::string_view kManualResolvedPrefix = "manual_resolved:";
// Written by the worker when a later look at the queue settled a doubt about a sent removal.
inline constexpr std::string_view kRemovalProvenPrefix = "removal_proven:";
inline constexpr std::string_view kNotRemovedProvenPrefix = "not_removed_proven:";

// Queue work fails with a refusal whose text is the failure word, or the database's or the
// exchange's own text, as it is stored, logged and shown; its kind says where the failure was
// made, and collection decides by it: the database's kinds (collection_pause.h), kLineFailed for
// the line to the card machine, unavailable for another failed exchange, and each failure word's
// own kind (reasons.h).
inline constexpr base::OwnKind kLineFailed{base::RefusalKind::unavailable, 1};

// The line to the card machine failed (no connection, a time-out, no or an incomplete reply, an
// address that does not resolve): the step did not reach the machine, as opposed to a machine
// that answered wrongly.
inline bool is_line_failure(const base::Refusal& why) { return base::is(why, kLineFailed); }

// How long the collector's journal writes wait out other writers (beyond the connection's own
// busy wait) before a locked database stops them.
inline constexpr std::chrono::milliseconds kLockPatience{120000};

// The status counters of an E-series queue.
struct QueueCounters {
  std::uint32_t count = 0;     // first counter: 0 when empty
  std::uint32_t position = 0;  // third counter: advances by one with every removal
  std::uint32_t in = 0;        // second counter: advances by one with every event queued
};

// A read-only picture of one card machine's queue.
struct QueueObservation {
  std::string device;
  std::string epoch;
  std::optional<Bytes> head;  // raw reply frame of the oldest event; none when the queue is empty
  std::int64_t position = 0;
  std::optional<QueueCounters> counters;  // E series: the status read that gave the position
};

// What a caller hands the protocol about the card machine it works on.
struct QueueContext {
  std::optional<std::int64_t> session_id;
  std::string device_key;
  std::string epoch;  // "H-..." marks an H-series machine
  db::Db* db = nullptr;  // for the H-series position query
  std::string endpoint;
  bool lock_held = false;  // the caller holds the endpoint's lock already
  std::uint8_t node = 0;
  std::chrono::milliseconds lock_patience = kLockPatience;
  // How often an observation is taken in all while it fails (its reads only; a removal is never
  // sent again): a spoilt or lost reply then costs one more read instead of a stopped machine.
  int read_tries = 1;
  // The read of the oldest event takes the reply as it came, unchecked (on the H series, where it
  // is neither an event nor an empty queue): for the removal a person approved of an oldest event
  // whose reply cannot be read, kept as its raw bytes.
  bool raw_head = false;
};

bool is_h_epoch(std::string_view epoch);

// The position one removal after `position`: an E machine's counter wraps at its 24 bits
// (16,777,215 is followed by 0); an H position is counted by this module and never wraps.
std::int64_t next_position(std::string_view epoch, std::int64_t position);

// Whether an observed position may be removed next in the session: any position when the session
// has confirmed no removal yet, else only the one right after its last confirmed removal. The
// session's confirmed positions run on one by one, so that is the position whose predecessor is
// confirmed and which is not itself; past a wrap of the E counter the highest is not the last.
db::Result<bool> follows_last_removal(db::Db& db, std::string_view device, std::string_view epoch,
                                      std::int64_t session_id, std::int64_t position);

// Reads the queue status and the oldest event and checks that they agree (two or three
// exchanges), up to `read_tries` times while that fails. The failure is a word or an exchange
// error text; `head_reply_unreadable` when, over two tries or more, the machine answered every read
// of its oldest event with the same reply that is neither an event nor an empty queue.
base::Outcome<QueueObservation> observe_queue_head(const QueueContext& ctx, std::string_view device_key);

// Command 0x25 with FF FF FF (E series).
base::Outcome<QueueCounters> read_e_queue_status(std::string_view endpoint, std::uint8_t node, bool lock_held);
// The reply to the read of the oldest event as it came, unchecked, under the endpoint's lock; none
// when no byte came.
std::optional<Bytes> read_raw_queue_head(std::string_view endpoint, std::uint8_t node);
// One exchange, under the endpoint's lock unless the caller holds it; the error's display text.
base::Outcome<Bytes> queue_exchange(std::string_view endpoint, protocol::ByteView request, bool lock_held);

// Inserts an `active` session for the observation's device and epoch; must run outside a
// transaction. A second open session of the machine fails on the unique index.
base::Outcome<std::int64_t> open_queue_session(db::Db& db, const QueueObservation& observation);

struct VerifiedReceipt {
  std::string source_device;
  Bytes raw_frame;
  std::uint8_t requested_node = 0;
};
// Proves that a stored receipt is durably and correctly reflected in the database.
base::Outcome<VerifiedReceipt> verify_receipt(db::Db& db, std::int64_t receipt_id);

// Sends the removal of a `prepared` advance once and settles it as far as it can. When it confirms
// the removal, `after` (if given) receives the read that proved it: the queue as it stands now.
base::Outcome<void> advance_queue(db::Db& db, std::int64_t advance_id, const QueueContext& ctx,
                      QueueObservation* after = nullptr);
// Settles an advance whose removal was sent, by reading only; `after` as for advance_queue.
base::Outcome<void> reconcile_advance(db::Db& db, std::int64_t advance_id, const QueueContext& ctx,
                          QueueObservation* after = nullptr);
// What one look at the queue says about an `uncertain` advance held for such a doubt.
struct HeldAdvanceLook {
  enum class Kind { Removed, NotRemoved, Undecided };
  Kind kind = Kind::Undecided;
  std::string detail;  // Undecided: what the look found instead
};
// One observation of the queue (the caller holds the endpoint's lock and says so in the context):
// the position exactly one further confirms the advance here, its reason becoming
// "removal_proven:" and the doubt (or the discard word); the same position with the same head
// byte for byte proves the removal did not happen (the caller abandons the advance). The
// machine's own restart decides too: its last removal put back as the oldest event (the removal
// before this one, still stored) proves this one did not happen; E counters started again (out
// 0, in equal to the events held) prove it did unless this advance's event is still oldest.
// Anything else decides nothing and writes nothing. Fails for an advance in any other state.
base::Outcome<HeldAdvanceLook> settle_held_advance(db::Db& db, std::int64_t advance_id, const QueueContext& ctx);

// Records a doubt and blocks the session.
base::Outcome<void> mark_advance_uncertain(db::Db& db, std::int64_t advance_id, std::int64_t session_id, std::string_view reason);

struct QueueAdvance {
  std::int64_t id = 0;
  std::int64_t session_id = 0;
  std::int64_t receipt_id = 0;
  std::string device;
  std::string epoch;
  std::int64_t position = 0;
  Bytes raw_frame;
  std::string state;
  std::string reason;
  bool send_started = false;
};
// The no-rows error when the row is missing.
db::Result<QueueAdvance> load_queue_advance(db::Db& db, std::int64_t advance_id);

// Whether a person may set a stored record aside: an event record from a card machine to the host
// that collection cannot account for, its source node not the node asked or its date impossible.
base::Outcome<void> set_aside_eligible(protocol::ByteView raw, std::uint8_t requested_node);

}  // namespace event
