// The day record's one writer and one reader: a stored row of a closed month reads back to the
// record that writes the very same text, and the members the board and the close add only
// appear when they are set. Then what the board reads of the record beside the row's text.
#include <gtest/gtest.h>

#include <string>

#include "attendance/close/close_golden_snapshot.h"
#include "attendance/day/day_board_fixture.h"
#include "attendance/day/day_record.h"
#include "attendance/workbench/workbench_records.h"
#include "base/json.h"
#include "platform/clock.h"

namespace {

using attendance::DayRecord;
using base::json::Value;

std::string round_trip(const Value& row) {
  auto record = attendance::day_record_from_json(row);
  EXPECT_TRUE(record) << (record ? "" : record.error().text);
  return record ? attendance::day_record_json(*record) : std::string();
}

TEST(DayRecordText, StoredRowsOfAClosedMonthReadBackToTheirOwnText) {
  auto snapshot = base::json::parse(close_golden::kSnapshot);
  ASSERT_TRUE(snapshot) << snapshot.error();
  const Value* rows = snapshot->find("daily_rows");
  ASSERT_TRUE(rows && rows->kind == Value::Kind::Array);
  std::size_t workbench = 0;
  for (const Value& row : rows->array) {
    const Value* engine = row.find("engine");
    if (!engine || engine->text != "workbench_v1") continue;
    ++workbench;
    EXPECT_EQ(round_trip(row), base::json::dump(row));
  }
  EXPECT_GT(workbench, 0u) << "the fixture month holds no workbench row";
}

TEST(DayRecordText, EvaluatedRowsWriteWhatTheyHoldAndReadBackTheSame) {
  DayRecord r;
  r.engine = "workbench_v1";
  r.user_no = 7;
  r.status = "已打卡";
  r.shift = attendance::DayRecordShift{"日班", "08:00", "17:00", false, {"08:00-17:00"},
                                       {attendance::Shift{"日班", {{480, 1020}}, {}}}};
  r.punches.push_back({"2024-03-14T08:00", "2024-03-14", "08:00", "", "in", "", true, std::nullopt});
  r.punches.push_back({"2024-03-14T08:01", "2024-03-14", "08:01", "", "in", "", false, "重複打卡"});
  r.pairs.push_back({"日班", 1, {480, 1020}, 540, 540, "2024-03-14T08:00", std::nullopt, 480, std::nullopt, 0, 0, 0,
                     "缺下班卡"});
  r.candidates = {0, 2};
  r.early_minutes = 15;
  r.leave_pending_units = 0.5;
  r.leave_approved_units = 0;
  const std::string text = attendance::day_record_json(r);
  for (const char* member : {R"("late_minutes":null)", R"("early_minutes":15)", R"("leave_pending_units":0.5)",
                             R"("leave_approved_units":0)", R"("exclusion":"重複打卡")", R"("out_key":null)",
                             R"("candidates":[0,2])"})
    EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
  for (const char* member : {"frozen", "close_version", "leave_pending_minutes", "exception_acked"})
    EXPECT_EQ(text.find(member), std::string::npos) << member << " in " << text;
  auto parsed = base::json::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(round_trip(*parsed), text);

  r.close_version = 3;
  const std::string frozen = attendance::day_record_json(r);
  EXPECT_NE(frozen.find(R"("close_version":3)"), std::string::npos) << frozen;
  EXPECT_NE(frozen.find(R"("frozen":true)"), std::string::npos) << frozen;
}

// The close counts a stored row's missing minutes itself, so the reader keeps them apart from 0.
TEST(DayRecordText, MissingMinutesReadBackApartFromZero) {
  for (const char* text : {R"({"engine":"workbench_v1"})", R"({"scheduled_minutes":null,"absent_minutes":"0"})"}) {
    auto record = attendance::day_record_from_json(*base::json::parse(text));
    ASSERT_TRUE(record) << text;
    EXPECT_FALSE(record->scheduled_minutes) << text;
    EXPECT_FALSE(record->absent_minutes) << text;
  }
  auto zero = attendance::day_record_from_json(*base::json::parse(R"({"scheduled_minutes":0,"absent_minutes":0})"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->scheduled_minutes, 0);
  EXPECT_EQ(zero->absent_minutes, 0);
}

}  // namespace

namespace {

// The board marks a workbench shift under way without its in-punch only once the shift's start,
// its late grace and its flexible arrival have all passed.
class WorkbenchNotArrived : public attendance_test::DayBoardDb {};

TEST_F(WorkbenchNotArrived, TheGraceAndTheFlexibleArrivalBothCount) {
  attendance::Shift day{"彈性日班", {{480, 1020}}, {}};
  day.late_grace = 5;
  day.flex = 10;
  const auto person = add_person(1, "甲");
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                     "VALUES(?1,'2024-03-15',?2,'r',1)",
                     person, attendance::write_arrangement_payload({"work", {day}, ""})));
  const struct {
    int hour, minute;
    bool marked;
  } cases[] = {{8, 14, false}, {8, 15, false}, {8, 16, true}, {12, 0, true}};
  for (const auto& c : cases) {
    const auto t = platform::from_local({2024, 3, 15, c.hour, c.minute, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
    const Value b = board("2024-03-15");
    const Value* list = b.find("not_arrived");
    EXPECT_EQ(list != nullptr && list->array.size() == 1 && list->array[0].as_int64() == 1, c.marked)
        << c.hour << ":" << c.minute << " " << base::json::dump(b);
  }
}

}  // namespace
