/*
 * Works out annual leave for a year from the hire date and stores it for the employed staff, with
 * fixed sick and personal days on request. One service scale feeds both ways of counting: the
 * first shares each service period's days over the calendar years it touches, the second credits a
 * period's full days to the year in which it begins. The grant loads the people first, then goes
 * through them one by one, saving balances and counting the skipped ones for its message.
 */
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "attendance/leave/leave_balances.h"
#include "attendance/leave/leave_guards.h"
#include "base/json.h"
#include "base/strings.h"

namespace attendance {
namespace {

using base::json::Value;
using std::chrono::sys_days;

// A null parameter selects everyone. A missing start date becomes empty text, so that person is
// later counted as having no hire date.
constexpr std::string_view kEmployedStaffSql =
    "SELECT user_no,COALESCE(employment_start,'') FROM users WHERE employment_status IN ('active','leave_pending') AND "
    "person_kind='staff' AND (?1 IS NULL OR user_no=?1) ORDER BY user_no";
constexpr std::string_view kGrantedText = "已依勞基法{}為 {} 位員工寫入 {} 年特休額度（略過已設定 {} 位、未填到職日 {} 位）";
constexpr std::string_view kCalendarLabel = "曆年制（比例折算）";
constexpr std::string_view kAnniversaryLabel = "週年制";
constexpr double kSickDays = 30, kPersonalDays = 14;
constexpr int kProratedPeriods = 80, kAnniversaries = 40;

// Days due after `years` completed years of service (0: from six months to one year).
double scale(std::int64_t years) {
  if (years <= 0) return 3;
  if (years == 1) return 7;
  if (years == 2) return 10;
  if (years <= 4) return 14;
  if (years <= 9) return 15;
  // Ten years give 16 days and each further year one more, until 24 years reach the cap of 30.
  return static_cast<double>(std::min<std::int64_t>(years + 6, 30));
}

// Period 0 runs from month 6 to month 12, about half as long as the later ones, which start at
// each anniversary.
base::Date period_start(base::Date hire, std::int64_t k) { return add_months_clamped(hire, k == 0 ? 6 : 12 * k); }

base::Date year_first(std::int32_t year) { return base::Date{std::chrono::year{year}, std::chrono::January, std::chrono::day{1}}; }
base::Date year_last(std::int32_t year) { return base::Date{std::chrono::year{year}, std::chrono::December, std::chrono::day{31}}; }

double round2(double v) { return std::round(v * 100) / 100; }

}  // namespace

base::Date add_months_clamped(base::Date d, std::int64_t months) {
  const std::chrono::year_month ym = std::chrono::year_month{d.year(), d.month()} + std::chrono::months{months};
  if (!ym.ok()) return base::Date{std::chrono::year::max(), std::chrono::December, std::chrono::day{31}};
  const base::Date last{std::chrono::year_month_day_last{ym.year(), std::chrono::month_day_last{ym.month()}}};
  // A day the target month lacks becomes its last day: 31 August plus 6 months is 28 or 29
  // February. Callers count from the hire date each time, so the shortening does not carry over to
  // later periods.
  return d.day() > last.day() ? last : base::Date{ym.year(), ym.month(), d.day()};
}

double annual_days_prorated(base::Date hire, std::int32_t year) {
  const sys_days j{year_first(year)}, e{sys_days{year_last(year)} + std::chrono::days{1}};
  if (sys_days{hire} >= e) return 0;
  double sum = 0;
  for (std::int64_t k = 0; k <= kProratedPeriods; ++k) {
    const sys_days start{period_start(hire, k)}, end{period_start(hire, k + 1)};
    if (start >= e) break;
    if (end <= j) continue;
    // Hired 2023-07-01, for 2024: period 0 lies wholly inside and gives 3; period 1 overlaps by
    // 184 of 365 days and gives 184 * 7 / 365 = 3.53; the sum is 6.53.
    const auto overlap = (std::min(end, e) - std::max(start, j)).count();
    const auto length = (end - start).count();
    if (length > 0) sum += static_cast<double>(overlap) * scale(k) / static_cast<double>(length);
  }
  return round2(sum);
}

double annual_days_by_anniversary(base::Date hire, std::int32_t year) {
  const sys_days j{year_first(year)}, d{year_last(year)};
  if (sys_days{hire} > d) return 0;
  const sys_days six{add_months_clamped(hire, 6)};
  // The half-year grant and the first anniversary can fall in one year: hired 2023-07-01, 2024
  // gets 3 for 1 January and 7 for 1 July, together 10.
  double sum = six >= j && six <= d ? 3 : 0;
  for (std::int64_t n = 1; n <= kAnniversaries; ++n) {
    const sys_days a{add_months_clamped(hire, 12 * n)};
    if (a > d) break;
    if (a >= j) sum += scale(n);
  }
  return sum;
}

base::Outcome<base::Document> auto_grant_annual_leave(db::Db& db, std::int32_t year, bool overwrite,
                                                      bool include_sick_personal, std::string_view mode,
                                                      std::int64_t actor, std::optional<std::uint32_t> user_no) {
  if (year < 2000 || year > 2100) return base::refuse(base::RefusalKind::invalid_input, kBalanceYearText);
  std::string used_mode(base::trim_ascii(mode));
  if (used_mode != kModeCalendar && used_mode != kModeAnniversary) {
    auto stored = read_annual_leave_mode(db);
    if (!stored) return std::unexpected(stored.error());
    used_mode = *stored;
  }
  // The list is complete and the statement gone before the first save, so no write happens while
  // the query is being stepped.
  std::vector<std::pair<std::uint32_t, std::string>> people;
  {
    auto st = db.prepare(kEmployedStaffSql);
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(user_no); !b) return db::refused(b.error());
    for (;;) {
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      people.emplace_back(static_cast<std::uint32_t>(st->int64(0)), st->text(1));
    }
  }
  std::int64_t updated_annual = 0, updated_other = 0, skipped_existing = 0, skipped_no_hire = 0;
  std::optional<double> annual_days;
  for (const auto& [position, hire_text] : people) {
    // This comes before the hire date check, so people without a hire date still receive these
    // days.
    if (include_sick_personal)
      for (const auto& [kind, days] : {std::pair{std::string_view("sick"), kSickDays}, {"personal", kPersonalDays}}) {
        auto existing = leave_entitlement(db, position, year, kind);
        if (!existing) return std::unexpected(existing.error());
        if (*existing && !overwrite) continue;
        // An overwrite replaces the days but keeps what was carried over; a new balance starts
        // with nothing carried.
        if (auto s = save_leave_balance(db, position, year, kind, days, *existing ? (*existing)->carried : 0, actor); !s)
          return std::unexpected(s.error());
        ++updated_other;
      }
    const auto hire = base::parse_iso_date(base::trim_ascii(hire_text));
    if (!hire) {
      ++skipped_no_hire;
      continue;
    }
    auto existing = leave_entitlement(db, position, year, "annual");
    if (!existing) return std::unexpected(existing.error());
    if (*existing && !overwrite) {
      ++skipped_existing;
      continue;
    }
    const double days =
        used_mode == kModeAnniversary ? annual_days_by_anniversary(*hire, year) : annual_days_prorated(*hire, year);
    if (auto s = save_leave_balance(db, position, year, "annual", days, *existing ? (*existing)->carried : 0, actor); !s)
      return std::unexpected(s.error());
    ++updated_annual;
    annual_days = days;
  }
  // annual_days is filled only when one position was requested and granted; in a run over everyone
  // the variable merely holds the last person's figure.
  return base::answer_with_ok(
      true,
      Value(base::json::Object{
          {"annual_days", user_no && annual_days ? base::json::shortest(*annual_days) : Value()},
          {"mode", Value(used_mode)},
          {"msg", Value(fmt::format(kGrantedText, used_mode == kModeAnniversary ? kAnniversaryLabel : kCalendarLabel,
                                    updated_annual, year, skipped_existing, skipped_no_hire))},
          {"skipped_existing", Value(skipped_existing)},
          {"skipped_no_hire", Value(skipped_no_hire)},
          {"updated_annual", Value(updated_annual)},
          {"updated_other", Value(updated_other)},
          {"year", Value(year)},
      }));
}

}  // namespace attendance
