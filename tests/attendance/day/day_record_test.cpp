// The day record's one writer and one reader: a stored row of a closed month reads back to the
// record that writes the very same text, and the members the board and the close add only
// appear when they are set.
#include <gtest/gtest.h>

#include <string>

#include "attendance/close/close_golden_snapshot.h"
#include "attendance/day/day_record.h"
#include "base/json.h"

namespace {

using attendance::DayRecord;
using base::json::Value;

std::string round_trip(const Value& row) {
  auto record = attendance::day_record_from_json(row);
  EXPECT_TRUE(record) << (record ? "" : record.error());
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

}  // namespace
