// Confirming which candidate shift a person worked on an `auto` day. The choice is tied to the
// arrangement the planner looked at (its source revision): it counts only while that arrangement
// stays in force, and the punches themselves are never changed. Rows are only appended.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kConfirmReasonText = "確認原因需為 3～300 個字";
inline constexpr std::string_view kConfirmNoScheduleText = "該日尚無班表";
inline constexpr std::string_view kConfirmStaleText = "班表已更新，請重新載入後確認";
inline constexpr std::string_view kConfirmCandidateText = "只能確認該日允許的候選班別";
inline constexpr std::string_view kConfirmedText = "班別已確認，出勤已依該班別重新核對，原始打卡保留。";
inline constexpr std::string_view kConfirmAuditAction = "attendance_workbench_confirm";

struct ShiftConfirmation {
  std::uint32_t user_no = 0;
  std::string date;
  std::uint64_t index = std::numeric_limits<std::uint64_t>::max();  // no candidate when absent
  std::int64_t source_revision = 0;
  std::string reason;
};

// Member by member; an absent member or one of another type takes its default, and a position
// above 32 bits counts as 0.
ShiftConfirmation confirmation_from_json(const base::json::Value& doc);

// The checks that need no database: the reason, then the date.
base::Outcome<base::Date> check_confirmation(const ShiftConfirmation& c);

// Inside the caller's immediate transaction; the caller rolls back on a refusal.
base::Outcome<void> confirm_workbench_shift(db::Db& db, const ShiftConfirmation& c, base::Date date,
                                            std::int64_t actor);

}  // namespace attendance
