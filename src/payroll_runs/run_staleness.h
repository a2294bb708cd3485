// Whether a stored payroll version may still be approved: it is the month's newest version, it
// waits for review, its text is exactly what was computed, and computing the month again today
// gives the same document. The answer is the list of reasons that stand in the way, for people
// to read; an empty list lets the version through. Only reads, on the caller's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll_runs {

inline constexpr std::string_view kRunNotFoundText = "找不到薪資試算";
inline constexpr std::string_view kRunTamperedText = "試算快照完整性驗證失敗";

base::Outcome<std::vector<std::string>> payroll_run_staleness(db::Db& db, std::int64_t run_id);

// The same, kept per database file and version until the payroll change stamp (kept by triggers
// on every table the computation reads) moves; a version's calculation keeps its own in the
// database, so that a start does not lose it. Call it while a read of the database is open, so
// that the stamp and what the staleness reads come from one snapshot. Approval always works it
// out afresh. A caller asking while another works out the same version at the same stamp waits
// for that answer, unless it holds documents it read (their room may be what the other waits for).
base::Outcome<std::vector<std::string>> kept_payroll_run_staleness(db::Db& db, std::int64_t run_id);

// Works the version's staleness out as `kept_payroll_run_staleness` does (in a read of its own)
// and, when it was not stored, stores it as a calculation does, so that the review page's first
// read after the next start finds it too; stored only while the change stamp still stands where
// it was worked out. For the server's start, outside any transaction.
base::Outcome<void> store_worked_out_staleness(db::Db& db, std::int64_t run_id);

// Keeps, for `kept_payroll_run_staleness`, the staleness of a version just calculated: its text is
// the month computed as the database now stands, so only its own blockers stand in its way until
// the change stamp moves. Call it inside the calculation's transaction, after its last write.
base::Outcome<void> keep_calculated_staleness(db::Db& db, std::int64_t run_id, const base::json::Value& snapshot);

// Test seams: how many times the kept staleness was worked out in this process, how many callers
// wait for another's answer now, and a call made as each working out starts.
std::int64_t kept_staleness_computations();
int kept_staleness_waiting();
void set_staleness_computing_hook_for_tests(std::function<void()> hook);

// Deep equality of two documents: integers and non-integers are never equal, objects compare
// by their member names whatever order they were built in.
bool json_equal(const base::json::Value& a, const base::json::Value& b);

// How a value shows inside a change text: "（無）" for null, a text without quotes, an amount
// with thousands separators, anything else as compact JSON.
std::string value_text(const base::json::Value& v);

// The path ("/people/3/net") of the first place where two documents differ; `path` when they
// differ as wholes or not at all.
std::string first_difference_path(const base::json::Value& a, const base::json::Value& b, std::string path = {});

}  // namespace payroll_runs
