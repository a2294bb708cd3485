// The employee's own month view: each day of the month and its summary.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// {"ok","month","from","to","summary","days"} in this order, the last day first: a workbench day
// exactly as its evaluation gives it (stored and frozen in a closed month), any other day from the
// roster with its raw punches and approved corrections. The message on failure.
base::Outcome<std::string> employee_month_view(db::Db& db, std::uint32_t user_no, std::string_view month);

// `employee_month_view` inside one evaluation bracket, so a closed month's snapshot is read and
// verified once for the whole month.
base::Outcome<std::string> serve_self_month(db::Db& db, std::uint32_t user_no, std::string_view month);

}  // namespace attendance
