// GET /api/payroll/runs: the review page of one payroll month. Every stored version with its
// whole snapshot, what blocks the newest preview, publication and payslip reads, the sign-off,
// who can review, and the previous month's approved figures for comparison. Only reads.
#pragma once

#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "payroll/payroll_refusal.h"

namespace payroll {

// The answer's JSON text, or the first failure (a version whose text no longer matches its
// digest stops the whole view).
Outcome<std::string> payroll_runs_view(db::Db& db, std::string_view month);

}  // namespace payroll
