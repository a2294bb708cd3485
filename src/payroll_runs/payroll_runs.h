// The stored versions of a month's payroll (`payroll_runs`): a trial run kept as a numbered,
// hashed preview, approved by a second payroll manager while a fresh computation still matches
// it, and reopened by a system administrator with a reason. Each operation runs inside the
// caller's BEGIN IMMEDIATE transaction and writes its own audit row there; a refusal leaves the
// rollback to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll_runs {

inline constexpr std::string_view kApprovedText = "覆核完成；薪資版本已鎖定並保留快照。";
inline constexpr std::string_view kReopenedText = "薪資月份已重開；舊版本保留，重新試算會建立新版本。";
inline constexpr std::string_view kReopenNeedsSystemText = "重開正式薪資需系統管理權限";

struct CalculatedRun {
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::string sha256;
};

// Computes the month and stores it: over the newest preview in place, else as a new version.
base::Outcome<CalculatedRun> calculate_payroll_run(db::Db& db, std::string_view month, std::int64_t actor);

// Approves a preview that is the month's newest, unchanged and approved by someone else (or by
// an administrator allowed to approve alone).
base::Outcome<void> approve_payroll_run(db::Db& db, std::int64_t run_id, std::int64_t actor);

// Reopens an approved version with a reason of at least five characters; the reason is checked
// before the database is touched.
base::Outcome<void> reopen_payroll_run(db::Db& db, std::int64_t run_id, std::string_view reason, std::int64_t actor);

// The accounts that can review payroll: enabled, and with the role admin or a group granting
// `payroll` without denying `payroll.calculate`. Those that must still change their first
// password are named apart.
struct PayrollReviewers {
  std::int64_t ready = 0;
  std::vector<std::string> pending_password;
};
base::Outcome<PayrollReviewers> read_payroll_reviewers(db::Db& db);

}  // namespace payroll_runs
