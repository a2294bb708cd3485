// The small helpers every payroll figure and message goes through: month texts, strict dates,
// the one rounding division of money, the one way an amount is written into a text, and the
// two tests of insurance status texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/parse.h"
#include "base/refusal.h"

namespace payroll {

inline constexpr std::string_view kMonthFormatText = "月份格式必須為 YYYY-MM";
inline constexpr std::string_view kMonthOutOfRangeText = "月份超出可用範圍";

// Exactly "YYYY-MM": seven bytes, four ASCII digits, "-", two ASCII digits naming month 1 to 12.
base::Outcome<std::chrono::year_month> parse_year_month(std::string_view text);
// A month a person sent, as `parse_year_month` read it: the month, or the refusal it gave.
using SentMonth = base::Outcome<std::chrono::year_month>;
// The same where a blank text is none.
using SentMonthOrNone = base::Outcome<std::optional<std::chrono::year_month>>;
SentMonthOrNone read_month_or_none(std::string_view text);
// "YYYY-MM".
std::string year_month_text(std::chrono::year_month month);

struct MonthDays {
  std::string first;  // "YYYY-MM-01"
  std::string last;   // the month's last day
};
base::Outcome<MonthDays> month_first_last_day(std::string_view month);

// The month after a valid month text, or none when it would need a fifth year digit.
std::optional<std::string> next_month_text(std::string_view month);

// A date only in its canonical zero-padded "YYYY-MM-DD" form, from the year 1 on.
std::optional<base::Date> parse_exact_date(std::string_view text);

// a ÷ b rounded half away from zero; none for b = 0 or a quotient outside the signed 64-bit
// range. Callers form products in 128 bits and divide once, so nothing is lost on the way.
std::optional<std::int64_t> div_round_half_away(__int128 a, __int128 b);

// Digits grouped by three with commas, "-" in front of negatives: -1234 is "-1,234".
std::string format_amount(std::int64_t n);

// Exactly "standard".
bool is_standard_status(std::string_view status);
// Exactly "standard" or "disaster_only".
bool has_accident_cover(std::string_view status);

// A total past what an integer holds stops the trial run; {} names the total.
inline constexpr std::string_view kTotalOverflowTemplate = "{}總額超出整數可表示範圍；已停止試算";

// The stamp that every change to what payroll reads moves on.
inline constexpr std::string_view kChangeStampSql = "SELECT stamp FROM payroll_change_watch WHERE id=1";

// Whether the month (YYYY-MM) has an approved payroll run.
inline constexpr std::string_view kMonthApprovedSql = "SELECT EXISTS(SELECT 1 FROM payroll_runs WHERE month=?1 AND status='approved')";

}  // namespace payroll
