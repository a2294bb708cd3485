// The effective schedule of a person on a date, on one fixture of rosters, company date
// exceptions, the shared holiday list and personal month schedules. 2024-03-04 is a Monday.
#include <gtest/gtest.h>

#include "attendance/day_schedule.h"
#include "attendance_fixture.h"

namespace {

using attendance_test::AttendanceDb;

base::Date day(const char* text) { return *base::parse_iso_date(text); }

class DaySchedules : public AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'日班',480,1020),(2,'週一班',540,1080),"
         "(3,'週三班',600,1140),(4,'週日班',420,960),(5,'假日班',600,900)");
    exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'標準'),(2,'一三'),(3,'只有週日'),(4,'空白')");
    // Roster 1: Monday to Friday on shift 1, each weekday with another holiday rule.
    exec("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id,holiday_mode,holiday_shift_id) VALUES"
         "(1,1,1,'same',NULL),(1,2,1,'shift',NULL),(1,3,1,'shift',5),(1,4,1,'rest',NULL),(1,5,1,'same',NULL),"
         "(2,3,3,'same',NULL),(2,1,2,'same',NULL),(2,6,NULL,'same',NULL),(3,0,4,'same',NULL)");
    exec("INSERT INTO holiday_dates(date,name) VALUES('2024-03-04','a'),('2024-03-05','b'),('2024-03-06','c'),"
         "('2024-03-07','d'),('2024-03-08','e'),('2024-03-11','f')");
    exec("INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES('2024-03-09','workday',NULL,''),"
         "('2024-03-08','rest',NULL,''),('2024-03-11','holiday',NULL,'和平紀念日'),('2024-03-12','shift',3,''),"
         "('2024-03-13','workday',NULL,'補上班')");
  }
  void expect_day(std::int64_t roster, const char* date, std::optional<std::int64_t> shift, const char* label,
                  const char* source, std::uint32_t user_no = 0) {
    auto s = user_no ? attendance::resolve_day_schedule(db, user_no, roster, day(date))
                     : attendance::resolve_roster_day(db, roster, day(date));
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->shift_id, shift) << roster << " " << date;
    EXPECT_EQ(s->label, label) << roster << " " << date;
    EXPECT_EQ(s->source, source) << roster << " " << date;
  }
};

TEST_F(DaySchedules, TheRosterDecidesByDateExceptionHolidayListAndWeekday) {
  expect_day(1, "2024-03-01", 1, "工作日", "週表");
  expect_day(1, "2024-03-02", {}, "休息日", "週表");
  expect_day(1, "2024-03-04", 1, "假日", "共用假日行事曆");   // holiday rule "same"
  expect_day(1, "2024-03-05", {}, "假日", "共用假日行事曆");  // "shift" without a holiday shift
  expect_day(1, "2024-03-06", 5, "假日", "共用假日行事曆");
  expect_day(1, "2024-03-07", {}, "假日", "共用假日行事曆");  // "rest"
  expect_day(1, "2024-03-08", {}, "休息日", "日期例外");      // an exception beats the holiday list
  expect_day(1, "2024-03-11", 1, "和平紀念日", "日期例外");
  expect_day(1, "2024-03-12", 3, "指定班別", "日期例外");
  expect_day(1, "2024-03-13", 1, "補上班", "日期例外");
  // A make-up day on a Saturday without a shift borrows Monday's, else the first of Tuesday to
  // Friday, Sunday, Saturday.
  expect_day(1, "2024-03-09", 1, "補班日", "日期例外");
  expect_day(2, "2024-03-09", 2, "補班日", "日期例外");
  expect_day(3, "2024-03-09", 4, "補班日", "日期例外");
  expect_day(4, "2024-03-09", {}, "補班日", "日期例外");
  // A roster without weekday rows never schedules a shift.
  expect_day(4, "2024-03-01", {}, "休息日", "週表");
  // A day off marked as the week's statutory day off reads as such; one marked a rest day, or
  // not marked, as the rest day.
  for (const auto& [mark, label] : {std::pair{"regular_off", "例假"}, {"rest_day", "休息日"}, {"", "休息日"}}) {
    exec(std::string("UPDATE attendance_roster_days SET off_kind='") + mark + "' WHERE roster_id=2 AND weekday=6");
    expect_day(2, "2024-03-02", {}, label, "週表");
  }
  expect_day(4, "2024-03-04", {}, "假日", "共用假日行事曆");
}

TEST_F(DaySchedules, ThePersonalScheduleComesFirst) {
  add_person(1);
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name) VALUES(1,'2024-03-04','rest',NULL,''),"
       "(1,'2024-03-08','shift',4,'支援'),(1,'2024-03-01','rest',NULL,'補休'),(1,'2024-03-12','shift',2,'')");
  expect_day(1, "2024-03-04", {}, "個人排休", "個人月排班", 1);
  expect_day(1, "2024-03-08", 4, "支援", "個人月排班", 1);
  expect_day(1, "2024-03-01", {}, "補休", "個人月排班", 1);
  expect_day(1, "2024-03-12", 2, "個人指定班別", "個人月排班", 1);
  expect_day(1, "2024-03-05", {}, "假日", "共用假日行事曆", 1);  // no personal entry
}

TEST_F(DaySchedules, TheCoveringAssignmentWithTheLatestStartGivesTheRoster) {
  const auto person = add_person(1);
  ASSERT_TRUE(db.run("INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) VALUES"
                     "(?1,1,'2024-01-01','2024-03-09'),(?1,2,'2024-02-01','2024-02-29'),(?1,3,'2024-03-11',NULL)",
                     person));
  struct Case {
    const char* date;
    std::optional<std::int64_t> roster;
  } cases[] = {{"2023-12-31", {}},  {"2024-01-01", 1}, {"2024-02-15", 2}, {"2024-03-09", 1},
               {"2024-03-10", {}}, {"2024-03-11", 3}, {"2030-01-01", 3}};
  auto roster = [&](std::uint32_t user_no, const char* date) {
    auto r = attendance::roster_of_person(db, user_no, date);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::optional<std::int64_t>(-1);
  };
  for (const auto& c : cases) EXPECT_EQ(roster(1, c.date), c.roster) << c.date;

  exec("INSERT INTO users(user_no,name) VALUES(2,'離職')");
  exec("INSERT INTO person_identity(user_no,retired_at) VALUES(2,'2024-01-01 00:00:00')");
  ASSERT_TRUE(db.run("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(?1,1,'2020-01-01')",
                     db.last_insert_rowid()));
  EXPECT_EQ(roster(2, "2024-03-04"), std::nullopt) << "only a retired occupant";
  EXPECT_EQ(roster(3, "2024-03-04"), std::nullopt) << "nobody";
}

}  // namespace
