/*
 * Reads, counts, writes and deletes rows of the holiday_dates table and turns them into sorted
 * (month, day) pairs. The local date gives a twelve-month window, the window selects stored dates,
 * and holiday_month_days reduces them to pairs, capped for a card machine or in full. Database
 * errors pass up unchanged. No function here opens a transaction, so a caller who needs several
 * steps to hold together has to open one.
 */
#include "timezones/holidays.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "base/strings.h"
#include "platform/clock.h"

namespace timezones {
namespace {

constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2099;

std::uint8_t month_of(base::Date d) { return static_cast<std::uint8_t>(static_cast<unsigned>(d.month())); }
std::uint8_t day_of(base::Date d) { return static_cast<std::uint8_t>(static_cast<unsigned>(d.day())); }

}  // namespace

base::Date local_today() {
  const platform::LocalTime now = platform::local_now();
  return base::Date{std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
                    std::chrono::day{static_cast<unsigned>(now.day)}};
}

std::optional<std::chrono::year_month_day> parse_holiday_date(std::string_view text) {
  auto date = base::parse_iso_date(base::trim_ascii(text));
  if (!date) return std::nullopt;
  const int y = static_cast<int>(date->year());
  if (y < kFirstYear || y > kLastYear) return std::nullopt;
  return date;
}

// Moving to day 1 first keeps the end valid, since day 1 exists in each month: 2026-05-17 gives
// 2026-05-01 up to, but not including, 2027-05-01. If the end is still not a valid date, the
// window collapses to an empty one.
std::pair<std::chrono::year_month_day, std::chrono::year_month_day> holiday_window(std::chrono::year_month_day date) {
  const std::chrono::year_month_day first{date.year(), date.month(), std::chrono::day{1}};
  const std::chrono::year_month_day end = first + std::chrono::months{12};
  return {first, end.ok() ? end : first};
}

db::Result<std::vector<std::pair<int, std::int64_t>>> holiday_days_by_year(db::Db& db, int first, int last) {
  auto rows = db.query_rows(
      "SELECT CAST(substr(date,1,4) AS INTEGER),COUNT(*) FROM holiday_dates WHERE date>=?1 AND date<?2 GROUP BY 1",
      fmt::format("{:04}-01-01", first), fmt::format("{:04}-01-01", last + 1));
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::pair<int, std::int64_t>> out;
  // A zero entry per year is laid down first, so that a year's position is year - first; the range
  // check below keeps that index inside the vector.
  for (int year = first; year <= last; ++year) out.emplace_back(year, 0);
  for (const auto& row : *rows)
    if (row[0].i >= first && row[0].i <= last) out[static_cast<std::size_t>(row[0].i - first)].second = row[1].i;
  return out;
}

db::Result<std::vector<base::Date>> holiday_dates_in_window(db::Db& db, base::Date today) {
  const auto [first, end] = holiday_window(today);
  auto rows = db.query_rows("SELECT date FROM holiday_dates WHERE date>=?1 AND date<?2 ORDER BY date", base::format_date(first),
                            base::format_date(end));
  if (!rows) return std::unexpected(rows.error());
  std::vector<base::Date> out;
  for (const auto& row : *rows) {
    // SQL compares the dates as text, so a malformed value can fall inside the window; it is
    // skipped here instead of failing the list.
    if (row[0].type != db::Value::Type::Text) continue;
    if (auto d = parse_holiday_date(row[0].s)) out.push_back(*d);
  }
  return out;
}

std::vector<MonthDay> holiday_month_days(const std::vector<base::Date>& dates, std::size_t count) {
  std::vector<MonthDay> out;
  for (std::size_t i = 0; i < dates.size() && i < count; ++i) out.emplace_back(month_of(dates[i]), day_of(dates[i]));
  // The cut is made in date order, before this sort, so the earliest dates survive it. The result
  // is in calendar order instead: 2026-12-25 and 2027-01-01 become (1,1), (12,25).
  std::sort(out.begin(), out.end());
  return out;
}

db::Result<std::vector<MonthDay>> device_holiday_list(db::Db& db) {
  auto dates = holiday_dates_in_window(db, local_today());
  if (!dates) return std::unexpected(dates.error());
  return holiday_month_days(*dates, kDeviceHolidayCap);
}

db::Result<std::vector<MonthDay>> upcoming_holiday_dates(db::Db& db) {
  auto dates = holiday_dates_in_window(db, local_today());
  if (!dates) return std::unexpected(dates.error());
  return holiday_month_days(*dates, dates->size());
}

db::Status upsert_holiday_dates(db::Db& db, const std::vector<HolidayItem>& items) {
  for (const HolidayItem& item : items) {
    // Without a name ?2 is NULL: a new row gets '' and an existing row keeps its name. An empty
    // string is not NULL and does overwrite it.
    auto r = db.run_cached(
        "INSERT INTO holiday_dates(date,name) VALUES(?1,COALESCE(?2,'')) ON CONFLICT(date) DO UPDATE SET "
        "name=COALESCE(?2,name)",
        item.date, item.name);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

db::Result<int> delete_holiday_dates(db::Db& db, const std::vector<std::string>& dates) {
  int removed = 0;
  for (const std::string& date : dates) {
    auto r = db.run_cached("DELETE FROM holiday_dates WHERE date=?1", date);
    if (!r) return std::unexpected(r.error());
    // A date listed twice counts once, because its second delete finds no row.
    removed += *r;
  }
  return removed;
}

}  // namespace timezones
