/*
 * Builds the JSON documents the console reads about rosters, and writes nothing to the database.
 * The listing runs one function per section; each queries its rows, checks their column types and
 * returns finished JSON text, and the first failure fails the whole listing. The roster preview
 * and the personal month check their input first, then walk consecutive days and resolve each one
 * to a shift, a label and a source. In those two views, wrong input and database errors both end
 * as refusals, and days already written are dropped.
 */
#include "attendance/roster/schedule_views.h"

#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "attendance/day_schedule.h"
#include "attendance/day_values.h"
#include "people/people_texts.h"
#include "timezones/dates.h"
#include "attendance/roster/person_schedules.h"
#include "attendance/shifts.h"
#include "base/json_writer.h"
#include "base/parse.h"
#include "timezones/holiday_list.h"

namespace attendance {
namespace {

constexpr int kWeekdays = 7;
constexpr int kDefaultPreviewDays = 14;
constexpr int kMaxPreviewDays = 62;
// A larger number is refused as an invalid field and not as out of range: 300 days gives
// kBadDaysText, while 100 gives kDaysRangeText.
constexpr std::uint32_t kMaxDaysField = 255;
constexpr int kLastWrittenYear = 9999;

// Indexed by the C weekday number, where Sunday is 0, so the order must stay as it is.
constexpr std::string_view kWeekdayNames[] = {"週日", "週一", "週二", "週三", "週四", "週五", "週六"};

constexpr std::string_view kChooseRosterText = "請選擇班表";
constexpr std::string_view kBadDaysText = "預覽天數無效";
constexpr std::string_view kDaysRangeText = "預覽天數請設定 1～62 天";
constexpr std::string_view kNoRosterText = "找不到班表";
constexpr std::string_view kPastPreviewText = "日期超出可預覽範圍";
using people::kBadUserNoText;
constexpr std::string_view kNoRosterOnDayText = "人員 #{} 在 {} 尚未指派週班表";

// SQLite's NOCASE folds ASCII letters only; other characters, such as Chinese ones, sort by their
// stored bytes.
constexpr std::string_view kShiftIdsSql = "SELECT id FROM attendance_shifts ORDER BY name COLLATE NOCASE";
constexpr std::string_view kRostersSql = "SELECT id,name FROM attendance_rosters ORDER BY name COLLATE NOCASE";
// Needs no ORDER BY, because rosters_section looks each weekday up by its number.
constexpr std::string_view kRosterDaysSql =
    "SELECT weekday,workday_shift_id,holiday_mode,holiday_shift_id,off_kind FROM attendance_roster_days WHERE "
    "roster_id=?1";
// The joins drop an assignment whose person has no row in users, and the WHERE clause drops
// retired identities. A missing name arrives as an empty text, not as null.
constexpr std::string_view kAssignmentsSql =
    "SELECT a.id,p.user_no,COALESCE(u.name,''),a.roster_id,r.name,a.starts_on,a.ends_on FROM attendance_assignments a "
    "JOIN person_identity p ON p.id=a.person_id JOIN users u ON u.user_no=p.user_no "
    "JOIN attendance_rosters r ON r.id=a.roster_id WHERE p.retired_at IS NULL ORDER BY a.starts_on DESC,p.user_no";
// Sorted downwards before the limit, so the entries kept are those with the latest dates, future
// ones included.
constexpr std::string_view kCalendarSql =
    "SELECT date,kind,shift_id,name FROM attendance_calendar ORDER BY date DESC LIMIT 120";
// Dates are compared as text, which matches calendar order for "YYYY-MM-DD". The ascending sort
// means that the limit cuts off the furthest dates, not the nearest.
constexpr std::string_view kPersonCalendarSql =
    "SELECT user_no,date,kind,shift_id,name FROM attendance_person_calendar WHERE date>=?1 ORDER BY date,user_no "
    "LIMIT 2000";
constexpr std::string_view kStaffSql =
    "SELECT user_no,COALESCE(name,'') FROM users WHERE person_kind='staff' ORDER BY user_no";
constexpr std::string_view kRosterNameSql = "SELECT name FROM attendance_rosters WHERE id=?1";
constexpr std::string_view kPersonDaySql =
    "SELECT kind,name FROM attendance_person_calendar WHERE user_no=?1 AND date=?2";

using base::json::Writer;
using Types = std::initializer_list<db::Value::Type>;
constexpr auto kInt = db::Value::Type::Integer;
constexpr auto kText = db::Value::Type::Text;

// The listed columns must hold their declared storage class (or null); anything else is a failed
// read rather than a silently wrong document.
db::Result<std::vector<db::Row>> typed_rows(db::Result<std::vector<db::Row>> rows, Types types) {
  // A failed query passes straight through, so callers check once for both a failed read and a
  // wrong column type.
  if (!rows) return rows;
  for (const db::Row& r : *rows) {
    // Counts along the listed types, so a list may be shorter than the row but must not be longer.
    std::size_t i = 0;
    for (db::Value::Type t : types) {
      // Null passes for every type, so a column that can be null has to be read with optional_int
      // or optional_text afterwards. The column number in the error counts from 0.
      if (!r[i].is_null() && r[i].type != t)
        return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, fmt::format("column {}", i)});
      ++i;
    }
  }
  return rows;
}

// Does not look at the storage class itself; its callers have already put the rows through
// typed_rows.
std::optional<std::int64_t> optional_int(const db::Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.i;
}

// Gives a view and not a copy, so it has to be used while the row is still held.
std::optional<std::string_view> optional_text(const db::Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.s;
}

// Reads only the ids here and takes the JSON of each shift from load_shift, as the other sections
// and views do, so a shift looks the same wherever it appears. This costs at least one further
// call per shift.
db::Result<std::string> shifts_section(db::Db& db) {
  auto rows = typed_rows(db.query_rows(kShiftIdsSql), {kInt});
  if (!rows) return std::unexpected(rows.error());
  std::string out;
  Writer w(out);
  w.open_array();
  for (const db::Row& r : *rows) {
    auto shift = load_shift(db, r[0].i);
    if (!shift) return std::unexpected(shift.error());
    w.json(*shift);
  }
  w.close_array();
  return out;
}

// Writes seven days for each roster, Sunday first, however many day rows are stored.
db::Result<std::string> rosters_section(db::Db& db) {
  auto rosters = typed_rows(db.query_rows(kRostersSql), {kInt, kText});
  if (!rosters) return std::unexpected(rosters.error());
  std::string out;
  Writer w(out);
  w.open_array();
  for (const db::Row& roster : *rosters) {
    auto rows = typed_rows(db.query_rows(kRosterDaysSql, roster[0].i), {kInt, kInt, kText, kInt, kText});
    if (!rows) return std::unexpected(rows.error());
    w.open_object().member("id", roster[0].i).member("name", roster[1].s).open_array("days");
    for (int weekday = 0; weekday < kWeekdays; ++weekday) {
      std::optional<std::int64_t> workday, holiday;
      // These values stand for a weekday without a row: a roster stored only for weekdays 1 to 5
      // still lists 0 and 6, with holiday mode "same", no shift ids and an empty off kind.
      std::string mode = "same", off;
      for (const db::Row& r : *rows)
        if (r[0].i == weekday) workday = optional_int(r[1]), mode = r[2].s, holiday = optional_int(r[3]), off = r[4].s;
      // A day without a shift goes through load_shift too, with no id, so the JSON for "no shift"
      // is also decided there.
      auto work_shift = load_shift(db, workday);
      if (!work_shift) return std::unexpected(work_shift.error());
      auto holiday_shift = load_shift(db, holiday);
      if (!holiday_shift) return std::unexpected(holiday_shift.error());
      w.open_object()
          .member("weekday", weekday)
          .member_json("workday", *work_shift)
          .member("holiday_mode", mode)
          .member_json("holiday", *holiday_shift)
          .member("off", off)
          .close_object();
    }
    w.close_array().close_object();
  }
  w.close_array();
  return out;
}

db::Result<std::string> assignments_section(db::Db& db) {
  auto rows = typed_rows(db.query_rows(kAssignmentsSql), {kInt, kInt, kText, kInt, kText, kText, kText});
  if (!rows) return std::unexpected(rows.error());
  std::string out;
  Writer w(out);
  w.open_array();
  // Only `ends_on` is written as an optional value: null there marks an open-ended assignment.
  for (const db::Row& r : *rows)
    w.open_object()
        .member("id", r[0].i)
        .member("user_no", r[1].i)
        .member("name", r[2].s)
        .member("roster_id", r[3].i)
        .member("roster_name", r[4].s)
        .member("starts_on", r[5].s)
        .member("ends_on", optional_text(r[6]))
        .close_object();
  w.close_array();
  return out;
}

db::Result<std::string> calendar_section(db::Db& db) {
  auto rows = typed_rows(db.query_rows(kCalendarSql), {kText, kText, kInt, kText});
  if (!rows) return std::unexpected(rows.error());
  std::string out;
  Writer w(out);
  w.open_array();
  for (const db::Row& r : *rows) {
    // An exception may name no shift, for instance a day off, so the id is passed on as optional.
    auto shift = load_shift(db, optional_int(r[2]));
    if (!shift) return std::unexpected(shift.error());
    w.open_object().member("date", r[0].s).member("kind", r[1].s).member_json("shift", *shift).member("name", r[3].s);
    w.close_object();
  }
  w.close_array();
  return out;
}

db::Result<std::string> person_calendar_section(db::Db& db) {
  // Today is the lower bound and is itself included; past personal entries are left out.
  auto rows = typed_rows(db.query_rows(kPersonCalendarSql, today_text()), {kInt, kText, kText, kInt, kText});
  if (!rows) return std::unexpected(rows.error());
  std::string out;
  Writer w(out);
  w.open_array();
  for (const db::Row& r : *rows) {
    auto shift = load_shift(db, optional_int(r[3]));
    if (!shift) return std::unexpected(shift.error());
    w.open_object()
        .member("user_no", r[0].i)
        .member("date", r[1].s)
        .member("kind", r[2].s)
        .member_json("shift", *shift)
        .member("name", r[4].s)
        .close_object();
  }
  w.close_array();
  return out;
}

db::Result<std::string> staff_section(db::Db& db) {
  auto rows = typed_rows(db.query_rows(kStaffSql), {kInt, kText});
  if (!rows) return std::unexpected(rows.error());
  std::string out;
  Writer w(out);
  w.open_array();
  for (const db::Row& r : *rows) w.open_object().member("user_no", r[0].i).member("name", r[1].s).close_object();
  w.close_array();
  return out;
}

// Gives the shared holiday list the signature kSections needs. Its text arrives as JSON, so no
// writer is used.
db::Result<std::string> holidays_section(db::Db& db) { return timezones::holiday_dates_json(db); }


}  // namespace

db::Result<base::Document> list_attendance_schedules(db::Db& db) {
  using Section = db::Result<std::string> (*)(db::Db&);
  // The order here is the order of the members in the answer. A further section needs a function
  // of this signature and one entry.
  constexpr std::pair<std::string_view, Section> kSections[] = {
      {"shifts", shifts_section},           {"rosters", rosters_section},
      {"assignments", assignments_section}, {"calendar", calendar_section},
      {"person_calendar", person_calendar_section}, {"users", staff_section},
      {"recurring_holidays", holidays_section},
  };
  base::json::Members members;
  for (const auto& [name, section] : kSections) {
    auto text = section(db);
    if (!text) return std::unexpected(text.error());
    // The section text is already JSON, so it is marked as written and not passed as a plain
    // string.
    members.emplace_back(name, base::json::written(std::move(*text)));
  }
  return base::answer_with_ok(true, base::json::ordered(std::move(members)));
}

base::Outcome<base::Document> preview_roster(db::Db& db, const RosterPreviewQuery& query) {
  const std::optional<std::int64_t>& roster_id = query.roster_id;
  if (!roster_id) return base::refuse(base::RefusalKind::invalid_input, kChooseRosterText);
  int days = kDefaultPreviewDays;
  // Two levels are told apart: a failed outer value means the field could not be read and is
  // refused, while an empty inner one keeps the default of 14.
  if (!query.days) return base::refuse(base::RefusalKind::invalid_input, kBadDaysText);
  if (const std::optional<std::uint32_t>& n = *query.days) {
    // Tested before the cast, so a huge unsigned number cannot turn negative as an int and be
    // reported as a range error.
    if (*n > kMaxDaysField) return base::refuse(base::RefusalKind::invalid_input, kBadDaysText);
    days = static_cast<int>(*n);
  }
  if (!query.from) return base::refuse(base::RefusalKind::invalid_input, timezones::kBadDateText);
  // A given date is used as it was read; only the default, today's text, has to be parsed here.
  auto from = *query.from ? std::expected<base::Date, std::string>(**query.from)
                          : timezones::parse_attendance_date(today_text());
  if (!from) return base::refuse(base::RefusalKind::invalid_input, from.error());
  // Comes after the date check, so a form with a bad date and 0 days is told about the date.
  if (days < 1 || days > kMaxPreviewDays) return base::refuse(base::RefusalKind::invalid_input, kDaysRangeText);
  // The outer result reports a database failure, the inner optional a roster that does not exist.
  // Checking here keeps an unknown id from being laid out as a plan.
  auto name = db.query_text(kRosterNameSql, *roster_id);
  if (!name) return db::refused(name.error());
  if (!*name) return base::refuse(base::RefusalKind::not_found, kNoRosterText);

  std::string written;
  Writer w(written);
  w.open_array();
  for (int i = 0; i < days; ++i) {
    // Counting in sys_days carries over month and year ends: two days after 2024-02-28 is
    // 2024-03-01.
    const base::Date day{std::chrono::sys_days{*from} + std::chrono::days{i}};
    // One day past the limit refuses the whole preview: three days from 9999-12-30 reach the year
    // 10000 at the third, and the two already written are discarded.
    if (static_cast<int>(day.year()) > kLastWrittenYear) return base::refuse(base::RefusalKind::invalid_input, kPastPreviewText);
    // Only the roster and the date are passed, no person, so personal calendar entries play no
    // part in a preview.
    auto resolved = resolve_roster_day(db, *roster_id, day);
    if (!resolved) return db::refused(resolved.error());
    auto shift = load_shift(db, resolved->shift_id);
    if (!shift) return db::refused(shift.error());
    const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{day}}.c_encoding();
    w.open_object()
        .member("date", base::format_date(day))
        .member("weekday", kWeekdayNames[weekday])
        .member("day_type", resolved->label)
        .member("source", resolved->source)
        .member_json("shift", *shift)
        .close_object();
  }
  w.close_array();
  return base::answer_with_ok(true, base::json::ordered({{"roster_id", *roster_id},
                                                         {"roster_name", **name},
                                                         {"from", base::format_date(*from)},
                                                         {"days", base::json::written(std::move(written))}}));
}

base::Outcome<base::Document> person_schedule_month(db::Db& db, std::optional<std::uint32_t> user_no,
                                                    std::string_view month_text) {
  if (!user_no) return base::refuse(base::RefusalKind::invalid_input, kBadUserNoText);
  auto month = timezones::parse_month_range(month_text);
  if (!month) return base::refuse(base::RefusalKind::invalid_input, month.error());
  auto active = is_active_staff(db, *user_no);
  if (!active) return db::refused(active.error());
  if (!*active) return base::refuse(base::RefusalKind::not_found, people::kNoActiveStaffText);

  std::string written;
  Writer w(written);
  w.open_array();
  // Both ends are included, so February 2024 takes 29 passes.
  for (auto day = std::chrono::sys_days{month->first}; day <= std::chrono::sys_days{month->last};
       day += std::chrono::days{1}) {
    const std::string date = base::format_date(base::Date{day});
    // Looked up anew for each day, because a person can move to another roster in the middle of a
    // month.
    auto roster = roster_of_person(db, *user_no, date);
    if (!roster) return db::refused(roster.error());
    // The refusal names the first uncovered day: if a person's only assignment starts on the 10th,
    // it names the 1st.
    if (!*roster) return base::refuse(base::RefusalKind::not_found, fmt::format(kNoRosterOnDayText, *user_no, date));
    auto schedule = resolve_day_schedule(db, *user_no, **roster, base::Date{day});
    if (!schedule) return db::refused(schedule.error());
    // The person's own entry is read separately because `kind` and `name` come from it, while the
    // shift, label and source come from the resolved schedule.
    auto own = typed_rows(db.query_rows(kPersonDaySql, *user_no, date), {kText, kText});
    if (!own) return db::refused(own.error());
    auto shift = load_shift(db, schedule->shift_id);
    if (!shift) return db::refused(shift.error());
    // An own entry decides the kind, whatever the schedule resolved to. Without one, a day with a
    // shift id is "shift" and any other day is "rest".
    const std::string kind = !own->empty() ? own->front()[0].s : schedule->shift_id ? "shift" : "rest";
    const std::string name = !own->empty() ? own->front()[1].s : std::string();
    w.open_object()
        .member("date", date)
        .member("kind", kind)
        .member_json("shift", *shift)
        .member("label", schedule->label)
        .member("source", schedule->source)
        .member("name", name)
        .close_object();
  }
  w.close_array();
  // Returns the month as it was typed, not a form rebuilt from the parsed range.
  return base::answer_with_ok(true, base::json::ordered({{"month", month_text},
                                                         {"user_no", *user_no},
                                                         {"days", base::json::written(std::move(written))}}));
}

}  // namespace attendance
