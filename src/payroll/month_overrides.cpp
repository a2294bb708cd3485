/*
 * Stores one person's insurance dates and flags for a month, as an edit of the live row when there
 * is one and as a new row otherwise. Input, person and the month's approval are checked before the
 * first write, so those refusals leave the tables untouched. The audit entry follows the write in
 * either case; if it fails, the row is already changed and the caller's transaction has to undo
 * it.
 */
#include "payroll/month_overrides.h"

#include <fmt/format.h>

#include "auth/accounts.h"
#include "auth/audit.h"
#include "payroll/payroll_kinds.h"
#include "base/parse.h"
#include "db/settings.h"
#include "payroll/payroll_helpers.h"
#include "people/identity.h"

namespace payroll {
namespace {

constexpr std::string_view kSavedText = "已儲存當月加退保設定；請重新試算";
constexpr std::string_view kBadPersonText = "人員無效";
constexpr std::string_view kNoPersonText = "找不到人員";
constexpr std::string_view kBadDateText = "加退保日格式必須為 YYYY-MM-DD";
constexpr std::string_view kStartAfterEndText = "加保日不可晚於退保日";
constexpr std::string_view kApprovedTemplate = "{} 薪資已定稿；請先重開再修改";
constexpr std::string_view kAuditAction = "payroll_month_override";
constexpr std::string_view kAuditTarget = "#{} {}";

constexpr std::string_view kPersonExistsSql = "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)";
// Should several live rows exist for the same person and month, the one with the highest id is the
// one edited.
constexpr std::string_view kLiveOverrideSql =
    "SELECT id FROM live_payroll_month_overrides WHERE user_no=?1 AND month=?2 ORDER BY id DESC LIMIT 1";
constexpr std::string_view kUpdateSql =
    "UPDATE payroll_month_overrides SET insured_start=?2,insured_end=?3,health_moved_out=?4,leave_prepaid=?5,"
    "updated_by=?6,updated_at=?7 WHERE id=?1";
constexpr std::string_view kInsertSql =
    "INSERT INTO payroll_month_overrides(user_no,month,insured_start,insured_end,health_moved_out,leave_prepaid,"
    "person_id,updated_by,updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)";

}  // namespace

base::Outcome<std::string> save_month_override(db::Db& db, const MonthOverrideForm& form, std::int64_t actor) {
  if (!form.month) return std::unexpected(form.month.error());
  const std::string month = year_month_text(*form.month);
  const auto& user_no = form.user_no;
  if (!user_no) return base::refuse(base::RefusalKind::invalid_input, kBadPersonText);
  auto exists = db.query_int(kPersonExistsSql, *user_no);
  if (!exists) return db::refused(exists.error());
  if (exists->value_or(0) != 1) return base::refuse(base::RefusalKind::not_found, kNoPersonText);
  // Two levels are involved: the outer one is empty when the text could not be read as a date, the
  // inner one when the field was blank. Only the first is refused here; a blank date goes on and
  // is stored as an empty string.
  if (!form.insured_start || !form.insured_end) return base::refuse(base::RefusalKind::invalid_input, kBadDateText);
  const std::string start = *form.insured_start ? base::format_date(**form.insured_start) : "";
  const std::string end = *form.insured_end ? base::format_date(**form.insured_end) : "";
  // Text order equals date order for YYYY-MM-DD. From 2025-03-10 to 2025-03-05 is refused, the
  // same day twice is allowed, and with either date blank there is nothing to compare.
  if (!start.empty() && !end.empty() && start > end) return base::refuse(base::RefusalKind::invalid_input, kStartAfterEndText);
  // Has to come before the write: an approved month is closed to changes until it is reopened.
  auto approved = db.query_int(kMonthApprovedSql, month);
  if (!approved) return db::refused(approved.error());
  if (approved->value_or(0) == 1) return base::refuse(kMonthApproved, fmt::format(kApprovedTemplate, month));

  const int moved_out = form.health_moved_out ? 1 : 0;
  const int prepaid = form.leave_prepaid ? 1 : 0;
  const std::string now = db::local_now_text();
  auto existing = db.query_int(kLiveOverrideSql, *user_no, month);
  if (!existing) return db::refused(existing.error());
  if (*existing) {
    // Leaves `user_no`, `month` and `person_id` alone, so an edited row stays with the person it
    // was first stored for.
    if (auto u = db.run(kUpdateSql, **existing, start, end, moved_out, prepaid, actor, now); !u)
      return db::refused(u.error());
  } else {
    // Resolved only for a new row, which needs the id; an edit does not depend on this lookup
    // succeeding.
    auto person = auth::find_current_person_id(db, *user_no);
    if (!person) return db::refused(person.error());
    if (auto i = db.run(kInsertSql, *user_no, month, start, end, moved_out, prepaid, *person, actor, now); !i)
      return db::refused(i.error());
  }
  if (auto a = auth::write_audit(db, actor, kAuditAction, fmt::format(kAuditTarget, *user_no, month),
                                 auth::AuditWord::saved);
      !a)
    return db::refused(a.error());
  return std::string(kSavedText);
}

}  // namespace payroll
