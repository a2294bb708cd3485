/*
 * Turns one person's stored items for a month into pay lines and adds them up together with the
 * derived lines. `merge_payroll_items` steps through the rows, `item_line` gives each one a
 * section and a signed amount, and the totals are then taken over all lines by section. Derived
 * lines therefore need the same "section" member to be counted. Sums that overflow become refusals
 * instead of wrapping.
 */
#include "payroll/run_items.h"

#include <fmt/format.h>

#include "payroll/payroll_columns.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_kinds.h"
#include "payroll/payroll_grades.h"

namespace payroll {
namespace {

namespace json = base::json;

// `item_line` reads these columns by position. Ordering by id after the payment date keeps the
// lines of one day in a fixed order.
constexpr std::string_view kItemsSql =
    "SELECT id,kind,label,amount,note,nhi_company_salary,nhi_employee_bonus,payment_date,withholding_method,"
    "adjustment_target,origin FROM live_payroll_items WHERE month=?1 AND user_no=?2 ORDER BY payment_date,id";
constexpr std::string_view kUnknownOriginTemplate = "{}「{}」無法判斷是舊考勤帶入還是人工項目；請在健檢區標記後重新試算";
constexpr std::string_view kGrossLabel = "應發薪資";
constexpr std::string_view kAfterTaxLabel = "稅後代扣";
constexpr std::string_view kItemKeyTemplate = "item:{}";
// From this close schema on, imported items are set aside and items of unknown origin raise a
// blocker; below it both are ordinary lines.
constexpr std::int64_t kFirstDerivingSchema = 3;

db::Result<json::Value> item_line(const db::Stmt& st) {
  auto id = int_column(st, 0);
  if (!id) return std::unexpected(id.error());
  auto amount = int_column(st, 3);
  if (!amount) return std::unexpected(amount.error());
  auto company = int_column(st, 5);
  if (!company) return std::unexpected(company.error());
  auto employee = int_column(st, 6);
  if (!employee) return std::unexpected(employee.error());
  constexpr int kTextColumns[] = {1, 2, 4, 7, 8, 9, 10};
  constexpr std::string_view kTextNames[] = {"kind", "label", "note", "payment_date", "withholding_method",
                                             "adjustment_target", "origin"};
  json::Object line;
  for (std::size_t i = 0; i < std::size(kTextColumns); ++i) {
    auto t = text_column(st, kTextColumns[i]);
    if (!t) return std::unexpected(t.error());
    line[std::string(kTextNames[i])] = std::move(*t);
  }
  const std::string kind = line["kind"].text;
  // Adjustments are split by their target; kinds other than these two count toward gross.
  const bool after_tax = kind == "deduction" || (kind == "adjustment" && line["adjustment_target"].text == "after_tax");
  line["id"] = *id;
  // Deductions are stored positive and shown negative: a stored 500 becomes -500 here and turns
  // back into +500 in `manual_deduction`. Adjustments keep their stored sign.
  line["amount"] = kind == "deduction" ? -*amount : *amount;
  line["nhi_company_salary"] = *company != 0;
  line["nhi_employee_bonus"] = *employee != 0;
  // Any other origin, "unknown" included, is shown as manual; the real one stays in "origin".
  line["source"] = line["origin"].text == "legacy_import" ? "legacy_import" : "manual";
  line["key"] = fmt::format(kItemKeyTemplate, *id);
  line["section"] = after_tax ? "after_tax" : "gross";
  // For adjustments the section decides withholding and premium, overriding the values read from
  // the row.
  if (kind == "adjustment") {
    line["withholding_method"] = after_tax ? "none" : "monthly_table";
    line["nhi_company_salary"] = !after_tax;
  }
  line["rule_ref"] = kind == "adjustment" ? "R11" : "";
  line["formula"] = line["note"];
  return json::Value(std::move(line));
}

// A line with no section, or one that is not text, is in neither section and adds to no total.
bool in_section(const json::Value& line, std::string_view section) {
  const json::Value* s = line.find("section");
  return s && s->is_string() && s->text == section;
}

}  // namespace

base::Outcome<MergedItems> merge_payroll_items(db::Db& db, std::string_view month, std::uint32_t user_no,
                                         std::string_view label, std::int64_t close_schema,
                                         std::vector<json::Value> derived_lines, std::int64_t base_pay,
                                         std::vector<std::string>& blockers) {
  MergedItems out;
  out.lines = std::move(derived_lines);
  auto st = db.prepare_cached(kItemsSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(month, user_no); !b) return db::refused(b.error());
  const bool deriving = close_schema >= kFirstDerivingSchema;
  while (true) {
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    auto line = item_line(**st);
    if (!line) {
      (void)(*st)->reset();
      return db::refused(line.error());
    }
    const std::string origin = line->find("origin")->text;
    if (deriving && origin == "legacy_import") {
      out.legacy_items.push_back(std::move(*line));
      continue;
    }
    // The item still becomes a line and counts in the totals; the blocker only records that its
    // origin is open.
    if (deriving && origin == "unknown") blockers.push_back(fmt::format(kUnknownOriginTemplate, label, line->find("label")->text));
    out.lines.push_back(std::move(*line));
  }
  (void)(*st)->reset();

  std::int64_t gross = 0, after_tax = 0;
  for (const json::Value& line : out.lines) {
    const std::int64_t amount = line_amount(line);
    if (in_section(line, "gross")) {
      if (__builtin_add_overflow(gross, amount, &gross))
        return base::refuse(kAmountOverflow, fmt::format(kTotalOverflowTemplate, kGrossLabel));
    } else if (in_section(line, "after_tax")) {
      if (__builtin_add_overflow(after_tax, amount, &after_tax))
        return base::refuse(kAmountOverflow, fmt::format(kTotalOverflowTemplate, kAfterTaxLabel));
    }
  }
  std::int64_t deduction = 0, total = 0;
  // Negating the smallest 64-bit value overflows, so that case goes to `checked_amount` as an
  // empty value.
  auto d = checked_amount(__builtin_sub_overflow(std::int64_t{0}, after_tax, &deduction) ? std::nullopt
                                                                                           : std::optional(deduction),
                          label);
  if (!d) return std::unexpected(d.error());
  // Base pay is not among the lines and is added only here: gross lines of 3,000 with base pay of
  // 40,000 give 43,000.
  auto g = checked_amount(__builtin_add_overflow(gross, base_pay, &total) ? std::nullopt : std::optional(total), label);
  if (!g) return std::unexpected(g.error());
  out.manual_deduction = *d;
  out.gross = *g;
  return out;
}

}  // namespace payroll
