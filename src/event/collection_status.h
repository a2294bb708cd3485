// The collection status: one JSON document that tells an operator at a glance whether event
// collection is healthy. A read-only view over the receipts, the removal journal and its holds,
// the transport health of the machines in service, the notices and the last backup run.
#pragma once

#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace event {

inline constexpr std::string_view kStatusUnreadableText = "事件接收狀態無法讀取";

// The document (members in fixed order, no whitespace), or the first database error met.
db::Result<std::string> collection_status(db::Db& db);

}  // namespace event
