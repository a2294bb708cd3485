/*
 * Computes how long a person worked on a day and how far the last punch ran past the shift end.
 * person_day_detail looks up the roster, then the day's schedule, then the shift row and its
 * segments, and hands the result to day_minutes, which does the arithmetic without touching the
 * database. Punches and shift times are measured in minutes from midnight of the work date, with
 * the next morning counted on from 1440.
 */
#include "attendance/roster/person_day_detail.h"

#include <algorithm>
#include <chrono>

#include "attendance/day_schedule.h"
#include "attendance/day_values.h"
#include "timezones/dates.h"
#include "attendance/shifts.h"
#include "base/parse.h"

namespace attendance {
namespace {

constexpr std::int64_t kMinutesPerDay = 1440;
constexpr std::string_view kShiftRowSql =
    "SELECT start_minute,end_minute,break_start_minute,break_end_minute,early_grace FROM attendance_shifts WHERE id=?1";

// The % of C++ keeps the sign of its left side, so a second step is needed to land in 0 to 1439:
// -1200 becomes 240.
std::int64_t day_mod(std::int64_t v) { return ((v % kMinutesPerDay) + kMinutesPerDay) % kMinutesPerDay; }

}  // namespace

// The result can be shorter than the punch list, so its indexes must not be used on the punches.
std::vector<std::int64_t> punch_minute_of_work_day(const std::vector<DayPunch>& punches, std::string_view work_date,
                                                   std::string_view next_date) {
  std::vector<std::int64_t> out;
  out.reserve(punches.size());
  for (const DayPunch& p : punches)
    if (const auto at = timeline_minute(work_date, next_date, p.date, p.time)) out.push_back(*at);
  return out;
}

DayMinutes day_minutes(const std::vector<DayPunch>& punches, std::string_view work_date, std::string_view next_date,
                       const std::optional<ShiftForMinutes>& shift) {
  if (punches.size() < 2) return {};
  std::vector<std::int64_t> minutes = punch_minute_of_work_day(punches, work_date, next_date);
  if (minutes.empty()) return {};
  std::sort(minutes.begin(), minutes.end());
  const std::int64_t first = minutes.front(), last = minutes.back();
  const std::int64_t span = std::max<std::int64_t>(last - first, 0);
  if (!shift) return {span, 0};

  // An end at or before the start lies on the next morning: 22:00 to 06:00 ends at 360 + 1440 =
  // 1800.
  const std::int64_t end =
      shift->end_minute + (shift->end_minute <= shift->start_minute ? kMinutesPerDay : 0);
  DayMinutes out;
  // The grace is taken off the overrun: a last punch at 1230 after an end at 1080 with a grace of
  // 10 gives 140. This is set whichever way the worked minutes are counted.
  out.after_shift = std::max<std::int64_t>(last - end - shift->early_grace, 0);
  if (shift->segment_count > 0) {
    // Segments are paired with punches only when there are exactly two for each; with any other
    // number the worked minutes stay 0.
    if (minutes.size() == 2 * shift->segment_count)
      for (std::size_t i = 0; i + 1 < minutes.size(); i += 2)
        out.worked += std::max<std::int64_t>(minutes[i + 1] - minutes[i], 0);
  } else if (shift->break_start && shift->break_end) {
    // The break is placed by its distance from the shift start, so it follows a night shift over
    // midnight. With a start of 1320 and a break from 02:00 to 03:00, the distance is day_mod(120
    // - 1320) = 240, so the break runs from 1560 to 1620.
    const std::int64_t break_start = shift->start_minute + day_mod(*shift->break_start - shift->start_minute);
    const std::int64_t break_end = break_start + day_mod(*shift->break_end - *shift->break_start);
    // Only the part of the break between the first and last punch is taken off; somebody who left
    // before the break loses nothing.
    const std::int64_t overlap = std::max<std::int64_t>(std::min(break_end, last) - std::max(break_start, first), 0);
    out.worked = std::max<std::int64_t>(span - overlap, 0);
  } else {
    out.worked = span;
  }
  return out;
}

base::Outcome<DayMinutes> person_day_detail(db::Db& db, std::uint32_t user_no, std::string_view day,
                                            const std::vector<DayPunch>& punches) {
  if (punches.size() < 2) return DayMinutes{};
  const auto date = timezones::parse_attendance_date(day);
  if (!date) return base::refuse(base::RefusalKind::invalid_input, date.error());
  const base::Date next{std::chrono::sys_days{*date} + std::chrono::days{1}};
  if (!next.ok()) return base::refuse(base::RefusalKind::invalid_input, kDateOutOfRangeText);
  const std::string next_text = base::format_date(next);

  auto roster = roster_of_person(db, user_no, day);
  if (!roster) return db::refused(roster.error());
  std::optional<ShiftForMinutes> shift;
  if (*roster) {
    auto schedule = resolve_day_schedule(db, user_no, **roster, *date);
    if (!schedule) return db::refused(schedule.error());
    if (schedule->shift_id) {
      auto rows = db.query_rows(kShiftRowSql, *schedule->shift_id);
      if (!rows) return db::refused(rows.error());
      if (!rows->empty()) {
        const db::Row& r = rows->front();
        // A null break column has to stay distinct from minute 0, as the break counts only when
        // both ends are present.
        auto optional = [](const db::Value& v) { return v.is_null() ? std::nullopt : std::optional<std::int64_t>(v.i); };
        auto segments = load_shift_segments(db, *schedule->shift_id);
        if (!segments) return db::refused(segments.error());
        // The values follow the field order of ShiftForMinutes and the column order of
        // kShiftRowSql; the three must change together.
        shift = ShiftForMinutes{r[0].i, r[1].i, optional(r[2]), optional(r[3]), r[4].i, segments->size()};
      }
    }
  }
  return day_minutes(punches, day, next_text, shift);
}

}  // namespace attendance
