// The collection status: one JSON document that tells an operator at a glance whether event
// collection is healthy. A read-only view over the receipts, the removal journal and its holds,
// the transport health of the machines in service, the notices and the last backup run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "event/collection_pause.h"

namespace event {

inline constexpr std::string_view kStatusUnreadableText = "事件接收狀態無法讀取";

// The newest receipt of one card machine.
struct CollectionReceipt {
  std::string device, state, detail;
  std::int64_t seen = 0;
  std::string last_seen;
  std::int64_t bytes = 0, receipt_id = 0;
};

// The warnings while the stored collection hold is set, after a restore or around a legacy
// import: their detail says how to lift it.
inline constexpr std::string_view kCollectionHeldKind = "collection_held";
inline constexpr std::string_view kCollectionHeldForLegacyKind = "collection_held_legacy";

// Events that could not be saved, per card machine, a failed last backup run, and the stored
// collection hold.
struct CollectionWarning {
  std::string device, kind, detail, last_seen;
  std::int64_t seen_count = 0;
};

// The transport health of a card machine in service.
struct CollectionTransport {
  std::string device, state;
  std::int64_t failures = 0;
  std::string checked_at;
  std::optional<std::string> last_response_at;
};

// A held removal queue, its reason naming a source mismatch as such.
struct CollectionHold {
  std::string device, reason, held_at;
};

// How a held or unsent removal ended.
struct CollectionSettled {
  std::string device, state, reason, finished_at;
};

struct CollectionStatus {
  std::int64_t pending = 0, blocked = 0, discarded_recent = 0, confirmed = 0;
  std::vector<CollectionWarning> warnings;
  std::vector<CollectionReceipt> receipts;
  std::vector<CollectionTransport> transport;
  std::vector<CollectionHold> holds;
  std::vector<CollectionSettled> history;  // newest first, at most 200
  std::optional<DatabasePause> pause;       // collection paused for the database, from memory
};

// The status as records, or the first database error met.
db::Result<CollectionStatus> read_collection_status(db::Db& db);
// The document's members in their fixed order, without the answer's "ok".
base::json::Value collection_status_members(const CollectionStatus& status);
// The answer as read now: those members and its flag.
db::Result<base::Document> collection_status(db::Db& db);

}  // namespace event
