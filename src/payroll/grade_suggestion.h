// The grades that fit a wage while a pay profile is edited: labour, occupational-accident,
// health and pension, from the month's approved official tables, with the person's
// wage-counting recurring allowances added and the monthly minimum wage as the floor where the
// law sets one. Nothing is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "payroll/payroll_grades.h"
#include "payroll/payroll_helpers.h"

namespace payroll {

// The sum of the person's recurring allowances (not deductions) that count as wage in the
// month; 0 without a person.
base::Outcome<std::int64_t> recurring_wage_allowances(db::Db& db, std::optional<std::int64_t> person_id,
                                                std::string_view month);

// The question as sent: the month and the wage read, checked here (the wage first); without
// a position nobody's allowances are added; `part_time` for the work time type "part_time".
struct GradeQuery {
  SentMonth month;
  base::Sent<std::int64_t> wage;
  std::optional<std::uint32_t> user_no;
  bool part_time = false;
};

// Whether grades can be suggested, for a page that asks only then: the first month from which
// every table the suggestion reads serves (none while one has no reviewed version), and for the
// month asked the first of those tables' refusals, when one refuses.
struct GradeTablesReady {
  std::optional<std::string> from;
  std::optional<std::string> note;
};
base::Outcome<GradeTablesReady> grade_tables_ready(db::Db& db, std::string_view month);

// The month's four grade lists from the approved official tables in force, with the versions
// read; the first refusal of a table that does not serve the month or cannot be read.
struct MonthGrades {
  GradeList labor, disaster, health, pension;
  std::int64_t labor_source = 0, health_source = 0, pension_source = 0;
};
base::Outcome<MonthGrades> month_grades(db::Db& db, std::string_view month);

// GET /api/payroll/grade-suggest: the answer, or the first refusal.
base::Outcome<base::Document> suggest_insurance_grades(db::Db& db, const GradeQuery& query);

}  // namespace payroll
