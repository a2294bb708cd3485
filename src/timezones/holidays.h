// Holiday dates (`holiday_dates`) and the holiday table a card machine receives: the (month, day)
// pairs of the dates in the twelve months from the first day of the current month, in the
// computer's local date, at most 120. A card machine keeps month and day only, so a written pair
// stays in force every year until the table is written again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/parse.h"
#include "db/sqlite.h"

namespace timezones {

// (month, day)
using MonthDay = std::pair<std::uint8_t, std::uint8_t>;

inline constexpr std::size_t kDeviceHolidayCap = 120;
inline constexpr std::size_t kHolidayNameMaxChars = 40;

// The computer's local date of today.
base::Date local_today();

// A trimmed "YYYY-MM-DD" that is a real date of the years 2000 to 2099.
std::optional<std::chrono::year_month_day> parse_holiday_date(std::string_view text);

// The first day of the date's month, and the same day twelve months later (excluded).
std::pair<std::chrono::year_month_day, std::chrono::year_month_day> holiday_window(std::chrono::year_month_day date);

// The valid stored dates inside the window of `today`, in date order.
db::Result<std::vector<base::Date>> holiday_dates_in_window(db::Db& db, base::Date today);

// The first `count` dates as (month, day), sorted by month and day.
std::vector<MonthDay> holiday_month_days(const std::vector<base::Date>& dates, std::size_t count);

// The table a card machine receives today: the first 120 dates of the window.
db::Result<std::vector<MonthDay>> device_holiday_list(db::Db& db);

// The same pairs without the cap. The holiday fingerprint of the apply queue is taken over them.
db::Result<std::vector<MonthDay>> upcoming_holiday_dates(db::Db& db);

struct HolidayItem {
  std::string date;                 // "YYYY-MM-DD"
  std::optional<std::string> name;  // none keeps the stored name ('' for a new date)
};

// The number of dates of the shared holiday list in each year from `first` to `last`, in year
// order (0 for a year without any: one whose national holidays were never brought in).
db::Result<std::vector<std::pair<int, std::int64_t>>> holiday_days_by_year(db::Db& db, int first, int last);

// Inserts or renames each date in order; stops at the first error.
db::Status upsert_holiday_dates(db::Db& db, const std::vector<HolidayItem>& items);

// Removes each date; the number of rows removed.
db::Result<int> delete_holiday_dates(db::Db& db, const std::vector<std::string>& dates);

}  // namespace timezones
