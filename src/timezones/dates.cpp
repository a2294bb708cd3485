/*
 * Turns date and month texts into checked values or a refusal text to show, with the range check
 * built on the single-date parser so that both refuse a bad date alike.
 */
#include "timezones/dates.h"

#include <chrono>

namespace timezones {
namespace {

constexpr int kMaxRangeDays = 366;

}  // namespace

std::expected<base::Date, std::string> parse_attendance_date(std::string_view text) {
  auto d = base::parse_iso_date(text);
  if (!d) return std::unexpected(std::string(kBadDateText));
  return *d;
}

std::expected<DateRangeText, std::string> parse_date_range_366(std::string_view from, std::string_view to) {
  auto a = parse_attendance_date(from);
  if (!a) return std::unexpected(a.error());
  auto b = parse_attendance_date(to);
  if (!b) return std::unexpected(b.error());
  // Counted in calendar days: 2026-01-01 to 2027-01-02 is 366 and passes, one day more is refused,
  // and equal dates give 0 and pass.
  const auto span = std::chrono::sys_days{*b} - std::chrono::sys_days{*a};
  if (span.count() < 0) return std::unexpected(std::string(kRangeReversedText));
  if (span.count() > kMaxRangeDays) return std::unexpected(std::string(kRangeTooLongText));
  return DateRangeText{std::string(from), std::string(to)};
}

std::expected<MonthRange, std::string> parse_month_range(std::string_view month) {
  if (month.size() != 7) return std::unexpected(std::string(kBadMonthText));
  // The strict date reader also refuses what would not write back as the same month text.
  auto first = base::parse_iso_date(std::string(month) + "-01");
  if (!first) return std::unexpected(std::string(kBadMonthText));
  // The last day is the first of the following month less one day, so no table of month lengths is
  // needed: 2028-02 gives 2028-03-01 and then 2028-02-29.
  const base::Date next = first->year() / first->month() / std::chrono::day{1} + std::chrono::months{1};
  if (!next.ok()) return std::unexpected(std::string(kMonthOutOfRangeText));
  return MonthRange{*first, base::Date{std::chrono::sys_days{next} - std::chrono::days{1}}};
}

std::string month_text(const MonthRange& month) { return base::format_date(month.first).substr(0, 7); }

}  // namespace timezones
