// What an employee may see of a payroll entry: the employer's figures and internal ids go,
// wherever they sit; members of an unexpected kind stay as they are.
#include <gtest/gtest.h>

#include "base/json.h"
#include "payroll/payslips.h"

namespace {

namespace json = base::json;

TEST(EmployeeView, DropsEmployerFiguresAndInternalIdsOnly) {
  const char* entry = R"({"employer_cost":9,"legacy_items":[],"profile_id":3,"net":100,"name":"王",
    "inputs":{"employer_pension_rate_percent":6,"disaster_rate_basis_points":21,"disaster_insured_wage":1,"wage_base":5},
    "insurance":{"labor_employer":2,"health_supplementary_company_base":3,"health_supplementary_employee":4},
    "period":{"overrides":{},"profile_id":1,"grade_profile_id":1,"profile_ids":[1],"insured_days":30,
              "segments":[{"profile_id":1,"from":"2026-05-01"}]},
    "items":[{"nhi_company_salary":true,"label":"獎金"}],
    "tax_exempt":{"meal":{"employer_share":1,"total":2}}})";
  const json::Value view = payroll::employee_view(*json::parse(entry));
  EXPECT_EQ(json::dump(view),
            R"({"inputs":{"wage_base":5},"insurance":{"health_supplementary_employee":4},"items":[{"label":"獎金"}],)"
            R"("name":"王","net":100,"period":{"insured_days":30,"segments":[{"from":"2026-05-01"}]},)"
            R"("tax_exempt":{"meal":{"total":2}}})");
}

TEST(EmployeeView, KeepsMembersOfAnUnexpectedKind) {
  const char* entry = R"({"inputs":"n/a","items":{"nhi_company_salary":true},"period":[1],"insurance":null})";
  EXPECT_EQ(json::dump(payroll::employee_view(*json::parse(entry))),
            R"({"inputs":"n/a","insurance":null,"items":{"nhi_company_salary":true},"period":[1]})");
}

}  // namespace
