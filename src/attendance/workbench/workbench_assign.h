// The workbench revision that every workbench change moves by exactly one, the guards that the
// saves share, and plan assignment: a plan version put in force for people over a date range,
// each person's ranges kept free of overlaps by cutting the older ones around the new one.
// Everything runs on the caller's connection inside the caller's immediate transaction; the
// caller commits on success and rolls back on any refusal, so a refusal leaves nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kStaleRevisionText = "班表已被其他操作更新。請重新載入後核對，再儲存；本次沒有覆寫資料。";
inline constexpr std::string_view kShortCorrectionReasonText = "更正當日或過去安排需填至少 3 個字的原因";
inline constexpr std::string_view kLongCorrectionReasonText = "更正原因最多 300 個字";
inline constexpr std::string_view kAssignClosedMonthText = "指派期間包含已月結月份，請先重開後更正";
inline constexpr std::string_view kAssignOutsideEmploymentText = "人員 #{} 不在可指派的任職範圍";
inline constexpr std::string_view kAssignAuditAction = "attendance_workbench_assign";

base::Outcome<std::int64_t> read_workbench_revision(db::Db& db);
// Refuses a console that did not see the latest change.
base::Outcome<void> check_workbench_revision(db::Db& db, std::int64_t revision);
// Revision + 1, then the change's audit row (outcome "saved"); the new revision.
base::Outcome<std::int64_t> bump_workbench_revision(db::Db& db, std::int64_t actor,
                                                    std::string_view action, std::string_view target);

// The identity of the position's current person; nobody there is the no-rows text.
base::Outcome<std::int64_t> resolve_workbench_person(db::Db& db, std::uint32_t user_no);
base::Outcome<void> ensure_date_month_open(db::Db& db, std::string_view date);
// A date that is today or earlier needs a reason of at least 3 characters; none over 300.
base::Outcome<void> check_correction_reason(db::Db& db, std::string_view date, std::string_view reason);

// The new revision. `to`, when given, is not before `from` (the caller checks). Any person who
// fails stops the whole assignment.
base::Outcome<std::int64_t> assign_plan(db::Db& db, std::int64_t plan_id,
                                        std::span<const std::uint32_t> user_nos, std::string_view from,
                                        std::optional<std::string_view> to, std::int64_t actor,
                                        std::string_view reason);

}  // namespace attendance
