/*
 * Works out one person's attendance row for one date: the schedule, punches, lateness, early
 * leave, requests and a single status word. load must run first, because the row methods read the
 * assignments, personal entries, request positions and company day kind it gathers. roster_record
 * serves a person with a roster and unassigned_record one without; both take their figures from
 * day_facts and copy them out through DayFacts::fill, and roster_row and unassigned_row add the
 * served JSON. Schedules, shifts and segment counts are remembered in the evaluator, so people on
 * the same roster share those reads.
 */
#include "attendance/roster/roster_day.h"

#include <chrono>

#include <fmt/format.h>

#include "attendance/roster/day_punches.h"
#include "attendance/day_values.h"
#include "attendance/evaluation_depth.h"
#include "base/json.h"
#include "people/identity.h"

namespace attendance {
namespace {

constexpr std::int64_t kMinutesPerDay = 1440;
// Approved leave units at or above this count as a full day, so parts that add up to a hair under
// 1 still do: 0.9995 is a whole day, 0.5 is part leave.
constexpr double kFullDayUnits = 0.999;
// How far back the consecutive-days walk looks, so how far back the personal entries are read.
constexpr int kLookBackDays = 31;

// ?1 is the evaluated day and ?2 the oldest day looked back to, so this returns the assignments
// that touch the whole window, not just those of the day. roster_on relies on the newest start
// coming first.
constexpr std::string_view kAssignmentsSql =
    "SELECT p.user_no,a.roster_id,a.starts_on,a.ends_on FROM attendance_assignments a JOIN person_identity p ON "
    "p.id=a.person_id WHERE p.retired_at IS NULL AND a.starts_on<=?1 AND (a.ends_on IS NULL OR a.ends_on>=?2) "
    "ORDER BY p.user_no,a.starts_on DESC";
// The same of some positions only, ?3 a JSON array of them.
constexpr std::string_view kAssignmentsOfSql =
    "SELECT p.user_no,a.roster_id,a.starts_on,a.ends_on FROM attendance_assignments a JOIN person_identity p ON "
    "p.id=a.person_id WHERE p.retired_at IS NULL AND a.starts_on<=?1 AND (a.ends_on IS NULL OR a.ends_on>=?2) AND "
    "p.user_no IN (SELECT value FROM json_each(?3)) ORDER BY p.user_no,a.starts_on DESC";
constexpr std::string_view kAnyAssignmentSql = "SELECT EXISTS(SELECT 1 FROM attendance_assignments)";
constexpr std::string_view kPersonalEntriesSql =
    "SELECT user_no,date,kind,shift_id,COALESCE(name,'') FROM attendance_person_calendar WHERE date>=?1 AND "
    "date<=?2";
// A correction in any state puts its position in the set. Absence therefore proves there is
// nothing to read, while presence only means the per-person statements have to be run. The
// overtime statement below works the same way.
constexpr std::string_view kCorrectionPositionsSql =
    "SELECT DISTINCT user_no FROM attendance_corrections WHERE work_date=?1";
constexpr std::string_view kOvertimePositionsSql =
    "SELECT DISTINCT user_no FROM attendance_overtime_requests WHERE work_date=?1";
constexpr std::string_view kCompanyKindSql = "SELECT kind FROM attendance_calendar WHERE date=?1";
constexpr std::string_view kHolidayListedSql = "SELECT EXISTS(SELECT 1 FROM holiday_dates WHERE date=?1)";
// The heads of the request statements end in "AND " and are completed by the identity predicate.
// The table alias used here must be the one passed to current_identity_predicate.
constexpr std::string_view kPendingCorrectionsHead =
    "SELECT COUNT(*) FROM attendance_corrections x WHERE x.user_no=?1 AND x.work_date=?2 AND x.status='pending' AND ";
// A comparison is 1 or 0 in SQLite, so each SUM counts the rows of one status. With no matching
// row both sums are NULL, which day_facts reads as 0.
constexpr std::string_view kOvertimeCountsHead =
    "SELECT SUM(status='pending'),SUM(status='approved') FROM attendance_overtime_requests x WHERE x.user_no=?1 "
    "AND x.work_date=?2 AND ";
// A leave matches when the day lies between its first and last date, both included, so one request
// over several days is found on each of them.
constexpr std::string_view kApprovedLeaveHead =
    "SELECT duration_kind,part,start_time,end_time FROM attendance_leave_requests r WHERE r.user_no=?1 AND "
    "r.status='approved' AND r.start_date<=?2 AND r.end_date>=?2 AND ";

constexpr std::string_view kRestGapFormat = "班表間隔 {} 小時，低於管理提醒門檻 {} 小時";
constexpr std::string_view kConsecutiveFormat = "連續排班至少 {} 天，已達管理提醒門檻 {} 天";

// The request statements keep only the rows of the position's current occupant.
const std::string& pending_corrections_sql() {
  // Built on first use and kept until the program ends, so the returned reference stays valid for
  // callers.
  static const std::string sql = std::string(kPendingCorrectionsHead) + people::current_identity_predicate("x");
  return sql;
}
const std::string& overtime_counts_sql() {
  static const std::string sql = std::string(kOvertimeCountsHead) + people::current_identity_predicate("x");
  return sql;
}
const std::string& approved_leave_sql() {
  static const std::string sql = std::string(kApprovedLeaveHead) + people::current_identity_predicate("r");
  return sql;
}

int day_number(base::Date d) { return std::chrono::sys_days{d}.time_since_epoch().count(); }

base::Date add_days(base::Date d, int n) { return base::Date{std::chrono::sys_days{d} + std::chrono::days{n}}; }

// The remainder of a negative number is negative in C++, hence the second step. -1200 gives -1200,
// then 240, then 240.
std::int64_t day_mod(std::int64_t v) { return ((v % kMinutesPerDay) + kMinutesPerDay) % kMinutesPerDay; }


std::string units_text(double units) { return fmt::format("{:.2f}", units); }

// The working pieces of [S, E'] with a complete break cut out.
struct WorkPieces {
  std::vector<Interval> pieces;
  std::int64_t bs = 0, be = 0;  // the break on the timeline, when complete
  bool has_break = false;
};

// Puts the break on the shift's own timeline, where minutes after midnight run past 1440. For a
// shift from 1320 to 1800 (22:00 to 06:00) with a break at 120 to 150, the break becomes 1560 to
// 1590 and the pieces are 1320-1560 and 1590-1800. `end` must already carry the extra day of a
// shift that crosses midnight.
WorkPieces work_pieces(const ShiftRow& shift, std::int64_t end) {
  WorkPieces w;
  const std::int64_t s = shift.start_minute;
  // A break with only one end recorded is treated as no break, and the shift stays one piece.
  if (!shift.break_start_minute || !shift.break_end_minute) {
    w.pieces.emplace_back(s, end);
    return w;
  }
  w.has_break = true;
  w.bs = *shift.break_start_minute + (*shift.break_start_minute < s ? kMinutesPerDay : 0);
  w.be = *shift.break_end_minute;
  while (w.be <= w.bs) w.be += kMinutesPerDay;
  // A piece is added only when it has some length, so a break that touches the start or the end of
  // the shift leaves a single piece.
  if (s < std::min(end, w.bs)) w.pieces.emplace_back(s, std::min(end, w.bs));
  if (std::max(w.be, s) < end) w.pieces.emplace_back(std::max(w.be, s), end);
  return w;
}

// Where the first `r` working minutes end; `inclusive` puts a point that ends exactly at a
// piece's end there rather than at the next piece's start.
std::int64_t walk_pieces(const std::vector<Interval>& pieces, std::int64_t r, bool inclusive, std::int64_t end) {
  // With pieces 480-720 and 780-1020 and r = 240, the inclusive walk stops at 720, the start of
  // the break, and the other one goes on to 780, its end. So a morning off ends after the break
  // and an afternoon off begins before it.
  for (const Interval& p : pieces) {
    const std::int64_t len = p.second - p.first;
    if (inclusive ? r <= len : r < len) return p.first + r;
    r -= len;
  }
  // Reached when the pieces hold fewer minutes than asked for, or exactly as many in the exclusive
  // walk.
  return end;
}

}  // namespace

// What day_facts gathers about one person. first_last holds indexes into punches.punches, so that
// list must keep its order for as long as they are used.
struct RosterDayEvaluator::DayFacts {
  DayPunches punches;
  FirstLast first_last;
  DayMinutes minutes;
  ApprovedOvertime overtime;
  std::int64_t overtime_minutes = 0;
  std::int64_t overlap_minutes = 0;
  std::int64_t pending_corrections = 0;
  std::int64_t overtime_pending = 0;
  std::int64_t overtime_approved = 0;

  // What both row kinds hold of the day: its punches, minutes and requests, waiting and granted.
  void fill(RosterDayRecord& r, std::string_view date, const PersonOfDay& person) {
    r.date = date;
    r.user_no = person.user_no;
    r.name = person.name;
    r.leave_label = person.leave.label;
    // The first and last times are read through their indexes here, before the loop below moves
    // the texts out of the punches.
    r.first = punch_time_text(first_last.first_found, first_last.first, punches.punches);
    r.last = punch_time_text(first_last.last_found, first_last.last, punches.punches);
    r.direction_mode = first_last.direction_mode;
    r.punch_count = static_cast<std::int64_t>(punches.punches.size());
    r.observed_minutes = minutes.worked;
    r.overtime_observed_minutes = minutes.after_shift;
    r.overtime_approved_minutes = overtime_minutes;
    r.overtime_approved_observed_overlap_minutes = overlap_minutes;
    r.pending_corrections = pending_corrections;
    r.overtime_pending = overtime_pending;
    r.overtime_approved = overtime_approved;
    r.leave_pending = person.leave.pending;
    r.leave_approved = person.leave.approved;
    r.leave_pending_units = person.leave.pending_units;
    r.leave_approved_units = person.leave.approved_units;
    // The two lists are walked together, so the shorter one sets the length and neither is read
    // past its end.
    const std::size_t n = std::min(punches.punches.size(), punches.directions.size());
    r.punches.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The texts are moved, not copied, which leaves the punches of these facts hollow. Callers
      // must finish every calculation on them before calling fill, and call it once.
      DayPunch& p = punches.punches[i];
      r.punches.push_back({std::move(p.date), std::move(p.time), std::move(p.source), std::move(punches.directions[i])});
    }
  }
};

namespace {

// The record with its served text: kept with the day's rows for every connection,
// so the text has no room to spare.
RosterDayResult written(RosterDayRecord record) {
  // Members in braces are initialised from left to right, so the JSON is made from the record
  // before the record is moved away. Swapping the two would write an emptied record.
  RosterDayResult out{roster_day_json(record), std::move(record)};
  out.row.shrink_to_fit();
  return out;
}

}  // namespace

// Fills the state the other methods look things up in. A null `positions` means everybody; a list
// narrows only the assignments, while personal entries and request positions are read for all
// people either way. The first failing read ends the load with a refusal.
base::Outcome<void> RosterDayEvaluator::load(const std::vector<std::uint32_t>* positions) {
  const std::string from = base::format_date(add_days(day_.d, -kLookBackDays));
  // The read of everybody's assignments walks the whole staff even when nobody has a roster.
  auto any = db_.query_int(kAnyAssignmentSql);
  if (!any) return db::refused(any.error());
  if (any->value_or(0) != 0) {
    const std::string listed =
        positions ? base::json::dump(base::json::Value(base::json::Array(positions->begin(), positions->end()))) : std::string();
    auto st = db_.prepare(positions ? kAssignmentsOfSql : kAssignmentsSql);
    if (!st) return db::refused(st.error());
    if (auto b = positions ? st->bind_all(day_.d_text, from, listed) : st->bind_all(day_.d_text, from); !b)
      return db::refused(b.error());
    for (;;) {
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      // Rows are appended in the order of the statement, so each person's list stays newest start
      // first.
      assignments_[static_cast<std::uint32_t>(st->int64(0))].push_back(
          Assignment{st->int64(1), st->text(2), st->opt_text(3)});
    }
  }
  {
    auto st = db_.prepare(kPersonalEntriesSql);
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(from, day_.d_text); !b) return db::refused(b.error());
    for (;;) {
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      personal_[{static_cast<std::uint32_t>(st->int64(0)), st->text(1)}] =
          PersonalEntry{st->text(2), st->opt_int64(3), st->text(4)};
    }
  }
  for (auto [sql, into] : {std::pair{kCorrectionPositionsSql, &with_corrections_},
                           std::pair{kOvertimePositionsSql, &with_overtime_}}) {
    auto rows = db_.query_rows(sql, day_.d_text);
    if (!rows) return db::refused(rows.error());
    // A position stored as anything but a whole number never equals the one a read binds.
    for (const db::Row& row : *rows)
      if (row[0].type == db::Value::Type::Integer && row[0].i >= 0 && row[0].i <= 0xFFFFFFFFll)
        into->insert(static_cast<std::uint32_t>(row[0].i));
  }
  auto company = db_.query_text(kCompanyKindSql, day_.d_text);
  if (!company) return db::refused(company.error());
  // Stays empty when the company set nothing for the date, which lets roster_record fall through
  // to the holiday list.
  company_kind_ = *company;
  auto listed = db_.query_int(kHolidayListedSql, day_.d_text);
  if (!listed) return db::refused(listed.error());
  listed_holiday_ = listed->value_or(0) != 0;
  return {};
}

// The first assignment that covers the date wins, and because the list is newest first, a later
// start overrides an older one. With an open assignment from the 1st and another from the 10th to
// the 12th, the 11th gives the second and the 13th falls back to the first. Both ends are
// inclusive, and dates compare as text because they are written year first with fixed widths.
std::optional<std::int64_t> RosterDayEvaluator::roster_on(std::uint32_t user_no, std::string_view date) const {
  auto it = assignments_.find(user_no);
  if (it == assignments_.end()) return std::nullopt;
  for (const Assignment& a : it->second)
    if (a.starts_on <= date && (!a.ends_on || *a.ends_on >= date)) return a.roster_id;
  return std::nullopt;
}

// A personal entry for the date wins over the roster. Otherwise the roster's day is resolved once
// and kept under roster and day number, so colleagues on one roster cost a single resolution. The
// caller must already have found a roster, since a personal entry does not replace one.
base::Outcome<DaySchedule> RosterDayEvaluator::schedule_of(std::uint32_t user_no, std::int64_t roster_id,
                                                           base::Date date) {
  if (auto p = personal_.find({user_no, base::format_date(date)}); p != personal_.end())
    return personal_day_schedule(p->second.kind, p->second.shift_id, p->second.name);
  const auto key = std::pair{roster_id, day_number(date)};
  if (auto it = roster_days_.find(key); it != roster_days_.end()) return it->second;
  auto schedule = resolve_roster_day(db_, roster_id, date);
  if (!schedule) return db::refused(schedule.error());
  return roster_days_.emplace(key, std::move(*schedule)).first->second;
}

// An absent row is remembered as well, as an empty optional, so a shift that is gone is asked for
// only once. A failed read is not remembered.
base::Outcome<std::optional<ShiftRow>> RosterDayEvaluator::shift_row(std::int64_t shift_id) {
  if (auto it = shift_rows_.find(shift_id); it != shift_rows_.end()) return it->second;
  auto row = load_shift_row(db_, shift_id);
  if (!row) return db::refused(row.error());
  return shift_rows_.emplace(shift_id, std::move(*row)).first->second;
}

base::Outcome<std::shared_ptr<const ShiftObject>> RosterDayEvaluator::shift_object(
    std::int64_t shift_id) {
  if (auto it = shift_objects_.find(shift_id); it != shift_objects_.end()) return it->second;
  auto shift = load_shift_object(db_, shift_id);
  if (!shift) return db::refused(shift.error());
  // Stays null when the shift does not exist, and that null is remembered too. The shared pointer
  // lets the records of all people on the shift hold one object instead of copies.
  std::shared_ptr<const ShiftObject> kept;
  if (*shift) kept = std::make_shared<const ShiftObject>(std::move(**shift));
  return shift_objects_.emplace(shift_id, std::move(kept)).first->second;
}

base::Outcome<std::size_t> RosterDayEvaluator::segment_count(std::int64_t shift_id) {
  if (auto it = segment_counts_.find(shift_id); it != segment_counts_.end()) return it->second;
  auto segments = load_shift_segments(db_, shift_id);
  if (!segments) return db::refused(segments.error());
  return segment_counts_.emplace(shift_id, segments->size()).first->second;
}

base::Outcome<std::optional<std::pair<std::int64_t, std::int64_t>>>
RosterDayEvaluator::scheduled_shift_times(std::uint32_t user_no, base::Date date) {
  using Times = std::optional<std::pair<std::int64_t, std::int64_t>>;
  // No roster on the date ends the matter here, even when a personal entry exists for it. An empty
  // result means there is no shift to count: either no roster or a day of rest.
  const auto roster = roster_on(user_no, base::format_date(date));
  if (!roster) return Times{};
  auto schedule = schedule_of(user_no, *roster, date);
  if (!schedule) return std::unexpected(schedule.error());
  if (!schedule->shift_id) return Times{};
  auto row = shift_row(*schedule->shift_id);
  if (!row) return std::unexpected(row.error());
  // An earlier day naming a shift that is gone is a broken roster, not a day off.
  if (!*row) return db::refused(db::Error{db::ErrorKind::NoRows});
  return Times{std::pair{(*row)->start_minute, (*row)->end_minute}};
}

// `start` is the start minute of the evaluated day's shift, so this is meant for days that have
// one. A limit of zero or less switches its warning off.
base::Outcome<std::vector<std::string>> RosterDayEvaluator::schedule_warnings(std::uint32_t user_no,
                                                                              std::int64_t start) {
  std::vector<std::string> out;
  const base::Date yesterday = add_days(day_.d, -1);
  if (day_.min_rest_minutes > 0 && yesterday.ok()) {
    auto previous = scheduled_shift_times(user_no, yesterday);
    if (!previous) return std::unexpected(previous.error());
    if (*previous) {
      const auto [prev_start, prev_end] = **previous;
      // A shift that ended on its own date needs a day added: an end at 1320 (22:00) and a start
      // at 360 (06:00) give 360 - 1320 + 1440 = 480 minutes. One that ended after midnight already
      // ended on the evaluated date: an end at 360 and a start at 840 also give 480.
      const std::int64_t gap = prev_end > prev_start ? start - prev_end + kMinutesPerDay : start - prev_end;
      if (gap < day_.min_rest_minutes)
        out.push_back(fmt::format(kRestGapFormat, static_cast<double>(gap) / 60.0,
                                  static_cast<double>(day_.min_rest_minutes) / 60.0));
    }
  }
  if (day_.max_consecutive_days > 0) {
    // The evaluated day itself is the first of the run. The walk goes back until a day without a
    // shift or until the limit is met, so the number in the warning is a lower bound. At 30 steps
    // it stays inside the window that load has read.
    std::int64_t count = 1;
    for (int k = 1; k <= 30; ++k) {
      const base::Date earlier = add_days(day_.d, -k);
      if (!earlier.ok()) break;
      auto times = scheduled_shift_times(user_no, earlier);
      if (!times) return std::unexpected(times.error());
      if (!*times) break;
      if (++count >= day_.max_consecutive_days) break;
    }
    if (count >= day_.max_consecutive_days)
      out.push_back(fmt::format(kConsecutiveFormat, count, day_.max_consecutive_days));
  }
  return out;
}

// Collects punches, minutes and requests for either row kind; without a shift the minutes are
// worked out with none. The position sets from load decide which statements can be skipped.
base::Outcome<RosterDayEvaluator::DayFacts> RosterDayEvaluator::day_facts(
    std::uint32_t user_no, const std::optional<ShiftForMinutes>& shift) {
  DayFacts f;
  const bool corrections = with_corrections_.contains(user_no);
  const bool overtime_requests = with_overtime_.contains(user_no);
  // Past a few people the day's punches of everybody are read at once: one statement walking the
  // positions costs far less than a statement per person, but more than a few of them.
  if (!recorded_ && ++punch_reads_ > kPunchReadsBeforeWholeDay) {
    auto everybody = load_everybody_recorded_punches(db_, day_.d_text, day_.d1_text, day_.cutoff);
    if (!everybody) return std::unexpected(everybody.error());
    recorded_ = std::move(*everybody);
  }
  base::Outcome<DayPunches> punches;
  if (recorded_) {
    std::vector<DayPunch> recorded = recorded_punches_of(*recorded_, user_no);
    // Nothing recorded, corrected or asked for: every figure of the day is empty, as working them
    // out would find; on a quiet day most of a large staff's rows are such.
    if (recorded.empty() && !corrections && !overtime_requests) return f;
    punches = with_corrections(db_, user_no, day_.d_text, day_.d1_text, day_.cutoff, std::move(recorded), corrections);
  } else {
    punches = load_day_punches(db_, user_no, day_.d_text, day_.d1_text, day_.cutoff, corrections);
  }
  if (!punches) return std::unexpected(punches.error());
  f.punches = std::move(*punches);
  f.first_last = pick_first_last_punch(f.punches.punches.size(), f.punches.directions);
  f.minutes = day_minutes(f.punches.punches, day_.d_text, day_.d1_text, shift);
  // Without overtime requests the approved overtime stays empty, and the two calculations below
  // run on that empty value.
  if (overtime_requests) {
    auto overtime = approved_overtime(db_, user_no, day_.d_text);
    if (!overtime) return std::unexpected(overtime.error());
    f.overtime = std::move(*overtime);
  }
  f.overtime_minutes = approved_overtime_minutes(f.overtime);
  f.overlap_minutes = overtime_overlap_minutes(day_.d_text, day_.d1_text, f.punches.punches, f.overtime);

  if (corrections) {
    auto pending = db_.query_int_cached(pending_corrections_sql(), user_no, day_.d_text);
    if (!pending) return db::refused(pending.error());
    f.pending_corrections = pending->value_or(0);
  }
  if (!overtime_requests) return f;
  auto st = db_.prepare_cached(overtime_counts_sql());
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(user_no, day_.d_text); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  if (*row) {
    f.overtime_pending = (*st)->is_null(0) ? 0 : (*st)->int64(0);
    f.overtime_approved = (*st)->is_null(1) ? 0 : (*st)->int64(1);
  }
  return f;
}

base::Outcome<RosterDayResult> RosterDayEvaluator::unassigned_row(const PersonOfDay& person) {
  auto record = unassigned_record(person);
  if (!record) return std::unexpected(std::move(record.error()));
  return written(std::move(*record));
}

base::Outcome<RosterDayResult> RosterDayEvaluator::roster_row(const PersonOfDay& person, std::int64_t roster_id) {
  auto record = roster_record(person, roster_id);
  if (!record) return std::unexpected(std::move(record.error()));
  return written(std::move(*record));
}

// The day has no shift to measure against, so lateness, early leave and warnings about rest are
// not worked out; only unusable overtime requests can leave a warning.
base::Outcome<RosterDayRecord> RosterDayEvaluator::unassigned_record(const PersonOfDay& person) {
  auto facts = day_facts(person.user_no, std::nullopt);
  if (!facts) return std::unexpected(facts.error());
  DayFacts& f = *facts;
  RosterDayRecord r;
  r.day_type = kUnassignedDayType;
  for (std::int64_t id : f.overtime.unusable_ids) r.schedule_warnings.push_back(fmt::format(kUnusableOvertimeFormat, id));
  f.fill(r, day_.d_text, person);
  // Must follow fill, which sets the punch count tested here.
  r.status = r.punch_count > 0 ? kWordUnassignedWorked : kWordUnassigned;
  return r;
}

base::Outcome<RosterDayRecord> RosterDayEvaluator::roster_record(const PersonOfDay& person,
                                                                 std::int64_t roster_id) {
  const std::uint32_t user_no = person.user_no;
  auto schedule = schedule_of(user_no, roster_id, day_.d);
  if (!schedule) return std::unexpected(schedule.error());
  std::shared_ptr<const ShiftObject> shift_object_of_day;
  std::optional<ShiftRow> shift;
  std::size_t segments = 0;
  if (schedule->shift_id) {
    auto object = shift_object(*schedule->shift_id);
    if (!object) return std::unexpected(object.error());
    shift_object_of_day = std::move(*object);
    auto row = shift_row(*schedule->shift_id);
    if (!row) return std::unexpected(row.error());
    shift = *row;
  }
  // A shift id without a row reads as a shift of all zeros, as the day row has always shown it.
  const bool has_shift = schedule->shift_id.has_value();
  const ShiftRow times = shift.value_or(ShiftRow{});
  if (has_shift) {
    auto count = segment_count(*schedule->shift_id);
    if (!count) return std::unexpected(count.error());
    segments = *count;
  }

  // The order of precedence is the person's own entry, the company's kind for the date, the
  // holiday list, and last whether there is a shift. A personal or company kind that is not
  // recognised counts as a workday. Only literals are assigned, so the view never points into
  // stored text.
  std::string_view day_kind;
  if (auto p = personal_.find({user_no, day_.d_text}); p != personal_.end()) day_kind = p->second.kind == "rest" ? "rest" : "workday";
  else if (company_kind_) day_kind = *company_kind_ == "holiday" ? "holiday" : *company_kind_ == "rest" ? "rest" : "workday";
  else if (listed_holiday_) day_kind = "holiday";
  else day_kind = has_shift ? "workday" : "rest";

  std::optional<ShiftForMinutes> for_minutes;
  if (shift)
    for_minutes = ShiftForMinutes{shift->start_minute, shift->end_minute, shift->break_start_minute,
                                  shift->break_end_minute, shift->early_grace, segments};
  auto facts = day_facts(user_no, for_minutes);
  if (!facts) return std::unexpected(facts.error());
  DayFacts& f = *facts;
  const auto& punches = f.punches.punches;
  const std::size_t count = punches.size();

  std::vector<std::string> warnings;
  if (has_shift) {
    auto w = schedule_warnings(user_no, times.start_minute);
    if (!w) return std::unexpected(w.error());
    warnings = std::move(*w);
  }
  for (std::int64_t id : f.overtime.unusable_ids) warnings.push_back(fmt::format(kUnusableOvertimeFormat, id));

  const std::int64_t s = times.start_minute;
  // A shift id without a row has no times, so it never crosses midnight.
  const bool cross = shift.has_value() && times.end_minute <= s;
  // On the day's timeline a shift from 22:00 to 06:00 runs from 1320 to 360 + 1440 = 1800. Equal
  // start and end minutes count as crossing, which makes a shift of 24 hours.
  const std::int64_t end = times.end_minute + (cross ? kMinutesPerDay : 0);
  const double approved_units = person.leave.approved_units;
  const double pending_units = person.leave.pending_units;
  // The start and end the person is held to. They begin as the shift's own, and approved part
  // leave can only move them towards each other.
  std::int64_t es = s, ee = end;
  const WorkPieces pieces = work_pieces(times, end);
  // Only part leave needs its requests read: none leaves the times alone, and a full day switches
  // off the lateness and early leave checks further down.
  if (has_shift && approved_units > 0 && approved_units < kFullDayUnits) {
    std::int64_t total = 0;
    for (const Interval& p : pieces.pieces) total += p.second - p.first;
    // Half of the working minutes, not of the clock time. For 09:00 to 18:00 with a break from
    // 12:00 to 13:00 that is 240 of 480, so either half day divides the shift at 14:00.
    const std::int64_t half = total / 2;
    auto st = db_.prepare_cached(approved_leave_sql());
    if (!st) return db::refused(st.error());
    if (auto b = (*st)->bind_all(user_no, day_.d_text); !b) return db::refused(b.error());
    for (;;) {
      auto row = (*st)->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      const std::string kind = (*st)->text(0), part = (*st)->text(1);
      if (kind == "half_day" && part == "am") {
        es = std::max(es, walk_pieces(pieces.pieces, half, false, end));
      } else if (kind == "half_day" && part == "pm") {
        ee = std::min(ee, walk_pieces(pieces.pieces, half, true, end));
      } else if (kind == "hours") {
        auto ls = parse_hhmm_minutes((*st)->text(2));
        auto le = parse_hhmm_minutes((*st)->text(3));
        if (!ls || !le) continue;
        // Leave that ends at or before its own start runs past midnight. Otherwise, for a shift
        // reaching into the next date, leave that is over by the shift's start minute must belong
        // to the early hours: 04:00 to 06:00 in a shift from 22:00 becomes 1680 to 1800, which
        // moves the expected end to 1680.
        if (*le <= *ls) *le += kMinutesPerDay;
        else if (end >= kMinutesPerDay + 1 && *le <= s) *ls += kMinutesPerDay, *le += kMinutesPerDay;
        // Hours move the expected start only when they cover it, so leave in the middle of a shift
        // changes nothing. Leave ending within the break excuses the person until the break is
        // over: 09:00 to 12:00 with a break from 12:00 to 13:00 puts the start at 13:00. The end
        // below mirrors this, and leave from 13:00 to 18:00 puts it at 12:00.
        if (*ls <= es && es < *le)
          es = pieces.has_break && pieces.bs <= *le && *le <= pieces.be ? pieces.be : *le;
        if (*ls < ee && ee <= *le)
          ee = pieces.has_break && pieces.bs <= *ls && *ls <= pieces.be ? pieces.bs : *ls;
      }
    }
  }

  // A punch on the day's timeline: one taken after midnight, on the next date, is later than
  // every time of the day whatever the shift, so a day shift's out-punch at 02:11 is no early leave.
  auto shift_minute = [&](const DayPunch& p) { return timeline_minute(day_.d_text, day_.d1_text, p.date, p.time); };

  bool late = false, early = false;
  std::int64_t late_minutes = 0, early_minutes = 0;
  if (f.first_last.first_found && has_shift && approved_units < kFullDayUnits) {
    if (auto m = shift_minute(punches[f.first_last.first])) {
      // Measured from the expected start after leave. The grace decides only whether the person is
      // late and is not taken off the figure: with a grace of 5, a punch 5 minutes after is on
      // time and one 6 minutes after is 6 minutes late.
      late_minutes = *m - es;
      late = late_minutes > times.late_grace;
    }
  }
  // The day's midnight as minutes since the start of 1970, the scale on which the clock is
  // compared below.
  const std::int64_t d_start = static_cast<std::int64_t>(day_number(day_.d)) * kMinutesPerDay;
  bool shift_over = false;
  if (has_shift) {
    if (times.end_minute < 0 || times.end_minute > 1439) return base::refuse(base::RefusalKind::invalid_input, kBadShiftEndText);
    shift_over = !clock_before(day_.now, d_start + (cross ? kMinutesPerDay : 0) + times.end_minute);
  }
  // With directions an in-punch must exist; without them two punches are needed, or a lone arrival
  // would be judged as a departure.
  const bool enough_punches = f.first_last.direction_mode ? f.first_last.first_found : count >= 2;
  // Early leave waits until the shift is over, because until then a later punch may still replace
  // the last one.
  if (f.first_last.last_found && shift_over && approved_units < kFullDayUnits && enough_punches) {
    if (auto m = shift_minute(punches[f.first_last.last])) {
      early_minutes = ee - *m;
      early = early_minutes > times.early_grace;
    }
  }

  const bool has_punches = count > 0;
  // Each segment is expected to have one punch in and one out, so 2 segments want exactly 4, and 3
  // or 5 ask for a review. Before the end of the shift a short count is normal.
  const bool segment_review = has_punches && shift_over && segments > 0 && count != 2 * segments;
  std::string_view word;
  // The first matching case gives the word, so the order matters. Full leave outranks everything,
  // part leave speaks only while there are no punches, and the segment check comes before the
  // clock so that a wrong count is not reported as done.
  if (has_shift && approved_units >= kFullDayUnits) {
    word = has_punches ? kWordLeaveWorked : kWordLeave;
  } else if (has_shift && approved_units > 0 && !has_punches) {
    word = kWordPartLeave;
  } else if (!has_shift) {
    word = has_punches ? kWordRestWorked : kWordRest;
  } else if (pending_units > 0 && pending_units < kFullDayUnits && !has_punches) {
    word = kWordPartLeavePending;
  } else if (segment_review) {
    word = kWordSegmentReview;
  } else {
    // The cases above do not place the start on the clock, so a start outside the day refuses the
    // row only here.
    if (s < 0 || s > 1439) return base::refuse(base::RefusalKind::invalid_input, kBadShiftStartText);
    const std::int64_t start_at = d_start + s;
    const std::int64_t end_at = d_start + (cross ? kMinutesPerDay : 0) + times.end_minute;
    const bool complete_break = times.break_start_minute && times.break_end_minute;
    std::int64_t break_start_at = 0, break_end_at = 0;
    if (complete_break) {
      // The break is placed by its distance from the start, which carries it over midnight when
      // needed: a start at 1320 and a break at 120 give day_mod(-1200) = 240 minutes into the
      // shift.
      break_start_at = start_at + day_mod(*times.break_start_minute - s);
      break_end_at = break_start_at + day_mod(*times.break_end_minute - *times.break_start_minute);
    }
    // Tested in the order of the day. The words about absent punches come only once the shift has
    // ended; until then a person without any punch is shown as in progress, during the break too.
    if (clock_before(day_.now, start_at)) word = kWordNotStarted;
    else if (has_punches && complete_break && !clock_before(day_.now, break_start_at) &&
             clock_before(day_.now, break_end_at)) word = kWordOnBreak;
    else if (clock_before(day_.now, end_at)) word = kWordInProgress;
    else if (!has_punches) word = kWordNoPunch;
    else if (f.first_last.direction_mode)
      word = !f.first_last.first_found ? kWordMissingIn : !f.first_last.last_found ? kWordMissingOut : kWordDone;
    else word = count == 1 ? kWordMissingOut : kWordDone;
  }

  RosterDayRecord r;
  r.assigned = true;
  r.day_type = schedule->label;
  r.day_kind = day_kind;
  r.source = schedule->source;
  r.shift = std::move(shift_object_of_day);
  r.schedule_warnings = std::move(warnings);
  r.segments_expected = static_cast<std::int64_t>(segments);
  r.segment_review = segment_review;
  r.status = word;
  // Minutes within the grace are not written, so the record keeps its default for them.
  if (late) r.late_minutes = late_minutes;
  if (early && has_shift) r.early_minutes = early_minutes;
  // Comes last because it empties the punches that the calculations above refer to.
  f.fill(r, day_.d_text, person);
  return r;
}

// Rounds by writing the two-decimal text and reading it back, so the result is the very number a
// reader of that text gets: 0.3333 becomes "0.33" and then 0.33.
double leave_units_as_written(double units) {
  base::json::Value written;
  written.kind = base::json::Value::Kind::Number;
  written.text = units_text(units);
  return written.as_double().value_or(0);
}

}  // namespace attendance
