/*
 * Files new leave, overtime and punch correction requests and prepares what follows from them.
 * Leave is handed to create_leave_request, while overtime and corrections are checked here before
 * their row is inserted. Each path then writes a pending audit entry and returns the answer for
 * the client together with the event, title and text of a notice. The checks and the insert are
 * separate statements and no transaction is opened here, so the caller's has to hold them
 * together. A refusal from the audit step comes after the insert, which leaves undoing the row to
 * the caller.
 */
#include "attendance/requests/request_filing.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "attendance/leave/leave_guards.h"
#include "attendance/leave_lists.h"
#include "timezones/dates.h"
#include "attendance/requests/leave_requests.h"
#include "attendance/requests/overtime_caps.h"
#include "attendance/requests/overtime_windows.h"
#include "attendance/requests/request_decisions.h"
#include "attendance/shifts.h"
#include "attendance/workbench/workbench_day.h"
#include "auth/audit.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "db/sqlite.h"
#include "people/identity.h"

namespace attendance {
namespace {

// Both limits count the characters of the trimmed reason and are inclusive: 3 and 300 pass.
constexpr std::size_t kReasonMinChars = 3;
constexpr std::size_t kReasonMaxChars = 300;
// Twelve hours; a request of exactly this length is accepted.
constexpr std::int64_t kMaxOvertimeMinutes = 720;
constexpr std::int64_t kOvertimeSlack = 60;  // a punch this near an overtime window still belongs to it

constexpr std::string_view kLeaveAuditAction = "attendance_leave_create";
// The placeholders are filled by position, so their order has to follow the arguments in
// file_leave_request.
constexpr std::string_view kLeaveAuditTarget = "id={};user={};range={}..{};duration={};part={};time={}-{}";
constexpr std::string_view kLeaveEvent = "leave_submit";
constexpr std::string_view kLeaveTitle = "新請假申請";
constexpr std::string_view kLeaveNoticeText = "人員 #{} 申請 {}～{} {}（申請編號 #{}）";
constexpr std::string_view kLeaveSentText = "請假申請已送出，等待管理者覆核";

constexpr std::string_view kOvertimeAuditAction = "attendance_overtime_create";
constexpr std::string_view kRequestAuditTarget = "id={};user={};date={}";
constexpr std::string_view kOvertimeEvent = "overtime_submit";
constexpr std::string_view kOvertimeTitle = "新加班申請";
constexpr std::string_view kOvertimeNoticeText = "人員 #{} 申請 {} {}–{} 加班（申請編號 #{}）";
constexpr std::string_view kOvertimeSentText = "加班申請已送出，等待管理者覆核";
constexpr std::string_view kOvertimeSentWarnedText =
    "加班申請已送出，等待管理者覆核（注意：{}，當月累計 {:.1f} 小時／近 3 月 {:.1f} 小時）";

constexpr std::string_view kCorrectionAuditAction = "attendance_correction_create";
constexpr std::string_view kCorrectionEvent = "correction_submit";
constexpr std::string_view kCorrectionTitle = "新補登打卡申請";
constexpr std::string_view kCorrectionNoticeText = "人員 #{} 申請補登 {}（申請編號 #{}）";
constexpr std::string_view kCorrectionSentText = "補登申請已送出，等待管理者覆核";

// Staff whose status is `leave_pending` may still file. An unknown number yields 0 just like an
// inactive one.
constexpr std::string_view kActiveStaffSql =
    "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status IN ('active','leave_pending') AND "
    "person_kind='staff')";

// {"ok":true,"id":…,"month_hours":…,"three_month_hours":…,"cap_warning":…,"msg":…}, the hours
// with two decimals.
base::Document overtime_answer(std::int64_t id, const OvertimeCapResult& cap, std::string_view message) {
  return base::answer_with_ok(true, base::json::ordered({{"id", id},
                                                         {"month_hours", base::json::fixed(cap.month_hours, 2)},
                                                         {"three_month_hours", base::json::fixed(cap.three_month_hours, 2)},
                                                         {"cap_warning", cap.warning},
                                                         {"msg", message}}));
}

// {"ok":true,"id":…,"msg":…}: the request is filed and waits for its approver.
base::Document filed_answer(std::int64_t id, std::string_view message) {
  return base::answer_with_ok(true, base::json::ordered({{"id", id}, {"msg", message}}));
}
constexpr std::string_view kInsertOvertimeSql =
    "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by) "
    "VALUES(?1,?2,?3,?4,?5,?6)";
constexpr std::string_view kInsertCorrectionSql =
    "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7)";
constexpr std::string_view kRawPunchSql =
    "SELECT EXISTS(SELECT 1 FROM punches WHERE user_no=?1 AND date=?2 AND time=?3)";

// Pending and approved requests both occupy the day, while a rejected one leaves it free for a new
// filing.
const std::string& overtime_day_taken_sql() {
  static const std::string sql =
      "SELECT EXISTS(SELECT 1 FROM attendance_overtime_requests o WHERE o.user_no=?1 AND o.work_date=?2 AND "
      "o.status IN ('pending','approved') AND " +
      people::current_identity_predicate("o") + ")";
  return sql;
}

// Looks for an approved twin of the same minute and kind; pending twins are not matched here.
const std::string& correction_approved_sql() {
  static const std::string sql =
      "SELECT EXISTS(SELECT 1 FROM attendance_corrections c WHERE c.user_no=?1 AND c.work_date=?2 AND "
      "c.punch_date=?3 AND c.punch_time=?4 AND c.punch_kind=?5 AND c.status='approved' AND " +
      people::current_identity_predicate("c") + ")";
  return sql;
}

// Counts pending rows too, unlike the count taken at approval, so waiting requests already use up
// the day's slots.
const std::string& corrections_of_kind_sql() {
  static const std::string sql =
      "SELECT COUNT(*) FROM attendance_corrections c WHERE c.user_no=?1 AND c.work_date=?2 AND c.punch_kind=?3 AND "
      "c.status IN ('pending','approved') AND " +
      people::current_identity_predicate("c");
  return sql;
}



// Expects text that is already trimmed. Too short and too long share one refusal text, chosen by
// the caller.
base::Outcome<void> check_reason(std::string_view trimmed, std::string_view refusal) {
  const std::size_t chars = base::char_count(trimmed);
  if (chars < kReasonMinChars || chars > kReasonMaxChars) return base::refuse(base::RefusalKind::invalid_input, refusal);
  return {};
}

base::Outcome<void> check_active_staff(db::Db& db, std::uint32_t user_no) {
  auto active = db.query_int(kActiveStaffSql, user_no);
  if (!active) return db::refused(active.error());
  if (active->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, kNoActiveStaffText);
  return {};
}

// Turns a failed audit write into a refusal, so a filing whose audit entry could not be written is
// not reported as sent.
base::Outcome<void> write_pending_audit(db::Db& db, std::int64_t account, std::string_view action, const std::string& target) {
  if (auto a = auth::write_audit(db, account, action, target, auth::AuditWord::pending); !a)
    return db::refused(a.error());
  return {};
}

// Both ends belong to the range, so a punch exactly on the edge of a window is accepted.
bool within(std::int64_t m, std::int64_t from, std::int64_t to) { return m >= from && m <= to; }

// Whether the punch at minute `m` of the work day's axis belongs to that day: near a planned
// segment or an overtime window, or, without a plan, on the right side of the day change.
base::Outcome<void> check_punch_fit(db::Db& db, const CorrectionFiling& in, base::Date work_date, bool next_day,
                     std::string_view punch_time, std::int64_t m, std::string_view cutoff) {
  // An empty inner value means the day has no plan, which is a different case from a plan without
  // shifts.
  auto planned = workbench_day_of_user(db, in.user_no, work_date);
  if (!planned) return std::unexpected(planned.error());
  if (!*planned) {
    // Comparing as text orders times correctly as long as both are zero-padded HH:MM. A punch
    // exactly at the cutoff counts as before the change.
    const bool before_change = punch_time <= cutoff;
    // With a cutoff of 05:00, 03:20 has to carry the next day's date and 09:00 the work date
    // itself; the opposite pairings are refused.
    if (next_day != before_change) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kOtherDayText, in.work_date, cutoff));
    return {};
  }
  const std::vector<Shift>& shifts = (*planned)->arrangement.shifts;
  // A planned day without shifts. A punch dated on the work day passes at any hour; one from the
  // next day has to lie near an overtime window.
  if (shifts.empty()) {
    auto windows = overtime_windows_of_day(db, in.user_no, in.work_date, std::nullopt);
    if (!windows) return std::unexpected(windows.error());
    // Minutes from 1440 on belong to the next calendar day. The windows are read before this test,
    // so a failure to read them is reported for same-day punches too.
    if (m < 1440) return {};
    // A window from 1320 to 1500, 22:00 to 01:00, accepts a next-day punch up to minute 1560,
    // which is 02:00.
    for (const Span& w : *windows)
      if (within(m, w.start - kOvertimeSlack, w.end + kOvertimeSlack)) return {};
    return base::refuse(base::RefusalKind::invalid_input, kOutsideDayText);
  }
  // Grows to cover all shifts from the earliest start to the latest end, and stays empty if no
  // shift has segments.
  std::optional<Span> day_span;
  for (const Shift& s : shifts) {
    // Also protects the `front` and `back` calls below, which need at least one segment.
    if (s.segments.empty()) continue;
    // The flexible time widens the end only. A segment from 540 to 1080 with window 60 and flex 30
    // accepts 480 to 1170.
    for (const Span& seg : s.segments)
      if (within(m, seg.start - s.window, seg.end + s.window + s.flex)) return {};
    // Takes the first start and the last end, so it relies on the segments being in time order.
    const Span reach{s.segments.front().start, s.segments.back().end + s.flex};
    // Spans of 480 to 720 and 780 to 1020 merge into 480 to 1020, with the gap included.
    day_span = day_span ? Span{std::min(day_span->start, reach.start), std::max(day_span->end, reach.end)} : reach;
  }
  // Reached when no segment took the punch. The span of the shifts is handed over so that the
  // windows are worked out for a day that has them.
  auto windows = overtime_windows_of_day(db, in.user_no, in.work_date, day_span);
  if (!windows) return std::unexpected(windows.error());
  for (const Span& w : *windows)
    if (within(m, w.start - kOvertimeSlack, w.end + kOvertimeSlack)) return {};
  return base::refuse(base::RefusalKind::invalid_input, kOutsideShiftText);
}

}  // namespace

// Makes no checks of its own: the fields are passed on unchanged, and a refusal from
// create_leave_request goes back as it is. The audit text and the notice use the values as filed,
// apart from the leave type, which the notice shows by its label.
base::Outcome<RequestOutcome> file_leave_request(db::Db& db, const LeaveFiling& in) {
  LeaveRequestInput req;
  req.user_no = in.user_no;
  req.start_date = in.start_date;
  req.end_date = in.end_date;
  req.leave_type = in.leave_type;
  req.reason = in.reason;
  req.duration_kind = in.duration_kind;
  req.part = in.part;
  req.start_time = in.start_time;
  req.end_time = in.end_time;
  req.requested_by = in.account;
  auto id = create_leave_request(db, req);
  if (!id) return std::unexpected(id.error());
  const std::string target = fmt::format(kLeaveAuditTarget, *id, in.user_no, in.start_date, in.end_date,
                                         in.duration_kind, in.part, in.start_time, in.end_time);
  if (auto a = write_pending_audit(db, in.account, kLeaveAuditAction, target); !a) return std::unexpected(a.error());
  return RequestOutcome{
      filed_answer(*id, kLeaveSentText),
      {std::string(kLeaveEvent), std::string(kLeaveTitle),
       fmt::format(kLeaveNoticeText, in.user_no, in.start_date, in.end_date, leave_type_label(in.leave_type), *id)},
      std::nullopt};
}

// Refuses in a fixed order: date, closed month, times, length, reason, active staff, and last a
// day that is already taken. The cheap checks on the input thus mostly come before the database is
// asked, and the first failure decides the text.
base::Outcome<RequestOutcome> file_overtime_request(db::Db& db, const OvertimeFiling& in) {
  if (auto d = timezones::parse_attendance_date(in.work_date); !d) return base::refuse(base::RefusalKind::invalid_input, d.error());
  if (auto open = ensure_month_not_closed(db, in.work_date); !open) return std::unexpected(open.error());
  const auto start = parse_hhmm_minutes(in.start_time);
  if (!start) return base::refuse(base::RefusalKind::invalid_input, kOvertimeStartText);
  const auto end = parse_hhmm_minutes(in.end_time);
  if (!end) return base::refuse(base::RefusalKind::invalid_input, kOvertimeEndText);
  // Equal times are refused on their own, before the length is worked out. An end earlier than the
  // start is not refused here; overtime_minutes gets both values and gives the length.
  if (*start == *end) return base::refuse(base::RefusalKind::invalid_input, kOvertimeSameTimesText);
  if (overtime_minutes(*start, *end) > kMaxOvertimeMinutes) return base::refuse(base::RefusalKind::invalid_input, kOvertimeTooLongText);
  // A view into the filing's own text, so `in` has to outlive the insert that binds it.
  const std::string_view reason = base::trim_space(in.reason);
  if (auto r = check_reason(reason, kOvertimeReasonText); !r) return std::unexpected(r.error());
  if (auto a = check_active_staff(db, in.user_no); !a) return std::unexpected(a.error());
  auto taken = db.query_int(overtime_day_taken_sql(), in.user_no, in.work_date);
  if (!taken) return db::refused(taken.error());
  if (taken->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kOvertimeDayTakenText);
  // Stores the times rewritten from the parsed minutes, whereas the notice below repeats them as
  // they were typed.
  if (auto ins = db.run(kInsertOvertimeSql, in.user_no, in.work_date, minutes_text(*start), minutes_text(*end), reason,
                        in.account);
      !ins)
    return db::refused(ins.error());
  // Has to be read before the audit entry is written, because another insert on this connection
  // would replace the value.
  const std::int64_t id = db.last_insert_rowid();
  // The figures only inform: a check that fails leaves the request filed without them.
  const OvertimeCapResult cap = overtime_cap_check(db, in.user_no, in.work_date).value_or(OvertimeCapResult{});
  if (auto a = write_pending_audit(db, in.account, kOvertimeAuditAction,
                                   fmt::format(kRequestAuditTarget, id, in.user_no, in.work_date));
      !a)
    return std::unexpected(a.error());
  // The hours enter the message only with a warning; the answer carries them as separate members
  // in both cases.
  const std::string msg = cap.warning.empty()
                              ? std::string(kOvertimeSentText)
                              : fmt::format(kOvertimeSentWarnedText, cap.warning, cap.month_hours, cap.three_month_hours);
  return RequestOutcome{
      overtime_answer(id, cap, msg),
      {std::string(kOvertimeEvent), std::string(kOvertimeTitle),
       fmt::format(kOvertimeNoticeText, in.user_no, in.work_date, in.start_time, in.end_time, id)},
      std::nullopt};
}

// Places the punch on its work day, checks that it fits there, and then looks for duplicates and a
// free slot. The request keeps two dates, since a punch after midnight may belong to the day
// before.
base::Outcome<RequestOutcome> file_correction_request(db::Db& db, const CorrectionFiling& in) {
  auto work_date = timezones::parse_attendance_date(in.work_date);
  if (!work_date) return base::refuse(base::RefusalKind::invalid_input, work_date.error());
  auto punch_date = timezones::parse_attendance_date(in.punch_date);
  if (!punch_date) return base::refuse(base::RefusalKind::invalid_input, punch_date.error());
  if (auto open = ensure_month_not_closed(db, in.work_date); !open) return std::unexpected(open.error());
  // Goes through sys_days so that month ends work out: the day after 2024-02-29 is 2024-03-01.
  const base::Date next{std::chrono::sys_days{*work_date} + std::chrono::days{1}};
  if (!next.ok() || next.year() > std::chrono::year{9999}) return base::refuse(base::RefusalKind::invalid_input, kDateOutOfRangeText);
  const bool next_day = *punch_date == next;
  // A punch may be dated on the work day or the day after it and on no other day.
  if (*punch_date != *work_date && !next_day) return base::refuse(base::RefusalKind::invalid_input, kPunchDateText);
  const auto minute = parse_hhmm_minutes(in.punch_time);
  if (!minute) return base::refuse(base::RefusalKind::invalid_input, kPunchTimeText);
  // Brought back to one written form, so the equality lookups below and the stored row all use the
  // same text.
  const std::string punch_time = minutes_text(*minute);
  if (in.kind != "in" && in.kind != "out") return base::refuse(base::RefusalKind::invalid_input, kPunchKindText);
  auto cutoff = attendance_day_cutoff(db);
  if (!cutoff) return std::unexpected(cutoff.error());
  // Minutes run on past midnight: 01:30 on the next day becomes 90 + 1440 = 1530, which can be
  // compared with shifts that cross midnight.
  if (auto fit = check_punch_fit(db, in, *work_date, next_day, punch_time, *minute + (next_day ? 1440 : 0), *cutoff);
      !fit)
    return std::unexpected(fit.error());
  const std::string_view reason = base::trim_space(in.reason);
  if (auto r = check_reason(reason, kCorrectionReasonText); !r) return std::unexpected(r.error());
  if (auto a = check_active_staff(db, in.user_no); !a) return std::unexpected(a.error());
  // Looks under the punch date, the calendar day on which a machine would have recorded it, and
  // not under the work date.
  auto raw = db.query_int(kRawPunchSql, in.user_no, in.punch_date, punch_time);
  if (!raw) return db::refused(raw.error());
  if (raw->value_or(0) != 0) return base::refuse(base::RefusalKind::invalid_input, kRawPunchThereText);
  auto approved = db.query_int(correction_approved_sql(), in.user_no, in.work_date, in.punch_date, punch_time, in.kind);
  if (!approved) return db::refused(approved.error());
  if (approved->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kCorrectionApprovedText);
  // Uses the same slot count as the approval, so filing and deciding agree on how many punches a
  // day holds.
  auto slots = punch_slots_of_day(db, in.user_no, in.work_date);
  if (!slots) return std::unexpected(slots.error());
  auto filed = db.query_int(corrections_of_kind_sql(), in.user_no, in.work_date, in.kind);
  if (!filed) return db::refused(filed.error());
  // On a day with one slot, a waiting "in" blocks a second "in" but not an "out", as each kind is
  // counted apart.
  if (filed->value_or(0) >= *slots) return base::refuse(base::RefusalKind::conflict, in.kind == "in" ? kInCorrectionTakenText : kOutCorrectionTakenText);
  // The table's own constraints have the last word: a violation is answered as a conflict with a
  // matching pending correction, and other errors are passed on as database failures.
  if (auto ins = db.run(kInsertCorrectionSql, in.user_no, in.work_date, in.punch_date, punch_time, in.kind, reason,
                        in.account);
      !ins)
    return db::is_constraint_violation(ins.error()) ? base::refuse(base::RefusalKind::conflict, kSameCorrectionPendingText)
                                                    : db::refused(ins.error());
  // Taken straight after the insert, ahead of the audit write, for the same reason as in the
  // overtime filing.
  const std::int64_t id = db.last_insert_rowid();
  if (auto a = write_pending_audit(db, in.account, kCorrectionAuditAction,
                                   fmt::format(kRequestAuditTarget, id, in.user_no, in.work_date));
      !a)
    return std::unexpected(a.error());
  // The notice names the work date and the request number but not the punch time or kind.
  return RequestOutcome{filed_answer(id, kCorrectionSentText),
                        {std::string(kCorrectionEvent), std::string(kCorrectionTitle),
                         fmt::format(kCorrectionNoticeText, in.user_no, in.work_date, id)},
                        std::nullopt};
}

}  // namespace attendance
