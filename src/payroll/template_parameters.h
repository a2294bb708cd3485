// The values an organisation fills into the parameter slots of an industry template, stored per
// template as one JSON object. The object is data only: its member set is fixed per template,
// the few typed members are checked, every size and depth is bounded, and member names that
// would carry formulas or scripts are refused.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

// Followed by the template code.
inline constexpr std::string_view kTemplateParametersKeyPrefix = "industry_template_parameters_v1_";
// A code that names no template (for the selection, one that is not "none" either).
inline constexpr std::string_view kBadTemplateCodeText = "行業範本代碼無效";

enum class ParameterKind {
  object,            // an object
  object_or_null,    // an object, or null
  integer_or_null,   // a non-negative JSON integer not above `max`, or null
};

struct TemplateParameter {
  std::string_view member;
  ParameterKind kind = ParameterKind::object;
  std::int64_t max = 0;  // for integer_or_null
};

struct TemplateParameterKeys {
  std::string_view code;
  std::span<const TemplateParameter> members;  // exactly these, checked in this order
};

inline constexpr TemplateParameter kGeneralOfficeParameters[] = {
    {"late_grace_minutes", ParameterKind::integer_or_null, 240},
    {"leave_allowances", ParameterKind::object},
    {"salary_rates", ParameterKind::object},
    {"official_rate_tables", ParameterKind::object},
};
inline constexpr TemplateParameter kManufacturingShiftParameters[] = {
    {"shift_cycle", ParameterKind::object_or_null},
    {"night_shift_allowance", ParameterKind::integer_or_null, 1'000'000'000},
    {"salary_rates", ParameterKind::object},
    {"official_rate_tables", ParameterKind::object},
};
inline constexpr TemplateParameter kRetailHourlyParameters[] = {
    {"hourly_rates", ParameterKind::object},
    {"salary_rates", ParameterKind::object},
    {"official_rate_tables", ParameterKind::object},
};
inline constexpr std::array<TemplateParameterKeys, 3> TEMPLATE_PARAMETER_KEYS = {{
    {"general_office", kGeneralOfficeParameters},
    {"manufacturing_shift", kManufacturingShiftParameters},
    {"retail_hourly", kRetailHourlyParameters},
}};

// The slots of a template before anything is saved: null for the slots that may be null, {}
// for the others. Null for a code that is no template.
base::json::Value default_template_parameters(std::string_view code);

// The member set and typed members of the template, then the general limits.
base::Outcome<void> validate_template_parameters(std::string_view code, const base::json::Value& value);

// The general limits (nesting, numbers, texts, arrays, objects, member names) of a value at
// `level` (the parameter object itself is level 0) and of everything inside it.
base::Outcome<void> check_parameter_value(const base::json::Value& value, int level);

// POST /api/payroll/templates/parameters, inside the caller's transaction: validates, stores the
// compact text under the template's key and writes the audit row.
base::Outcome<void> save_template_parameters(db::Db& db, std::string_view code, const base::json::Value& value,
                                       std::int64_t actor);

}  // namespace payroll
