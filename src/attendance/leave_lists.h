// Dates from the console, leave type wording, and the leave request list of a date range. Every
// attendance route reads its dates through these parsers so that the same mistake gets the same
// message everywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/parse.h"
#include "db/sqlite.h"
#include "http/params.h"

namespace attendance {

inline constexpr std::string_view kBadDateText = "日期格式請使用 YYYY-MM-DD";
inline constexpr std::string_view kRangeReversedText = "結束日期不可早於開始日期";
inline constexpr std::string_view kRangeTooLongText = "查詢區間最多 366 天";
inline constexpr std::string_view kBadMonthText = "月份格式無效，請使用 YYYY-MM";
inline constexpr std::string_view kMonthOutOfRangeText = "月份超出範圍";
inline constexpr std::string_view kHalfRangeText = "自訂區間請同時填寫起訖日期";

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

// "特休", "病假", "事假", "生理假", "公假", and "其他" for any other code.
std::string_view leave_type_label(std::string_view leave_type);

// One line for a request's duration: "特休 · 整日", "病假 · 上午半日", "事假 · 09:00–12:00".
std::string leave_duration_text(std::string_view leave_type, std::string_view duration_kind, std::string_view part,
                                std::string_view start_time, std::string_view end_time);

// The range a request list shows: both `from` and `to` (trimmed), else a whole `month`, else one
// `date`, else the current attendance date. Dates are checked by the list itself.
std::expected<DateRangeText, std::string> handle_attendance_request_lists(db::Db& db, const http::ParamMap& query);

// {"from":…,"ok":true,"rows":[…],"to":…}: the current occupants' leave requests overlapping the
// range, pending first, then approved, then the rest, latest start first, at most 500; or the
// range's refusal or the database error's text.
std::expected<std::string, std::string> list_leave_requests(db::Db& db, std::string_view from, std::string_view to);

}  // namespace attendance
