/*
 * Applies an approval or a rejection to one pending leave, overtime or correction request. The
 * three deciding functions share one path: check the id, then the decision and note, then the
 * closed months, and last write the row. Approving a leave also checks the quota of each year it
 * touches, and approving a correction checks for duplicates and free punch slots. The update
 * itself repeats the pending condition, so a request that is already decided is reported as gone
 * and not overwritten. The day guard and the slot count can also be called on their own.
 */
#include "attendance/requests/request_decisions.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "attendance/requests/approval_settings.h"
#include "attendance/day_schedule.h"
#include "attendance/day_values.h"
#include "attendance/leave/leave_guards.h"
#include "timezones/dates.h"
#include "attendance/shifts.h"
#include "attendance/workbench/workbench_day.h"
#include "base/strings.h"
#include "people/identity.h"

namespace attendance {
namespace {

// Minimum characters after trimming: a two-character reason is enough to send back a leave but not
// an overtime or correction request.
constexpr std::size_t kLeaveRejectMinChars = 2;
constexpr std::size_t kRejectMinChars = 3;

// The braces take the table name, since a table cannot be bound as a parameter. The pending
// condition makes a second decision on the same id change no row.
constexpr std::string_view kUpdateSql =
    "UPDATE {} SET status=?1,reviewed_by=?2,reviewed_at=datetime('now','localtime'),review_note=?3 "
    "WHERE id=?4 AND status='pending'";

constexpr std::string_view kPendingLeaveSql =
    "SELECT user_no,leave_type FROM attendance_leave_requests WHERE id=?1 AND status='pending'";
// Splits a leave by the calendar year of its days: one from 30 December to 2 January gives two
// rows if days are stored on both sides of the new year.
constexpr std::string_view kLeaveUnitsByYearSql =
    "SELECT CAST(substr(work_date,1,4) AS INTEGER) AS y,SUM(units) FROM attendance_leave_days WHERE request_id=?1 "
    "GROUP BY y ORDER BY y";
constexpr std::string_view kPendingLeaveRangeSql =
    "SELECT start_date,end_date FROM attendance_leave_requests WHERE id=?1 AND status='pending'";
constexpr std::string_view kPendingOvertimeDateSql =
    "SELECT work_date FROM attendance_overtime_requests WHERE id=?1 AND status='pending'";
constexpr std::string_view kPendingCorrectionDateSql =
    "SELECT work_date FROM attendance_corrections WHERE id=?1 AND status='pending'";
constexpr std::string_view kPendingCorrectionSql =
    "SELECT user_no,work_date,punch_date,punch_time,punch_kind FROM attendance_corrections WHERE id=?1 AND "
    "status='pending'";
// Matches person, date and minute without regard to in or out.
constexpr std::string_view kRawPunchSql =
    "SELECT EXISTS(SELECT 1 FROM punches WHERE user_no=?1 AND date=?2 AND time=?3)";

// Finds a twin that agrees in person, work date, punch date, time and kind. It is built on first
// use because the identity predicate is made at run time.
const std::string& same_approved_correction_sql() {
  static const std::string sql =
      "SELECT EXISTS(SELECT 1 FROM attendance_corrections c WHERE c.user_no=?1 AND c.work_date=?2 AND "
      "c.punch_date=?3 AND c.punch_time=?4 AND c.punch_kind=?5 AND c.status='approved' AND " +
      people::current_identity_predicate("c") + ")";
  return sql;
}

// Counts approved rows alone, so the correction being decided, still pending, is not part of its
// own count.
const std::string& approved_of_kind_sql() {
  static const std::string sql =
      "SELECT COUNT(*) FROM attendance_corrections c WHERE c.user_no=?1 AND c.work_date=?2 AND c.punch_kind=?3 AND "
      "c.status='approved' AND " +
      people::current_identity_predicate("c");
  return sql;
}

// The checks every decision starts with: a known decision, a note within its length, and a
// reason of `reject_min` characters for a rejection. Gives the trimmed note.
base::Outcome<std::string> checked_note(std::string_view decision, std::string_view note,
                                        std::size_t reject_min, std::string_view reject_text) {
  if (decision != kApproved && decision != kRejected) return base::refuse(base::RefusalKind::invalid_input, kBadDecisionText);
  const std::string_view trimmed = base::trim_space(note);
  const std::size_t chars = base::char_count(trimmed);
  if (chars > kMaxReviewNoteChars) return base::refuse(base::RefusalKind::invalid_input, kReviewNoteTooLongText);
  // The minimum holds for rejections only; an approval may carry an empty note, though the upper
  // limit applies to both.
  if (decision == kRejected && chars < reject_min) return base::refuse(base::RefusalKind::invalid_input, reject_text);
  return std::string(trimmed);
}


// The pending request's work date guarded against a closed month; no pending row, no check.
base::Outcome<void> guard_pending_work_date(db::Db& db, std::string_view sql, std::int64_t id) {
  // Two layers of result: the outer one is a database error, the inner one is empty when no
  // pending row has this id.
  auto date = db.query_text(sql, id);
  if (!date) return db::refused(date.error());
  if (*date)
    if (auto open = ensure_month_not_closed(db, **date); !open) return std::unexpected(open.error());
  return {};
}

// Table names reach SQL only from the fixed map of kinds.
base::Outcome<void> write_decision(db::Db& db, std::string_view kind, std::int64_t id, std::string_view decision,
                       std::int64_t reviewer, std::string_view note) {
  auto table = request_table_of_kind(kind);
  if (!table) return std::unexpected(table.error());
  auto changed = db.run(fmt::format(kUpdateSql, *table), decision, reviewer, note, id);
  if (!changed) return db::refused(changed.error());
  // No changed row means the id is unknown or no longer pending; both get the same refusal.
  if (*changed == 0) return base::refuse(base::RefusalKind::not_found, kRequestGoneText);
  return {};
}

// Checks each year's units against that year's quota, and the first year that fails refuses the
// whole request.
base::Outcome<void> check_leave_quotas(db::Db& db, std::int64_t id) {
  auto pending = db.query_rows(kPendingLeaveSql, id);
  if (!pending) return db::refused(pending.error());
  if (pending->empty()) return base::refuse(base::RefusalKind::not_found, kRequestGoneText);
  const db::Row& row = pending->front();
  const auto user_no = static_cast<std::uint32_t>(row[0].i);
  const std::string leave_type = row[1].s;
  auto years = db.query_rows(kLeaveUnitsByYearSql, id);
  if (!years) return db::refused(years.error());
  for (const db::Row& y : *years) {
    // SQLite's SUM gives an integer when all inputs are integers and a real otherwise: 1 and 1
    // arrive as integer 2, 1 and 0.5 as real 1.5. Reading only one of the two fields would miss
    // the other case.
    const double units = y[1].type == db::Value::Type::Real ? y[1].r : static_cast<double>(y[1].i);
    if (auto ok = check_leave_quota(db, user_no, static_cast<std::int32_t>(y[0].i), leave_type, units, id); !ok)
      return std::unexpected(ok.error());
  }
  return {};
}

// Walks the leave day by day but asks once per month. A missing row passes, because the caller's
// own pending check reports it.
base::Outcome<void> ensure_leave_days_open(db::Db& db, std::int64_t id) {
  auto range = db.query_rows(kPendingLeaveRangeSql, id);
  if (!range) return db::refused(range.error());
  if (range->empty()) return {};
  auto first = timezones::parse_attendance_date(range->front()[0].s);
  if (!first) return base::refuse(base::RefusalKind::invalid_input, first.error());
  auto last = timezones::parse_attendance_date(range->front()[1].s);
  if (!last) return base::refuse(base::RefusalKind::invalid_input, last.error());
  // Starts empty, which matches no month, so the first day is asked about.
  std::string checked_month;
  // Counting in sys_days steps correctly over month ends and leap days.
  for (std::chrono::sys_days d{*first}; d <= std::chrono::sys_days{*last}; d += std::chrono::days{1}) {
    const base::Date day{d};
    // Keeps the year at four digits, which the seven-character month comparison below depends on.
    if (!day.ok() || day.year() > std::chrono::year{9999}) return base::refuse(base::RefusalKind::invalid_input, kDateOutOfRangeText);
    const std::string text = base::format_date(day);
    // One month is one answer; the first day of each month is enough.
    if (text.compare(0, 7, checked_month) == 0) continue;
    if (auto open = ensure_month_not_closed(db, text); !open) return std::unexpected(open.error());
    // Remembers the year and month: a leave from 2024-01-30 to 2024-03-02 asks on 01-30, 02-01 and
    // 03-01.
    checked_month = text.substr(0, 7);
  }
  return {};
}

}  // namespace

base::Outcome<void> guard_pending_request_days(db::Db& db, std::string_view kind, std::int64_t id) {
  if (kind == "leave") return ensure_leave_days_open(db, id);
  if (kind == "overtime") return guard_pending_work_date(db, kPendingOvertimeDateSql, id);
  if (kind == "correction") return guard_pending_work_date(db, kPendingCorrectionDateSql, id);
  return base::refuse(base::RefusalKind::invalid_input, kBadRequestKindText);
}

// Quotas matter for an approval alone, while closed months block a rejection too. An id with no
// pending row is refused by the quota check on approval and by the final write on rejection, with
// the same text.
base::Outcome<void> decide_leave_request(db::Db& db, std::int64_t id, std::string_view decision, std::int64_t reviewer,
                             std::string_view note) {
  if (id < 1) return base::refuse(base::RefusalKind::invalid_input, kBadLeaveIdText);
  auto trimmed = checked_note(decision, note, kLeaveRejectMinChars, kLeaveRejectReasonText);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (decision == kApproved)
    if (auto quota = check_leave_quotas(db, id); !quota) return quota;
  if (auto open = ensure_leave_days_open(db, id); !open) return open;
  return write_decision(db, "leave", id, decision, reviewer, *trimmed);
}

// Has no approval-only check: both outcomes need just a valid note and an open month.
base::Outcome<void> decide_overtime_request(db::Db& db, std::int64_t id, std::string_view decision, std::int64_t reviewer,
                                std::string_view note) {
  if (id < 1) return base::refuse(base::RefusalKind::invalid_input, kBadOvertimeIdText);
  auto trimmed = checked_note(decision, note, kRejectMinChars, kRejectReasonText);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (auto open = guard_pending_work_date(db, kPendingOvertimeDateSql, id); !open) return open;
  return write_decision(db, "overtime", id, decision, reviewer, *trimmed);
}

base::Outcome<void> decide_correction_request(db::Db& db, std::int64_t id, std::string_view decision, std::int64_t reviewer,
                                  std::string_view note) {
  if (id < 1) return base::refuse(base::RefusalKind::invalid_input, kBadCorrectionIdText);
  auto trimmed = checked_note(decision, note, kRejectMinChars, kRejectReasonText);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (auto open = guard_pending_work_date(db, kPendingCorrectionDateSql, id); !open) return open;
  // A rejection skips all of this, so a duplicate correction can still be sent back.
  if (decision == kApproved) {
    auto rows = db.query_rows(kPendingCorrectionSql, id);
    if (!rows) return db::refused(rows.error());
    if (rows->empty()) return base::refuse(base::RefusalKind::not_found, kRequestGoneText);
    const db::Row& c = rows->front();
    const auto user_no = static_cast<std::uint32_t>(c[0].i);
    // These are references into `rows`, which has to stay alive until the last query below has
    // used them.
    const std::string &work_date = c[1].s, &punch_date = c[2].s, &punch_time = c[3].s, &kind = c[4].s;
    auto raw = db.query_int(kRawPunchSql, user_no, punch_date, punch_time);
    if (!raw) return db::refused(raw.error());
    if (raw->value_or(0) != 0) return base::refuse(base::RefusalKind::invalid_input, kRawPunchExistsText);
    auto same = db.query_int(same_approved_correction_sql(), user_no, work_date, punch_date, punch_time, kind);
    if (!same) return db::refused(same.error());
    if (same->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kSameCorrectionApprovedText);
    auto slots = punch_slots_of_day(db, user_no, work_date);
    if (!slots) return std::unexpected(slots.error());
    auto used = db.query_int(approved_of_kind_sql(), user_no, work_date, kind);
    if (!used) return db::refused(used.error());
    // With two slots and one approved "in", a second "in" passes; with two approved, the third is
    // refused.
    if (used->value_or(0) >= *slots) return base::refuse(base::RefusalKind::conflict, kKindSlotsUsedText);
  }
  return write_decision(db, "correction", id, decision, reviewer, *trimmed);
}

// Tries the planned day first, then the roster's shift. Each path that finds no segments ends at
// 1, so a day without a plan still takes one "in" and one "out".
base::Outcome<std::int64_t> punch_slots_of_day(db::Db& db, std::uint32_t user_no,
                                               std::string_view work_date) {
  auto date = timezones::parse_attendance_date(work_date);
  if (!date) return base::refuse(base::RefusalKind::invalid_input, date.error());
  auto planned = workbench_day_of_user(db, user_no, *date);
  if (!planned) return std::unexpected(planned.error());
  // An existing plan settles the answer even if it holds no shifts; the roster is not asked.
  // Shifts of two and one segments give 3.
  if (*planned) {
    std::int64_t segments = 0;
    for (const Shift& s : (*planned)->arrangement.shifts) segments += static_cast<std::int64_t>(s.segments.size());
    return segments > 0 ? segments : 1;
  }
  auto roster = roster_of_person(db, user_no, work_date);
  if (!roster) return db::refused(roster.error());
  if (!*roster) return 1;
  auto day = resolve_day_schedule(db, user_no, **roster, *date);
  if (!day) return db::refused(day.error());
  if (!day->shift_id) return 1;
  auto segments = load_shift_segments(db, *day->shift_id);
  if (!segments) return db::refused(segments.error());
  return segments->empty() ? 1 : static_cast<std::int64_t>(segments->size());
}

}  // namespace attendance
