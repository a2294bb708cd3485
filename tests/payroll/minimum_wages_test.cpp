/*
 * Checks the lookup of the minimum wage in force on a date and the listing of all announcements.
 * Each test starts with an empty table and adds rows by SQL, and both functions read those rows
 * back. Dates are ISO texts, whose text order is also their date order.
 */
#include "payroll/minimum_wages.h"

#include <gtest/gtest.h>

#include "payroll/payroll_fixture.h"

namespace {

namespace json = base::json;

class MinimumWages : public payroll_test::PayrollDb {
 protected:
  void announce(const char* from, int monthly, int hourly) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_minimum_wages(effective_from,monthly,hourly,source_note,created_by) "
                       "VALUES(?1,?2,?3,'勞動部公告',1)",
                       from, monthly, hourly));
  }
};

TEST_F(MinimumWages, ThePairInForceIsTheLatestAnnouncementByTheDate) {
  // Two layers: the outer result says the query worked, the inner optional that no wage applies
  // yet. An empty table is therefore no refusal.
  EXPECT_EQ(*payroll::minimum_wage_on(db, "2025-01-01"), std::nullopt);
  EXPECT_EQ(json::dump(*payroll::minimum_wages_list(db)), "[]");
  announce("2024-01-01", 27470, 183);
  announce("2025-01-01", 28590, 190);
  struct Case {
    const char* date;
    std::int64_t monthly;  // 0: none
  } cases[] = {{"2023-12-31", 0}, {"2024-01-01", 27470}, {"2024-12-31", 27470}, {"2025-01-01", 28590}, {"2030-06-15", 28590}};
  // An announcement counts from its own date: 2024-12-31 still has 27,470, and 2025-01-01 has
  // 28,590.
  for (const auto& c : cases) {
    auto w = payroll::minimum_wage_on(db, c.date);
    ASSERT_TRUE(w) << c.date;
    if (c.monthly == 0) {
      EXPECT_EQ(*w, std::nullopt) << c.date;
    } else {
      ASSERT_TRUE(*w) << c.date;
      EXPECT_EQ((*w)->monthly, c.monthly) << c.date;
    }
  }
  EXPECT_EQ((*payroll::minimum_wage_on(db, "2025-01-01"))->hourly, 190);
}

TEST_F(MinimumWages, TheListIsNewestFirstWithMembersInNameOrder) {
  // Inserted oldest first, so insertion order would fail the expected newest-first list.
  announce("2024-01-01", 27470, 183);
  announce("2025-01-01", 28590, 190);
  auto list = payroll::minimum_wages_list(db);
  ASSERT_TRUE(list);
  EXPECT_EQ(json::dump(*list),
            R"([{"effective_from":"2025-01-01","hourly":190,"monthly":28590,"source_note":"勞動部公告"},)"
            R"({"effective_from":"2024-01-01","hourly":183,"monthly":27470,"source_note":"勞動部公告"}])");
}

TEST_F(MinimumWages, ARowOfAnotherStorageClassFailsTheWholeList) {
  announce("2025-01-01", 28590, 190);
  // The column's affinity would turn a numeric text into a number; a blob stays what it is.
  ASSERT_TRUE(db.exec("INSERT INTO payroll_minimum_wages(effective_from,monthly,hourly,source_note,created_by) "
                      "VALUES('2024-01-01',X'01',183,'x',1)"));
  auto list = payroll::minimum_wages_list(db);
  // The valid 2025 row is not returned on its own; one unreadable row refuses the list.
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind, base::RefusalKind::storage);
  EXPECT_NE(list.error().text.find("Invalid column type"), std::string::npos) << list.error().text;
}

}  // namespace
