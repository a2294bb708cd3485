// The payroll trial run: one closed month's payroll for all staff as one `PayrollSnapshot`
// document — who is paid or left out and why, each person's pay lines and one-off items,
// insurance, withholding and supplementary premiums, the month's totals, blockers and
// warnings. It only reads, on the caller's connection and without a transaction of its own;
// a condition that stops it is one text and no document.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll_runs {

base::Outcome<base::json::Value> payroll_trial_run(db::Db& db, std::string_view month);

// The stored text of a document: compact, every object's members in byte order of their names,
// Chinese unescaped. Its SHA-256 is the run's digest, which only catches accidents: whoever can
// write the stored text can write a matching digest too.
std::string payroll_snapshot_text(const base::json::Value& snapshot);

}  // namespace payroll_runs
