// The versions of a month's close around the close itself: the history with the punches that
// arrived after it, the stored snapshot handed out only once its hash checks, and the reopen
// that withdraws a version so the month can be corrected and closed again.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kReopenNeedsSystemText = "只有系統管理者可以重開已結算月份";
inline constexpr std::string_view kReopenedText =
    "月份已重開；所有變更仍會留在既有申請與操作稽核中。重新結算會建立新版本並保留舊快照。";

// {"ok":true,"month":…,"closed":…,"late_punches":…,"history":[…]}, newest version first.
base::Outcome<base::Document> period_close_status(db::Db& db, std::string_view month);

// The stored snapshot text, refused when it no longer hashes to the stored digest.
base::Outcome<std::string> verify_close_snapshot(db::Db& db, std::int64_t close_id);

// Runs on the caller's write transaction.
base::Outcome<void> reopen_attendance_month(db::Db& db, std::int64_t close_id, std::int64_t actor,
                                            std::string_view reason);

}  // namespace attendance
