// The payroll month overview: everything the payroll pages show about one month in one read —
// the month's staff with the profile in force for each, the one-off items, whether attendance
// is closed, the recurring items, the minimum wages and which official tables are usable.
#pragma once

#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

// GET /api/payroll/setup (`month`): the answer's JSON text, or the first refusal. Reads only,
// without a transaction.
base::Outcome<base::Document> payroll_month_overview(db::Db& db, std::string_view month);

// One row of the item query (id, user_no, kind, label, amount, note, nhi_company_salary,
// nhi_employee_bonus, payment_date, withholding_method, adjustment_target, origin) as its entry.
db::Result<base::json::Value> payroll_item_row_json(const db::Stmt& row);

}  // namespace payroll
