// One-off payroll items of a month (`payroll_items`): the console adds them one by one and
// deletes them, both only while the month has no approved payroll run. The trial run reads them
// into each person's pay lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "payroll/payroll_helpers.h"

namespace payroll {

// An item of a month whose run is approved can be neither deleted nor re-marked.
inline constexpr std::string_view kItemMonthApprovedText = "此月份已正式定稿；請先由系統管理者重開";

// One manual item as the console sent it: every text untrimmed, the position, the date and the
// amount read, checked here in the order the console's refusals come in; the two premium ticks
// already read.
struct PayrollItemForm {
  SentMonth month;
  base::Sent<std::uint32_t> user_no;
  base::Sent<base::Date> payment_date;
  std::string kind;
  base::Sent<std::int64_t> amount;
  std::string adjustment_target;
  std::string withholding_method;
  bool nhi_company_salary = false;
  bool nhi_employee_bonus = false;
  std::string label;
  std::string note;
};

// POST /api/payroll/item/save, inside the caller's BEGIN IMMEDIATE transaction: validates the
// item, inserts it and its audit row; the success message or the first refusal.
base::Outcome<std::string> save_payroll_item(db::Db& db, const PayrollItemForm& form, std::int64_t actor);

// POST /api/payroll/item/delete, inside the caller's BEGIN IMMEDIATE transaction. The item is
// looked up in the table itself, so a former occupant's item can be removed by its id too.
base::Outcome<std::string> delete_payroll_item(db::Db& db, std::int64_t id, std::int64_t actor);

}  // namespace payroll
