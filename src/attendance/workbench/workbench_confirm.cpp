/*
 * Records a planner's choice of one candidate shift in three steps that callers run in order. The
 * JSON body becomes a plain struct, the struct is checked without the database, and the date from
 * that check is passed on to the write. The write first goes through its refusals (month, person,
 * schedule, revision, candidate, overnight months) and only then inserts a row and raises the
 * workbench revision.
 */
#include "attendance/workbench/workbench_confirm.h"

#include <chrono>

#include <fmt/format.h>

#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_day.h"
#include "attendance/workbench/workbench_publish.h"
#include "attendance/workbench/workbench_records.h"
#include "base/strings.h"

namespace attendance {
namespace {

// The minimum is measured on the trimmed reason and the maximum on the text as sent. Two letters
// padded with spaces are refused, and so are 290 letters with 20 spaces around them.
constexpr std::size_t kMinReasonChars = 3;
constexpr std::size_t kMaxReasonChars = 300;
constexpr std::int64_t kMinutesPerDay = 1440;
constexpr std::string_view kInsertConfirmationSql =
    "INSERT INTO attendance_wb_confirmations(person_id,work_date,source_revision,shift_index,reason,created_by) "
    "VALUES(?1,?2,?3,?4,?5,?6)";
constexpr std::string_view kConfirmTargetText = "person={};date={};candidate={};reason={}";

}  // namespace

ShiftConfirmation confirmation_from_json(const base::json::Value& doc) {
  ShiftConfirmation c;
  if (const auto* v = doc.find("user_no")) {
    const auto n = v->as_uint64();
    // The range is tested before narrowing: 4294967301 would otherwise be cast to 5 and name a
    // different position.
    if (n && *n <= std::numeric_limits<std::uint32_t>::max()) c.user_no = static_cast<std::uint32_t>(*n);
  }
  if (const auto* v = doc.find("date"); v && v->is_string()) c.date = v->text;
  // Without a usable index the field keeps its maximum, which fails the candidate bounds test
  // later instead of choosing the first shift.
  if (const auto* v = doc.find("index"))
    if (const auto n = v->as_uint64()) c.index = *n;
  if (const auto* v = doc.find("source_revision"))
    if (const auto n = v->as_int64()) c.source_revision = *n;
  if (const auto* v = doc.find("reason"); v && v->is_string()) c.reason = v->text;
  return c;
}

base::Outcome<base::Date> check_confirmation(const ShiftConfirmation& c) {
  if (base::char_count(base::trim_space(c.reason)) < kMinReasonChars || base::char_count(c.reason) > kMaxReasonChars)
    return base::refuse(base::RefusalKind::invalid_input, kConfirmReasonText);
  return parse_ymd(c.date);
}

base::Outcome<void> confirm_workbench_shift(db::Db& db, const ShiftConfirmation& c, base::Date date,
                                            std::int64_t actor) {
  const std::string date_text = base::format_date(date);
  if (auto open = ensure_date_month_open(db, date_text); !open) return open;
  auto person = resolve_workbench_person(db, c.user_no);
  if (!person) return std::unexpected(std::move(person.error()));

  auto day = workbench_day_of_person(db, *person, date);
  if (!day) return std::unexpected(std::move(day.error()));
  if (!*day) return base::refuse(base::RefusalKind::not_found, kConfirmNoScheduleText);
  // Compared before the index is used, because an index has meaning only within the arrangement
  // the planner saw. After a change, the same number could point at another shift.
  if ((*day)->source_revision != c.source_revision) return base::refuse(base::RefusalKind::conflict, kConfirmStaleText);
  const Arrangement& arrangement = (*day)->arrangement;
  if (arrangement.day_type != kDayAuto || c.index >= arrangement.shifts.size())
    return base::refuse(base::RefusalKind::invalid_input, kConfirmCandidateText);

  if (auto guarded = guard_overnight_months(db, *person, date); !guarded) return guarded;
  const Shift& chosen = arrangement.shifts[c.index];
  // The flex minutes count towards the end. A shift ending at 1430 with 30 minutes of flex reaches
  // 1460, so the next date's month must be open too; one ending at 1410 reaches exactly 1440 and
  // stays within its own date.
  if (!chosen.segments.empty() && chosen.segments.back().end + chosen.flex > kMinutesPerDay) {
    const base::Date next{std::chrono::sys_days{date} + std::chrono::days{1}};
    if (auto open = ensure_date_month_open(db, base::format_date(next)); !open) return open;
  }

  if (auto added = db.run(kInsertConfirmationSql, *person, date_text, c.source_revision,
                          static_cast<std::int64_t>(c.index), c.reason, actor);
      !added)
    return db::refused(added.error());
  // Runs after the insert, so a refusal here leaves the new row in the transaction until the
  // caller rolls back.
  auto revision =
      bump_workbench_revision(db, actor, kConfirmAuditAction, fmt::format(kConfirmTargetText, *person, date_text, c.index, c.reason));
  if (!revision) return std::unexpected(std::move(revision.error()));
  return {};
}

}  // namespace attendance
