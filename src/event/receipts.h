// Event receipts: every event frame read from a card machine is stored exactly as received
// before anything is parsed, and long before the event leaves the machine. Parsing turns a
// receipt into one access event (with its punch for a card access) or settles it with a fixed
// reason; a receipt is never lost, because parsing runs again until it succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "protocol/events.h"
#include "protocol/frame.h"

namespace event {

inline constexpr std::int64_t kParserVersion = 1;
inline constexpr std::size_t kMaxReceiptFrame = 4096;

// Receipt states.
inline constexpr std::string_view kReceived = "received";
inline constexpr std::string_view kParsed = "parsed";
inline constexpr std::string_view kCollision = "collision";
inline constexpr std::string_view kNonEvent = "non_event";
inline constexpr std::string_view kRejected = "rejected";
inline constexpr std::string_view kIsolated = "isolated";  // set aside by a person, kept

// Receipt details.
inline constexpr std::string_view kDifferentRawSameFields = "different_raw_same_fields";
inline constexpr std::string_view kNotEvent = "not_event";
inline constexpr std::string_view kParserVersionUnknown = "parser_version_unknown";
inline constexpr std::string_view kFrameLength = "frame_length";
inline constexpr std::string_view kFrameInvalid = "frame_invalid";
inline constexpr std::string_view kResponseDestination = "response_destination";
inline constexpr std::string_view kEventLength = "event_length";
inline constexpr std::string_view kSourceMismatch = "source_mismatch";
inline constexpr std::string_view kEventTimeInvalid = "event_time_invalid";
// The reply to the read of a machine's oldest event, the same unreadable bytes again after a
// person let collection go on: kept as it came, for a person to set aside.
inline constexpr std::string_view kReplyUnreadable = "reply_unreadable";
inline constexpr std::string_view kDuplicateFields = "duplicate_fields";  // discard word only

// What a frame is: an event to store, or a settled state with its detail.
struct ReceiptVerdict {
  std::optional<protocol::EventRecord> event;
  std::string_view state;  // empty for an event
  std::string_view detail;
};
ReceiptVerdict classify_receipt(protocol::ByteView raw, std::uint8_t requested_node, std::int64_t parser_version);

// Whether the event's date and time can exist (binary bytes; the weekday is not looked at).
bool event_time_valid(const protocol::EventRecord& e);

// Stores the frame as a receipt of `endpoint@node` (a repeat raises its seen count), parses it
// and clears the machine's "save_failed" notice. True when a new access event was stored.
// Refuses, writing nothing, inside a transaction, for an empty endpoint, node 0 or 255, or a
// frame over 4096 bytes ("Query is not read-only").
db::Result<bool> store_event_receipt(db::Db& db, std::string_view endpoint, std::uint8_t node,
                                     protocol::ByteView raw);

// Parses one receipt in its own immediate transaction; a receipt already settled is left alone
// (false). True when a new access event was stored.
db::Result<bool> parse_event_receipt(db::Db& db, std::int64_t receipt_id);

// The discard word of a settled receipt that will never be an access event, else none.
std::optional<std::string_view> discard_word(std::string_view state, std::string_view detail, bool has_event);
db::Result<std::optional<std::string>> receipt_discard_reason(db::Db& db, std::int64_t receipt_id);

// A receipt whose event may be real but cannot be accounted for (the source node is not the
// node asked, or the date is impossible): its event stays on the card machine, as evidence,
// until a person decides; collection never removes it by the discard rule. A person who sets it
// aside makes it `isolated`: it is then removed from the machine like any settled non-event, but
// the receipt is kept, frame and all, as the evidence of what the machine held.
bool needs_person(std::string_view state, std::string_view detail);

// Keeps the unreadable reply `raw` to the read of the oldest event of `device_key` (asked as
// `node`) as a receipt that waits for a person (rejected, reply_unreadable); the same bytes kept
// before raise its seen count and wait again. Its id.
db::Result<std::int64_t> keep_unreadable_reply(db::Db& db, std::string_view device_key, std::uint8_t node,
                                               protocol::ByteView raw);

struct ReceiptSettlement {
  std::string state;
  std::string detail;
  bool has_event = false;
};
// State, detail and whether the receipt has an event id; the no-rows error when it is missing.
db::Result<ReceiptSettlement> receipt_settlement(db::Db& db, std::int64_t receipt_id);

// Withdraws a receipt that a later read of the same, unmoved queue contradicts, in one immediate
// transaction: a receipt read once only, with the access event it made (its punch link, and its
// live punch when no other event shares it) unless another receipt points at that event. True when
// withdrawn; false, changing nothing, for a receipt read more than once or already gone. The
// machine still holds whatever it really holds, so a true event is read and stored again.
db::Result<bool> withdraw_contradicted_receipt(db::Db& db, std::int64_t receipt_id);

// Frames travel as bytes; the database keeps them as blobs.
db::Value blob_of(protocol::ByteView bytes);
protocol::Bytes bytes_of(const std::string& blob);

}  // namespace event
