// GET /api/payroll/runs: the review page of one payroll month. Every stored version with its
// whole snapshot, what blocks the newest preview, publication and payslip reads, the sign-off,
// who can review, and the previous month's approved figures for comparison. Only reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "payroll/payroll_refusal.h"

namespace payroll {

// The answer's JSON text, or the first failure (a version whose text no longer matches its
// digest stops the whole view).
// The newest preview's staleness is worked out again only when the payroll change stamp moved
// since the last answer for that version of this database file; approval always works it out.
Outcome<std::string> payroll_runs_view(db::Db& db, std::string_view month);

// Test seam: how many times the view has worked out a staleness in this process.
std::int64_t payroll_runs_view_staleness_computations();

}  // namespace payroll
