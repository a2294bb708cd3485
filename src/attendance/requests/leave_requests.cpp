/*
 * Turns a leave request into one request row plus one row per calendar date, each with its cost in
 * day units and its time slot. A day's weight and working time come from the workbench arrangement
 * when there is one, and otherwise from the roster's schedule. Those feed the slot and units,
 * which are then tested against the monthly cap, the yearly quota and leave already on the same
 * dates. The checks run before the first insert, so a refused request writes nothing. No
 * transaction is opened here: the request row and its day rows stand or fall together only inside
 * the caller's.
 */
#include "attendance/requests/leave_requests.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "attendance/day_schedule.h"
#include "attendance/day_values.h"
#include "attendance/leave/leave_balances.h"
#include "attendance/leave/leave_guards.h"
#include "timezones/dates.h"
#include "attendance/shifts.h"
#include "attendance/workbench/workbench_day.h"
#include "attendance/workbench/workbench_intervals.h"
#include "attendance/workbench/workbench_records.h"
#include "base/strings.h"
#include "people/identity.h"

namespace attendance {
namespace {

// Minutes in a day. Slots and shift spans count from midnight of the work date, so times after the
// next midnight are above 1440.
constexpr std::int64_t kDay = 1440;
constexpr std::array<std::string_view, 6> kLeaveTypes = {"annual", "sick", "personal", "menstrual", "official", "other"};
constexpr std::int64_t kMaxRangeDays = 366;
constexpr std::size_t kReasonMin = 2, kReasonMax = 300;
// One day unit per month, with a little slack because units are doubles and sums of fractions can
// land slightly above 1.
constexpr double kMenstrualMonthCap = 1.0001;

constexpr std::string_view kStaffSql =
    "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status IN ('active','leave_pending') AND "
    "person_kind='staff')";
// Pending requests count as well as approved ones, so several waiting requests cannot together
// pass the cap. The placeholder takes the identity condition for alias d.
constexpr std::string_view kMenstrualTakenSql =
    "SELECT COALESCE(SUM(d.units),0) FROM attendance_leave_days d JOIN attendance_leave_requests l ON l.id=d.request_id "
    "WHERE d.user_no=?1 AND l.leave_type='menstrual' AND d.work_date BETWEEN ?2 AND ?3 AND l.status IN "
    "('pending','approved') AND {}";
// The duration kind is read with the slot because a full-day row collides whatever its slot says.
constexpr std::string_view kDayLeaveSql =
    "SELECT d.slot_start,d.slot_end,l.duration_kind FROM attendance_leave_days d JOIN attendance_leave_requests l ON "
    "l.id=d.request_id WHERE d.user_no=?1 AND d.work_date=?2 AND l.status IN ('pending','approved') AND {}";
constexpr std::string_view kInsertRequestSql =
    "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by,duration_kind,"
    "part,start_time,end_time) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";
constexpr std::string_view kInsertDaySql =
    "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units,slot_start,slot_end) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7)";
constexpr std::string_view kMonthDayFormat = "{}-{}";

struct LeaveDay {
  std::string date;
  double units = 0;
  Span slot;
};

// The % operator keeps the sign of the left side, so -60 % 1440 is -60; adding 1440 and reducing
// again gives 1380.
std::int64_t non_negative_mod(std::int64_t v, std::int64_t m) { return ((v % m) + m) % m; }

// Formatted once and then reused, so the statement cache is asked for the same text each time.
const std::string& menstrual_taken_sql() {
  static const std::string sql = fmt::format(kMenstrualTakenSql, people::current_identity_predicate("d"));
  return sql;
}
const std::string& day_leave_sql() {
  static const std::string sql = fmt::format(kDayLeaveSql, people::current_identity_predicate("d"));
  return sql;
}

// Every date from `from` to `to`, or the out-of-range refusal.
base::Outcome<std::vector<base::Date>> dates_between(base::Date from, base::Date to) {
  std::vector<base::Date> out;
  for (std::chrono::sys_days d{from}; d <= std::chrono::sys_days{to}; d += std::chrono::days{1}) {
    const base::Date date{d};
    // Dates must keep four-digit years, because the month and year keys are later cut from the
    // first 7 and 4 characters of the date text.
    if (!date.ok() || int(date.year()) > 9999) return base::refuse(base::RefusalKind::invalid_input, kDateOutOfRangeText);
    out.push_back(date);
  }
  return out;
}

// Morning and afternoon of the first shift's working time.
std::pair<Span, Span> half_days(const std::optional<ShiftSegments>& segments) {
  // With no working time to go by, for an unknown schedule as well as a rest day, the day is cut
  // at noon.
  if (!segments || segments->empty() || segments->front().empty()) return {{0, 720}, {720, kDay}};
  const std::vector<Span>& s = segments->front();
  std::int64_t total = 0;
  for (const Span& seg : s) total += seg.end - seg.start;
  // Walks the segments until half the working minutes are used up. For 540-720 and 780-1080 the
  // total is 480 and half is 240; the first segment takes 180, the remaining 60 fall in the
  // second, so the split is 840. The halves become 540-840 and 840-1080, with the break inside the
  // first.
  std::int64_t remainder = total / 2;
  std::int64_t split = s.back().end;
  for (const Span& seg : s) {
    // With >=, a segment that exactly completes the half puts the split at its own end, before the
    // break: 480-720 and 780-1020 split at 720, not 780.
    if (seg.end - seg.start >= remainder) {
      split = seg.start + remainder;
      break;
    }
    remainder -= seg.end - seg.start;
  }
  return {{s.front().start, split}, {split, s.back().end}};
}

}  // namespace

// Each shift is measured alone and the largest result wins, so minutes covered by two overlapping
// shifts are not counted twice. A slot of 660-840 against segments 540-720 and 780-1080 gives 60 +
// 60 = 120.
std::int64_t max_shift_overlap(const ShiftSegments& shifts, std::int64_t slot_start, std::int64_t slot_end) {
  std::int64_t best = 0;
  for (const auto& shift : shifts) {
    std::int64_t sum = 0;
    // A segment that misses the slot gives a negative difference; the floor of 0 keeps it from
    // reducing the sum.
    for (const Span& seg : shift) sum += std::max<std::int64_t>(0, std::min(seg.end, slot_end) - std::max(seg.start, slot_start));
    best = std::max(best, sum);
  }
  return best;
}

// Gives 1 for a day that costs leave and 0 for a rest day. The sources are asked in the same order
// as in leave_day_work_segments, so weight and working time describe the same plan.
base::Outcome<double> leave_day_weight(db::Db& db, std::uint32_t user_no, std::string_view date) {
  auto d = timezones::parse_attendance_date(date);
  if (!d) return base::refuse(base::RefusalKind::invalid_input, d.error());
  auto wb = workbench_day_of_user(db, user_no, *d);
  if (!wb) return std::unexpected(wb.error());
  // An arrangement found here settles the answer; the roster is not asked, even when the
  // arrangement is a rest day.
  if (*wb) return (*wb)->arrangement.day_type == kDayWork || (*wb)->arrangement.day_type == kDayAuto ? 1.0 : 0.0;
  auto roster = roster_of_person(db, user_no, base::format_date(*d));
  if (!roster) return db::refused(roster.error());
  // A person without a roster has no known rest days, so each date counts as a working day.
  if (!*roster) return 1.0;
  auto schedule = resolve_day_schedule(db, user_no, **roster, *d);
  if (!schedule) return db::refused(schedule.error());
  return schedule->shift_id ? 1.0 : 0.0;
}

// The result has three cases that callers tell apart: no value means the working time is unknown,
// an empty list means no work is planned, and otherwise there is one list of segments per shift,
// with breaks left out.
base::Outcome<std::optional<ShiftSegments>> leave_day_work_segments(db::Db& db, std::uint32_t user_no,
                                                                    base::Date date) {
  auto wb = workbench_day_of_user(db, user_no, date);
  if (!wb) return std::unexpected(wb.error());
  if (*wb) {
    ShiftSegments out;
    const Arrangement& a = (*wb)->arrangement;
    // For other day types the list stays empty, which reads as a rest day and not as unknown.
    if (a.day_type == kDayWork || a.day_type == kDayAuto)
      for (const Shift& s : a.shifts) out.push_back(subtract_intervals(s.segments, s.breaks));
    return std::optional<ShiftSegments>{std::move(out)};
  }
  auto roster = roster_of_person(db, user_no, base::format_date(date));
  if (!roster) return db::refused(roster.error());
  if (!*roster) return std::optional<ShiftSegments>{};
  auto schedule = resolve_day_schedule(db, user_no, **roster, date);
  if (!schedule) return db::refused(schedule.error());
  if (!schedule->shift_id) return std::optional<ShiftSegments>{ShiftSegments{}};
  auto row = load_shift_row(db, *schedule->shift_id);
  if (!row) return db::refused(row.error());
  // The schedule names a shift but its row is not found, so the working time is unknown, not
  // empty.
  if (!*row) return std::optional<ShiftSegments>{};
  const ShiftRow& r = **row;
  auto offsets = load_shift_segments(db, *schedule->shift_id);
  if (!offsets) return db::refused(offsets.error());
  std::vector<Span> segments;
  if (!offsets->empty()) {
    // Stored segments are offsets from the shift start: with a start of 540, the pair 0 and 180
    // becomes 540-720. The break columns are used only when there are no such segments.
    for (const auto& [from, to] : *offsets) segments.push_back({r.start_minute + from, r.start_minute + to});
  } else {
    // An end at or before the start belongs to the next day: 1320 to 360 becomes 1320-1800.
    const Span whole{r.start_minute, r.end_minute > r.start_minute ? r.end_minute : r.end_minute + kDay};
    segments = {whole};
    if (r.break_start_minute && r.break_end_minute) {
      // The break is placed by its distance after the shift start, so it lands on the right side
      // of midnight. For a start of 1320 and a break from 60 to 120, the distance is 180 and the
      // cut is 1500-1560.
      const std::int64_t bs = r.start_minute + non_negative_mod(*r.break_start_minute - r.start_minute, kDay);
      const Span cut{bs, bs + non_negative_mod(*r.break_end_minute - *r.break_start_minute, kDay)};
      segments = subtract_intervals(segments, std::span<const Span>(&cut, 1));
    }
  }
  return std::optional<ShiftSegments>{ShiftSegments{std::move(segments)}};
}

// Returns the new request's id, or the first refusal met. Input is checked first, then the slot
// and units are worked out, then the limits and collisions are tested, and only then are rows
// written.
base::Outcome<std::int64_t> create_leave_request(db::Db& db, const LeaveRequestInput& in) {
  auto from = timezones::parse_attendance_date(in.start_date);
  if (!from) return base::refuse(base::RefusalKind::invalid_input, from.error());
  auto to = timezones::parse_attendance_date(in.end_date);
  if (!to) return base::refuse(base::RefusalKind::invalid_input, to.error());
  const auto span_days = (std::chrono::sys_days{*to} - std::chrono::sys_days{*from}).count();
  if (span_days < 0) return base::refuse(base::RefusalKind::invalid_input, timezones::kRangeReversedText);
  // The difference leaves out one end, so 365 is the largest allowed and means 366 dates, a full
  // leap year.
  if (span_days >= kMaxRangeDays) return base::refuse(base::RefusalKind::invalid_input, kLeaveRangeTooLongText);
  if (std::find(kLeaveTypes.begin(), kLeaveTypes.end(), in.leave_type) == kLeaveTypes.end())
    return base::refuse(base::RefusalKind::invalid_input, kLeaveTypeText);
  const std::string& kind = in.duration_kind;
  if (kind == "half_day" || kind == "hours") {
    // The slot is worked out from the first date alone, so these kinds cannot cover a range.
    if (in.start_date != in.end_date) return base::refuse(base::RefusalKind::invalid_input, kLeaveOneDayText);
  } else if (kind != "full_day") {
    return base::refuse(base::RefusalKind::invalid_input, kLeaveDurationText);
  }
  auto dates = dates_between(*from, *to);
  if (!dates) return std::unexpected(dates.error());
  // A range can cross months, so each date is tested and one closed month refuses the whole
  // request.
  for (const base::Date& d : *dates)
    if (auto open = ensure_month_not_closed(db, base::format_date(d)); !open) return std::unexpected(open.error());
  const std::string reason(base::trim_ascii(in.reason));
  // Length is measured after trimming, and the trimmed text is also what gets stored.
  const std::size_t chars = base::char_count(reason);
  if (chars < kReasonMin || chars > kReasonMax) return base::refuse(base::RefusalKind::invalid_input, kLeaveReasonText);
  auto staff = db.query_int(kStaffSql, in.user_no);
  if (!staff) return db::refused(staff.error());
  if (staff->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, people::kNoActiveStaffText);
  auto day_minutes = effective_leave_day_minutes(db);
  if (!day_minutes) return std::unexpected(day_minutes.error());

  Span slot{0, kDay};
  double hour_units = 0;
  std::string start_time, end_time;
  if (kind == "full_day") {
    // A full day that also carries a part or times would contradict itself, so it is refused
    // instead of dropping the extra fields.
    if (!in.part.empty() || !in.start_time.empty() || !in.end_time.empty())
      return base::refuse(base::RefusalKind::invalid_input, kLeaveFullDaySlotText);
  } else if (kind == "half_day") {
    if (in.part != "am" && in.part != "pm") return base::refuse(base::RefusalKind::invalid_input, kLeaveHalfPartText);
    auto segments = leave_day_work_segments(db, in.user_no, *from);
    if (!segments) return std::unexpected(segments.error());
    const auto [am, pm] = half_days(*segments);
    slot = in.part == "am" ? am : pm;
  } else {
    auto weight = leave_day_weight(db, in.user_no, in.start_date);
    if (!weight) return std::unexpected(weight.error());
    if (*weight == 0) return base::refuse(base::RefusalKind::invalid_input, kLeaveHoursRestDayText);
    const auto start = parse_hhmm_minutes(in.start_time);
    if (!start) return base::refuse(base::RefusalKind::invalid_input, kLeaveStartTimeText);
    const auto end = parse_hhmm_minutes(in.end_time);
    if (!end) return base::refuse(base::RefusalKind::invalid_input, kLeaveEndTimeText);
    auto segments = leave_day_work_segments(db, in.user_no, *from);
    if (!segments) return std::unexpected(segments.error());
    // A segment ending after 1440 shows that the shift runs past midnight, which makes a clock
    // time ambiguous between the two calendar days.
    const bool overnight = *segments && std::any_of((*segments)->begin(), (*segments)->end(), [](const auto& shift) {
      return std::any_of(shift.begin(), shift.end(), [](const Span& s) { return s.end > kDay; });
    });
    if (overnight) {
      if (*start < *end) {
        slot = {*start, *end};
        // The slot moves to the next day only if it covers more work there. For a shift of
        // 1320-1800, 01:00 to 03:00 covers 0 minutes at 60-180 and 120 at 1500-1620, so it moves;
        // 22:00 to 23:00 stays. A tie also stays.
        if (max_shift_overlap(**segments, *start + kDay, *end + kDay) > max_shift_overlap(**segments, *start, *end))
          slot = {*start + kDay, *end + kDay};
      } else {
        // An end not after the start is taken as past midnight: 23:00 to 02:00 becomes 1380-1560.
        slot = {*start, *end + kDay};
      }
    } else {
      if (*start >= *end) return base::refuse(base::RefusalKind::invalid_input, kLeaveHoursOrderText);
      slot = {*start, *end};
    }
    // The plain length stands only when no segments are known. Otherwise just the minutes inside
    // the best matching shift are charged, so breaks cost nothing.
    std::int64_t counted = slot.end - slot.start;
    if (*segments && !(*segments)->empty()) {
      counted = max_shift_overlap(**segments, slot.start, slot.end);
      if (counted <= 0) return base::refuse(base::RefusalKind::invalid_input, kLeaveHoursOutsideText);
    }
    // Keeps an hours request to at most one day unit. Counted is above 0 here, so a day length of
    // 0 is refused too and cannot become the divisor below. For example, 120 of 480 minutes is
    // 0.25.
    if (counted > *day_minutes) return base::refuse(base::RefusalKind::invalid_input, kLeaveHoursTooLongText);
    hour_units = static_cast<double>(counted) / static_cast<double>(*day_minutes);
    // These keep the clock times as asked for; a move to the next day shows only in the slot.
    start_time = fmt::format("{:02}:{:02}", *start / 60, *start % 60);
    end_time = fmt::format("{:02}:{:02}", *end / 60, *end % 60);
  }

  std::vector<LeaveDay> days;
  for (const base::Date& d : *dates) {
    const std::string text = base::format_date(d);
    auto weight = leave_day_weight(db, in.user_no, text);
    if (!weight) return std::unexpected(weight.error());
    double units = *weight;
    // Rest days keep an entry with 0 units, so a half day there costs nothing but still takes part
    // in the collision check. Hours requests on a rest day were refused above, so their units can
    // replace the weight.
    if (kind == "half_day") units = *weight > 0 ? 0.5 : 0;
    if (kind == "hours") units = hour_units;
    days.push_back({text, units, slot});
  }

  if (in.leave_type == "menstrual") {
    std::map<std::string, double> by_month;
    // The key is the year and month, such as "2024-05", so a range over two months is held to the
    // cap in each separately.
    for (const LeaveDay& d : days) by_month[d.date.substr(0, 7)] += d.units;
    for (const auto& [month, units] : by_month) {
      auto st = db.prepare_cached(menstrual_taken_sql());
      if (!st) return db::refused(st.error());
      // Dates compare as text, so "31" works as the upper end for shorter months too.
      if (auto b = (*st)->bind_all(in.user_no, fmt::format(kMonthDayFormat, month, "01"),
                                   fmt::format(kMonthDayFormat, month, "31"));
          !b)
        return db::refused(b.error());
      auto row = (*st)->step();
      if (!row) return db::refused(row.error());
      const double taken = *row ? (*st)->real(0) : 0;
      // Half a day already taken plus a new full day makes 1.5 and is refused; two halves make 1
      // and pass.
      if (units + taken > kMenstrualMonthCap) return base::refuse(base::RefusalKind::conflict, month + std::string(kMenstrualCapSuffix));
    }
  }
  std::map<std::int32_t, double> by_year;
  // A range over New Year is split, so each year's quota is asked only for the units that fall in
  // it.
  for (const LeaveDay& d : days) by_year[std::stoi(d.date.substr(0, 4))] += d.units;
  for (const auto& [year, units] : by_year)
    if (auto ok = check_leave_quota(db, in.user_no, year, in.leave_type, units); !ok) return std::unexpected(ok.error());

  for (const LeaveDay& d : days) {
    auto st = db.prepare_cached(day_leave_sql());
    if (!st) return db::refused(st.error());
    if (auto b = (*st)->bind_all(in.user_no, d.date); !b) return db::refused(b.error());
    for (;;) {
      auto row = (*st)->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      const std::int64_t rs = (*st)->int64(0), re = (*st)->int64(1);
      // Full-day leave on either side collides without looking at slots, because its 0-1440 slot
      // would miss an after-midnight slot such as 1500-1620. Other slots may touch: 540-720 and
      // 720-1080 do not collide.
      if ((*st)->text(2) == "full_day" || kind == "full_day" || (d.slot.start < re && rs < d.slot.end))
        return base::refuse(base::RefusalKind::conflict, d.date + std::string(kLeaveCollisionSuffix));
    }
  }

  if (auto r = db.run_cached(kInsertRequestSql, in.user_no, in.start_date, in.end_date, in.leave_type, reason,
                             in.requested_by, kind, in.part, start_time, end_time);
      !r)
    return db::refused(r.error());
  // Must be read before the day rows go in, since each of those inserts can change the last row
  // id.
  const std::int64_t id = db.last_insert_rowid();
  // Rest days are written as well, with 0 units, so every date of the range has its row.
  for (const LeaveDay& d : days)
    if (auto r = db.run_cached(kInsertDaySql, id, in.user_no, in.leave_type, d.date, d.units, d.slot.start, d.slot.end);
        !r)
      return db::refused(r.error());
  return id;
}

}  // namespace attendance
