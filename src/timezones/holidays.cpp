#include "timezones/holidays.h"

#include <algorithm>

#include "base/parse.h"
#include "base/strings.h"
#include "platform/clock.h"

namespace timezones {
namespace {

constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2099;

}  // namespace

std::optional<std::chrono::year_month_day> parse_holiday_date(std::string_view text) {
  auto date = base::parse_iso_date(base::trim_ascii(text));
  if (!date) return std::nullopt;
  const int y = static_cast<int>(date->year());
  if (y < kFirstYear || y > kLastYear) return std::nullopt;
  return date;
}

std::pair<std::chrono::year_month_day, std::chrono::year_month_day> holiday_window(std::chrono::year_month_day date) {
  const std::chrono::year_month_day first{date.year(), date.month(), std::chrono::day{1}};
  const std::chrono::year_month_day end = first + std::chrono::months{12};
  return {first, end.ok() ? end : first};
}

db::Result<std::vector<MonthDay>> upcoming_holiday_dates(db::Db& db) {
  const platform::LocalTime now = platform::local_now();
  const std::chrono::year_month_day today{std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
                                          std::chrono::day{static_cast<unsigned>(now.day)}};
  const auto [first, end] = holiday_window(today);
  auto rows = db.query_rows("SELECT date FROM holiday_dates WHERE date>=?1 AND date<?2 ORDER BY date", base::format_date(first),
                            base::format_date(end));
  if (!rows) return std::unexpected(rows.error());
  std::vector<MonthDay> out;
  for (const auto& row : *rows) {
    if (row[0].type != db::Value::Type::Text) continue;
    auto d = parse_holiday_date(row[0].s);
    if (!d) continue;
    out.emplace_back(static_cast<std::uint8_t>(static_cast<unsigned>(d->month())),
                     static_cast<std::uint8_t>(static_cast<unsigned>(d->day())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace timezones
