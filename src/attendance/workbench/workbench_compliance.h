// Labour-law warnings of the workbench: consecutive work days, the seven-day rule, long days,
// short rest between shifts, the 40-hour week and the limits of the 2-, 4- and 8-week variable
// schemes. Warnings are advice: nothing here refuses a schedule or writes one, except the save
// of the scheme settings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/workbench/workbench_records.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kMinRestKey = "attendance_warning_min_rest_minutes";
inline constexpr std::string_view kMaxConsecutiveKey = "attendance_warning_max_consecutive_days";
inline constexpr std::string_view kVariableHoursKey = "attendance_variable_hours";
inline constexpr std::string_view kVariableStartKey = "attendance_variable_start";
inline constexpr std::string_view kMinRestReasonKey = "attendance_min_rest_reason";

inline constexpr std::string_view kSchemeNone = "none";
inline constexpr std::string_view kScheme2w = "2w";
inline constexpr std::string_view kScheme4w = "4w";
inline constexpr std::string_view kScheme8w = "8w";

struct ComplianceSettings {
  std::int64_t min_rest_minutes = 660;    // 0: the rest-gap rule is off
  std::int64_t max_consecutive_days = 6;  // 0: the consecutive rule is off
  std::string variable_hours = std::string(kSchemeNone);
  base::Date variable_start = base::Date{std::chrono::year{2026}, std::chrono::January, std::chrono::day{5}};
};

inline constexpr std::string_view kWarnConsecutive = "consecutive";
inline constexpr std::string_view kWarnSevenOne = "seven_one";
inline constexpr std::string_view kWarnDailyMax = "daily_max";
inline constexpr std::string_view kWarnNormalDaily = "normal_daily";
inline constexpr std::string_view kWarnRestGap = "rest_gap";
inline constexpr std::string_view kWarnNormalWeek = "normal_week";
inline constexpr std::string_view kWarnVariableTotal = "variable_total";
inline constexpr std::string_view kWarnVariableOff = "variable_off";
inline constexpr std::string_view kWarnVariableWeek = "variable_week";
inline constexpr std::string_view kWarnVariableDaily = "variable_daily";

struct ComplianceWarning {
  base::Date date;
  std::string kind;
  std::string message;
  bool operator==(const ComplianceWarning&) const = default;
};


// Unreadable or out-of-range stored values fall back to their defaults; only a failing read errs.
db::Result<ComplianceSettings> compliance_settings(db::Db& db);

// The dates the check settles for a range: look-back for the consecutive run and whole periods
// (weeks under "none") on both sides.
struct ComplianceSpan {
  base::Date first;
  base::Date last;
};
ComplianceSpan compliance_span(const ComplianceSettings& s, base::Date first, base::Date last);

// The rules over days already settled: `days[i]` is the arrangement of span.first + i (none: no
// arrangement). Warnings dated outside first..last are dropped.
std::vector<ComplianceWarning> compliance_warnings(const ComplianceSettings& s, base::Date span_first,
                                                   const std::vector<std::optional<Arrangement>>& days,
                                                   base::Date first, base::Date last);

// Settles each day of the span (drafts first when they count, then publications and the plan,
// then the weekly roster) and runs the rules. Reads only.
base::Outcome<std::vector<ComplianceWarning>> check_schedule_compliance(db::Db& db, const ComplianceSettings& s, std::int64_t person_id,
                                           std::uint32_t user_no, base::Date first, base::Date last,
                                           bool drafts_count);

inline constexpr std::string_view kBadSchemeText = "變形工時類型無效";
inline constexpr std::string_view kSchemeStartText = "採用變形工時時需填寫週期起算日";
inline constexpr std::string_view kMinRestReasonText = "輪班間隔低於 11 小時，需註記法定例外原因（至少 3 個字）";
inline constexpr std::string_view kMinRestReasonLongText = "輪班間隔例外原因最多 200 個字";

// Runs inside the caller's transaction; a refusal writes nothing.
base::Outcome<void> save_compliance_settings(db::Db& db, std::string_view scheme,
                                             std::string_view cycle_start, std::string_view reason,
                                             std::int64_t min_rest_minutes);

std::int64_t shift_net_minutes(const Shift& s);
std::int64_t day_scheduled_minutes(const std::optional<Arrangement>& a);
std::optional<std::int64_t> shift_latest_end(const Shift& s);
bool is_work_day_type(std::string_view day_type);
bool is_rest_day_type(const std::optional<Arrangement>& a);
// Whole hours when the minutes allow, else one decimal rounded half to even: 495 gives "8.2".
std::string format_hours(std::int64_t minutes);

}  // namespace attendance
