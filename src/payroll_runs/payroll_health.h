// The readiness checks of a payroll month (GET /api/payroll/health): in a fixed order, what
// stands in the way of calculating and approving the month, at the level "block" or "warn",
// with the console view where each is fixed. Only reads, one query after another on the
// caller's connection; the trial calculation made when the month has no run is discarded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll_runs {

// The answer document {"blocking","checks","minimum_wages","month","ok"}, or the
// first failure.
base::Outcome<base::Document> payroll_health_checks(db::Db& db, std::string_view month);

// Test seam: how many stored close snapshots the checks have read in this process.
std::int64_t payroll_health_close_reads();

// One check; `item_origin_unknown` and `person_unlinked` get their extra member afterwards, and
// the checks that name people (`missing_hire_date`, `missing_profile`, `below_minimum_wage`,
// `below_minimum_hourly_wage`) the member `people`: each person as the message lists them
// (`text`) with the position (`user_no`).
base::json::Object new_payroll_check(std::string_view level, std::string_view code, std::string_view message,
                                     std::string_view go);

// One undecided one-off item: columns id, name (or "#" and the position), label, amount.
struct UnknownOriginItem {
  std::int64_t id = 0;
  std::string name;
  std::string label;
  std::int64_t amount = 0;
};
db::Result<UnknownOriginItem> unknown_origin_item_row(const db::Stmt& row);

// One identity that has held a position: columns identity id, retired_at, name, employee number;
// name and number are those of the position only while the identity is current.
db::Result<base::json::Value> identity_candidate_json(const db::Stmt& row);

}  // namespace payroll_runs
