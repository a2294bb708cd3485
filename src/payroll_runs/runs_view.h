// GET /api/payroll/runs: the review page of one payroll month. Every stored version with its
// whole snapshot, what blocks the newest preview, publication and payslip reads, the sign-off,
// who can review, and the previous month's approved figures for comparison. Only reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll_runs {

// The answer's JSON text, or the first failure (a version whose text no longer matches its
// digest stops the whole view).
// The newest preview's staleness is worked out again only when the payroll change stamp moved
// since the last answer for that version of this database file; approval always works it out.
base::Outcome<base::Document> payroll_runs_view(db::Db& db, std::string_view month);

// The review page's own form of the same view: every version as above but, instead of its whole
// snapshot, only the snapshot's `totals`; the page reads the people of the version it shows with
// payroll_run_people and one person's whole entry with payroll_run_person.
base::Outcome<base::Document> payroll_runs_review(db::Db& db, std::string_view month);

// The people table of one version: {"attendance_rules","id","ok","people","version","warnings"},
// each person with only the members the table shows, in the snapshot's order. A version whose
// text no longer matches its digest is refused as the runs view refuses it.
base::Outcome<base::Document> payroll_run_people(db::Db& db, std::int64_t run_id);

// One person's whole entry of a version, by its place in the snapshot's people (from 0):
// {"ok","person"}.
base::Outcome<base::Document> payroll_run_person(db::Db& db, std::int64_t run_id, std::int64_t index);

// Test seam: how many times the view has worked out a staleness in this process.
std::int64_t payroll_runs_view_staleness_computations();

}  // namespace payroll_runs
