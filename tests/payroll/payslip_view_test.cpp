// What an employee may see of a payroll entry: the employer's figures and internal ids go,
// wherever they sit; members of an unexpected kind stay as they are. And which entry of a
// published run is the person's, whatever the stored text's layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "payroll/payslips.h"
#include "payroll_fixture.h"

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

class PublishedEntries : public payroll_test::PayrollDb {
 protected:
  void publish(const std::string& month, const std::string& snapshot) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by,"
                       "published_at,published_by) VALUES(?1,1,'approved',?2,?3,1,'2024-04-05 10:00:00',1)",
                       month, snapshot, crypto::sha256_hex(snapshot)));
  }
  // The month and net of each entry of the person, newest first.
  std::string listed(std::int64_t person) {
    auto list = payroll::list_published_payslips(db, person);
    if (!list) return "refused: " + list.error().text;
    std::string out;
    for (const auto& e : list->entries) out += e.month + "=" + json::dump(*e.person.find("net")) + ";";
    for (const auto& m : list->unavailable) out += m + "=unavailable;";
    return out;
  }
};

// The first entry that names the person with a whole number and is not excluded, in the layout
// the calculation writes and in any other.
TEST_F(PublishedEntries, ThePersonsEntryIsTheFirstThatNamesThemAndIsNotExcluded) {
  const std::string people =
      R"([{"excluded":true,"net":1,"person_id":7},{"net":2,"person_id":7.0},{"net":3,"person_id":"7"},)"
      R"(7,{"name":"甲","net":4,"person_id":7},{"net":5,"person_id":7},{"net":6,"person_id":8}])";
  publish("2024-03", R"({"month":"2024-03","people":)" + people + "}");
  publish("2024-02", R"({ "month": "2024-02", "people": )" + people + " }");
  publish("2024-01", R"({"month":"2024-01","people":{"0":{"net":9,"person_id":7}}})");
  EXPECT_EQ(listed(7), "2024-03=4;2024-02=4;");
  EXPECT_EQ(listed(8), "2024-03=6;2024-02=6;");
  EXPECT_EQ(listed(9), "");

  // A run written again is searched again, and one whose text no longer matches its digest is
  // not shown.
  const std::string rewritten = R"({"month":"2024-03","people":[{"net":40,"person_id":7}]})";
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=?1,snapshot_sha256=?2 WHERE month='2024-03'", rewritten,
                     crypto::sha256_hex(rewritten)));
  EXPECT_EQ(listed(7), "2024-03=40;2024-02=4;");
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=snapshot_json||' ' WHERE month='2024-03'"));
  EXPECT_EQ(listed(7), "2024-02=4;2024-03=unavailable;");
}

}  // namespace
