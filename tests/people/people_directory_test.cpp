#include "people/people_directory.h"

#include <gtest/gtest.h>

#include "api/people_routes.h"
#include "http/params.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/temp_dir.h"
#include "xlsx/reader.h"

namespace {

using Rows = people::TextTable;

// Everybody's first card machine failed: the reminder rank is 1 for every person with a state.
db::Result<std::vector<people::PersonSyncStates>> all_failed(db::Db& db, const std::vector<std::uint32_t>* user_nos) {
  // Without a list of people the answer is empty; only people asked for by number get a failed
  // state.
  std::vector<people::PersonSyncStates> out;
  if (user_nos != nullptr) {
    for (auto u : *user_nos) out.push_back({u, std::vector{people::DeviceSyncState::Failed}});
  }
  (void)db;
  return out;
}

class PeopleDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    db = schema::open_db(t.path()).value();
    // The three people differ on purpose: 1 is active, may pass and has a department, 2 has left
    // and is blocked, and 3 is about to leave and has no access row. Only 1 has an identity, which
    // the assignment needs.
    ASSERT_TRUE(db.exec(
        "INSERT INTO hr_departments(id,name) VALUES(3,'業務部');"
        "INSERT INTO users(user_no,name,emp_id,card_display,employment_status,lift_floors,employment_start) VALUES"
        " (1,'王小明','E01','1:00012','active','3,,5','2024-01-02'),(2,'陳離','E02','0:0','inactive','',''),"
        " (3,'李待','E03','','leave_pending','','');"
        "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,1,1),(2,0,1,1);"
        "INSERT INTO person_identity(id,user_no) VALUES(10,1);"
        "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(10,3,'2024-01-01')"));
  }
  // The permission goes into both the request and the listing, so that the two agree. After a
  // failure the table is empty, and a test that indexes rows must allow for that.
  Rows table(const std::string& query, bool with_access, std::string_view scenario = "company") {
    auto rows = people::list_people(db, api::directory_request(http::parse_query(query), with_access), with_access,
                                    scenario, all_failed);
    EXPECT_TRUE(rows) << rows.error().text;
    return rows.value_or(Rows{});
  }
  testing_support::TempDb t;
  db::Db db;
};

TEST_F(PeopleDirectory, DefaultColumnsAndStatusWords) {
  // The card "0:0" of person 2 is shown as no card. Person 1's failed sync is left out without the
  // access permission.
  EXPECT_EQ(table("employment=all", false),
            (Rows{{"用戶位置", "姓名", "工號", "部門", "卡號", "通行", "提醒"},
                  {"1", "王小明", "E01", "業務部", "1:00012", "可通行", ""},
                  {"2", "陳離", "E02", "", "", "不可通行", "已離職"},
                  {"3", "李待", "E03", "", "", "尚未設定", "待離職"}}));
  // With the access permission the failed sync shows; the employment words stay where they rank first.
  const Rows with_access = table("employment=all&cols=reminder", true);
  // Row 0 is the header, so row 1 is person 1.
  EXPECT_EQ(with_access[1], (std::vector<std::string>{"需處理"}));
  // Only active people by default.
  EXPECT_EQ(table("", false).size(), 2u);
}

TEST_F(PeopleDirectory, ChosenColumnsAndScenarioHeaders) {
  // Columns follow the order asked for; the second lift and the unknown x are dropped. The stored
  // floors "3,,5" lose the empty entry and are joined by a blank.
  EXPECT_EQ(table("cols=lift,name,lift,x", false), (Rows{{"樓層", "姓名"}, {"3 5", "王小明"}}));
  const Rows lodging = table("employment=inactive&cols=emp_id,department,title,reminder,start", false, "lodging");
  EXPECT_EQ(lodging, (Rows{{"編號", "房號", "身分", "提醒", "到職日"}, {"E02", "", "", "已退房", ""}}));
  EXPECT_EQ(table("employment=leave_pending&cols=reminder", false, "community"), (Rows{{"提醒"}, {"待遷出"}}));
}

TEST_F(PeopleDirectory, RosterWorkbookCountsPeopleWithoutTheHeader) {
  // The clock is fixed because the file name carries the local date.
  platform::set_wall_clock_for_tests([] { return platform::from_local({.year = 2024, .month = 1, .day = 31, .hour = 9}); });
  const auto roster = people::export_people_roster(db, api::directory_request(http::parse_query("employment=all"), false), false,
                                                   "company", all_failed);
  // The fixed clock is removed before the first ASSERT: a fatal failure leaves the test at once
  // and would otherwise keep it in place for later tests.
  platform::set_wall_clock_for_tests({});
  ASSERT_TRUE(roster) << roster.error().text;
  EXPECT_EQ(roster->name, "人員名單-20240131.xlsx");
  EXPECT_EQ(roster->count, 3u);
  const auto parts = xlsx::read_xlsx_parts(roster->body, xlsx::xlsx_part_wanted).value();
  const auto rows = xlsx::read_sheet_rows(*xlsx::find_xlsx_part(parts, "xl/worksheets/sheet1.xml"), {}, {10, 10, false});
  ASSERT_TRUE(rows);
  // The sheet has four rows, three people and the header, while the reported count is 3.
  EXPECT_EQ(rows->size(), 4u);

  // Only the users rows go; a roster without people is still a successful export, with count 0.
  ASSERT_TRUE(db.exec("DELETE FROM users"));
  const auto empty = people::export_people_roster(db, api::directory_request({}, false), false, "company", all_failed);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0u);
}

}  // namespace
