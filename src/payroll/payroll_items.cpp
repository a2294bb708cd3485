/*
 * Adds and deletes one-off payroll items, with an audit row for each change. Saving runs a chain
 * of checks that stops at the first refusal, derives the withholding and premium settings from the
 * kind, and then inserts. Deleting reads the row first, because the approval check and the audit
 * text need its values. Both paths ask month_approved just before they write and leave commit or
 * rollback to the caller, who must roll back when a refusal comes after a write.
 */
#include "payroll/payroll_items.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "auth/audit.h"
#include "payroll/payroll_kinds.h"
#include "base/parse.h"
#include "base/strings.h"
#include "payroll/payroll_helpers.h"
#include "people/people_texts.h"

namespace payroll {
namespace {

using people::kBadUserNoText;
constexpr std::string_view kNotPayableText = "該人員本月份沒有可計薪的生效薪資設定；請先確認任職日期與薪資設定";
constexpr std::string_view kExcludedText = "該人員已設定為不納入本月份薪資，不能新增薪資項目";
constexpr std::string_view kBadPaymentDateText = "發放日須為有效日期，且不能早於所選薪資月份的 1 日";
constexpr std::string_view kBadKindText = "薪資項目類型無效";
constexpr std::string_view kBadAmountText = "金額必須是整數";
constexpr std::string_view kBadTargetText = "請選擇要更正的薪資項目";
constexpr std::string_view kBadWithholdingText = "請選擇有效的所得稅扣繳方式";
constexpr std::string_view kBadAdjustmentText = "請輸入項目名稱與不為 0 的調整金額（可正可負）";
constexpr std::string_view kBadLabelOrAmountText = "請輸入有效項目名稱與非負金額";
constexpr std::string_view kBadNoteText = "請填寫 5 至 240 字的薪資調整原因";
constexpr std::string_view kApprovedRunText = "此月份已有正式薪資版本；請先由系統管理者重開";
constexpr std::string_view kSavedText = "本月薪資項目已新增";
constexpr std::string_view kItemNotFoundText = "找不到此薪資項目";
constexpr std::string_view kDeletedText = "薪資項目已刪除";
constexpr std::string_view kSaveAction = "payroll_item_save";
constexpr std::string_view kDeleteAction = "payroll_item_delete";
constexpr std::string_view kSaveTargetTemplate = "month={};user_no={};kind={};label={};amount={}";
constexpr std::string_view kDeleteTargetTemplate = "month={};user_no={};label={};amount={}";

constexpr std::int64_t kAmountLimit = 100'000'000;
constexpr std::size_t kLabelMaxChars = 60;
constexpr std::size_t kNoteMinChars = 5;
constexpr std::size_t kNoteMaxChars = 240;
constexpr std::size_t kPaymentDateChars = 10;

// The version in force for the month among the live versions of a person employed in it; its
// `included`. The later of the month's first day and the hire date must already be covered.
constexpr std::string_view kPayableSql =
    "SELECT p.included FROM live_payroll_profiles p JOIN users u ON u.user_no=p.user_no "
    "WHERE p.user_no=?1 AND COALESCE(u.employment_start,'')<>'' AND u.employment_start<=?3 "
    "AND (u.employment_end IS NULL OR u.employment_end='' OR u.employment_end>=?2) "
    "AND EXISTS(SELECT 1 FROM live_payroll_profiles q WHERE q.user_no=p.user_no "
    "AND q.effective_from<=MAX(?2,u.employment_start)) "
    "AND p.effective_from<=(CASE WHEN COALESCE(u.employment_end,'')<>'' AND u.employment_end<?3 "
    "THEN u.employment_end ELSE ?3 END) "
    "ORDER BY p.effective_from DESC,p.id DESC LIMIT 1";


// Values are bound by position in save_payroll_item, so a column added here needs its argument at
// the same place there. The origin is not given, so the row takes whatever the table sets by
// default.
constexpr std::string_view kInsertSql =
    "INSERT INTO payroll_items(month,user_no,kind,label,amount,note,payment_date,withholding_method,"
    "nhi_company_salary,nhi_employee_bonus,adjustment_target,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";

bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed)
    if (v == a) return true;
  return false;
}

// A query failure is passed on as a refusal and is not read as "not approved"; a result without a
// value counts as not approved.
base::Outcome<bool> month_approved(db::Db& db, std::string_view month) {
  auto approved = db.query_int(kMonthApprovedSql, month);
  if (!approved) return db::refused(approved.error());
  return approved->value_or(0) != 0;
}

}  // namespace

base::Outcome<std::string> save_payroll_item(db::Db& db, const PayrollItemForm& form, std::int64_t actor) {
  if (!form.month) return std::unexpected(form.month.error());
  const std::string month = year_month_text(*form.month);
  auto days = month_first_last_day(month);
  if (!days) return std::unexpected(days.error());

  const auto& user_no = form.user_no;
  if (!user_no) return base::refuse(base::RefusalKind::invalid_input, kBadUserNoText);

  // Three outcomes are told apart here: a failed query, no row (no payable version for the month),
  // and a row whose `included` is 0. That is why the value is dereferenced twice.
  auto included = db.query_int(kPayableSql, *user_no, days->first, days->last);
  if (!included) return db::refused(included.error());
  if (!*included) return base::refuse(base::RefusalKind::invalid_input, kNotPayableText);
  if (**included == 0) return base::refuse(base::RefusalKind::invalid_input, kExcludedText);

  // The ten-character check comes before the comparison because text order equals date order only
  // at the fixed width YYYY-MM-DD. There is no upper limit: for a March item, the last day of
  // February is refused and a day in April is accepted.
  const std::string payment_date = form.payment_date ? base::format_date(*form.payment_date) : "";
  if (!form.payment_date || base::char_count(payment_date) != kPaymentDateChars ||
      payment_date < std::string_view(days->first))
    return base::refuse(base::RefusalKind::invalid_input, kBadPaymentDateText);

  const std::string_view kind = form.kind;
  if (!one_of(kind, {"earning", "bonus", "deduction", "adjustment"})) return base::refuse(base::RefusalKind::invalid_input, kBadKindText);

  const auto& amount = form.amount;
  if (!amount) return base::refuse(base::RefusalKind::invalid_input, kBadAmountText);

  const bool adjustment = kind == "adjustment";
  std::string_view target;
  if (adjustment) {
    target = form.adjustment_target;
    if (!one_of(target, {"base_wage", "overtime", "meal", "after_tax"}))
      return base::refuse(base::RefusalKind::invalid_input, kBadTargetText);
  }

  // The kind decides which form fields count; those that don't apply are ignored, not refused. An
  // earning picks its own withholding and may carry the company tick, a bonus is fixed to
  // nonmonthly_5 and keeps both ticks, and a deduction has no withholding and no ticks.
  std::string_view withholding = "monthly_table";
  bool company_salary = false;
  bool employee_bonus = false;
  if (kind == "earning") {
    withholding = form.withholding_method;
    if (!one_of(withholding, {"monthly_table", "nonmonthly_5"}))
      return base::refuse(base::RefusalKind::invalid_input, kBadWithholdingText);
    company_salary = form.nhi_company_salary;
  } else if (kind == "bonus") {
    withholding = "nonmonthly_5";
    company_salary = form.nhi_company_salary;
    employee_bonus = form.nhi_employee_bonus;
  } else if (kind == "deduction") {
    withholding = "none";
  } else {
    // Only an adjustment gets here, since the kind was checked above. A correction of "overtime"
    // is stored with monthly_table and the company flag set, whatever the form ticked, while
    // "after_tax" gets "none" and no flag.
    const bool after_tax = target == "after_tax";
    withholding = after_tax ? "none" : "monthly_table";
    company_salary = !after_tax;
  }

  // The trimmed text is what is counted and stored, so a label of spaces alone has length 0 and is
  // refused.
  const std::string_view label = base::trim_space(form.label);
  const std::size_t label_chars = base::char_count(label);
  const bool label_ok = label_chars >= 1 && label_chars <= kLabelMaxChars;
  // Zero is refused for an adjustment but accepted for the other kinds, whose amount can't be
  // negative; a deduction of 500 is therefore sent and stored as 500, not -500.
  if (adjustment) {
    // The limit is on the magnitude; -100,000,000 is as allowed as 100,000,000.
    if (!label_ok || *amount == 0 || *amount < -kAmountLimit || *amount > kAmountLimit)
      return base::refuse(base::RefusalKind::invalid_input, kBadAdjustmentText);
  } else if (!label_ok || *amount < 0 || *amount > kAmountLimit) {
    return base::refuse(base::RefusalKind::invalid_input, kBadLabelOrAmountText);
  }

  const std::string_view note = base::trim_space(form.note);
  const std::size_t note_chars = base::char_count(note);
  if (note_chars < kNoteMinChars || note_chars > kNoteMaxChars) return base::refuse(base::RefusalKind::invalid_input, kBadNoteText);

  // Last check before the write. The caller's immediate transaction already holds SQLite's write
  // lock, so no other connection can approve the month between this answer and the insert.
  auto approved = month_approved(db, month);
  if (!approved) return std::unexpected(approved.error());
  if (*approved) return base::refuse(kMonthApproved, kApprovedRunText);

  if (auto ins = db.run(kInsertSql, month, *user_no, kind, label, *amount, note, payment_date, withholding,
                        company_salary, employee_bonus, target, actor);
      !ins)
    return db::refused(ins.error());
  if (auto a = auth::write_audit(db, actor, kSaveAction,
                                 fmt::format(kSaveTargetTemplate, month, *user_no, kind, label, *amount),
                                 auth::AuditWord::saved);
      !a)
    return db::refused(a.error());
  return std::string(kSavedText);
}

base::Outcome<std::string> delete_payroll_item(db::Db& db, std::int64_t id, std::int64_t actor) {
  auto st = db.prepare("SELECT month,user_no,label,amount FROM payroll_items WHERE id=?1");
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(id); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(base::RefusalKind::not_found, kItemNotFoundText);
  // Copied out before the reset, since the audit row is written after the item is gone.
  const std::string month = st->text(0);
  const std::int64_t user_no = st->int64(1);
  const std::string label = st->text(2);
  const std::int64_t amount = st->int64(3);
  // Ends the read, so that the SELECT is not left open on the table while its row is deleted.
  if (auto r = st->reset(); !r) return db::refused(r.error());

  auto approved = month_approved(db, month);
  if (!approved) return std::unexpected(approved.error());
  if (*approved) return base::refuse(kMonthApproved, kItemMonthApprovedText);
  if (auto del = db.run("DELETE FROM payroll_items WHERE id=?1", id); !del) return db::refused(del.error());
  if (auto a =
          auth::write_audit(db, actor, kDeleteAction, fmt::format(kDeleteTargetTemplate, month, user_no, label, amount),
                            auth::AuditWord::deleted);
      !a)
    return db::refused(a.error());
  return std::string(kDeletedText);
}

}  // namespace payroll
