// Shift objects: their bytes are embedded in day rows and hashed into the month close, so the
// texts are compared whole.
#include <gtest/gtest.h>

#include "attendance/shifts.h"
#include "attendance_fixture.h"

namespace {

using attendance_test::AttendanceDb;

// Rows go in through plain SQL and come back through the loader, so the expected texts test only
// the reading side. The texts contain the row id, and the cases count on ids running from 1 in
// each test, so the order of the shift calls matters.
class Shifts : public AttendanceDb {
 protected:
  std::int64_t shift(const std::string& name, int start, int end, std::optional<int> break_start = {},
                     std::optional<int> break_end = {}, int late = 0, int early = 0) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_shifts(name,start_minute,end_minute,break_start_minute,break_end_minute,"
                       "late_grace,early_grace) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                       name, start, end, break_start, break_end, late, early));
    return db.last_insert_rowid();
  }
  // Offsets are minutes from the shift's start, not from midnight: 240 in a shift starting at
  // 22:00 is written as 02:00.
  void segment(std::int64_t id, int no, int from, int to) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_shift_segments(shift_id,segment_no,start_offset,end_offset) "
                       "VALUES(?1,?2,?3,?4)",
                       id, no, from, to));
  }
  std::string text(std::optional<std::int64_t> id) {
    auto t = attendance::load_shift(db, id);
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : "";
  }
};

TEST_F(Shifts, ObjectsAreWrittenByteForByte) {
  const auto day = shift("日班", 480, 1020, 720, 780, 5, 10);
  EXPECT_EQ(text(day),
            R"({"id":1,"name":"日班","start":"08:00","end":"17:00","break_start":"12:00","break_end":"13:00",)"
            R"("segments":[],"late_grace":5,"early_grace":10,"cross_midnight":false})");

  // An end below the start means the shift runs into the next day, which is what sets
  // cross_midnight.
  const auto night = shift("夜班", 1320, 360);
  EXPECT_EQ(text(night),
            R"({"id":2,"name":"夜班","start":"22:00","end":"06:00","break_start":null,"break_end":null,)"
            R"("segments":[],"late_grace":0,"early_grace":0,"cross_midnight":true})");

  const auto split = shift("分段", 1320, 540);
  // 1320 + 240 is 1560, and less 1440 that is 120, so 02:00. The second segment gives 300 and 420,
  // so 05:00 and 07:00.
  segment(split, 1, 0, 240);
  segment(split, 2, 420, 540);
  EXPECT_EQ(text(split),
            R"({"id":3,"name":"分段","start":"22:00","end":"09:00","break_start":null,"break_end":null,)"
            R"("segments":["22:00-02:00","05:00-07:00"],"late_grace":0,"early_grace":0,"cross_midnight":true})");

  const auto odd = shift("A \"B\" \\ C\nD", 600, 600, 700);
  EXPECT_EQ(text(odd),
            R"({"id":4,"name":"A \"B\" \\ C\u000aD","start":"10:00","end":"10:00","break_start":"11:40",)"
            R"("break_end":null,"segments":[],"late_grace":0,"early_grace":0,"cross_midnight":true})");

  const auto full_day = shift("全日", 0, 1439);
  segment(full_day, 1, 0, 720);
  // An offset of 2880 wraps to 00:00 here, whereas minutes_text writes the same number as 48:00.
  segment(full_day, 2, 720, 2880);
  EXPECT_NE(text(full_day).find(R"("segments":["00:00-12:00","12:00-00:00"])"), std::string::npos);
}

TEST_F(Shifts, MissingShiftsReadAsNull) {
  EXPECT_EQ(text(std::nullopt), "null");
  EXPECT_EQ(text(99), "null");
  EXPECT_EQ(attendance::ensure_shift_exists(db, 99), false);
  const auto id = shift("早班", 360, 840);
  EXPECT_EQ(attendance::ensure_shift_exists(db, id), true);
  // A shift without segment rows gives an empty list, not an error.
  EXPECT_EQ(attendance::load_shift_segments(db, id)->size(), 0u);
}

TEST_F(Shifts, StoredValuesOfTheWrongTypeFailTheRead) {
  const auto id = shift("壞班", 480, 1020);
  exec("UPDATE attendance_shifts SET late_grace='x' WHERE id=1");
  auto t = attendance::load_shift(db, id);
  ASSERT_FALSE(t);
  // The text in late_grace fails the whole read; it is not taken as 0.
  EXPECT_EQ(t.error().kind, db::ErrorKind::InvalidColumnType);
}

TEST(MinutesText, PadsWithoutWrapping) {
  EXPECT_EQ(attendance::minutes_text(5), "00:05");
  EXPECT_EQ(attendance::minutes_text(1439), "23:59");
  EXPECT_EQ(attendance::minutes_text(1500), "25:00");
  EXPECT_EQ(attendance::minutes_text(2880), "48:00");
}

}  // namespace
