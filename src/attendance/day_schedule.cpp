/*
 * Resolves one date's shift, label and source by asking the calendars in order of precedence. A
 * personal entry ends the search before the roster is read. Otherwise the roster's weekday row is
 * loaded first, because both the holiday rule and the fallback need it, and the company calendar
 * and holiday list then decide how it is used. A query error or a column of the wrong class is
 * returned at once and never turned into a day off.
 */
#include "attendance/day_schedule.h"

#include <chrono>

#include "people/identity.h"

namespace attendance {
namespace {

// Both ends of an assignment count as covered, and a null end date means it is still running. With
// open assignments from 2024-01-01 and from 2024-05-01, the date 2024-05-10 takes the second.
constexpr std::string_view kRosterOfPersonSql =
    "SELECT roster_id FROM attendance_assignments WHERE person_id=?1 AND starts_on<=?2 AND (ends_on IS NULL OR "
    "ends_on>=?2) ORDER BY starts_on DESC LIMIT 1";
constexpr std::string_view kPersonCalendarSql =
    "SELECT kind,shift_id,name FROM attendance_person_calendar WHERE user_no=?1 AND date=?2";
constexpr std::string_view kWeekdayRowSql =
    "SELECT workday_shift_id,holiday_mode,holiday_shift_id,off_kind FROM attendance_roster_days WHERE roster_id=?1 "
    "AND weekday=?2";
constexpr std::string_view kCompanyCalendarSql = "SELECT kind,shift_id,name FROM attendance_calendar WHERE date=?1";
constexpr std::string_view kHolidaySql = "SELECT EXISTS(SELECT 1 FROM holiday_dates WHERE date=?1)";
constexpr std::string_view kWorkdayShiftsSql =
    "SELECT weekday,workday_shift_id FROM attendance_roster_days WHERE roster_id=?1 AND workday_shift_id IS NOT NULL";

// A make-up working day on a weekday without a shift borrows the first weekday shift in this
// order: Monday to Friday, then Sunday, then Saturday.
constexpr int kMakeUpWeekdayOrder[] = {1, 2, 3, 4, 5, 0, 6};

constexpr std::string_view kLabelPersonalRest = "個人排休";
constexpr std::string_view kLabelPersonalShift = "個人指定班別";
constexpr std::string_view kLabelHoliday = "假日";
constexpr std::string_view kLabelWorkday = "工作日";
constexpr std::string_view kLabelRest = kLabelRestDay;
constexpr std::string_view kLabelMakeUpDay = "補班日";
constexpr std::string_view kLabelGivenShift = "指定班別";

// Reads the integer without looking at the storage class, so expect_types has to pass on the row
// first.
std::optional<std::int64_t> optional_int(const db::Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.i;
}

std::string note_or(const db::Value& note, std::string_view fallback) {
  return note.s.empty() ? std::string(fallback) : note.s;
}

// The defaults stand for a roster that has no row for the weekday: no shift, and a holiday treated
// like that shiftless day.
struct WeekdayRow {
  std::optional<std::int64_t> workday_shift;
  std::string holiday_mode = "same";
  std::optional<std::int64_t> holiday_shift;
  std::string off_kind;

  // Any mode other than rest or shift keeps the weekday's own shift. In shift mode the result is
  // still none when the row names no holiday shift.
  std::optional<std::int64_t> holiday_rule() const {
    if (holiday_mode == "rest") return std::nullopt;
    if (holiday_mode == "shift") return holiday_shift;
    return workday_shift;
  }
};

// Only the requested columns' storage classes are relied on: a column of another class than its
// table declares is a failed read, as everywhere else.
db::Status expect_types(const db::Row& row, std::initializer_list<std::pair<std::size_t, db::Value::Type>> cols) {
  for (const auto& [i, type] : cols)
    if (!row[i].is_null() && row[i].type != type)
      return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, "column " + std::to_string(i)});
  return {};
}

constexpr auto kInt = db::Value::Type::Integer;
constexpr auto kText = db::Value::Type::Text;

db::Result<std::optional<std::int64_t>> first_workday_shift(db::Db& db, std::int64_t roster_id) {
  auto rows = db.query_rows_cached(kWorkdayShiftsSql, roster_id);
  if (!rows) return std::unexpected(rows.error());
  std::optional<std::int64_t> by_weekday[7];
  for (const auto& r : *rows) {
    if (auto t = expect_types(r, {{0, kInt}, {1, kInt}}); !t) return std::unexpected(t.error());
    // The range check guards the array index; a weekday outside 0 to 6 is ignored rather than
    // reported.
    if (r[0].i >= 0 && r[0].i < 7) by_weekday[r[0].i] = optional_int(r[1]);
  }
  // A roster with shifts on Saturday and Sunday only lends Sunday's, since 0 comes before 6 in the
  // order.
  for (int weekday : kMakeUpWeekdayOrder)
    if (by_weekday[weekday]) return by_weekday[weekday];
  return std::optional<std::int64_t>{};
}

}  // namespace

db::Result<std::optional<std::int64_t>> roster_of_person(db::Db& db, std::uint32_t user_no, std::string_view date) {
  auto person = people::require_current_person_id(db, user_no);
  if (!person) {
    // A position without a current person is an ordinary answer of no roster; other lookup errors
    // go to the caller.
    if (person.error().kind == db::ErrorKind::NoRows) return std::optional<std::int64_t>{};
    return std::unexpected(person.error());
  }
  return db.query_int_cached(kRosterOfPersonSql, *person, date);
}

db::Result<DaySchedule> resolve_day_schedule(db::Db& db, std::uint32_t user_no, std::int64_t roster_id, base::Date date) {
  auto rows = db.query_rows_cached(kPersonCalendarSql, user_no, base::format_date(date));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return resolve_roster_day(db, roster_id, date);
  const db::Row& r = rows->front();
  if (auto t = expect_types(r, {{0, kText}, {1, kInt}, {2, kText}}); !t) return std::unexpected(t.error());
  return personal_day_schedule(r[0].s, optional_int(r[1]), r[2].s);
}

DaySchedule personal_day_schedule(std::string_view kind, std::optional<std::int64_t> shift_id, std::string_view name) {
  const auto label = [&](std::string_view fallback) { return std::string(name.empty() ? fallback : name); };
  if (kind == "rest") return DaySchedule{std::nullopt, label(kLabelPersonalRest), std::string(kSourcePersonal)};
  return DaySchedule{shift_id, label(kLabelPersonalShift), std::string(kSourcePersonal)};
}

db::Result<DaySchedule> resolve_roster_day(db::Db& db, std::int64_t roster_id, base::Date date) {
  // c_encoding counts Sunday as 0 and Saturday as 6, the numbering the weekday column uses:
  // 2024-05-01, a Wednesday, looks up 3.
  const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding();
  WeekdayRow week;
  {
    auto rows = db.query_rows_cached(kWeekdayRowSql, roster_id, weekday);
    if (!rows) return std::unexpected(rows.error());
    if (!rows->empty()) {
      const db::Row& r = rows->front();
      if (auto t = expect_types(r, {{0, kInt}, {1, kText}, {2, kInt}, {3, kText}}); !t) return std::unexpected(t.error());
      week = WeekdayRow{optional_int(r[0]), r[1].s, optional_int(r[2]), r[3].s};
    }
  }
  const std::string day = base::format_date(date);
  auto calendar = db.query_rows_cached(kCompanyCalendarSql, day);
  if (!calendar) return std::unexpected(calendar.error());

  // A day off reads as the kind the roster marks it, as the workbench shows the same day.
  const auto by_week = [&] {
    // Any off_kind but regular_off, empty included, reads as the rest day; the stored text itself
    // is passed on only when there is no shift.
    const std::string_view off = week.off_kind == "regular_off" ? kLabelRegularOff : kLabelRest;
    return DaySchedule{week.workday_shift, std::string(week.workday_shift ? kLabelWorkday : off),
                       std::string(kSourceWeekRoster), week.workday_shift ? std::string() : week.off_kind};
  };
  // The holiday list is asked only when the company calendar has no row for the date, so an
  // exception can turn a listed holiday back into a working day.
  if (calendar->empty()) {
    auto holiday = db.query_int_cached(kHolidaySql, day);
    if (!holiday) return std::unexpected(holiday.error());
    if (holiday->value_or(0) != 0)
      return DaySchedule{week.holiday_rule(), std::string(kLabelHoliday), std::string(kSourceHolidayList)};
    return by_week();
  }

  const db::Row& r = calendar->front();
  if (auto t = expect_types(r, {{0, kText}, {1, kInt}, {2, kText}}); !t) return std::unexpected(t.error());
  const std::string& kind = r[0].s;
  const std::string source(kSourceDateException);
  if (kind == "holiday") return DaySchedule{week.holiday_rule(), note_or(r[2], kLabelHoliday), source};
  if (kind == "workday") {
    // The weekday's own shift comes first. A Saturday without one, on a roster whose Monday has
    // shift 5, gets shift 5; a roster with no shifts at all yields a make-up day without a shift.
    std::optional<std::int64_t> shift = week.workday_shift;
    if (!shift) {
      auto borrowed = first_workday_shift(db, roster_id);
      if (!borrowed) return std::unexpected(borrowed.error());
      shift = *borrowed;
    }
    return DaySchedule{shift, note_or(r[2], kLabelMakeUpDay), source};
  }
  if (kind == "rest") return DaySchedule{std::nullopt, note_or(r[2], kLabelRest), source};
  if (kind == "shift") return DaySchedule{optional_int(r[1]), note_or(r[2], kLabelGivenShift), source};
  // A kind not handled above falls back to the weekday row, without asking the holiday list.
  return by_week();
}

}  // namespace attendance
