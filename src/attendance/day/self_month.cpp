/*
 * Builds one employee's month: a summary of punches and pending requests, plus one finished JSON
 * row per calendar day, newest first. Punches and approved corrections are first gathered into
 * per-day buckets; then each day is evaluated on its own. A day for which the evaluation gives a
 * record is written from that record, and other days fall back to roster, shift, buckets, leaves
 * and the day board. The buckets feed the summary in both cases. The serving functions hold an
 * EvaluationDepth while the month is built, and self_month_text turns the result into the answer
 * document. A failure at any step ends the whole month instead of giving a partial one.
 */
#include "attendance/day/self_month.h"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "attendance/day/day_board.h"
#include "attendance/day/day_evaluation.h"
#include "attendance/day/day_record.h"
#include "attendance/day/day_texts.h"
#include "attendance/roster/roster_day.h"
#include "attendance/roster/day_punches.h"
#include "attendance/day_schedule.h"
#include "attendance/day_values.h"
#include "attendance/evaluation_depth.h"
#include "timezones/dates.h"
#include "attendance/roster/person_day_detail.h"
#include "attendance/requests/request_rows.h"
#include "attendance/shifts.h"
#include "base/json_writer.h"
#include "people/identity.h"

namespace attendance {
namespace {

namespace json = base::json;

// Stands alone as the status of a scheduled day with punches, and is appended to the day type when
// the day has no shift.
constexpr std::string_view kPunchedSuffix = "有打卡";
// The next three words are for scheduled days with no punch and no leave: a date after today,
// today itself, and a past date, in that order.
constexpr std::string_view kNotYetText = "未到班";
constexpr std::string_view kAwaitingText = "待打卡";
constexpr std::string_view kNoPunchText = "尚無打卡";

// EXISTS gives 0 or 1, so one integer answers whether the person is staff. Someone whose leaving
// is still pending passes as well.
constexpr std::string_view kStaffSql =
    "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status IN ('active','leave_pending') AND "
    "person_kind='staff')";
// The order by date and time matters: the reader takes the first row of a day as its first punch
// and overwrites the last one as it goes. A null source becomes an empty string, so only date and
// time need a type check.
constexpr std::string_view kPunchesSql =
    "SELECT date,time,COALESCE(source,'') FROM punches WHERE user_no=?1 AND date>=?2 AND date<=?3 ORDER BY date,time";

// The text is put together on the first call and kept for later ones, since the identity predicate
// is joined in at run time. Rows are picked by work_date, the day a correction counts for, while
// punch_date may differ from it.
const std::string& corrections_sql() {
  static const std::string sql =
      "SELECT c.id,c.work_date,c.punch_date,c.punch_time,c.punch_kind FROM attendance_corrections c WHERE "
      "c.user_no=?1 AND c.work_date>=?2 AND c.work_date<=?3 AND c.status='approved' AND " +
      people::current_identity_predicate("c") + " ORDER BY c.work_date,c.punch_date,c.punch_time";
  return sql;
}
// Gives one row with three counts, in the order corrections, overtime, leave. Corrections and
// overtime are matched by work date, but leave by overlap: a request from 30 May to 2 June is
// counted in both May and June.
const std::string& pending_counts_sql() {
  static const std::string sql =
      "SELECT (SELECT COUNT(*) FROM attendance_corrections c WHERE c.user_no=?1 AND c.work_date>=?2 AND "
      "c.work_date<=?3 AND c.status='pending' AND " + people::current_identity_predicate("c") +
      "),(SELECT COUNT(*) FROM attendance_overtime_requests o WHERE o.user_no=?1 AND o.work_date>=?2 AND "
      "o.work_date<=?3 AND o.status='pending' AND " + people::current_identity_predicate("o") +
      "),(SELECT COUNT(*) FROM attendance_leave_requests l WHERE l.user_no=?1 AND l.start_date<=?3 AND "
      "l.end_date>=?2 AND l.status='pending' AND " + people::current_identity_predicate("l") + ")";
  return sql;
}
// Fetches leaves that overlap the month, even if they start before it or end after it. Only
// pending and approved ones come back, so the reader may treat anything not approved as pending.
const std::string& leaves_sql() {
  static const std::string sql =
      "SELECT l.start_date,l.end_date,l.status FROM attendance_leave_requests l WHERE l.user_no=?1 AND "
      "l.start_date<=?3 AND l.end_date>=?2 AND l.status IN ('pending','approved') AND " +
      people::current_identity_predicate("l");
  return sql;
}

// The punches of one attendance day, raw and corrected together. first and last are times without
// a date, so on a day that crosses midnight last can be the smaller text, as with 22:00 and 06:00.
struct Bucket {
  std::string first, last;
  std::int64_t count = 0;
  std::vector<DayPunch> punches;
};

// The day as the administrator's day board has it: its status word (empty without a row there),
// whether the person is past the start and grace without an in-punch, and the late and early
// minutes (null when none).
struct BoardDay {
  std::string status;
  bool not_arrived = false;
  // Held as JSON text, not numbers, because they are written through member_json as they stand.
  std::string late = "null", early = "null";
};

// Writes the row of a day without an evaluated record. b is null when the day has no punches,
// which gives a count of 0 and empty first and last. shift must already be JSON text, with the
// word null for no shift.
std::string roster_day_row(const std::string& date, const std::string& day_type, const std::string& source,
                           const std::string& shift, const Bucket* b, std::int64_t worked, const std::string& status,
                           const BoardDay& board) {
  std::string out;
  json::Writer w(out);
  w.open_object()
      .member("date", date)
      .member("day_type", day_type)
      .member("source", source)
      .member_json("shift", shift)
      .member("punch_count", b ? b->count : 0)
      .member("observed_minutes", worked)
      .member("first", b ? std::string_view(b->first) : std::string_view())
      .member("last", b ? std::string_view(b->last) : std::string_view())
      .member("status", status)
      .member_json("late_minutes", board.late)
      .member_json("early_minutes", board.early);
  // These two members appear only when they say something: a reader must take a missing day_status
  // as no board row, and a missing not_arrived as false.
  if (!board.status.empty()) w.member("day_status", board.status);
  if (board.not_arrived) w.member("not_arrived", true);
  w.close_object();
  return out;
}

// The employee's own row of the day board: the one evaluation that also feeds the board and the
// month grid, so a day reads here in the board's words (a running shift 進行中, one punch 缺下班卡)
// and a late day reads late here as it does there.
base::Outcome<BoardDay> board_day(db::Db& db, std::uint32_t user_no, const std::string& date) {
  // The filter "#" with the number narrows the board to this one person, which is why the front
  // row of page 1 is enough below.
  auto board = attendance_days_board(db, date, "#" + std::to_string(user_no), "all", 1);
  if (!board) return std::unexpected(board.error());
  BoardDay out;
  // Without a row the defaults stand: empty status, not marked as missing, and null minutes.
  if (board->rows.empty()) return out;
  const DayRowFigures figures = day_board_row_figures(board->rows.front());
  // Zero minutes are written as null, not 0: 12 gives "12", while 0 gives "null".
  const auto minutes = [](std::int64_t n) { return n > 0 ? std::to_string(n) : std::string("null"); };
  out.status = figures.status;
  out.not_arrived = std::ranges::find(board->not_arrived, user_no) != board->not_arrived.end();
  out.late = minutes(figures.late_minutes);
  out.early = minutes(figures.early_minutes);
  return out;
}

// A day of the workbench model, as its evaluation gives it, marked as the day board marks it when
// its person is past the start and grace of a shift under way without an in-punch.
base::Outcome<std::string> workbench_day_row(db::Db& db, std::uint32_t user_no, const std::string& date,
                                             const DayRecord& record, bool may_run) {
  // The board is read only for a day that may still be running, is in progress and has no first
  // punch. Any other record is written unchanged, which spares a board evaluation for most days of
  // a month.
  if (!may_run || record.status != kWordInProgress || !record.first.empty()) return day_record_json(record);
  auto board = board_day(db, user_no, date);
  if (!board) return std::unexpected(board.error());
  if (!board->not_arrived) return day_record_json(record);
  // The mark has to go inside the record's object, so the record is taken as a JSON value,
  // extended and then dumped, rather than written straight to text.
  json::Value row = day_record_value(record);
  row.object.insert_or_assign("not_arrived", json::Value(true));
  return json::dump(row);
}

}  // namespace

// Reads the month's punches, corrections, pending counts and leaves once, then walks the days. A
// malformed month, a person who is not current staff, or a stored date that cannot be read is
// refused as invalid input.
base::Outcome<SelfMonth> employee_month(db::Db& db, std::uint32_t user_no, std::string_view month) {
  auto range = timezones::parse_month_range(month);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  // The day after the month's last is read too, because a punch after midnight can belong to the
  // attendance day before it.
  const base::Date next{std::chrono::sys_days{range->last} + std::chrono::days{1}};
  const std::string from = base::format_date(range->first), to = base::format_date(range->last);
  auto cutoff = attendance_day_cutoff(db);
  if (!cutoff) return std::unexpected(cutoff.error());
  const long long person = user_no;
  auto staff = db.query_int(kStaffSql, person);
  if (!staff) return db::refused(staff.error());
  if (staff->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, kEmployeeUnavailableText);

  std::map<std::string, Bucket> buckets;
  auto punches = db.query_rows(kPunchesSql, person, from, base::format_date(next));
  if (!punches) return db::refused(punches.error());
  for (const db::Row& row : *punches) {
    if (row.size() < 3 || row[0].type != db::Value::Type::Text || row[1].type != db::Value::Type::Text)
      return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "punches"});
    // The stored date is checked before the attendance date is worked out, so a bad one is refused
    // with the parser's own message.
    if (auto d = timezones::parse_attendance_date(row[0].s); !d) return base::refuse(base::RefusalKind::invalid_input, d.error());
    auto day = attendance_date_of(row[0].s, row[1].s, *cutoff);
    if (!day) return base::refuse(base::RefusalKind::invalid_input, kDateOutOfRangeText);
    // The attendance date decides, not the stored one. With a cutoff of 05:00, say, a punch at
    // 02:00 on 1 June counts for 31 May, while one at 02:00 on 1 May belongs to April and is
    // dropped from May.
    if (*day < from || *day > to) continue;
    auto [it, fresh] = buckets.try_emplace(*day);
    if (fresh) it->second.first = row[1].s;
    ++it->second.count;
    it->second.last = row[1].s;
    // The last field tells the two kinds of punch apart: false for a stored punch, true for one
    // from an approved correction.
    it->second.punches.push_back(DayPunch{row[0].s, row[1].s, row[2].s, "", false});
  }
  auto corrections = db.query_rows(corrections_sql(), person, from, to);
  if (!corrections) return db::refused(corrections.error());
  std::vector<std::string> touched;
  for (const db::Row& row : *corrections) {
    auto id = row_int(row, 0, "id");
    if (!id) return db::refused(id.error());
    for (std::size_t col = 1; col < 5; ++col)
      if (row[col].type != db::Value::Type::Text)
        return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "attendance_corrections"});
    // A correction goes straight to its work date without the cutoff. It can open a bucket on a
    // day with no stored punch, and that day then counts as active.
    auto [it, fresh] = buckets.try_emplace(row[1].s);
    if (fresh) it->second.first = it->second.last = row[3].s;
    ++it->second.count;
    const bool in = row[4].s == "in";
    it->second.punches.push_back(DayPunch{row[2].s, row[3].s,
                                          fmt::format(kCorrectionSourceFormat, *id, in ? kInPunchText : kOutPunchText),
                                          "", true});
    // Corrections are appended after the stored punches, so the day's order, first and last must
    // be worked out again below. A date noted twice is merely sorted twice, with the same result.
    touched.push_back(row[1].s);
  }
  for (const std::string& date : touched) {
    Bucket& b = buckets[date];
    // Sorting by date before time keeps a night shift in order: 22:00 on the 3rd comes before
    // 06:00 on the 4th. The sort is stable, so a stored punch stays ahead of a correction at the
    // same moment.
    std::ranges::stable_sort(b.punches, [](const DayPunch& x, const DayPunch& y) {
      return std::tie(x.date, x.time) < std::tie(y.date, y.time);
    });
    b.first = b.punches.front().time;
    b.last = b.punches.back().time;
  }
  // Summed after the merge, so approved corrections are part of this total.
  long long raw = 0;
  for (const auto& [_, b] : buckets) raw += b.count;

  auto counts = db.query_rows(pending_counts_sql(), person, from, to);
  if (!counts) return db::refused(counts.error());
  // A select made only of scalar counts returns exactly one row, so row 0 exists even when nothing
  // is pending.
  const long long pending_corrections = counts->at(0)[0].i, pending_overtime = counts->at(0)[1].i,
                  pending_leave = counts->at(0)[2].i;
  auto leaves = db.query_rows(leaves_sql(), person, from, to);
  if (!leaves) return db::refused(leaves.error());
  // Read once, so that all days of the loop are judged against the same today even if midnight
  // passes meanwhile.
  const std::string today = today_text();
  const std::string yesterday =
      base::format_date(base::Date{std::chrono::sys_days{*base::parse_ymd(today)} - std::chrono::days{1}});

  std::vector<std::string> rows;
  for (auto d = std::chrono::sys_days{range->first}; d <= std::chrono::sys_days{range->last}; d += std::chrono::days{1}) {
    const base::Date day{d};
    if (!day.ok()) return base::refuse(base::RefusalKind::invalid_input, kDateOutOfRangeText);
    const std::string date = base::format_date(day);
    // Today, and yesterday while a night shift that began on it runs on, may not have ended.
    const bool may_run = date == today || date == yesterday;
    auto evaluated = evaluate_day_record(db, user_no, day);
    if (!evaluated) return std::unexpected(evaluated.error());
    // An evaluated record settles the day; the roster, leave and status steps below are only for
    // days without one.
    if (*evaluated) {
      auto row = workbench_day_row(db, user_no, date, **evaluated, may_run);
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
      continue;
    }
    auto roster = roster_of_person(db, user_no, date);
    if (!roster) return db::refused(roster.error());
    // These values stand when the person has no roster for the day: unassigned, empty source and
    // no shift.
    std::string day_type(kWordUnassigned), source, shift = "null";
    bool unscheduled = true;
    if (*roster) {
      auto schedule = resolve_day_schedule(db, user_no, **roster, day);
      if (!schedule) return db::refused(schedule.error());
      day_type = schedule->label;
      source = schedule->source;
      auto shift_text = load_shift(db, schedule->shift_id);
      if (!shift_text) return db::refused(shift_text.error());
      shift = *shift_text;
      // A roster day without a shift also counts as unscheduled, but keeps the schedule's own
      // label as its day type.
      unscheduled = !schedule->shift_id.has_value();
    }
    // find is used rather than the index operator, which would add an empty bucket for each day
    // looked up and so inflate active_days.
    const auto found = buckets.find(date);
    const Bucket* b = found == buckets.end() ? nullptr : &found->second;
    // A shared empty list lets the call below pass either list by reference, without copying the
    // punches.
    static const std::vector<DayPunch> kNone;
    auto minutes = person_day_detail(db, user_no, date, b ? b->punches : kNone);
    if (!minutes) return std::unexpected(minutes.error());
    bool approved_leave = false, pending_leave_day = false;
    for (const db::Row& l : *leaves) {
      // Both ends of a leave are included. The dates compare as text, which matches calendar order
      // for year-month-day strings.
      if (l.size() < 3 || !(l[0].s <= date && date <= l[1].s)) continue;
      (l[2].s == "approved" ? approved_leave : pending_leave_day) = true;
    }
    const std::int64_t count = b ? b->count : 0;
    std::string status;
    // The order sets the priority. Without a shift, leave is not looked at: the day shows its
    // type, with the suffix if there were punches. With a shift, punches win over leave and
    // approved leave over pending, so a day with one punch and an approved leave reads 有打卡.
    if (unscheduled) status = count == 0 ? day_type : day_type + std::string(kPunchedSuffix);
    else if (count > 0) status = kPunchedSuffix;
    else if (approved_leave) status = kLeaveApprovedText;
    else if (pending_leave_day) status = kLeavePendingText;
    else if (date > today) status = kNotYetText;
    else if (date == today) status = kAwaitingText;
    else status = kNoPunchText;
    auto board = board_day(db, user_no, date);
    if (!board) return std::unexpected(board.error());
    rows.push_back(roster_day_row(date, day_type, source, shift, b, minutes->worked, status, *board));
  }
  // The days were built oldest first; the answer lists the newest first.
  std::ranges::reverse(rows);
  SelfMonth out{.month = std::string(month), .from = from, .to = to};
  // active_days is the number of buckets, so it counts days with at least one punch or approved
  // correction inside the month.
  out.summary = SelfMonthSummary{.raw_punches = raw,
                                 .active_days = buckets.size(),
                                 .pending_corrections = pending_corrections,
                                 .pending_overtime = pending_overtime,
                                 .pending_leave = pending_leave,
                                 .pending_total = pending_corrections + pending_overtime + pending_leave};
  out.days = std::move(rows);
  return out;
}

// Only shapes the answer and reads nothing from the database. The day rows are already JSON text,
// so they go in through json::written instead of as plain strings.
base::Document self_month_text(const SelfMonth& month) {
  const SelfMonthSummary& s = month.summary;
  json::Array days;
  days.reserve(month.days.size());
  for (const std::string& row : month.days) days.push_back(json::written(row));
  return base::answer_with_ok(true, json::ordered({{"month", month.month},
                                                   {"from", month.from},
                                                   {"to", month.to},
                                                   {"summary", json::ordered({
                                                                   {"raw_punches", s.raw_punches},
                                                                   {"active_days", s.active_days},
                                                                   {"pending_corrections", s.pending_corrections},
                                                                   {"pending_overtime", s.pending_overtime},
                                                                   {"pending_leave", s.pending_leave},
                                                                   {"pending_total", s.pending_total},
                                                               })},
                                                   {"days", std::move(days)}}));
}

// Reads and shapes in one step, without setting up an EvaluationDepth; serve_self_month adds that
// around it.
base::Outcome<base::Document> employee_month_view(db::Db& db, std::uint32_t user_no, std::string_view month) {
  auto read = employee_month(db, user_no, month);
  if (!read) return std::unexpected(std::move(read.error()));
  return self_month_text(*read);
}

base::Outcome<SelfMonth> serve_self_month_record(db::Db& db, std::uint32_t user_no, std::string_view month) {
  // Must be a named local so that it lives until the month is built; an unnamed temporary would be
  // destroyed at the end of its own statement.
  const EvaluationDepth depth;
  return employee_month(db, user_no, month);
}

// The same month as serve_self_month_record, but as the answer document rather than the structure.
base::Outcome<base::Document> serve_self_month(db::Db& db, std::uint32_t user_no, std::string_view month) {
  const EvaluationDepth depth;
  return employee_month_view(db, user_no, month);
}

}  // namespace attendance
