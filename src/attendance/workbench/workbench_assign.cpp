/*
 * Assigns a plan to a list of people over a date range and keeps the revision number by which
 * callers detect stale edits. assign_plan checks dates, closed months and the plan before it
 * writes; then, person by person, it cuts existing assignments around the range and inserts the
 * new one, and at the end it raises the revision and writes the audit entry. No function here
 * opens a transaction, so a caller needs one to undo the people already changed when a later one
 * is refused.
 */
#include "attendance/workbench/workbench_assign.h"

#include <chrono>

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "attendance/leave/leave_guards.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/workbench/workbench_rows.h"
#include "auth/audit.h"
#include "base/strings.h"
#include "people/identity.h"

namespace attendance {
namespace {

constexpr std::size_t kMinPastReasonChars = 3;
constexpr std::size_t kMaxReasonChars = 300;

// Cast because the setting may be stored as text: '12' reads as 12. A null value stays null and is
// caught by the type check in read_workbench_revision.
constexpr std::string_view kReadRevisionSql =
    "SELECT CAST(value AS INTEGER) FROM app_settings WHERE key='attendance_workbench_revision'";
constexpr std::string_view kBumpRevisionSql =
    "UPDATE app_settings SET value=CAST(value AS INTEGER)+1 WHERE key='attendance_workbench_revision'";
// Compares whole months, so one day in a closed month is enough. From 2024-01-20 to 2024-03-05
// looks at 2024-01, 2024-02 and 2024-03; a null ?2 removes the upper bound.
constexpr std::string_view kClosedMonthInRangeSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_period_closes WHERE status='closed' AND month>=substr(?1,1,7) AND "
    "(?2 IS NULL OR month<=substr(?2,1,7)))";
constexpr std::string_view kPlanPayloadSql = "SELECT payload FROM attendance_wb_versions WHERE id=?1 AND kind='plan'";
// The employment end is held against the first day of the range, ?2, and not the last. An end on
// that very day still passes, and a null or empty end means no limit.
constexpr std::string_view kAssignableSql =
    "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status IN ('active','leave_pending') AND "
    "person_kind='staff' AND (employment_end IS NULL OR employment_end='' OR employment_end>=?2))";
constexpr std::string_view kDeleteAssignmentSql = "DELETE FROM attendance_wb_assignments WHERE id=?1";
constexpr std::string_view kInsertAssignmentSql =
    "INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) VALUES(?1,?2,?3,?4,?5)";
constexpr std::string_view kAssignTargetText = "plan={};count={};from={};to={};reason={}";

// Goes through a day count, so month and year ends need no special case: 2024-03-01 with -1 gives
// 2024-02-29.
std::string shifted_day(base::Date d, int days) {
  return base::format_date(base::Date{std::chrono::sys_days{d} + std::chrono::days{days}});
}

// Inserting with the failure as its text.
base::Outcome<void> insert_assignment(db::Db& db, std::int64_t person, std::int64_t plan,
                                      std::string_view starts_on, std::optional<std::string_view> ends_on,
                                      std::int64_t actor) {
  // An empty ends_on is stored as null, which marks the assignment as open-ended.
  auto done = db.run(kInsertAssignmentSql, person, plan, starts_on, ends_on, actor);
  if (!done) return db::refused(done.error());
  return {};
}

}  // namespace

base::Outcome<std::int64_t> read_workbench_revision(db::Db& db) {
  auto st = db.prepare(kReadRevisionSql);
  if (!st) return db::refused(st.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  // A missing setting is a failure, not revision 0, so a caller cannot go on with a number that
  // was never stored.
  if (!*row) return db::refused(db::Error{db::ErrorKind::NoRows});
  if (st->value(0).type != db::Value::Type::Integer)
    return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, st->column_name(0)});
  return st->int64(0);
}

base::Outcome<void> check_workbench_revision(db::Db& db, std::int64_t revision) {
  auto current = read_workbench_revision(db);
  if (!current) return std::unexpected(std::move(current.error()));
  // Any difference is a conflict, a higher number as well as a lower one. The answer holds only
  // while no other writer comes in between, so the check belongs in the same transaction as the
  // change it guards.
  if (*current != revision) return base::refuse(base::RefusalKind::conflict, kStaleRevisionText);
  return {};
}

// Bumps, audits, then reads back, so the caller gets the new number: 41 stored before gives 42. If
// the setting's row is missing the update changes nothing without an error, and the final read is
// what reports it.
base::Outcome<std::int64_t> bump_workbench_revision(db::Db& db, std::int64_t actor,
                                                    std::string_view action, std::string_view target) {
  if (auto bumped = db.run(kBumpRevisionSql); !bumped) return db::refused(bumped.error());
  if (auto audit = auth::write_audit(db, actor, action, target, auth::AuditWord::saved); !audit)
    return db::refused(audit.error());
  return read_workbench_revision(db);
}

base::Outcome<std::int64_t> resolve_workbench_person(db::Db& db, std::uint32_t user_no) {
  auto person = people::require_current_person_id(db, user_no);
  if (!person) return db::refused(person.error());
  return *person;
}

base::Outcome<void> ensure_date_month_open(db::Db& db, std::string_view date) {
  if (auto open = ensure_month_not_closed(db, date); !open) return std::unexpected(open.error());
  return {};
}

base::Outcome<void> check_correction_reason(db::Db& db, std::string_view date, std::string_view reason) {
  if (auto d = parse_ymd(date); !d) return std::unexpected(std::move(d.error()));
  if (auto open = ensure_date_month_open(db, date); !open) return open;
  // Today counts as past. The minimum is taken after trimming, so "  ab  " has two characters and
  // is refused for today or earlier, while a later date needs no reason at all.
  if (date <= today_text() && base::char_count(base::trim_space(reason)) < kMinPastReasonChars)
    return base::refuse(base::RefusalKind::invalid_input, kShortCorrectionReasonText);
  // The upper limit counts the text untrimmed, in characters and not bytes, and holds for future
  // dates too.
  if (base::char_count(reason) > kMaxReasonChars) return base::refuse(base::RefusalKind::invalid_input, kLongCorrectionReasonText);
  return {};
}

base::Outcome<std::int64_t> assign_plan(db::Db& db, std::int64_t plan_id,
                                        std::span<const std::uint32_t> user_nos, std::string_view from,
                                        std::optional<std::string_view> to, std::int64_t actor,
                                        std::string_view reason) {
  auto first = parse_ymd(from);
  if (!first) return std::unexpected(std::move(first.error()));
  std::optional<base::Date> last;
  // An empty end date means the same as none: the assignment is open-ended.
  if (to && !to->empty()) {
    auto read = parse_ymd(*to);
    if (!read) return std::unexpected(std::move(read.error()));
    last = *read;
  }
  // The dates are written back from their parsed form, so the text comparisons further down work
  // on one fixed format in which text order is date order.
  const std::string from_text = base::format_date(*first);
  const std::optional<std::string> to_text = last ? std::optional<std::string>(base::format_date(*last)) : std::nullopt;

  // An open-ended range takes in every closed month from its first one on.
  auto closed = db.query_int(kClosedMonthInRangeSql, from_text, to_text);
  if (!closed) return db::refused(closed.error());
  if (closed->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kAssignClosedMonthText);

  // Only a plan version will do: a shift version's id is no row here.
  auto payload = db.query_rows(kPlanPayloadSql, plan_id);
  if (!payload) return db::refused(payload.error());
  if (payload->empty()) return db::refused(db::Error{db::ErrorKind::NoRows});
  if (payload->front()[0].type != db::Value::Type::Text)
    return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "payload"});
  // The parsed plan is not used; reading it proves that the stored payload is a valid plan before
  // any assignment is touched.
  if (auto plan = parse_plan(payload->front()[0].s); !plan) return std::unexpected(std::move(plan.error()));

  // A user number listed twice does no harm to the result: the second pass finds the row the first
  // one added, deletes it and inserts the same range again. The audit count still includes both.
  for (const std::uint32_t user_no : user_nos) {
    auto person = resolve_workbench_person(db, user_no);
    if (!person) return std::unexpected(std::move(person.error()));
    auto assignable = db.query_int(kAssignableSql, user_no, from_text);
    if (!assignable) return db::refused(assignable.error());
    if (assignable->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kAssignOutsideEmploymentText, user_no));

    // Every touching row is read before any is changed.
    auto st = db.prepare(kPlanAssignmentRowsSql);
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(*person, from_text, to_text); !b) return db::refused(b.error());
    auto touching = plan_assignment_rows(*st);
    if (!touching) return db::refused(touching.error());
    // Lets go of the finished query before the loop below deletes from the table it read.
    st = db::Stmt{};

    for (const PlanAssignmentRow& row : *touching) {
      // Each touching row is removed and only its parts outside the new range are put back, under
      // their old plan. With a row from 2024-01-01 to 2024-12-31 and a new range covering March,
      // 2024-01-01 to 2024-02-29 and 2024-04-01 to 2024-12-31 remain. A row wholly inside the
      // range leaves nothing. The parts are new rows, so they get new ids and the current actor as
      // creator.
      if (auto gone = db.run(kDeleteAssignmentSql, row.id); !gone) return db::refused(gone.error());
      if (row.starts_on < from_text)
        if (auto kept = insert_assignment(db, *person, row.plan_id, row.starts_on, shifted_day(*first, -1), actor); !kept)
          return std::unexpected(std::move(kept.error()));
      // A row without an end outlasts any dated range, and its remainder stays open-ended. When
      // the new range is itself open-ended there is no later part to keep.
      if (to_text && (!row.ends_on || *row.ends_on > *to_text)) {
        const std::optional<std::string_view> row_end =
            row.ends_on ? std::optional<std::string_view>(*row.ends_on) : std::nullopt;
        if (auto kept = insert_assignment(db, *person, row.plan_id, shifted_day(*last, 1), row_end, actor); !kept)
          return std::unexpected(std::move(kept.error()));
      }
    }
    const std::optional<std::string_view> new_end =
        to_text ? std::optional<std::string_view>(*to_text) : std::nullopt;
    if (auto added = insert_assignment(db, *person, plan_id, from_text, new_end, actor); !added)
      return std::unexpected(std::move(added.error()));
  }

  // One bump covers the whole list, so the revision rises by one however many people were
  // assigned. An empty list still bumps and is audited with count=0; an open-ended range leaves
  // the text after "to=" empty.
  return bump_workbench_revision(
      db, actor, kAssignAuditAction,
      fmt::format(kAssignTargetText, plan_id, user_nos.size(), from_text, to_text.value_or(""), reason));
}

}  // namespace attendance
