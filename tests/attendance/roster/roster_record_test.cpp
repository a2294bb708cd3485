// The roster model's rows of many kinds of day (rest, leave, holiday, missing punches, overtime,
// night and split shifts, corrections, people without a roster) as the board serves them, as
// the exception list judges them and as the month close freezes them: every text stays the
// same as the one kept in roster_rows_golden.h.
#include <gtest/gtest.h>

#include <string>

#include "http/answers.h"
#include "support/answer_text.h"
#include "attendance/close/day_exceptions.h"
#include "attendance/close/month_close.h"
#include "attendance/day/day_board_fixture.h"
#include "attendance/roster/roster_rows_golden.h"

namespace attendance_test {
namespace {

constexpr const char* kDates[] = {"2024-03-13", "2024-03-14", "2024-03-15"};

class RosterRowsGolden : public DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    const auto day = shift("早班", 540, 1080, 720, 780, 5, 0);
    const auto night = shift("夜班", 1320, 360);
    const auto split = shift("兩段", 540, 1080);
    segments(split, {{0, 180}, {300, 540}});
    const auto week = daily_roster("週", day);

    // 1: late one day, in time another, under way on the clock's day.
    assign(add_person(1, "王小明"), week, "2024-01-01");
    punch(1, "2024-03-13", "09:00");
    punch(1, "2024-03-13", "18:00");
    punch(1, "2024-03-14", "09:06");
    punch(1, "2024-03-14", "18:03", db::Value(), "門口");
    punch(1, "2024-03-15", "08:55");
    // 2: a personal rest day worked, with approved overtime that the punches cover.
    assign(add_person(2, "李休"), week, "2024-01-01");
    ASSERT_TRUE(db.run("INSERT INTO attendance_person_calendar(user_no,date,kind) VALUES(2,'2024-03-14','rest')"));
    punch(2, "2024-03-14", "10:00");
    punch(2, "2024-03-14", "12:00");
    overtime(2, "2024-03-14", "10:00", "11:00");
    overtime(2, "2024-03-13", "19:00", "20:00");
    // 3: a full day of leave; one punch the day before.
    assign(add_person(3, "張假"), week, "2024-01-01");
    leave(3, "2024-03-14", "2024-03-14", Leave{});
    punch(3, "2024-03-13", "09:01");
    // 4: a morning half day off without punches; hourly leave waiting the day before.
    assign(add_person(4, "陳半"), week, "2024-01-01");
    leave(4, "2024-03-14", "2024-03-14", Leave{.kind = "half_day", .part = "am", .units = 0.5});
    leave(4, "2024-03-13", "2024-03-13",
          Leave{.type = "personal", .status = "pending", .kind = "hours", .start_time = "16:00",
                .end_time = "18:00", .units = 0.25});
    punch(4, "2024-03-13", "09:00");
    // 5: night shifts across midnight.
    assign(add_person(5, "林夜"), daily_roster("夜", night), "2024-01-01");
    punch(5, "2024-03-13", "21:58");
    punch(5, "2024-03-14", "06:02");
    punch(5, "2024-03-14", "22:01");
    punch(5, "2024-03-15", "05:50");
    // 6: no punch at all, a correction waiting.
    assign(add_person(6, "周缺"), week, "2024-01-01");
    correction(6, "2024-03-14", "2024-03-14", "09:00", "in", "pending");
    // 7: overtime approved, waiting and unreadable.
    assign(add_person(7, "吳加"), week, "2024-01-01");
    punch(7, "2024-03-14", "09:00");
    punch(7, "2024-03-14", "20:00");
    overtime(7, "2024-03-14", "18:00", "20:00");
    overtime(7, "2024-03-14", "20:00", "21:00", "pending");
    overtime(7, "2024-03-14", "10:00", "10:00");
    // 8: directions told: only an in-punch, then only an out-punch.
    assign(add_person(8, "鄭向"), week, "2024-01-01");
    punch(8, "2024-03-14", "09:00", "in", "大門");
    punch(8, "2024-03-13", "18:00", "out");
    // 9: a split shift a punch short.
    assign(add_person(9, "黃段"), daily_roster("段", split), "2024-01-01");
    for (const char* t : {"09:00", "12:00", "18:00"}) punch(9, "2024-03-14", t);
    // 10 and 11: no roster, with and without punches; 11's name needs escaping.
    add_person(10, "無班");
    punch(10, "2024-03-14", "10:00");
    add_person(11, "陳\"大\"\n同");
    // 12: a forgotten out-punch approved as a correction.
    assign(add_person(12, "補登"), week, "2024-01-01");
    punch(12, "2024-03-14", "09:00");
    correction(12, "2024-03-14", "2024-03-14", "18:00", "out");
    // 13: a day naming a shift that has no row (the last date: a later day would fail on it).
    assign(add_person(13, "缺班"), week, "2024-01-01");
    exec("PRAGMA foreign_keys=OFF");
    ASSERT_TRUE(
        db.run("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) VALUES(13,'2024-03-15','shift',99)"));
    exec("PRAGMA foreign_keys=ON");
    punch(13, "2024-03-15", "09:30");
    // 1's lateness on the 14th is acknowledged for what it was judged on, 6's absence for another text.
    ASSERT_TRUE(db.run("INSERT INTO attendance_exception_acks(person_id,work_date,kind,fingerprint,reason,acked_by) "
                       "VALUES(1,'2024-03-14','late_early','7b50ba4746cac029','已說明',1),"
                       "(6,'2024-03-14','absent','0000000000000000','已說明',1)"));
    // The 13th is a listed holiday for everyone.
    ASSERT_TRUE(db.run("INSERT INTO holiday_dates(date,name) VALUES('2024-03-13','假日')"));
  }

  // Each date's board, its rows' exception flags with the text they were judged on, and the
  // month close's frozen rows of those dates.
  std::string written() {
    std::string out;
    attendance::MonthDayRows days;
    for (const char* date : kDates) {
      auto board = testing_support::answer_text(attendance::evaluate_attendance_days(db, date, "", "all", 1));
      EXPECT_TRUE(board) << (board ? "" : board.error().text);
      out += std::string("board ") + date + "\n" + board.value_or("") + "\n";
      auto rows = attendance::load_evaluated_days(db, date, "");
      EXPECT_TRUE(rows) << (rows ? "" : rows.error().text);
      if (!rows) continue;
      // The exception views and the close judge the same records, loaded either way.
      auto judged = attendance::load_exception_days(db, date, "");
      EXPECT_TRUE(judged) << (judged ? "" : judged.error().text);
      std::string from_records;
      for (const auto& day : judged.value_or(std::vector<attendance::ExceptionDay>{}))
        for (const auto& flag : attendance::day_exception_flags(day))
          from_records += "exception " + flag.kind + " " + flag.detail + " " +
                          attendance::exception_canonical_text(flag.kind, day) + "\n";
      std::string from_rows;
      for (const auto& row : *rows) {
        const attendance::ExceptionDay day = attendance::exception_day(row);
        for (const auto& flag : attendance::day_exception_flags(day))
          from_rows += "exception " + flag.kind + " " + flag.detail + " " +
                       attendance::exception_canonical_text(flag.kind, day) + "\n";
      }
      EXPECT_EQ(from_records, from_rows) << date;
      out += from_rows;
      days.push_back(std::move(*rows));
    }
    auto snapshot = attendance::build_close_snapshot(db, "2024-03", std::move(days));
    EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error().text);
    out += "close\n" + snapshot.value_or("") + "\n";
    return out;
  }
};

TEST_F(RosterRowsGolden, EveryKindOfRosterDayWritesItsKnownText) {
  const std::string text = written();
  EXPECT_EQ(text, roster_golden::kRows);
}

}  // namespace
}  // namespace attendance_test
