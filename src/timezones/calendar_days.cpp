/*
 * Writes and removes single-date exceptions in attendance_calendar. Both operations check the
 * date's form first, then that it lies in the future, and touch the table only after their checks
 * pass. Refusals come back as outcomes carrying a text for the user, while database errors go
 * through db::refused.
 */
#include "timezones/calendar_days.h"

#include "timezones/dates.h"
#include "base/strings.h"
#include "timezones/holidays.h"

namespace timezones {
namespace {

constexpr std::size_t kMaxNoteChars = 60;

// Saving a date again replaces its whole row, so a save without a shift clears the one stored
// before.
constexpr std::string_view kUpsertSql =
    "INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES(?1,?2,?3,?4) ON CONFLICT(date) DO UPDATE SET "
    "kind=excluded.kind,shift_id=excluded.shift_id,name=excluded.name";
constexpr std::string_view kDeleteSql = "DELETE FROM attendance_calendar WHERE date=?1";
// A date's shift may come from the shift catalogue or be a shift version of the workbench.
constexpr std::string_view kShiftKnownSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_shifts WHERE id=?1) OR "
    "EXISTS(SELECT 1 FROM attendance_wb_versions WHERE id=?1 AND kind='shift')";

}  // namespace

// Compares text, which follows calendar order only for zero-padded year-month-day strings; callers
// parse the date first. Today itself is not future.
bool is_future_date(std::string_view date) { return date > base::format_date(local_today()); }

base::Outcome<void> save_calendar_day(db::Db& db, std::string_view date, std::string_view kind,
                                                   std::optional<std::int64_t> shift_id, std::string_view name) {
  if (auto d = parse_attendance_date(date); !d) return base::refuse(base::RefusalKind::invalid_input, d.error());
  if (!is_future_date(date)) return base::refuse(base::RefusalKind::invalid_input, kCalendarPastText);
  if (kind != "holiday" && kind != "workday" && kind != "rest" && kind != "shift") return base::refuse(base::RefusalKind::invalid_input, kCalendarKindText);
  if (kind == "shift" && !shift_id) return base::refuse(base::RefusalKind::invalid_input, kCalendarNeedsShiftText);
  // Also reached for a holiday, workday or rest day that carries a shift, so an unknown id is
  // refused there too.
  if (shift_id) {
    auto known = db.query_int(kShiftKnownSql, *shift_id);
    if (!known) return db::refused(known.error());
    if (known->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, kCalendarNoShiftText);
  }
  // Counts the note as given; surrounding spaces are trimmed only when it is stored.
  if (base::char_count(name) > kMaxNoteChars) return base::refuse(base::RefusalKind::invalid_input, kCalendarNoteTooLongText);
  if (auto r = db.run(kUpsertSql, date, kind, shift_id, base::trim_space(name)); !r)
    return db::refused(r.error());
  return {};
}

base::Outcome<void> delete_calendar_date(db::Db& db, std::string_view date) {
  if (auto d = parse_attendance_date(date); !d) return base::refuse(base::RefusalKind::invalid_input, d.error());
  if (!is_future_date(date)) return base::refuse(base::RefusalKind::invalid_input, kCalendarDeletePastText);
  auto removed = db.run(kDeleteSql, date);
  if (!removed) return db::refused(removed.error());
  // The statement succeeds even when no row matches, so the removed count is what tells a missing
  // date.
  if (*removed == 0) return base::refuse(base::RefusalKind::invalid_input, kCalendarNotFoundText);
  return {};
}

}  // namespace timezones
