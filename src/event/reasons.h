// Why queue work stopped at a card machine, each reason a refusal kind of its own: collection
// decides what to do next by the kind, never by the word, so a reworded log line or message
// cannot change what it does. The word (queue_advance.h) stays what is stored in a hold or a
// journal row, logged and shown. Rows written by older versions carry the same words, so a
// reason read back from where it is stored becomes a refusal again in one place, by its exact
// text (`stored_refusal`).
#pragma once

#include <optional>
#include <string_view>

#include "base/refusal.h"
#include "event/queue_advance.h"

namespace event {

enum class Reason : int {
  outer_transaction = 1,
  no_automatic_resend,
  receipt_changed,
  full_durability_required,
  receipt_not_verified,
  receipt_checksum,
  receipt_payload,
  receipt_source,
  persisted_event_mismatch,
  persisted_attendance_missing,
  device_mismatch,
  queue_moved_during_observe,
  head_frame_invalid,
  head_reply_unrecognized,
  queue_status_frame,
  queue_status_unrecognized,
  preflight_read_failed,
  head_changed,
  session_or_attempt_not_ready,
  send_result_unknown,
  response_not_verified_ack,
  not_reconcilable,
  no_send_attempt_to_reconcile,
  postflight_read_failed,
  advance_not_proven,
  attempt_state_changed,
  invalid_queue_evidence,
  head_reply_unreadable,
  head_or_session_mismatch,
  nonconsecutive_occurrence,
  receipt_source_mismatch,
  unknown_event_not_eligible,
  receipt_kept_for_person,
  session_blocked,
  machine_restarted,
  queue_changed_elsewhere,
  model_mismatch_e,
};

struct ReasonEntry {
  Reason reason;
  std::string_view word;
  base::RefusalKind general;  // how the refusal is answered where it leaves collection
};

// Every reason, in the order of the enumeration.
inline constexpr ReasonEntry kReasons[] = {
    {Reason::outer_transaction, kOuterTransaction, base::RefusalKind::invalid_input},
    {Reason::no_automatic_resend, kNoAutomaticResend, base::RefusalKind::conflict},
    {Reason::receipt_changed, kReceiptChanged, base::RefusalKind::stored_invalid},
    {Reason::full_durability_required, kFullDurabilityRequired, base::RefusalKind::conflict},
    {Reason::receipt_not_verified, kReceiptNotVerified, base::RefusalKind::stored_invalid},
    {Reason::receipt_checksum, kReceiptChecksum, base::RefusalKind::stored_invalid},
    {Reason::receipt_payload, kReceiptPayload, base::RefusalKind::stored_invalid},
    {Reason::receipt_source, kReceiptSource, base::RefusalKind::stored_invalid},
    {Reason::persisted_event_mismatch, kPersistedEventMismatch, base::RefusalKind::stored_invalid},
    {Reason::persisted_attendance_missing, kPersistedAttendanceMissing, base::RefusalKind::stored_invalid},
    {Reason::device_mismatch, kDeviceMismatch, base::RefusalKind::invalid_input},
    {Reason::queue_moved_during_observe, kQueueMovedDuringObserve, base::RefusalKind::conflict},
    {Reason::head_frame_invalid, kHeadFrameInvalid, base::RefusalKind::outside_source},
    {Reason::head_reply_unrecognized, kHeadReplyUnrecognized, base::RefusalKind::outside_source},
    {Reason::queue_status_frame, kQueueStatusFrame, base::RefusalKind::outside_source},
    {Reason::queue_status_unrecognized, kQueueStatusUnrecognized, base::RefusalKind::outside_source},
    {Reason::preflight_read_failed, kPreflightReadFailed, base::RefusalKind::conflict},
    {Reason::head_changed, kHeadChanged, base::RefusalKind::conflict},
    {Reason::session_or_attempt_not_ready, kSessionOrAttemptNotReady, base::RefusalKind::conflict},
    {Reason::send_result_unknown, kSendResultUnknown, base::RefusalKind::conflict},
    {Reason::response_not_verified_ack, kResponseNotVerifiedAck, base::RefusalKind::conflict},
    {Reason::not_reconcilable, kNotReconcilable, base::RefusalKind::conflict},
    {Reason::no_send_attempt_to_reconcile, kNoSendAttemptToReconcile, base::RefusalKind::conflict},
    {Reason::postflight_read_failed, kPostflightReadFailed, base::RefusalKind::conflict},
    {Reason::advance_not_proven, kAdvanceNotProven, base::RefusalKind::conflict},
    {Reason::attempt_state_changed, kAttemptStateChanged, base::RefusalKind::conflict},
    {Reason::invalid_queue_evidence, kInvalidQueueEvidence, base::RefusalKind::invalid_input},
    {Reason::head_reply_unreadable, kHeadReplyUnreadable, base::RefusalKind::outside_source},
    {Reason::head_or_session_mismatch, kHeadOrSessionMismatch, base::RefusalKind::conflict},
    {Reason::nonconsecutive_occurrence, kNonconsecutiveOccurrence, base::RefusalKind::conflict},
    {Reason::receipt_source_mismatch, kReceiptSourceMismatch, base::RefusalKind::stored_invalid},
    {Reason::unknown_event_not_eligible, kUnknownEventNotEligible, base::RefusalKind::stored_invalid},
    {Reason::receipt_kept_for_person, kReceiptKeptForPerson, base::RefusalKind::stored_invalid},
    {Reason::session_blocked, kSessionBlocked, base::RefusalKind::conflict},
    {Reason::machine_restarted, kMachineRestarted, base::RefusalKind::conflict},
    {Reason::queue_changed_elsewhere, kQueueChangedElsewhere, base::RefusalKind::conflict},
    {Reason::model_mismatch_e, kModelMismatchE, base::RefusalKind::conflict},
};

constexpr const ReasonEntry& reason_entry(Reason r) { return kReasons[static_cast<int>(r) - 1]; }

// The reason's own kind, standing on the kind it is answered as.
constexpr base::OwnKind reason_kind(Reason r) {
  return base::OwnKind{reason_entry(r).general, static_cast<int>(r)};
}

constexpr std::string_view reason_word(Reason r) { return reason_entry(r).word; }

// The refusal queue work fails with for `r`: its kind and its word.
base::Refusal reason_refusal(Reason r);
inline std::unexpected<base::Refusal> refuse_for(Reason r) { return std::unexpected(reason_refusal(r)); }

inline bool is_reason(const base::Refusal& why, Reason r) { return base::is(why, reason_kind(r)); }

// The reason a refusal is, by its kind; none for a failure that is no reason (the database's, an
// exchange's).
std::optional<Reason> reason_of(const base::Refusal& why);

// A reason read back from a hold or a journal row, as the refusal it was written from. Its kind
// comes from its exact stored text, whole: a reason's word; the database's busy text; the
// database's own texts of a write it could not take (collection_pause.h); any other text is a
// plain storage refusal, which no automatic release lifts. A stored word is never searched for
// inside a longer text.
base::Refusal stored_refusal(std::string_view stored);

// The doubts about a sent removal that the queue's position alone can settle: a lost or spoilt
// reply to the removal, or a failed read-back.
bool is_settled_by_queue_position(const base::Refusal& why);

}  // namespace event
