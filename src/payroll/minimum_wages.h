// The statutory minimum wages (`payroll_minimum_wages`): each announced monthly and hourly pair
// with the first day of the month from which it applies, entered by hand from the announcement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

struct MinimumWage {
  std::int64_t monthly = 0;
  std::int64_t hourly = 0;
};

// The pair of the latest `effective_from` not after the date ("YYYY-MM-DD"); none before the
// first announcement.
base::Outcome<std::optional<MinimumWage>> minimum_wage_on(db::Db& db, std::string_view date);

// One row of the list query (effective_from, monthly, hourly, source_note) as its list entry;
// a column of another storage class is the database layer's error.
db::Result<base::json::Value> minimum_wage_row_json(const db::Stmt& row);

// Every announcement, newest first; a failed row fails the whole list.
base::Outcome<base::json::Array> minimum_wages_list(db::Db& db);

// POST /api/payroll/minimum-wage/save, inside the caller's transaction: stores one announcement
// (replacing the pair of an existing date) and its audit row. The fields as sent, trimmed, the
// date and the amounts read.
struct MinimumWageForm {
  base::Sent<base::Date> effective_from;
  base::Sent<std::int64_t> monthly;
  base::Sent<std::int64_t> hourly;
  std::string source_note;
};
base::Outcome<std::string> save_minimum_wage(db::Db& db, const MinimumWageForm& form, std::int64_t actor);

}  // namespace payroll
