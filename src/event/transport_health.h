// Transport health of every card machine as event collection sees it: the current state with a
// count of consecutive failures, the last failure's text, a link log of offline and online
// transitions (three failures in a row make a drop), and exchange counts in 10-minute buckets
// kept for 30 days.
#pragma once

#include <string_view>

#include "db/sqlite.h"

namespace event {

inline constexpr std::string_view kStateResponse = "response";
inline constexpr std::string_view kStateTransportError = "transport_error";
inline constexpr std::string_view kNoUsableReplyText = "連線或回應失敗";

// Records one exchange outcome in one immediate transaction; `detail` is the failure's text and
// is ignored for an answer. A change of state advances the live-change sequence after commit.
db::Status record_transport_outcome(db::Db& db, std::string_view device_key, bool answered, std::string_view detail);

// The same, where only whether a usable reply came is known ("連線或回應失敗" for a failure).
db::Status record_transport_response(db::Db& db, std::string_view device_key, bool answered);

// Whether the machine's health is `transport_error` (the failures in a row that take its link
// log offline, or no answer ever).
db::Result<bool> transport_failing(db::Db& db, std::string_view device_key);

// Deletes the poll statistics of one card machine, or of all when the key is empty.
db::Status clear_poll_stats(db::Db& db, std::string_view device_key);

}  // namespace event
