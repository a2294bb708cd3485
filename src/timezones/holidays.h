// The holiday dates the card machines' holiday tables are made from: the window of twelve
// months from the first day of the current month, in the computer's local date.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace timezones {

// (month, day)
using MonthDay = std::pair<std::uint8_t, std::uint8_t>;

// A trimmed "YYYY-MM-DD" that is a real date of the years 2000 to 2099.
std::optional<std::chrono::year_month_day> parse_holiday_date(std::string_view text);

// The first day of the date's month, and the same day twelve months later (excluded).
std::pair<std::chrono::year_month_day, std::chrono::year_month_day> holiday_window(std::chrono::year_month_day date);

// The valid stored dates inside today's window, as (month, day) ascending. The holiday
// fingerprint of the apply queue is taken over this list.
db::Result<std::vector<MonthDay>> upcoming_holiday_dates(db::Db& db);

}  // namespace timezones
