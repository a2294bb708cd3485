// The schedule page's reads: the one listing as a golden text, its limits, the roster preview
// and a person's month, and the national holidays the program carries.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "timezones/national_holidays.h"
#include "attendance/roster/schedule_views.h"
#include "base/json.h"
#include "attendance/roster/roster_fixture.h"

namespace {

using attendance_test::form;
using attendance_test::refusal_of;
using attendance_test::RosterDb;

// Checks the JSON answers of the schedule reads against small hand-made data sets. Rows go in with
// SQL or fixture helpers, the read produces its text, and the test compares that text whole or
// parses it and looks at single fields. The preview and month reads take a parsed query string and
// give either a body or a refusal, which refusal_of makes comparable. The tests on national
// holidays at the end use no database and therefore not this fixture.
class ScheduleViews : public RosterDb {};

TEST_F(ScheduleViews, TheListingOfASmallSiteEqualsItsGoldenText) {
  // The shift named beta has the lower id but is listed second, so the order follows the name. Its
  // times, 1320 and 360 minutes, are 22:00 and 06:00; the end lies before the start, hence
  // cross_midnight in the expected text.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,break_end_minute,late_grace) "
       "VALUES(1,'beta',1320,360,NULL,NULL,5),(2,'Alpha',480,1020,720,780,0)");
  exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'週表'),(2,'空')");
  // The days are left incomplete on purpose: weekdays 0, 4 and 5 have no row and must still be
  // listed with the mode "same". Weekday 3 points to shift 9, which does not exist, and is listed
  // with a null shift.
  exec("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id,holiday_mode,holiday_shift_id) VALUES"
       "(1,1,2,'same',NULL),(1,2,2,'shift',1),(1,6,NULL,'rest',NULL),(1,3,9,'same',NULL)");
  exec("UPDATE attendance_roster_days SET off_kind='rest_day' WHERE roster_id=1 AND weekday=6");
  const auto one = add_person(1, "王\"小明\"");
  const auto two = add_person(2, "前任");
  add_person(3, "林");
  // A member is not staff for this page: user 4 is absent from the expected users.
  exec("INSERT INTO users(user_no,name,person_kind) VALUES(4,'會員','member')");
  assign(one, 1, "2024-03-01");
  assign(two, 1, "2024-03-02");
  // After this call assignment 2 is no longer listed, although position 2 still appears among the
  // users.
  reuse_position(2);
  assign(db.query_int("SELECT id FROM person_identity WHERE user_no=3")->value(), 2, "2024-03-01", "2024-03-31");
  exec("INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES('2024-04-01','shift',1,'補\\班'),"
       "('2024-03-20','rest',NULL,'')");
  // Personal entries are listed from today on. The one for March 14 is left out, the two for March
  // 15 are kept.
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name) VALUES(1,'2024-03-14','rest',NULL,'昨'),"
       "(1,'2024-03-15','rest',NULL,'今'),(3,'2024-03-15','shift',2,'')");
  // Put in with April first, but expected in date order. The quote in the name, like the backslash
  // in the calendar row above, tests JSON escaping.
  exec("INSERT INTO holiday_dates(date,name) VALUES('2024-04-04','兒童\"節'),('2024-01-01','元旦')");

  const std::string alpha = R"({"id":2,"name":"Alpha","start":"08:00","end":"17:00","break_start":"12:00","break_end":"13:00","segments":[],"late_grace":0,"early_grace":0,"cross_midnight":false})";
  const std::string beta = R"({"id":1,"name":"beta","start":"22:00","end":"06:00","break_start":null,"break_end":null,"segments":[],"late_grace":5,"early_grace":0,"cross_midnight":true})";
  // work and holiday arrive as finished JSON, either null or a whole shift object, and go in
  // without quotes, while mode and off are quoted here. Doubled braces give literal ones in the
  // format text.
  auto day = [](int weekday, const std::string& work, const char* mode, const std::string& holiday,
                const char* off = "") {
    return fmt::format(R"({{"weekday":{},"workday":{},"holiday_mode":"{}","holiday":{},"off":"{}"}})", weekday, work,
                       mode, holiday, off);
  };
  const std::string none = "null";
  const std::string week = day(0, none, "same", none) + "," + day(1, alpha, "same", none) + "," +
                           day(2, alpha, "shift", beta) + "," + day(3, none, "same", none) + "," +
                           day(4, none, "same", none) + "," + day(5, none, "same", none) + "," +
                           day(6, none, "rest", none, "rest_day");
  // A roster without any day rows still lists seven days, all without a shift.
  std::string empty_week;
  for (int d = 0; d < 7; ++d) empty_week += (d ? "," : "") + day(d, none, "same", none);
  const std::string expected =
      R"({"ok":true,"shifts":[)" + alpha + "," + beta + R"(],"rosters":[{"id":2,"name":"空","days":[)" + empty_week +
      R"(]},{"id":1,"name":"週表","days":[)" + week + "]}]," +
      R"("assignments":[{"id":1,"user_no":1,"name":"王\"小明\"","roster_id":1,"roster_name":"週表","starts_on":"2024-03-01","ends_on":null},)"
      R"({"id":3,"user_no":3,"name":"林","roster_id":2,"roster_name":"空","starts_on":"2024-03-01","ends_on":"2024-03-31"}],)"
      R"("calendar":[{"date":"2024-04-01","kind":"shift","shift":)" + beta + R"(,"name":"補\\班"},)"
      R"({"date":"2024-03-20","kind":"rest","shift":null,"name":""}],)"
      R"("person_calendar":[{"user_no":1,"date":"2024-03-15","kind":"rest","shift":null,"name":"今"},)"
      R"({"user_no":3,"date":"2024-03-15","kind":"shift","shift":)" + alpha + R"(,"name":""}],)"
      R"("users":[{"user_no":1,"name":"王\"小明\""},{"user_no":2,"name":"前任"},{"user_no":3,"name":"林"}],)"
      R"("recurring_holidays":[{"date":"2024-01-01","name":"元旦"},{"date":"2024-04-04","name":"兒童\"節"}]})";
  auto listed = testing_support::answer_text(attendance::list_attendance_schedules(db));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(*listed, expected);
  // Equality with a hand-written text does not prove that text to be JSON, so it is parsed as
  // well.
  EXPECT_TRUE(base::json::parse(*listed)) << "valid JSON";
}

TEST_F(ScheduleViews, AnEmptySiteListsEmptySectionsAndBigOnesAreCut) {
  EXPECT_EQ(
      testing_support::answer_text(attendance::list_attendance_schedules(db)),
      R"({"ok":true,"shifts":[],"rosters":[],"assignments":[],"calendar":[],"person_calendar":[],"users":[],"recurring_holidays":[]})");
  // The recursive query counts from 0 to 149 and so makes 150 days in a row, from 2024-01-01 to
  // 2024-05-29.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<149) "
       "INSERT INTO attendance_calendar(date,kind) SELECT date('2024-01-01','+'||i||' days'),'rest' FROM n");
  auto doc = base::json::parse(*testing_support::answer_text(attendance::list_attendance_schedules(db)));
  ASSERT_TRUE(doc);
  const auto& calendar = doc->find("calendar")->array;
  // The cut drops the 30 oldest days, offsets 0 to 29, so the last one kept is offset 30, which is
  // January 31. The size is asserted first because front and back need a list that is not empty.
  ASSERT_EQ(calendar.size(), 120u);
  EXPECT_EQ(calendar.front().find("date")->text, "2024-05-29") << "the newest first";
  EXPECT_EQ(calendar.back().find("date")->text, "2024-01-31");
}

TEST_F(ScheduleViews, ARosterPreviewLaysOutItsDays) {
  const auto shift = add_shift("日班");
  const auto roster = add_roster("標準", shift);
  exec("INSERT INTO attendance_calendar(date,kind,name) VALUES('2024-03-18','rest','公司休')");
  auto preview = [&](const std::string& query) {
    auto q = http::parse_query(query);
    return attendance_test::preview_roster(db, q);
  };
  auto doc = base::json::parse(*preview("roster_id=" + std::to_string(roster)));
  ASSERT_TRUE(doc);
  const auto& days = doc->find("days")->array;
  ASSERT_EQ(days.size(), 14u) << "14 days from today by default";
  EXPECT_EQ(doc->find("from")->text, "2024-03-15");
  EXPECT_EQ(doc->find("roster_name")->text, "標準");
  // Comparing the start of the text fixes the order of the fields and the first day's wording,
  // without repeating the whole shift object.
  EXPECT_TRUE(preview("roster_id=" + std::to_string(roster))->starts_with(
      R"({"ok":true,"roster_id":1,"roster_name":"標準","from":"2024-03-15","days":[{"date":"2024-03-15","weekday":"週五",)"
      R"("day_type":"工作日","source":"週表","shift":{"id":1,"name":"日班","start":"08:00",)"));
  // Index 3 is today plus three days, a Monday. The date exception wins over the roster: its name
  // becomes the day type, its source is named, and the shift is null.
  EXPECT_EQ(days[3].find("date")->text, "2024-03-18");
  EXPECT_EQ(days[3].find("day_type")->text, "公司休");
  EXPECT_EQ(days[3].find("source")->text, "日期例外");
  EXPECT_TRUE(days[3].find("shift")->is_null());

  // The start may lie in the past, and one day is the smallest preview.
  auto one = base::json::parse(*preview(fmt::format("roster_id={}&from=2024-03-03&days=1", roster)));
  EXPECT_EQ(one->find("days")->array.at(0).find("weekday")->text, "週日");
  EXPECT_EQ(base::json::parse(*preview(fmt::format("roster_id={}&days=62", roster)))->find("days")->array.size(), 62u);

  struct Case {
    std::string query, refusal;
  };
  // Values just outside 1 to 62 get the range text, while 300 is already refused as a number. With
  // a bad start date as well, the text on days still comes first, so days is read before from.
  // Five days from 9999-12-30 would run past the year 9999.
  for (const Case& c : std::vector<Case>{
           {"", "請選擇班表"},
           {"roster_id=x", "請選擇班表"},
           {fmt::format("roster_id={}&days=0", roster), "預覽天數請設定 1～62 天"},
           {fmt::format("roster_id={}&days=63", roster), "預覽天數請設定 1～62 天"},
           {fmt::format("roster_id={}&days=300", roster), "預覽天數無效"},
           {fmt::format("roster_id={}&days=300&from=bad", roster), "預覽天數無效"},
           {fmt::format("roster_id={}&from=2024-3-01", roster), "日期格式請使用 YYYY-MM-DD"},
           {fmt::format("roster_id={}&from=9999-12-30&days=5", roster), "日期超出可預覽範圍"},
           {"roster_id=99", "找不到班表"},
       })
    EXPECT_EQ(refusal_of(preview(c.query)), c.refusal) << c.query;
}

TEST_F(ScheduleViews, APersonMonthShowsEveryDaysEffectiveSchedule) {
  const auto shift = add_shift("日班");
  const auto roster = add_roster("標準", shift);
  const auto person = add_person(1);
  assign(person, roster, "2024-03-01");
  // March 4 is a Monday, a working day in the roster, so the rest shown for it can come from this
  // personal entry alone.
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name) VALUES(1,'2024-03-04','rest',NULL,'補休')");
  auto month = [&](const std::string& query) {
    auto q = http::parse_query(query);
    return attendance_test::person_schedule_month(db, q);
  };
  auto doc = base::json::parse(*month("user_no=1&month=2024-03"));
  ASSERT_TRUE(doc);
  const auto& days = doc->find("days")->array;
  ASSERT_EQ(days.size(), 31u);
  // The whole object is compared once to fix its field order. The entry's name serves as both
  // label and name, and the source tells that it was a personal one.
  EXPECT_EQ(base::json::dump(days[3]),
            R"({"date":"2024-03-04","kind":"rest","label":"補休","name":"補休","shift":null,"source":"個人月排班"})");
  EXPECT_EQ(days[4].find("kind")->text, "shift");
  EXPECT_EQ(days[4].find("shift")->find("name")->text, "日班");
  EXPECT_EQ(days[4].find("name")->text, "");
  EXPECT_EQ(days[2].find("kind")->text, "rest") << "a Sunday";

  // With the start moved to March 10 the month is covered in part. The answer is a refusal naming
  // the first day without a roster, not a shortened month.
  exec("UPDATE attendance_assignments SET starts_on='2024-03-10'");
  EXPECT_EQ(refusal_of(month("user_no=1&month=2024-03")), "人員 #1 在 2024-03-01 尚未指派週班表");
  EXPECT_EQ(refusal_of(month("user_no=1&month=2024-3")), "月份格式無效，請使用 YYYY-MM");
  EXPECT_EQ(refusal_of(month("user_no=-1&month=2024-03")), "人員編號無效");
  // The checks on the person ask for April, which the open assignment covers in full, so a missing
  // roster cannot be the reason for the refusal.
  exec("UPDATE users SET employment_status='inactive'");
  EXPECT_EQ(refusal_of(month("user_no=1&month=2024-04")), "找不到在職人員");
  // Being active is not enough: a member gets the same answer as someone who has left.
  exec("UPDATE users SET employment_status='active',person_kind='member'");
  EXPECT_EQ(refusal_of(month("user_no=1&month=2024-04")), "找不到在職人員");
}

TEST(NationalHolidays, TheCarriedYears) {
  auto y2026 = timezones::builtin_national_holidays(2026);
  ASSERT_TRUE(y2026);
  // The count is asserted before front and back are used, which need a list with entries.
  ASSERT_EQ(y2026->size(), 22u);
  EXPECT_EQ(base::format_date(y2026->front().date), "2026-01-01");
  EXPECT_EQ(base::format_date(y2026->back().date), "2026-12-25");
  int spring = 0;
  for (const auto& e : *y2026) {
    EXPECT_EQ(e.kind, "holiday");
    if (e.name == "春節") {
      // The counter doubles as the day offset, so the entries must come in order as February 17,
      // 18 and 19.
      EXPECT_EQ(base::format_date(e.date), fmt::format("2026-02-{}", 17 + spring));
      ++spring;
    }
  }
  EXPECT_EQ(spring, 3);
  auto y2027 = timezones::builtin_national_holidays(2027);
  ASSERT_TRUE(y2027);
  ASSERT_EQ(y2027->size(), 24u);
  EXPECT_EQ(base::format_date(y2027->back().date), "2027-12-31");
  EXPECT_EQ(y2027->back().name, "補假");
  // The years next to the two carried ones give no value at all, rather than an empty list.
  EXPECT_FALSE(timezones::builtin_national_holidays(2025));
  EXPECT_FALSE(timezones::builtin_national_holidays(2028));
}

TEST(NationalHolidays, TheReadersOfPublicRecords) {
  auto record = base::json::parse(R"({"name":"  春節 ","year":2026,"flag":true})");
  ASSERT_TRUE(record);
  EXPECT_EQ(timezones::json_text_member(*record, "name"), "春節");
  // Numbers and booleans are not turned into text. They give empty text just as a missing member
  // does, so a caller cannot tell these cases apart.
  EXPECT_EQ(timezones::json_text_member(*record, "year"), "");
  EXPECT_EQ(timezones::json_text_member(*record, "flag"), "");
  EXPECT_EQ(timezones::json_text_member(*record, "missing"), "");
  EXPECT_EQ(timezones::parse_date_key(" 20260101 "), base::parse_iso_date("2026-01-01"));
  // In turn: dashes, a day that February does not have, seven digits, a letter O in place of a
  // zero, and nothing at all.
  for (const char* bad : {"2026-01-01", "20260230", "2026011", "2026O101", ""})
    EXPECT_FALSE(timezones::parse_date_key(bad)) << bad;
}

}  // namespace
