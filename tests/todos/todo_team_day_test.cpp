// A reviewer's team board read as records: each row gives the to-do list what the row's served
// text says, for a workbench day and a roster day alike.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "attendance/day/day_board_fixture.h"
#include "attendance/workbench/workbench_records.h"
#include "todos/todo_build.h"

namespace {

using attendance::Shift;
using base::json::Value;

constexpr const char* kD = "2024-03-14";

class TodoTeamDay : public attendance_test::DayBoardDb {};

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
  ASSERT_TRUE(board) << board.error();
  auto served = base::json::parse(attendance::day_board_text(*board));
  ASSERT_TRUE(served);
  const todos::TeamDayPage page = todos::team_day_page(*board);
  EXPECT_EQ(page.total, todos::json_int_field(*served, "total"));
  EXPECT_EQ(page.page_size, todos::json_int_field(*served, "page_size"));
  const base::json::Array& rows = todos::json_array_items(&*served, "rows");
  ASSERT_EQ(page.rows.size(), rows.size());
  ASSERT_EQ(rows.size(), 3u);
  std::set<std::string> shifts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Value& row = rows[i];
    const todos::TeamDayRow& read = page.rows[i];
    const Value* shift = row.find("shift");
    const std::string shift_name = shift ? todos::json_str_field(*shift, "name") : "";
    EXPECT_EQ(read.user_no, todos::json_int_field(row, "user_no"));
    EXPECT_EQ(read.name, todos::json_str_field(row, "name"));
    EXPECT_EQ(read.status, todos::json_str_field(row, "status"));
    EXPECT_EQ(read.late_minutes, todos::json_int_field(row, "late_minutes"));
    EXPECT_EQ(read.early_minutes, todos::json_int_field(row, "early_minutes"));
    EXPECT_EQ(read.shift, shift_name);
    EXPECT_EQ(read.day_type, todos::json_str_field(row, "day_type"));
    EXPECT_EQ(read.first, todos::json_str_field(row, "first"));
    shifts.insert(read.shift);
    if (read.user_no != 3) EXPECT_GT(read.late_minutes, 0) << read.user_no;
  }
  EXPECT_EQ(shifts, (std::set<std::string>{"日班", "常日", ""})) << "a workbench day, a roster day and neither";
}

}  // namespace
