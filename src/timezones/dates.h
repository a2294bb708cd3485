// Dates from the console: the one date parser of the attendance routes and the calendar, the
// date range and the month that lists and closes take. Every route reads its dates through these
// parsers so that the same mistake gets the same message everywhere.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/parse.h"

namespace timezones {

inline constexpr std::string_view kBadDateText = "日期格式請使用 YYYY-MM-DD";
inline constexpr std::string_view kRangeReversedText = "結束日期不可早於開始日期";
inline constexpr std::string_view kRangeTooLongText = "查詢區間最多 366 天";
inline constexpr std::string_view kBadMonthText = "月份格式無效，請使用 YYYY-MM";
inline constexpr std::string_view kMonthOutOfRangeText = "月份超出範圍";
// A date of a file whose year lies outside the years the field keeps, most often a year counted
// the 民國 way: the field, the cell as the person sees it, the first and the last year.
inline constexpr std::string_view kYearOutsideText = "{}「{}」的年份不在 {}～{} 年之間；年份請寫西元，例如 2026-01-05";

// Only the ten-character "YYYY-MM-DD" form of a real date: callers compare the text they passed
// with stored dates as text, which a one-digit month or day would get wrong.
std::expected<base::Date, std::string> parse_attendance_date(std::string_view text);

// A from/to pair of dates, to not before from and at most 366 days after it; the texts are
// handed back unchanged.
struct DateRangeText {
  std::string from;
  std::string to;
};
std::expected<DateRangeText, std::string> parse_date_range_366(std::string_view from, std::string_view to);

// The first and last day of a "YYYY-MM" month.
struct MonthRange {
  base::Date first;
  base::Date last;
};
std::expected<MonthRange, std::string> parse_month_range(std::string_view month);
// A month a person sent, as read: its days, or the refusal its reading gave.
using SentMonth = std::expected<MonthRange, std::string>;
// "YYYY-MM" of the month.
std::string month_text(const MonthRange& month);

}  // namespace timezones
