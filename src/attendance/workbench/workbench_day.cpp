/*
 * Decides which arrangement applies to a person on a date and converts older roster data into the
 * same form. A published correction is looked up first; without one, or when it carries the
 * inherit marker, the question goes to the plan. The weekly roster is a separate entry point that
 * callers try themselves when the first answer is none. Times are minutes from midnight of the
 * work date, so values of 1440 and above lie on the next day.
 */
#include "attendance/workbench/workbench_day.h"

#include <fmt/format.h>

#include "attendance/day_schedule.h"
#include "attendance/shifts.h"
#include "attendance/workbench/workbench_plan.h"
#include "people/identity.h"

namespace attendance {
namespace {

constexpr std::int64_t kMinutesPerDay = 1440;
constexpr std::string_view kLegacyShiftColor = "blue";
// Several corrections may exist for one date; the highest id wins and the earlier rows are
// ignored.
constexpr std::string_view kNewestPublishedSql =
    "SELECT id,payload FROM attendance_wb_published WHERE person_id=?1 AND work_date=?2 ORDER BY id DESC LIMIT 1";

// The remainder in C++ keeps the sign of the dividend, so it is lifted and reduced again: -30 %
// 1440 is -30, plus 1440 is 1410. The second reduction brings values that were not negative back
// below m.
std::int64_t wrap(std::int64_t v, std::int64_t m) { return ((v % m) + m) % m; }

}  // namespace

base::Outcome<std::optional<WorkbenchDay>> workbench_day_of_person(db::Db& db, std::int64_t person_id, base::Date date) {
  auto rows = db.query_rows_cached(kNewestPublishedSql, person_id, base::format_date(date));
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return resolve_planned_day(db, person_id, date);
  const db::Row& row = rows->front();
  if (row[0].type != db::Value::Type::Integer || row[1].type != db::Value::Type::Text)
    return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "payload"});

  auto doc = base::json::parse(row[1].s);
  if (!doc) return base::refuse(base::RefusalKind::storage, doc.error());
  // The inherit marker hands the date back to the plan, whatever else the document holds.
  if (const auto* inherit = doc->find("inherit"); inherit && inherit->kind == base::json::Value::Kind::Bool &&
                                                  inherit->boolean)
    return resolve_planned_day(db, person_id, date);
  auto arrangement = parse_day_arrangement(*doc);
  if (!arrangement) return std::unexpected(std::move(arrangement.error()));
  // The stored document goes through the validation for day edits on every read, so callers
  // receive only arrangements that pass it.
  if (auto valid = validate_day_edit(*arrangement); !valid) return std::unexpected(std::move(valid.error()));
  return WorkbenchDay{std::move(*arrangement), row[0].i, std::string(kPublishedDaySource)};
}

base::Outcome<std::optional<WorkbenchDay>> workbench_day_of_user(db::Db& db, std::uint32_t user_no, base::Date date) {
  auto person = people::require_current_person_id(db, user_no);
  if (!person) {
    // Only a missing occupant becomes none. Other database errors stay refusals, so a failed read
    // is not mistaken for an unplanned day.
    if (person.error().kind == db::ErrorKind::NoRows) return std::optional<WorkbenchDay>{};
    return db::refused(person.error());
  }
  return workbench_day_of_person(db, *person, date);
}

base::Outcome<std::optional<Arrangement>> legacy_day_arrangement(db::Db& db, std::uint32_t user_no,
                                                                 base::Date date) {
  auto roster = roster_of_person(db, user_no, base::format_date(date));
  if (!roster) return db::refused(roster.error());
  if (!*roster) return std::optional<Arrangement>{};
  auto schedule = resolve_day_schedule(db, user_no, **roster, date);
  if (!schedule) return db::refused(schedule.error());
  // A weekday the roster marks as the week's 例假 or 休息日 is that day type; any other day off a plain rest.
  if (!schedule->shift_id)
    return Arrangement{schedule->off_kind.empty() ? std::string(kDayRest) : schedule->off_kind, {},
                       std::string(kLegacyRestNote)};
  auto shift = load_legacy_shift(db, *schedule->shift_id);
  if (!shift) return std::unexpected(std::move(shift.error()));
  return Arrangement{std::string(kDayWork), {std::move(*shift)}, std::string(kLegacyShiftNote)};
}

base::Outcome<Shift> load_legacy_shift(db::Db& db, std::int64_t shift_id) {
  auto row = load_shift_row(db, shift_id);
  if (!row) return db::refused(row.error());
  if (!*row) return db::refused(db::Error{db::ErrorKind::NoRows});
  const ShiftRow& r = **row;
  auto segments = load_shift_segments(db, shift_id);
  if (!segments) return db::refused(segments.error());

  Shift s;
  s.name = r.name;
  // Stored segments take precedence: when there are any, the row's end minute and break columns
  // are not used, and the gaps between segments serve as the breaks.
  if (!segments->empty()) {
    for (const auto& [from, to] : *segments) s.segments.push_back({r.start_minute + from, r.start_minute + to});
  } else {
    // An end at or before the start belongs to the next day: 1320 to 360 becomes 1320–1800. Equal
    // times give a full 24 hours.
    const std::int64_t end = r.end_minute > r.start_minute ? r.end_minute : r.end_minute + kMinutesPerDay;
    s.segments.push_back({r.start_minute, end});
    if (r.break_start_minute && r.break_end_minute) {
      // Break clock times placed after the start, on the shift's own day or the next.
      const std::int64_t b1 = r.start_minute + wrap(*r.break_start_minute - r.start_minute, kMinutesPerDay);
      const std::int64_t b2 = b1 + wrap(*r.break_end_minute - *r.break_start_minute, kMinutesPerDay);
      s.breaks.push_back({b1, b2});
    }
  }
  s.late_grace = r.late_grace;
  s.early_grace = r.early_grace;
  s.color = kLegacyShiftColor;
  return s;
}

Span align_span_to_window(std::int64_t start, std::int64_t end, std::optional<Span> window) {
  if (start >= end) end += kMinutesPerDay;
  // Windows that end before midnight cannot pull a span to the next day, so the span stays as
  // entered.
  if (window && window->end >= kMinutesPerDay) {
    const auto gap = [&](std::int64_t s, std::int64_t e) -> std::int64_t {
      if (e < window->start) return window->start - e;
      if (window->end < s) return s - window->end;
      return 0;
    };
    // With a window of 1320–1800, a span of 60–120 is 1200 minutes away, but moved to 1500–1560 it
    // lies inside, so it moves. The comparison is strict: on a tie the span keeps its own day.
    if (gap(start + kMinutesPerDay, end + kMinutesPerDay) < gap(start, end))
      return {start + kMinutesPerDay, end + kMinutesPerDay};
  }
  return {start, end};
}

std::string minutes_to_hhmm(std::int64_t minute) {
  // The minute can be wrapped by 60 directly because a day is a whole number of hours: -30 gives
  // hour 23 and minute 30.
  return fmt::format("{:02}:{:02}", wrap(minute, kMinutesPerDay) / 60, wrap(minute, 60));
}

}  // namespace attendance
