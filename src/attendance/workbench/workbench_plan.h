// A plan assigned to a person turned into the arrangement of one date: the week day or the day of
// the rotation cycle, then the company calendar (or, without a company entry, the national
// holiday list) on top. Published corrections are not consulted here (workbench_day.h).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "attendance/workbench/workbench_day.h"
#include "attendance/workbench/workbench_records.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kPlanNameText = "方案名稱需為 1～40 個字";
inline constexpr std::string_view kPlanModeText = "班表制度無效";
inline constexpr std::string_view kPlanHolidayPolicyText = "假日處理方式無效";
inline constexpr std::string_view kPlanCycleLengthText = "輪班週期需為 1～62 天";
inline constexpr std::string_view kPlanWeekText = "每週班表需完整設定週一至週日";
inline constexpr std::string_view kCalendarShiftMissingText = "指定假日班別不存在";

// The first check the plan fails: name, mode, holiday policy, cycle, then each day.
base::Outcome<void> validate_plan(const Plan& plan);

// None when no assignment covers the date. A stored plan that no longer reads or validates fails
// every date of its assignment. A company-calendar shift date names a catalogue shift.
base::Outcome<std::optional<WorkbenchDay>> resolve_planned_day(db::Db& db, std::int64_t person_id, base::Date date);

}  // namespace attendance
