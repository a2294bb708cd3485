/*
 * Adds up a person's pending and approved overtime by calendar month around one work date and
 * picks at most one warning. A single range query covers five months, its minutes are summed under
 * "YYYY-MM" keys, and the own month and the heaviest three-month window are then read from those
 * sums. Hours stay unrounded while they are compared with the limits.
 */
#include "attendance/requests/overtime_caps.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "attendance/day_values.h"
#include "timezones/dates.h"
#include "people/identity.h"

namespace attendance {
namespace {

constexpr std::string_view kBadMonthDateText = "日期無效";
constexpr double kMonthCapHours = 54;
constexpr double kThreeMonthCapHours = 138;
constexpr double kMonthGuideHours = 46;
// Two months on each side are just enough for the three windows that contain the own month. The
// fixed indexes 0 to 4 into sums rely on this value, with the own month at 2.
constexpr int kMonthsAround = 2;

const std::string& cap_rows_sql() {
  static const std::string sql =
      "SELECT o.work_date,o.start_time,o.end_time FROM attendance_overtime_requests o WHERE o.user_no=?1 AND "
      "o.work_date BETWEEN ?2 AND ?3 AND o.status IN ('pending','approved') AND " +
      people::current_identity_predicate("o");
  return sql;
}

// Keeps the first seven characters, so 2024-03-01 becomes "2024-03", the same key a row's
// work_date is cut to.
std::string month_key(std::chrono::year_month ym) {
  const base::Date first{ym / std::chrono::day{1}};
  return base::format_date(first).substr(0, 7);
}

}  // namespace

// 22:00 to 01:00 is 60 - 1320 = -1260, plus 1440 gives 180 minutes.
std::int64_t overtime_minutes(std::int64_t start, std::int64_t end) {
  const std::int64_t length = end - start;
  return length > 0 ? length : length + 1440;
}

double round_hours(double hours) { return std::round(hours * 100) / 100; }

base::Outcome<OvertimeCapResult> overtime_cap_check(db::Db& db, std::uint32_t user_no,
                                                    std::string_view work_date) {
  auto date = timezones::parse_attendance_date(work_date);
  if (!date) return base::refuse(base::RefusalKind::invalid_input, date.error());
  const std::chrono::year_month own{date->year(), date->month()};
  if (!own.ok()) return base::refuse(base::RefusalKind::invalid_input, kBadMonthDateText);

  // Two months either side; one the calendar cannot form stands in as the own month.
  std::array<std::string, 2 * kMonthsAround + 1> keys;
  for (int i = -kMonthsAround; i <= kMonthsAround; ++i) {
    const std::chrono::year_month ym = own + std::chrono::months{i};
    keys[i + kMonthsAround] = ym.ok() && ym.year() >= std::chrono::year{0} && ym.year() <= std::chrono::year{9999}
                                  ? month_key(ym)
                                  : month_key(own);
  }

  // Dates are compared as text, so "-31" works as the upper end of shorter months too.
  auto rows = db.query_rows_cached(cap_rows_sql(), user_no, keys.front() + "-01", keys.back() + "-31");
  if (!rows) return db::refused(rows.error());
  std::unordered_map<std::string, std::int64_t> minutes_by_month;
  for (const db::Row& r : *rows) {
    if (r[0].type != db::Value::Type::Text || r[1].type != db::Value::Type::Text ||
        r[2].type != db::Value::Type::Text)
      continue;
    const auto start = parse_hhmm_minutes(r[1].s);
    const auto end = parse_hhmm_minutes(r[2].s);
    // One unreadable row is skipped rather than failing the whole figure; the length test protects
    // the seven-character month key.
    if (!start || !end || r[0].s.size() < 7) continue;
    minutes_by_month[r[0].s.substr(0, 7)] += overtime_minutes(*start, *end);
  }

  std::array<std::int64_t, keys.size()> sums{};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto found = minutes_by_month.find(keys[i]);
    sums[i] = found == minutes_by_month.end() ? 0 : found->second;
  }
  const std::int64_t month = sums[2];
  // Monthly hours of 40, 40, 50, 45, 50 give windows of 130, 135 and 145, so 145 is kept.
  const std::int64_t three = std::max({sums[0] + sums[1] + sums[2], sums[1] + sums[2] + sums[3],
                                       sums[2] + sums[3] + sums[4]});

  OvertimeCapResult out{static_cast<double>(month) / 60.0, static_cast<double>(three) / 60.0, {}};
  // The comparisons are strict, so exactly 54 hours does not pass the monthly cap. The order
  // decides which text wins: 50 hours in the month with 145 in three months gives the three-month
  // warning, not the 46-hour one.
  if (out.month_hours > kMonthCapHours) out.warning = kMonthCapWarningText;
  else if (out.three_month_hours > kThreeMonthCapHours) out.warning = kThreeMonthCapWarningText;
  else if (out.month_hours > kMonthGuideHours) out.warning = kMonthGuideWarningText;
  return out;
}

}  // namespace attendance
