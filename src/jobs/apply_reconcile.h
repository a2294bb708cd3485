// The batch read-back of one job's review items on one card machine: each item is settled by
// reading the card machine only, never by writing. What matches becomes verified, what differs
// failed, and what cannot be read stays in review.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace jobs {

inline constexpr std::string_view kNothingToReconcileText = "這台卡機沒有需要讀回核對的項目";

struct ReconcileCounts {
  int matching = 0;
  int different = 0;
  int unreadable = 0;
};

// The counts, or the refusal or database error text.
base::Outcome<ReconcileCounts> reconcile_review_items(db::Db& db, std::int64_t job_id, std::string_view device_key);

std::string reconcile_summary_text(const ReconcileCounts& counts);

}  // namespace jobs
