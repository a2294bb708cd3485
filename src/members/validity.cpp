/*
 * Turns typed texts and plan settings into the days and the optional exact end of a pass, then
 * rates and stores them. The readers for hours and ends only record what could be read;
 * check_hours and compute_validity judge it later and give the refusals. compute_validity takes
 * its time from the request's `now`, so every comparison in one calculation sees the same moment.
 * The two setters write different columns of one member_profiles row and create it when needed, so
 * either may run first.
 */
#include "members/validity.h"

#include <algorithm>

#include <fmt/format.h>

#include "access/door_groups.h"
#include "base/strings.h"
#include "db/settings.h"
#include "members/member_settings.h"
#include "platform/clock.h"

namespace members {
namespace {

namespace json = base::json;
using namespace std::chrono;

constexpr std::string_view kHoursRefusal = "小時要在 1～72";
constexpr std::string_view kUntilFormatRefusal = "結束時間格式要 YYYY-MM-DD HH:MM";
constexpr std::string_view kUntilPastRefusal = "結束時間要晚於現在";
constexpr std::string_view kUntilTooFarRefusal = "結束時間最多一年內";
constexpr std::string_view kModeRefusal = "期限選法無效";
constexpr std::string_view kPlanMissingRefusal = "找不到這個方案，或方案已停用";
constexpr std::string_view kDateTimeTemplate = "{:04}-{:02}-{:02} {:02}:{:02}:{:02}";
constexpr std::string_view kDateMinutesTemplate = "{:04}-{:02}-{:02} {:02}:{:02}";
// Today counts as the first of these days: on 1 June an end on 7 June is expiring, one on 8 June
// is still active.
constexpr int kExpiringDays = 7;
// With 366 the same date and time next year is accepted even when 29 February lies between.
constexpr int kMaxUntilDays = 366;

// Plain calendar arithmetic with no time zone: each day has 24 hours here, whatever the clocks do.
LocalDateTime at(base::Date d, int h, int m, int s) {
  return local_days{d} + hours{h} + minutes{m} + seconds{s};
}

// Fixed-width digits of `text` from `pos`; none unless all are digits.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  // Checked before any character is read, so a short text gives none. The callers ask for at most
  // two digits, so `v` cannot overflow.
  if (pos + count > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// A date, the separator `sep`, then hours and minutes of one or two digits (as "%H:%M" reads).
std::optional<LocalDateTime> parse_date_and_minutes(std::string_view text, char sep) {
  const std::size_t split = text.find(sep);
  if (split == std::string_view::npos) return std::nullopt;
  auto date = base::parse_ymd(text.substr(0, split));
  if (!date) return std::nullopt;
  const std::string_view time = text.substr(split + 1);
  const std::size_t colon = time.find(':');
  // The missing colon is tested first because the subtractions rely on its position. "9:5" passes;
  // "09:30:15" does not, since five characters follow the first colon.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || time.size() - colon - 1 < 1 ||
      time.size() - colon - 1 > 2)
    return std::nullopt;
  auto h = digits(time, 0, colon);
  auto m = digits(time, colon + 1, time.size() - colon - 1);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return at(*date, *h, *m, 0);
}

LocalDateTime plus_hours(LocalDateTime t, std::int64_t h) { return t + hours{h}; }

// The pass starts today even when the hours are counted from a later moment. The last day is the
// day the end falls on: 22:00 on 1 May plus 3 hours ends at 01:00 on 2 May, so the end date is 2
// May.
Validity hour_pass(LocalDateTime base_time, std::int64_t h, base::Date today) {
  const LocalDateTime end = plus_hours(base_time, h);
  return {today, date_of(end), end};
}

}  // namespace

std::string_view status_word(MemberStatus s) {
  switch (s) {
    case MemberStatus::revoked: return "revoked";
    case MemberStatus::expired: return "expired";
    case MemberStatus::expiring: return "expiring";
    case MemberStatus::active: break;
  }
  return "active";
}

LocalDateTime local_now_datetime() {
  const platform::LocalTime lt = platform::local_now();
  return at(year{lt.year} / lt.month / lt.day, lt.hour, lt.minute, lt.second);
}

// Rounds down rather than toward zero, so a time before 1970 also falls on its own day.
base::Date date_of(LocalDateTime t) { return base::Date{floor<days>(t)}; }

std::string datetime_text(LocalDateTime t) {
  const base::Date d = date_of(t);
  const hh_mm_ss hms{t - floor<days>(t)};
  return fmt::format(kDateTimeTemplate, int(d.year()), unsigned(d.month()), unsigned(d.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string datetime_minutes_text(LocalDateTime t) {
  const base::Date d = date_of(t);
  const hh_mm_ss hms{t - floor<days>(t)};
  return fmt::format(kDateMinutesTemplate, int(d.year()), unsigned(d.month()), unsigned(d.day()), hms.hours().count(),
                     hms.minutes().count());
}

std::optional<LocalDateTime> parse_datetime_text(std::string_view text) {
  // The length is tested first, so the fixed positions exist. This accepts the form datetime_text
  // writes; the dashes are left to the date parser.
  if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
  auto date = base::parse_iso_date(text.substr(0, 10));
  auto h = digits(text, 11, 2), m = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!date || !h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return at(*date, *h, *m, *s);
}

// Goes through a day count so that month and year ends carry over: 30 January plus 3 is 2
// February.
base::Date add_days(base::Date d, std::int64_t n) { return base::Date{sys_days{d} + days{n}}; }

base::Sent<std::int64_t> read_hours_text(std::string_view text) {
  std::string_view t = base::trim_space(text);
  while (!t.empty() && (t.back() == 'h' || t.back() == 'H')) t.remove_suffix(1);
  return base::read_sent(base::parse_i64, t);
}

base::Outcome<std::int64_t> check_hours(const base::Sent<std::int64_t>& hours) {
  // Unread is tested before the value is used; it gets the same refusal as a number out of range.
  if (!hours || *hours < 1 || *hours > 72) return base::refuse(base::RefusalKind::invalid_input, kHoursRefusal);
  return *hours;
}

base::Outcome<std::int64_t> parse_hours_text(std::string_view text) { return check_hours(read_hours_text(text)); }

// Refuses nothing and keeps both readings, so the caller can choose by `timed`. "2024-05-01 18:00"
// gives a moment and is timed; "2024-05-01" gives a day, no moment, and is not timed.
SentEnd read_end_text(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  SentEnd end{.blank = t.empty(), .timed = t.find_first_of("T:") != std::string_view::npos};
  end.moment = parse_date_and_minutes(t, 'T');
  if (!end.moment) end.moment = parse_date_and_minutes(t, ' ');
  end.day = base::parse_ymd(t);
  return end;
}

std::optional<base::Date> parse_date_text(std::string_view text) {
  std::string t(text);
  std::ranges::replace(t, '/', '-');
  return base::parse_ymd(t);
}

base::Outcome<Validity> compute_validity(const ValidityRequest& r) {
  const base::Date today = date_of(r.now);
  if (r.mode.empty() || r.mode == "plan") {
    // Hours win over days: a plan with 3 hours and 30 days runs 3 hours from now, and the
    // requested start is not used. The 1 to 72 limit is not applied to a plan's hours.
    if (r.plan_hours >= 1) return hour_pass(r.now, r.plan_hours, today);
    // The start is itself the first day: 30 days from 1 June end on 30 June. Zero or negative days
    // count as one.
    return Validity{r.start, r.plan_days <= 1 ? r.start : add_days(r.start, r.plan_days - 1), std::nullopt};
  }
  if (r.mode == "today") return Validity{today, today, std::nullopt};
  if (r.mode == "hours" || r.mode == "add_hours") {
    auto h = check_hours(r.hours);
    if (!h) return std::unexpected(h.error());
    LocalDateTime base_time = r.now;
    // Hours are added to an end still ahead, else to now. At 15:00, adding 2 to an end at 18:00
    // gives 20:00, but with an end at 14:00 it gives 17:00. The limit of 72 holds for each
    // addition, not for the total.
    if (r.mode == "add_hours" && r.current_end && *r.current_end > r.now) base_time = *r.current_end;
    return hour_pass(base_time, *h, today);
  }
  if (r.mode == "until") {
    const std::optional<LocalDateTime>& end = r.until;
    if (!end) return base::refuse(base::RefusalKind::invalid_input, kUntilFormatRefusal);
    // An end equal to now is refused, while one exactly at the upper limit below is accepted.
    if (*end <= r.now) return base::refuse(base::RefusalKind::invalid_input, kUntilPastRefusal);
    if (*end > r.now + days{kMaxUntilDays}) return base::refuse(base::RefusalKind::invalid_input, kUntilTooFarRefusal);
    return Validity{today, date_of(*end), *end};
  }
  return base::refuse(base::RefusalKind::invalid_input, kModeRefusal);
}

base::Outcome<ResolvedPlan> resolve_member_plan(db::Db& db, std::string_view plan_id) {
  // Must outlive the loop: `plans`, `p` and `id` point into it, and the result takes copies of the
  // texts.
  const json::Value settings = load_member_settings(db);
  const json::Value* plans = settings.find("plans");
  if (plans) {
    for (const json::Value& p : plans->array) {
      const json::Value* id = p.find("id");
      const json::Value* active = p.find("active");
      if (!id || !id->is_string() || id->text != plan_id) continue;
      // Skips instead of refusing, so an inactive plan does not hide a later active one with the
      // same id.
      if (!active || active->kind != json::Value::Kind::Bool || !active->boolean) continue;
      ResolvedPlan plan{.id = id->text};
      if (const json::Value* n = p.find("name"); n && n->is_string()) plan.name = n->text;
      plan.days = settings_int(p, "days", 1);
      plan.zone = settings_int(p, "zone", 0);
      plan.group_id = settings_int(p, "group_id", 0);
      // Group 0 stands for no group. If looking up the all-access group fails, the whole call
      // fails; no plan goes out with group 0.
      if (plan.group_id == 0) {
        auto all = access_rights::all_access_group_id(db);
        if (!all) return db::refused(all.error());
        plan.group_id = *all;
      }
      return plan;
    }
  }
  return base::refuse(base::RefusalKind::not_found, kPlanMissingRefusal);
}

// Revoked wins over any date, and a pass without an end date stays active. Only whole days are
// compared: the last day still counts as expiring, and an exact end earlier today is not seen
// here.
MemberStatus member_status(std::int64_t access_mode, std::optional<base::Date> end_date, base::Date today) {
  if (access_mode == 0) return MemberStatus::revoked;
  if (end_date && sys_days{*end_date} < sys_days{today}) return MemberStatus::expired;
  if (end_date && sys_days{*end_date} < sys_days{today} + days{kExpiringDays}) return MemberStatus::expiring;
  return MemberStatus::active;
}

bool member_recyclable(std::int64_t access_mode, std::optional<base::Date> end_date, base::Date today,
                       std::int64_t recycle_days) {
  const MemberStatus s = member_status(access_mode, end_date, today);
  if (s == MemberStatus::revoked) return true;
  // Expired implies an end date, so reading it is valid. With an end on 1 May and 30 days,
  // recycling opens on 31 May; with 0 days it opens on 2 May, because the pass must have expired
  // first.
  return s == MemberStatus::expired && sys_days{today} >= sys_days{*end_date} + days{recycle_days};
}

// On an existing row the exact end and `auto_revoked_at` stay as they are.
db::Status set_member_plan(db::Db& db, std::uint32_t user_no, std::string_view plan_id, std::string_view plan_name) {
  auto r = db.run(
      "INSERT INTO member_profiles(user_no,plan_id,plan_name,issued_at) VALUES(?1,?2,?3,?4) "
      "ON CONFLICT(user_no) DO UPDATE SET plan_id=excluded.plan_id,plan_name=excluded.plan_name,issued_at=?4",
      user_no, plan_id, plan_name, db::local_now_text());
  if (!r) return std::unexpected(r.error());
  return {};
}

// Unlike set_member_plan, this writes `issued_at` only when it creates the row, so extending a
// pass keeps its issue time.
db::Status set_member_valid_until(db::Db& db, std::uint32_t user_no, std::optional<LocalDateTime> end_at) {
  const std::optional<std::string> text = end_at ? std::optional(datetime_text(*end_at)) : std::nullopt;
  auto r = db.run(
      "INSERT INTO member_profiles(user_no,valid_until,issued_at) VALUES(?1,?2,?3) "
      "ON CONFLICT(user_no) DO UPDATE SET valid_until=excluded.valid_until,auto_revoked_at=NULL",
      user_no, text, db::local_now_text());
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace members
