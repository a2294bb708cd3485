/*
 * Turns clock texts into minutes and punches into attendance days, and works out which attendance
 * day is running. The cutoff is read from the settings and checked by the same parser as the other
 * times, but comparisons with it are made on the text, so the current time is formatted to two
 * digits a part before it is compared.
 */
#include "attendance/day_values.h"

#include <chrono>

#include <fmt/format.h>

#include "punches/punch_writer.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "people/org.h"
#include "platform/clock.h"

namespace attendance {
namespace {

constexpr std::int64_t kMinutesPerDay = 1440;

std::optional<base::Date> day_before(base::Date d) {
  const base::Date before{std::chrono::sys_days{d} - std::chrono::days{1}};
  if (!before.ok()) return std::nullopt;
  return before;
}

}  // namespace

std::optional<std::int64_t> parse_hhmm_minutes(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = base::parse_i64(t.substr(0, colon));
  const auto minute = base::parse_i64(t.substr(colon + 1));
  if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
  // "08:30" gives 8 * 60 + 30 = 510; the highest possible result is 1439.
  return *hour * 60 + *minute;
}

base::Outcome<std::string> attendance_day_cutoff(db::Db& db) {
  auto value = db::read_app_setting(db, punches::kDayCutoffKey);
  if (!value) return db::refused(value.error());
  if (!*value) return std::string(punches::kDefaultDayCutoff);
  if (!parse_hhmm_minutes(**value)) return base::refuse(base::RefusalKind::invalid_input, kBadDayCutoffText);
  return std::move(**value);
}

std::optional<std::string> attendance_date_of(std::string_view date, std::string_view time, std::string_view cutoff) {
  const auto d = base::parse_iso_date(date);
  if (!d) return std::nullopt;
  // With the cutoff 03:59, a punch at 03:59 on 2024-05-02 counts for 2024-05-01 and one at 04:00
  // for 2024-05-02.
  if (time > cutoff) return std::string(date);
  const auto before = day_before(*d);
  if (!before) return std::nullopt;
  return base::format_date(*before);
}

std::optional<std::int64_t> timeline_minute(std::string_view work_date, std::string_view punch_date,
                                            std::string_view punch_time) {
  // A punch on the work date itself needs no next date, so the calendar step is skipped and
  // work_date is not parsed.
  if (punch_date == work_date) return timeline_minute(work_date, {}, punch_date, punch_time);
  const auto d = base::parse_iso_date(work_date);
  if (!d) return std::nullopt;
  const base::Date next{std::chrono::sys_days{*d} + std::chrono::days{1}};
  return timeline_minute(work_date, next.ok() ? base::format_date(next) : std::string(), punch_date, punch_time);
}

std::optional<std::int64_t> timeline_minute(std::string_view work_date, std::string_view next_date,
                                            std::string_view punch_date, std::string_view punch_time) {
  const auto minutes = parse_hhmm_minutes(punch_time);
  if (!minutes) return std::nullopt;
  if (punch_date == work_date) return *minutes;
  // A punch at 02:00 on the next date lies at 120 + 1440 = 1560, after every minute of the work
  // date, so differences across midnight stay positive.
  if (!next_date.empty() && punch_date == next_date) return *minutes + kMinutesPerDay;
  return std::nullopt;
}

std::string today_text() { return people::local_today(); }

base::Outcome<std::string> attendance_today(db::Db& db) {
  // One reading supplies both the date and the time, so midnight passing during the settings query
  // cannot pair the old date with a new time.
  const platform::LocalTime now = platform::local_now();
  auto cutoff = attendance_day_cutoff(db);
  if (!cutoff) return std::unexpected(cutoff.error());
  const base::Date today{std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
                         std::chrono::day{static_cast<unsigned>(now.day)}};
  if (fmt::format("{:02}:{:02}", now.hour, now.minute) > *cutoff) return base::format_date(today);
  const auto before = day_before(today);
  if (!before) return base::refuse(base::RefusalKind::invalid_input, kDateOutOfRangeText);
  return base::format_date(*before);
}

std::string current_work_date(db::Db& db) {
  auto today = attendance_today(db);
  return today ? *today : today_text();
}

}  // namespace attendance
