/*
 * Settles the origin of one undecided payroll item. The function checks the answer, looks the item
 * up while it is still undecided, refuses if its month is approved, and then writes the new origin
 * with an audit row. Both writes belong to the caller's transaction, so a refusal after the update
 * needs a rollback to undo it.
 */
#include "payroll/payroll_item_origin.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "payroll/payroll_kinds.h"
#include "payroll/payroll_items.h"

namespace payroll {
namespace {

constexpr std::string_view kChooseText = "請選擇「是考勤帶入」或「是人工項目」";
constexpr std::string_view kNotPendingText = "找不到待判斷的薪資項目";
constexpr std::string_view kManualText = "已標記為人工項目，試算照常計入";
constexpr std::string_view kLegacyText = "已標記為考勤帶入；新規則月份改由系統推導，這筆只保留查閱";
constexpr std::string_view kAuditAction = "payroll_item_origin";
// Filled with the item's month, its id and the origin.
constexpr std::string_view kAuditTargetTemplate = "month={};id={};origin={}";

}  // namespace

base::Outcome<std::string> set_payroll_item_origin(db::Db& db, std::int64_t id, std::string_view origin, std::int64_t actor) {
  if (origin != "legacy_import" && origin != "manual") return base::refuse(base::RefusalKind::invalid_input, kChooseText);
  // An item already decided gives the same empty result as a missing id, so a second answer for
  // one item is refused as not found and the first one stands.
  auto month = db.query_text("SELECT month FROM payroll_items WHERE id=?1 AND origin='unknown'", id);
  if (!month) return db::refused(month.error());
  if (!*month) return base::refuse(base::RefusalKind::not_found, kNotPendingText);
  auto approved =
      db.query_int("SELECT EXISTS(SELECT 1 FROM payroll_runs WHERE month=?1 AND status='approved')", **month);
  if (!approved) return db::refused(approved.error());
  if (approved->value_or(0) != 0) return base::refuse(kMonthApproved, kItemMonthApprovedText);
  auto updated = db.run("UPDATE payroll_items SET origin=?2 WHERE id=?1", id, origin);
  if (!updated) return db::refused(updated.error());
  if (auto a = auth::write_audit(db, actor, kAuditAction, fmt::format(kAuditTargetTemplate, **month, id, origin),
                                 auth::AuditWord::saved);
      !a)
    return db::refused(a.error());
  return std::string(origin == "manual" ? kManualText : kLegacyText);
}

}  // namespace payroll
