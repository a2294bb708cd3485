// What one trial run carries from person to person until the document is assembled. Lives for
// one call of payroll_trial_run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"
#include "payroll/payroll_helpers.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "payroll/payroll_rules.h"
#include "payroll/payroll_sources.h"
#include "payroll/withholding.h"

namespace payroll_runs {

struct RunSource {
  std::string_view key;     // the official table's source key
  std::string_view member;  // its member in `source_versions`
};

// The seven official tables in the order they are looked up.
inline constexpr std::array<RunSource, 7> RUN_SOURCES = {{
    {"labor_grade", "labor_grade"},
    {"labor_share", "labor_share"},
    {"labor_disaster_rate", "labor_disaster"},
    {"labor_pension_grade", "labor_pension"},
    {"health_grade", "health_grade"},
    {"health_share", "health_share"},
    {"withholding_table", "withholding"},
}};

struct RunState {
  std::string month;
  payroll::MonthDays days;
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;
  payroll::PayrollRules rules;
  std::int64_t company_disaster_rate_bp = 0;  // for the profiles that set no rate of their own
  std::int64_t close_schema = 0;
  base::json::Value attendance_close;  // {"id","schema","sha256","version"}
  std::array<payroll::SourceVersion, 7> sources;
  std::optional<payroll::WithholdingTable> withholding;  // read at the first computed person
  // Other months' bonuses by user position, each position's in the order found.
  std::unordered_map<std::int64_t, std::vector<payroll::PriorBonus>> prior_bonuses;
  payroll::EmployerPremium premium;
  base::json::Array people;
  std::set<std::uint32_t> computed;
};

// A computed person's entry before its last three members.
struct ComputedPerson {
  std::string label;
  std::uint32_t user_no = 0;
  base::json::Object entry;
  std::int64_t gross = 0;
  std::int64_t total_employee_deductions = 0;
  std::int64_t employer_shares[4] = {};  // labour, health, pension, accident
};

// Adds `net`, `negative_net` and `employer_cost` and appends the entry to the people.
base::Outcome<void> build_person_entry(RunState& run, ComputedPerson person);

// After the last person: the items check, the leftover carried-in payments, the totals, the
// employer premium, the source versions, the template and the document itself.
base::Outcome<base::json::Value> finish_payroll_snapshot(db::Db& db, RunState& run);

}  // namespace payroll_runs
