// Isolation of one old power-restore record that a card machine reports as its oldest event
// under another node's number: collection cannot account for it, so the machine's queue stays
// held behind it. An administrator may remove exactly that record under the removal protocol;
// the approval and the result go to the audit log, the removal is proven before the receipt is
// purged, and the machine stays held afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace event {

inline constexpr std::string_view kIsolatedText =
    "已收存原始封包並隔離此筆舊電源恢復事件；卡機佇列已核實前進一筆，設備仍維持暫停。";

// {"ok":true,"receipts":[...]}: the source-mismatch receipts of machines held for an unverified
// receipt that may be isolated, in receipt id order.
db::Result<std::string> list_held_receipts(db::Db& db);

// Removes the receipt's event from its card machine with `approver_id` as the approving account;
// the failure text otherwise.
std::expected<void, std::string> isolate_event_receipt(db::Db& db, std::int64_t receipt_id, std::int64_t approver_id);

}  // namespace event
