// The employee's own month view: each day of the month and its summary.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// The month's summary: punches counted as the days list them, the days with any, and the
// requests of the month still pending.
struct SelfMonthSummary {
  std::int64_t raw_punches = 0;
  std::uint64_t active_days = 0;
  std::int64_t pending_corrections = 0, pending_overtime = 0, pending_leave = 0, pending_total = 0;
};

// The month as records: its range, its summary and each day's row text, the last day first.
struct SelfMonth {
  std::string month, from, to;
  SelfMonthSummary summary;
  std::vector<std::string> days;
};

// A workbench day exactly as its evaluation gives it (stored and frozen in a closed month), any
// other day from the roster with its raw punches and approved corrections. The message on failure.
base::Outcome<SelfMonth> employee_month(db::Db& db, std::uint32_t user_no, std::string_view month);

// {"ok","month","from","to","summary","days"} in this order.
base::Document self_month_text(const SelfMonth& month);

// self_month_text of employee_month.
base::Outcome<base::Document> employee_month_view(db::Db& db, std::uint32_t user_no, std::string_view month);

// `employee_month` inside one evaluation bracket, so a closed month's snapshot is read and
// verified once for the whole month; and its text.
base::Outcome<SelfMonth> serve_self_month_record(db::Db& db, std::uint32_t user_no, std::string_view month);
base::Outcome<base::Document> serve_self_month(db::Db& db, std::uint32_t user_no, std::string_view month);

}  // namespace attendance
