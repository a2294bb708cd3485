// The JSON records the planning workbench exchanges with the console and keeps as payloads: the
// arrangement of one day, a plan, an edited day, a batch of edits and a plan assignment, with the
// seven day types, the check of one day's arrangement and the strict date reader of the
// workbench. Readers refuse members outside a record's list (spans inside shifts skip them),
// missing required members and wrong JSON types, and take arrays in field order.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/day_schedule.h"
#include "attendance/workbench/workbench_shift.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"

namespace attendance {

inline constexpr std::string_view kDayWork = "work";
inline constexpr std::string_view kDayAuto = "auto";
inline constexpr std::string_view kDayRest = "rest";
inline constexpr std::string_view kDayRegularOff = "regular_off";
inline constexpr std::string_view kDayRestDay = "rest_day";
inline constexpr std::string_view kDayHoliday = "holiday";
inline constexpr std::string_view kDayUnassigned = "unassigned";

struct DayTypeLabel {
  std::string_view word;
  std::string_view label;  // as the console shows it
};
inline constexpr std::array<DayTypeLabel, 7> kDayTypes = {{
    {kDayWork, "指定班別"},
    {kDayAuto, "自動判班"},
    {kDayRest, "排休"},
    {kDayRegularOff, kLabelRegularOff},
    {kDayRestDay, kLabelRestDay},
    {kDayHoliday, "國定假日"},
    {kDayUnassigned, "未排班"},
}};

// What one person has to do on one day.
struct Arrangement {
  std::string day_type;
  std::vector<Shift> shifts;  // 1 to 4 on "work" and "auto" days, none on the others
  std::string note;
  bool operator==(const Arrangement&) const = default;
};

inline constexpr std::string_view kPlanFixed = "fixed";
inline constexpr std::string_view kPlanRotation = "rotation";
inline constexpr std::string_view kPlanSmart = "smart";
inline constexpr std::string_view kHolidaysRest = "rest";
inline constexpr std::string_view kHolidaysFollow = "follow";

// A week (Monday first) for "fixed" and "smart", a cycle of 1 to 62 days from `cycle_start` for
// "rotation". Days carry whole shifts, so a later version of a shift leaves a stored plan as it is.
struct Plan {
  std::string name;
  std::string mode;
  std::vector<Arrangement> days;
  std::string cycle_start;
  std::string holiday_policy = std::string(kHolidaysFollow);
  bool operator==(const Plan&) const = default;
};

struct DayEdit {
  std::uint32_t user_no = 0;
  std::string date;
  std::optional<Arrangement> arrangement;  // none: the day falls back to the plan
};

struct Batch {
  std::int64_t revision = 0;
  std::vector<DayEdit> edits;
  std::string reason;
};

struct Assignment {
  std::vector<std::uint32_t> user_nos;
  std::int64_t plan_id = 0;
  std::string from;
  std::optional<std::string> to;  // none: open-ended
  std::int64_t revision = 0;
  std::string reason;
};

// A day edit's stored payload that sends the day back to the plan.
inline constexpr std::string_view kInheritPayload = R"({"inherit":true})";

base::Outcome<Arrangement> parse_day_arrangement(const base::json::Value& v, std::string_view at = {});
base::Outcome<Plan> parse_plan(std::string_view text);
base::Outcome<Plan> plan_from_json(const base::json::Value& v, std::string_view at = {});
base::Outcome<DayEdit> day_edit_from_json(const base::json::Value& v, std::string_view at = {});
base::Outcome<Batch> batch_from_json(const base::json::Value& v);
base::Outcome<Assignment> assignment_from_json(const base::json::Value& v);

// `day_type`, `shifts` and `note` in this order, each shift as its stored payload.
base::json::Value arrangement_json(const Arrangement& a);
std::string write_arrangement_payload(const Arrangement& a);
// `name`, `mode`, `days`, `cycle_start`, `holiday_policy` in this order, compact.
std::string write_plan_payload(const Plan& plan);

inline constexpr std::string_view kBadDayTypeText = "日別無效";
inline constexpr std::string_view kDayNoteTooLongText = "排班備註最多 100 個字";
inline constexpr std::string_view kDayShiftCountText = "工作日需選擇 1～4 個班別，休息日不得帶入班別";
inline constexpr std::string_view kDayShiftOverlapText = "同一天的不同班次不得重疊，請依開始時間排列";
inline constexpr std::string_view kDateYearRangeText = "日期需介於 2000～2100 年";

// The first refusal of one day's arrangement, shifts checked by validate_shift.
base::Outcome<void> validate_day_edit(const Arrangement& a);

// Exactly "YYYY-MM-DD" naming a real date with a year from 2000 to 2100.
base::Outcome<base::Date> parse_ymd(std::string_view text);

}  // namespace attendance
