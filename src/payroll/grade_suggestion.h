// The grades that fit a wage while a pay profile is edited: labour, occupational-accident,
// health and pension, from the month's approved official tables, with the person's
// wage-counting recurring allowances added and the monthly minimum wage as the floor where the
// law sets one. Nothing is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "http/params.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

// The sum of the person's recurring allowances (not deductions) that count as wage in the
// month; 0 without a person.
base::Outcome<std::int64_t> recurring_wage_allowances(db::Db& db, std::optional<std::int64_t> person_id,
                                                std::string_view month);

// GET /api/payroll/grade-suggest (`month`, `wage`, `user_no`, `work_time_type`): the answer's
// JSON text, or the first refusal.
base::Outcome<std::string> suggest_insurance_grades(db::Db& db, const http::ParamMap& query);

}  // namespace payroll
