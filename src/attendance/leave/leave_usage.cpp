#include "attendance/leave/leave_usage.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "timezones/dates.h"
#include "auth/accounts.h"
#include "base/parse.h"
#include "people/identity.h"

namespace attendance {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::string_view kRequestsSql =
    "SELECT r.id,r.user_no,r.person_id,r.leave_type,r.duration_kind,r.start_date,r.end_date,COALESCE(r.start_time,''),"
    "COALESCE(r.end_time,''),(SELECT COUNT(*) FROM attendance_leave_days x WHERE x.request_id=r.id) FROM "
    "attendance_leave_requests r WHERE r.status='approved' AND r.start_date<=?2 AND r.end_date>=?1 AND {} ORDER BY r.id";
constexpr std::string_view kRequestDaysSql =
    "SELECT work_date,units FROM attendance_leave_days WHERE request_id=?1 AND work_date>=?2 AND work_date<=?3 ORDER BY "
    "work_date";
constexpr std::string_view kYearToDateSql =
    "SELECT d.user_no,d.leave_type,d.units FROM attendance_leave_days d JOIN attendance_leave_requests r ON "
    "r.id=d.request_id WHERE r.status='approved' AND d.work_date>=?1 AND d.work_date<?2 AND {}";

struct RequestRow {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::optional<std::int64_t> person_id;
  std::string leave_type, duration_kind, start_date, end_date, start_time, end_time;
  std::int64_t day_rows = 0;
};

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                                                                    : std::numeric_limits<std::int64_t>::max();
  return out;
}

std::int64_t estimated_minutes(const RequestRow& r, std::int64_t day_minutes, const std::string& from,
                               const std::string& to) {
  if (r.duration_kind == "half_day") return day_minutes / 2;
  if (r.duration_kind == "hours") {
    const auto start = clock_minutes(r.start_time), end = clock_minutes(r.end_time);
    return start && end && *end > *start ? *end - *start : day_minutes;
  }
  const auto start = timezones::parse_attendance_date(std::max(from, r.start_date));
  const auto end = timezones::parse_attendance_date(std::min(to, r.end_date));
  if (!start || !end || *end < *start) return 0;
  const auto days = (std::chrono::sys_days{*end} - std::chrono::sys_days{*start}).count() + 1;
  return saturating_mul(days, day_minutes);
}

}  // namespace

std::optional<std::int64_t> clock_minutes(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto h = base::parse_i64(text.substr(0, colon)), m = base::parse_i64(text.substr(colon + 1));
  if (!h || !m) return std::nullopt;
  return saturating_add(saturating_mul(*h, 60), *m);
}

base::Outcome<Value> leave_usage_summary(db::Db& db, std::string_view month, std::int64_t day_minutes) {
  auto range = timezones::parse_month_range(month);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  const std::string from = base::format_date(range->first), to = base::format_date(range->last);
  const std::string year_start = from.substr(0, 4) + "-01-01";

  std::vector<RequestRow> requests;
  {
    static const std::string sql = fmt::format(kRequestsSql, people::current_identity_predicate("r"));
    auto st = db.prepare(sql);
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(from, to); !b) return db::refused(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return db::refused(more.error());
      if (!*more) break;
      requests.push_back({st->int64(0), static_cast<std::uint32_t>(st->int64(1)), st->opt_int64(2), st->text(3),
                          st->text(4), st->text(5), st->text(6), st->text(7), st->text(8), st->int64(9)});
    }
  }
  auto days_st = db.prepare(kRequestDaysSql);
  if (!days_st) return db::refused(days_st.error());

  Array usage;
  for (const RequestRow& r : requests) {
    std::optional<std::int64_t> person = r.person_id;
    if (!person) {
      auto found = auth::find_current_person_id(db, r.user_no);
      if (!found) return db::refused(found.error());
      person = *found;
    }
    Array days;
    std::int64_t minutes = 0;
    if (r.day_rows >= 1) {
      if (auto s = days_st->reset(); !s) return db::refused(s.error());
      if (auto b = days_st->bind_all(r.id, from, to); !b) return db::refused(b.error());
      for (;;) {
        auto more = days_st->step();
        if (!more) return db::refused(more.error());
        if (!*more) break;
        const std::int64_t m = round_saturated(days_st->real(1) * static_cast<double>(day_minutes));
        minutes = saturating_add(minutes, m);
        days.push_back(Value(Object{{"minutes", m}, {"work_date", days_st->text(0)}}));
      }
    } else {
      minutes = estimated_minutes(r, day_minutes, from, to);
    }
    if (minutes < 1) continue;
    usage.push_back(Value(Object{{"days", std::move(days)},
                                 {"duration_kind", r.duration_kind},
                                 {"end_date", r.end_date},
                                 {"estimated", r.day_rows < 1},
                                 {"leave_type", r.leave_type},
                                 {"minutes", minutes},
                                 {"person_id", person},
                                 {"request_id", r.id},
                                 {"start_date", r.start_date},
                                 {"user_no", r.user_no}}));
  }

  std::map<std::int64_t, std::map<std::string, std::int64_t>> totals;
  {
    static const std::string sql = fmt::format(kYearToDateSql, people::current_identity_predicate("d"));
    auto st = db.prepare(sql);
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(year_start, from); !b) return db::refused(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return db::refused(more.error());
      if (!*more) break;
      std::int64_t& t = totals[st->int64(0)][st->text(1)];
      t = saturating_add(t, round_saturated(st->real(2) * static_cast<double>(day_minutes)));
    }
  }
  Array year_to_date;
  for (const auto& [user_no, by_type] : totals) {
    auto found = auth::find_current_person_id(db, static_cast<std::uint32_t>(user_no));
    if (!found) return db::refused(found.error());
    Object minutes;
    for (const auto& [type, m] : by_type) minutes.emplace(type, m);
    year_to_date.push_back(Value(Object{{"minutes", std::move(minutes)}, {"person_id", *found}, {"user_no", user_no}}));
  }
  return Value(Object{{"day_minutes", day_minutes},
                      {"requests", std::move(usage)},
                      {"year_to_date", std::move(year_to_date)},
                      {"year_to_date_before", from},
                      {"year_to_date_from", year_start}});
}

std::int64_t round_saturated(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace attendance
