// A reviewer's team board read as records: each row gives the to-do list what the row's served
// text says, for a workbench day and a roster day alike.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "http/answers.h"
#include "attendance/day/day_board_fixture.h"
#include "attendance/workbench/workbench_records.h"
#include "todos/todo_build.h"

namespace {

using attendance::Shift;
using base::json::Value;

constexpr const char* kD = "2024-03-14";

class TodoTeamDay : public attendance_test::DayBoardDb {};

// A served member as the list would show it: a number, 0 when missing or null; a text, empty.
std::int64_t int_of(const Value& v, std::string_view name) {
  const Value* m = v.find(name);
  return m ? m->as_int64().value_or(0) : 0;
}
std::string text_of(const Value& v, std::string_view name) { return base::json_text_member(v, name); }

TEST_F(TodoTeamDay, RowsReadAsRecordsSayWhatTheirServedTextSays) {
  const auto planned = add_person(1, "甲");
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                     "VALUES(?1,?2,?3,'r',1)",
                     planned, kD, attendance::write_arrangement_payload({"work", {Shift{"日班", {{480, 1020}}, {}}}, ""})));
  punch(1, kD, "08:20");
  punch(1, kD, "16:30");
  const auto rostered = add_person(2, "乙");
  assign(rostered, daily_roster("日表", shift("常日", 540, 1080)), "2024-03-01");
  punch(2, kD, "09:15");
  punch(2, kD, "17:40");
  add_person(3, "");

  auto board = attendance::attendance_days_board(db, kD, "", "all", 1);
  ASSERT_TRUE(board) << board.error().text;
  auto served = base::json::parse(http::document_text(attendance::day_board_text(*board)));
  ASSERT_TRUE(served);
  const todos::TeamDayPage page = todos::team_day_page(*board);
  EXPECT_EQ(page.total, int_of(*served, "total"));
  EXPECT_EQ(page.page_size, int_of(*served, "page_size"));
  ASSERT_TRUE(served->find("rows") && served->find("rows")->kind == Value::Kind::Array);
  const base::json::Array& rows = served->find("rows")->array;
  ASSERT_EQ(page.rows.size(), rows.size());
  ASSERT_EQ(rows.size(), 3u);
  std::set<std::string> shifts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Value& row = rows[i];
    const todos::TeamDayRow& read = page.rows[i];
    const Value* shift = row.find("shift");
    const std::string shift_name = shift ? text_of(*shift, "name") : "";
    EXPECT_EQ(read.user_no, int_of(row, "user_no"));
    EXPECT_EQ(read.name, text_of(row, "name"));
    EXPECT_EQ(read.status, text_of(row, "status"));
    EXPECT_EQ(read.late_minutes, int_of(row, "late_minutes"));
    EXPECT_EQ(read.early_minutes, int_of(row, "early_minutes"));
    EXPECT_EQ(read.shift, shift_name);
    EXPECT_EQ(read.day_type, text_of(row, "day_type"));
    EXPECT_EQ(read.first, text_of(row, "first"));
    shifts.insert(read.shift);
    if (read.user_no != 3) {
      EXPECT_GT(read.late_minutes, 0) << read.user_no;
    }
  }
  EXPECT_EQ(shifts, (std::set<std::string>{"日班", "常日", ""})) << "a workbench day, a roster day and neither";
}

// The reviewer's list reads the day of the people the account approves, through the board's
// review filter: someone who punched without a plan needs a look, the others do not.
TEST_F(TodoTeamDay, AReviewerSeesOnlyTheirPeopleWhoseDayNeedsALook) {
  ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(50,'boss','x','viewer',1)"));
  add_person(7, "阿明");
  add_person(8, "小美");
  add_person(9, "阿華");
  ASSERT_TRUE(db.exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(7,50),(8,50)"));
  punch(7, attendance_test::kToday, "08:05");
  punch(9, attendance_test::kToday, "08:05");  // not the account's

  todos::TodoScope scope;
  scope.account_id = 50;
  scope.approver = true;
  const todos::TodoBuild build = todos::build_todos(db, scope);
  EXPECT_TRUE(build.errors.empty()) << build.errors.front();
  std::vector<std::string> reviews;
  for (const todos::Todo& t : build.items)
    if (t.key.starts_with("attendance_review:")) reviews.push_back(todos::todo_to_json(t));
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_NE(reviews[0].find(R"("key":"attendance_review:2024-03-15:7")"), std::string::npos) << reviews[0];
  EXPECT_NE(reviews[0].find(R"("subject":"阿明 · #7")"), std::string::npos) << reviews[0];
  EXPECT_NE(reviews[0].find(R"(08:05")"), std::string::npos) << reviews[0];
}

}  // namespace
