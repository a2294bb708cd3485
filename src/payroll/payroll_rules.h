// The company-wide payroll rules (`payroll_rules_v1` in app_settings): the attendance bonus and
// what reduces it, the deductions of late, early and absent minutes, and which overtime counts.
// Read only through `load_payroll_rules`, which never rejects a stored document: every missing or
// unusable member takes its default, so every reader works with a complete set.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

inline constexpr std::string_view kPayrollRulesKey = "payroll_rules_v1";

struct RuleLeaveType {
  std::string_view key;
  std::string_view label;
  bool reduces_bonus_by_default = false;
  bool locked = false;  // may by law never reduce the attendance bonus
};

// The leave types of the rules, in the order the console lists them.
inline constexpr std::array<RuleLeaveType, 6> RULE_LEAVE_TYPES = {{
    {"sick", "病假", true, false},
    {"personal", "事假", true, false},
    {"other", "其他假", false, false},
    {"annual", "特休（依法不影響全勤）", false, true},
    {"official", "公假（依法不影響全勤）", false, true},
    {"menstrual", "生理假（依法不影響全勤）", false, true},
}};
inline constexpr std::array<std::string_view, 3> LOCKED_LEAVE_TYPES = {"annual", "official", "menstrual"};

struct PayrollRules {
  std::string absent_bonus_method = "prorate";  // "none", "prorate", "full"
  bool absent_deduct = false;
  std::map<std::string, bool, std::less<>> affects;  // one entry per RULE_LEAVE_TYPES key
  std::int64_t attendance_bonus_amount = 0;     // zero or less: no bonus
  std::string bonus_partial_month = "prorate";  // "none", "full", "prorate"
  std::string bonus_pay_types = "monthly_only"; // "monthly_only", "all"
  std::string late_bonus_method = "none";       // "none", "prorate", "full"
  bool late_early_deduct = false;
  std::string overtime_basis = "approved";      // "approved", "approved_with_punch"
  std::string personal_method = "prorate";      // "prorate", "full"
  std::int64_t sick_protected_days = 10;        // at least 10
};

// The rules document: eleven members in byte order, `affects` with its six keys.
base::json::Value payroll_rules_json(const PayrollRules& rules);

// The stored rules normalised member by member; only a failed read is refused.
base::Outcome<PayrollRules> load_payroll_rules(db::Db& db);

// GET /api/payroll/rules: {"leave_types":[…],"ok":true,"rules":{…}}.
base::Outcome<base::Document> payroll_rules_view(db::Db& db);

// The rules as the console sent them, trimmed: the two numbers read, the choices checked here (an
// empty choice takes its default), the ticks already read. `affects` holds the leave types whose
// box was ticked "1".
struct PayrollRulesForm {
  base::Sent<std::int64_t> attendance_bonus_amount;
  base::Sent<std::int64_t> sick_protected_days;
  std::string personal_method;
  std::string overtime_basis;
  std::string bonus_pay_types;
  std::string bonus_partial_month;
  std::string late_bonus_method;
  std::string absent_bonus_method;
  std::map<std::string, bool, std::less<>> affects;
  bool late_early_deduct = false;
  bool absent_deduct = false;
};

// POST /api/payroll/rules/save, inside the caller's transaction: validates the rules, stores the
// whole document and its audit row; the success message, or the first refusal.
base::Outcome<std::string> save_payroll_rules(db::Db& db, const PayrollRulesForm& form, std::int64_t actor);

}  // namespace payroll
