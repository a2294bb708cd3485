// The attendance day: the clock parser, the day cutoff setting, which date a punch counts for,
// and the attendance date running now.
#include <gtest/gtest.h>

#include <optional>

#include "attendance/day_values.h"
#include "attendance_fixture.h"
#include "db/settings.h"
#include "platform/clock.h"

namespace {

using attendance_test::AttendanceDb;

// Blanks around the text, a leading plus and one-digit parts are accepted, so " 7:5 " reads as 7 *
// 60 + 5 = 425; the full-width space U+3000 counts as a blank too. A blank inside, a second sign,
// a missing part or seconds give no value. The twenty-digit hour does not fit 64 bits and must
// also give no value, not a wrapped number.
TEST(ClockTimes, ParseOnlyRealTimesOfDay) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> minutes;
  } cases[] = {
      {"03:59", 239}, {" 7:5 ", 425}, {"+7:05", 425},  {"00:00", 0},      {"0:0", 0},        {"23:59", 1439},
      {"24:00", {}},  {"-1:00", {}},  {"7", {}},       {"7:60", {}},      {"07:05:00", {}},  {"7 :05", {}},
      {"12:", {}},    {":30", {}},    {"+-7:05", {}},  {"\u30007:05", 425}, {"99999999999999999999:00", {}},
  };
  // The result and the expected value are both optional, so a refused text compares equal only to
  // the empty {} cases.
  for (const auto& c : cases) EXPECT_EQ(attendance::parse_hhmm_minutes(c.text), c.minutes) << c.text;
}

// The cutoff minute itself still belongs to the day before: with 03:59, a punch at 03:59 goes back
// a day and one at 04:00 does not. Even a cutoff of 00:00 moves the punches of that one minute.
// Going back a day has to cross month, leap day and year ends.
TEST(AttendanceDayRule, PunchesUpToTheCutoffBelongToTheDayBefore) {
  struct Case {
    const char* date;
    const char* time;
    const char* cutoff;
    const char* day;  // nullptr: the date does not read
  } cases[] = {
      {"2024-03-02", "03:59", "03:59", "2024-03-01"}, {"2024-03-02", "04:00", "03:59", "2024-03-02"},
      {"2024-03-02", "00:00", "00:00", "2024-03-01"}, {"2024-03-02", "00:01", "00:00", "2024-03-02"},
      {"2024-01-01", "01:30", "03:59", "2023-12-31"}, {"2024-03-01", "00:30", "03:59", "2024-02-29"},
      {"2024-3-02", "12:00", "03:59", nullptr},       {"2024-02-30", "12:00", "03:59", nullptr},
  };
  for (const auto& c : cases) {
    auto day = attendance::attendance_date_of(c.date, c.time, c.cutoff);
    // value_or turns a missing date into a readable mismatch instead of reading an empty optional.
    if (c.day)
      EXPECT_EQ(day.value_or("none"), c.day) << c.date << " " << c.time << " / " << c.cutoff;
    else
      EXPECT_FALSE(day) << c.date;
  }
}

// Minutes count from midnight of the attendance date, so 00:30 on the next day is 1440 + 30 = 1470
// and 23:59 there is 2879. A punch date before the attendance date, or two days after it, has no
// place on the timeline, nor has a time that does not parse.
TEST(AttendanceDayRule, NextDayPunchesLieBeyondMidnightOnTheTimeline) {
  EXPECT_EQ(attendance::timeline_minute("2024-03-01", "2024-03-01", "08:00"), 480);
  EXPECT_EQ(attendance::timeline_minute("2024-03-01", "2024-03-02", "00:30"), 1470);
  EXPECT_EQ(attendance::timeline_minute("2024-02-29", "2024-03-01", "23:59"), 2879);
  EXPECT_EQ(attendance::timeline_minute("2024-03-01", "2024-03-03", "00:30"), std::nullopt);
  EXPECT_EQ(attendance::timeline_minute("2024-03-01", "2024-02-29", "23:00"), std::nullopt);
  EXPECT_EQ(attendance::timeline_minute("2024-03-01", "2024-03-01", "8h"), std::nullopt);
}

class DayCutoff : public AttendanceDb {
 protected:
  void store(const char* value) { ASSERT_TRUE(db::upsert_app_setting(db, "attendance_day_cutoff", value)); }
  // The program clock at a local time on 2024-03-02.
  void at(int hour, int minute) {
    const auto t = platform::from_local({2024, 3, 2, hour, minute, 0});
    // The lambda keeps its own copy of t because the clock calls it after this function has
    // returned.
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  // The clock is replaced through a free function, not through the fixture, so it has to be reset
  // here or the fixed time would reach later tests.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
};

TEST_F(DayCutoff, StoredValuesAreReturnedAsStoredOrRefused) {
  EXPECT_EQ(attendance::attendance_day_cutoff(db), "03:59") << "no row";
  store("3:59");
  EXPECT_EQ(attendance::attendance_day_cutoff(db), "3:59");
  store(" 03:59 ");
  EXPECT_EQ(attendance::attendance_day_cutoff(db), " 03:59 ");
  // An empty stored value is refused like any other bad time; only a missing row gives the
  // default.
  for (const char* bad : {"25:00", "midnight", ""}) {
    store(bad);
    EXPECT_EQ(attendance_test::refusal_of(attendance::attendance_day_cutoff(db)), "考勤換日時間設定無效") << bad;
  }
  // A blob literal gives the row a value that is not of text type, so the read itself fails and
  // its error must stay distinct from the invalid-setting refusal.
  exec("UPDATE app_settings SET value=X'30333a3539' WHERE key='attendance_day_cutoff'");
  auto not_text = attendance::attendance_day_cutoff(db);
  ASSERT_FALSE(not_text);
  EXPECT_NE(not_text.error().text, "考勤換日時間設定無效") << "a value that is no text is a failed read";
}

// The first two steps run without a stored row, on the default of 03:59. With 00:00 stored, only
// the minute at midnight still belongs to March 1.
TEST_F(DayCutoff, TodayChangesAtTheCutoff) {
  at(3, 59);
  EXPECT_EQ(attendance::attendance_today(db), "2024-03-01");
  at(4, 0);
  EXPECT_EQ(attendance::attendance_today(db), "2024-03-02");
  store("00:00");
  at(0, 0);
  EXPECT_EQ(attendance::attendance_today(db), "2024-03-01");
  at(0, 1);
  EXPECT_EQ(attendance::attendance_today(db), "2024-03-02");
  EXPECT_EQ(attendance::today_text(), "2024-03-02");
}

// At 01:00 the default cutoff puts the work date on March 1. Once the setting is broken,
// attendance_today passes the failure on, while current_work_date still answers, with the clock's
// own date, March 2.
TEST_F(DayCutoff, TheViewsFallBackToTheCalendarDateWhenTheCutoffIsBroken) {
  at(1, 0);
  EXPECT_EQ(attendance::current_work_date(db), "2024-03-01");
  store("25:00");
  EXPECT_FALSE(attendance::attendance_today(db));
  EXPECT_EQ(attendance::current_work_date(db), "2024-03-02");
}

}  // namespace
