// Weekly rosters, their assignment to people, and company date exceptions: the field rules, the
// freeze of a roster in use, overlaps and closed months, and future-only date exceptions.
#include <gtest/gtest.h>

#include "timezones/calendar_days.h"
#include "attendance/roster/rosters.h"
#include "attendance/roster/roster_fixture.h"

namespace {

using attendance_test::form;
using attendance_test::kToday;
using attendance_test::kTomorrow;
using attendance_test::refusal_of;
using attendance_test::RosterDb;

// Drives saving, assigning, deleting and date exceptions against the fixture's test database, and
// checks both the answer and the stored rows. refusal_of turns a result into its refusal text,
// with empty text for success, so one comparison covers both outcomes. Many refusals are also
// bracketed by planning_rows(), read before and after the call, to show that a refused request
// leaves the planning data as it was. Rows the tested functions would refuse are written with
// plain SQL or the fixture's assign, and the dates are placed around the fixture's fixed today.
constexpr char kInUseText[] = "此週班表已有生效中的指派，為保留考勤歷史請複製為新班表，再從未來日期指派";

// Every test starts with two saved shifts. The order in SetUp matters: the day shift is added
// first and gets id 1, the holiday shift id 2, and the expected text in the first test spells out
// these numbers.
class Rosters : public RosterDb {
 protected:
  void SetUp() override {
    RosterDb::SetUp();
    shift = add_shift("日班");
    holiday_shift = add_shift("假日班", 600, 900);
  }
  // A full week form: Monday to Friday on the day shift.
  http::ParamMap week(const std::string& name = "標準週") {
    http::ParamMap m = form({{"name", name}});
    // Weekday 0 is Sunday, so 1 to 5 carry the day shift and the weekend is sent as empty text.
    // The empty fields stand for days without work. No holiday_mode is sent, and such days are
    // stored as "same".
    for (int d = 0; d < 7; ++d) m["work_" + std::to_string(d)] = d >= 1 && d <= 5 ? std::to_string(shift) : "";
    return m;
  }
  // Renders a roster as one line, each day as weekday:work shift/holiday mode/holiday shift with
  // "-" for NULL and a blank after it. "3:1/shift/2 " is Wednesday on shift 1, with shift 2 when
  // that day is a holiday.
  std::string days_of(std::int64_t roster) {
    auto rows = db.query_rows("SELECT weekday,workday_shift_id,holiday_mode,holiday_shift_id FROM "
                              "attendance_roster_days WHERE roster_id=?1 ORDER BY weekday",
                              roster);
    std::string out;
    for (const auto& r : *rows)
      out += std::to_string(r[0].i) + ":" + (r[1].is_null() ? "-" : std::to_string(r[1].i)) + "/" + r[2].s + "/" +
             (r[3].is_null() ? "-" : std::to_string(r[3].i)) + " ";
    return out;
  }
  // Returns empty text when the assignment was stored. Leaving out the end still sends ends_on,
  // but empty, which gives an open-ended assignment.
  std::string assign_text(const std::string& roster, const std::string& user_nos, const std::string& from,
                          const std::string& to = "") {
    return refusal_of(attendance_test::assign_roster(
        db, form({{"roster_id", roster}, {"user_nos", user_nos}, {"starts_on", from}, {"ends_on", to}})));
  }
  std::int64_t shift = 0, holiday_shift = 0;
};

TEST_F(Rosters, SavingAWeekFollowsItsFieldRules) {
  auto saved = [&](http::ParamMap m) { return refusal_of(attendance_test::save_roster(db, m)); };
  {
    auto m = week();
    m["holiday_mode_3"] = "shift";
    m["holiday_3"] = std::to_string(holiday_shift);
    m["holiday_mode_4"] = "rest";
    m["holiday_4"] = "999";  // not looked up under "rest", stored as sent
    auto id = attendance_test::save_roster(db, m);
    ASSERT_TRUE(id) << id.error().text;
    // Days without a mode come back as "same" with no holiday shift. Thursday keeps 999 although
    // no such shift exists, because the mode "rest" does not use it.
    EXPECT_EQ(days_of(*id), "0:-/same/- 1:1/same/- 2:1/same/- 3:1/shift/2 4:1/rest/999 5:1/same/- 6:-/same/- ");
  }
  struct Case {
    const char* what;
    std::function<void(http::ParamMap&)> edit;
    const char* refusal;
  };
  // Each case edits a week that would otherwise be accepted, so the refusal can be traced to that
  // edit.
  const std::vector<Case> cases = {
      {"no work field at all",
       [](http::ParamMap& m) {
         for (int d = 0; d < 7; ++d) m.erase("work_" + std::to_string(d));
       },
       "請使用完整的每週班表欄位（work_0 至 work_6）"},
      {"one empty work field only",
       [](http::ParamMap& m) {
         // One work field, even an empty one, is enough to pass the check for a complete form. The
         // request then fails the later rule that some day must have a shift.
         for (int d = 0; d < 7; ++d) m.erase("work_" + std::to_string(d));
         m["work_0"] = "";
       },
       "週班表至少需設定一個上班日班別"},
      {"a bad work shift", [](http::ParamMap& m) { m["work_2"] = "x"; }, "工作日班別無效"},
      {"a bad holiday shift", [](http::ParamMap& m) { m["holiday_2"] = "1.5"; }, "假日班別無效"},
      {"a blank name", [](http::ParamMap& m) { m["name"] = "  "; }, "班表名稱請輸入 1～40 個字"},
      {"41 characters", [](http::ParamMap& m) { m["name"] = std::string(41, 'a'); }, "班表名稱請輸入 1～40 個字"},
      {"a missing work shift", [](http::ParamMap& m) { m["work_1"] = "77"; }, "工作日班別不存在，請重新整理後再選"},
      {"an empty holiday mode", [](http::ParamMap& m) { m["holiday_mode_1"] = ""; }, "假日安排無效"},
      {"a holiday shift not chosen", [](http::ParamMap& m) { m["holiday_mode_1"] = "shift"; }, "假日班別尚未選擇"},
      {"a missing holiday shift",
       [](http::ParamMap& m) {
         // The mode must be "shift" for this id to be looked up; the block at the top shows an
         // unknown id passing under "rest".
         m["holiday_mode_1"] = "shift";
         m["holiday_1"] = "77";
       },
       "假日班別不存在，請重新整理後再選"},
      {"a bad id", [](http::ParamMap& m) { m["id"] = "x"; }, "編號無效"},
      {"an unknown id", [](http::ParamMap& m) { m["id"] = "99"; }, "找不到要修改的班表"},
      {"a name taken in another case", [](http::ParamMap& m) { m["name"] = "標準週"; },
       "UNIQUE constraint failed: attendance_rosters.name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The name differs from the roster saved at the top. The last case puts that first name back
    // and so meets the table's unique constraint, whose database text is passed on as the refusal.
    auto m = week("另一週");
    c.edit(m);
    const std::string before = planning_rows();
    EXPECT_EQ(saved(m), c.refusal);
    EXPECT_EQ(planning_rows(), before);
  }
  std::string forty;
  // Forty of these characters take 120 bytes in UTF-8, so being accepted shows that the name limit
  // counts characters and not bytes.
  for (int i = 0; i < 40; ++i) forty += "週";
  EXPECT_EQ(saved(week(forty)), "");
}

TEST_F(Rosters, ARosterInUseIsFrozen) {
  const auto person = add_person(1);
  auto id = attendance_test::save_roster(db, week());
  ASSERT_TRUE(id);
  auto edit = week("改名");
  edit["id"] = std::to_string(*id);
  const auto a = assign(person, *id, kTomorrow);
  EXPECT_EQ(refusal_of(attendance_test::save_roster(db, edit)), "") << "assignments that start tomorrow";
  // A second new name keeps this a real change. The save above already stored the first one, and
  // sending a roster back unchanged is not refused even when it is in use.
  edit["name"] = "再改名";
  // Moving the start from tomorrow to today is enough to freeze the roster, so the first day of an
  // assignment already counts as use.
  exec("UPDATE attendance_assignments SET starts_on='" + std::string(kToday) + "' WHERE id=" + std::to_string(a));
  EXPECT_EQ(refusal_of(attendance_test::save_roster(db, edit)), kInUseText);
  // An assignment that ended long ago still freezes the roster, because past attendance was worked
  // out from it.
  exec("UPDATE attendance_assignments SET starts_on='2023-01-01',ends_on='2023-12-31'");
  EXPECT_EQ(refusal_of(attendance_test::save_roster(db, edit)), kInUseText);
}

TEST_F(Rosters, AWeekTellsItsRegularDayOffAndRestDayAlsoOnceInUse) {
  // Lists off_kind from Sunday to Saturday, with "-" for a day that has none.
  const auto offs = [&](std::int64_t roster) {
    std::string out;
    auto rows = db.query_rows("SELECT off_kind FROM attendance_roster_days WHERE roster_id=?1 ORDER BY weekday", roster);
    for (const auto& r : *rows) out += (r[0].s.empty() ? "-" : r[0].s) + " ";
    return out;
  };
  auto bad = week();
  bad["off_0"] = "holiday";
  EXPECT_EQ(refusal_of(attendance_test::save_roster(db, bad)), "不上班日的類別無效");

  auto marked = week();
  // Sunday and Saturday have no shift and keep their marks. The mark on Wednesday is not refused
  // but dropped, so the stored text has "-" at that place.
  marked["off_0"] = "regular_off";
  marked["off_6"] = "rest_day";
  marked["off_3"] = "regular_off";  // Wednesday has a shift: not a day off
  auto id = attendance_test::save_roster(db, marked);
  ASSERT_TRUE(id);
  EXPECT_EQ(offs(*id), "regular_off - - - - - rest_day ");

  // In use, the days off may still be told apart; nothing else may change.
  assign(add_person(1), *id, "2024-01-01");
  // This copy still carries the Wednesday mark that was not stored. It must nevertheless count as
  // unchanged, so the comparison has to be made on what would be stored, not on the raw fields.
  auto same = marked;
  same["id"] = std::to_string(*id);
  // Sent back as it stands, it is left alone and said to be unchanged, not to need a copy.
  const std::string before = offs(*id);
  // saved_roster also tells whether anything changed, while save_roster is used here for the id or
  // the refusal alone.
  auto unchanged = attendance_test::saved_roster(db, same);
  ASSERT_TRUE(unchanged) << unchanged.error().text;
  EXPECT_EQ(unchanged->id, *id);
  EXPECT_FALSE(unchanged->changed) << "nothing new to tell";
  EXPECT_EQ(offs(*id), before);
  // Starting from the plain week keeps name, shifts and holiday modes equal to the stored ones, so
  // the two day-off kinds are the whole difference.
  auto swapped = week();
  swapped["id"] = std::to_string(*id);
  swapped["off_0"] = "rest_day";
  swapped["off_6"] = "regular_off";
  EXPECT_EQ(refusal_of(attendance_test::save_roster(db, swapped)), "");
  EXPECT_EQ(offs(*id), "rest_day - - - - - regular_off ");
  // One example each of a work shift, a holiday mode and a name, all frozen. The first pair spells
  // out its type so that the braced pairs after it can be deduced.
  for (const auto& [field, value] : {std::pair<std::string, std::string>{"work_6", std::to_string(shift)},
                                     {"holiday_mode_1", "rest"}, {"name", "改名"}}) {
    // A fresh copy of the week as now stored keeps the edits from adding up; each round differs
    // from the database in one field.
    auto changed = swapped;
    changed[field] = value;
    EXPECT_EQ(refusal_of(attendance_test::save_roster(db, changed)), kInUseText) << field;
  }
  EXPECT_EQ(offs(*id), "rest_day - - - - - regular_off ");
}

TEST_F(Rosters, AssignmentsNeverOverlapAndAreAllOrNothing) {
  const auto roster = add_roster("標準", shift);
  const auto r = std::to_string(roster);
  add_person(1, "王小明");
  const auto second = add_person(2, "陳\"大文\"");
  add_person(3, "林");
  // Empty pieces between commas are skipped, so ",1,,3," means two people. Without an ends_on
  // field the end is stored as NULL.
  auto count = attendance_test::assign_roster(db, form({{"roster_id", r}, {"user_nos", ",1,,3,"}, {"starts_on", "2024-04-01"}}));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_assignments WHERE ends_on IS NULL AND starts_on='2024-04-01'"), 2);

  exec("DELETE FROM attendance_assignments");
  assign(second, roster, "2023-01-01");
  const std::string before = planning_rows();
  // The second of three conflicts: nothing of the request is stored.
  EXPECT_EQ(assign_text(r, "3,2,1", "2024-01-10"), "陳\"大文\"（位置 #2）在這段期間已有班表指派；請先調整原指派的結束日");
  // Person 3 comes before the conflicting person 2 and has no conflict, yet gets no row either:
  // the request is stored as a whole or not at all.
  EXPECT_EQ(planning_rows(), before);
  // With the old assignment ending on the 9th, one starting on the 10th is free to follow.
  // Adjacent periods do not overlap.
  exec("UPDATE attendance_assignments SET ends_on='2024-01-09' WHERE person_id=" + std::to_string(second));
  EXPECT_EQ(assign_text(r, "2", "2024-01-10", "2024-01-31"), "");
  exec("DELETE FROM attendance_assignments");
  // A repeated number is not merged. The second entry conflicts with the first one of the same
  // request, and that first one is undone too.
  EXPECT_EQ(assign_text(r, "1,1", "2024-05-01"), "王小明（位置 #1）在這段期間已有班表指派；請先調整原指派的結束日")
      << "the same person twice";
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_assignments"), 0);
  // Without a name the refusal falls back to a general word for the person, followed by the
  // position number.
  exec("UPDATE users SET name=NULL WHERE user_no=1");
  assign(db.query_int("SELECT id FROM person_identity WHERE user_no=1")->value(), roster, "2024-05-01", "2024-05-31");
  // Both ends of a period are inclusive: starting on May 31 collides with an assignment ending
  // that day, while June 1 is free.
  EXPECT_EQ(assign_text(r, "1", "2024-05-31", "2024-06-30"), "人員（位置 #1）在這段期間已有班表指派；請先調整原指派的結束日");
  EXPECT_EQ(assign_text(r, "1", "2024-06-01", "2024-06-01"), "") << "an end equal to the start";

  struct Case {
    std::string roster, users, from, to;
    const char* refusal;
  };
  // Person 1 is free from July on, so no overlap can hide the refusal under test. An end date with
  // a leading blank is refused, although an end made of blanks alone means open-ended, as checked
  // after the loop.
  for (const Case& c : std::vector<Case>{
           {"x", "1", "2024-07-01", "", "請選擇週班表"},
           {r, "1;2", "2024-07-01", "", "人員編號無效"},
           {r, "-1", "2024-07-01", "", "人員編號無效"},
           {r, "1", "2024-7-01", "", "日期格式請使用 YYYY-MM-DD"},
           {r, "1", "2024-07-01", "2024-06-30", "結束日期不可早於生效日期"},
           {r, "1", "2024-07-01", " 2024-07-02", "日期格式請使用 YYYY-MM-DD"},
           {"99", "1", "2024-07-01", "", "請先選擇有效班表"},
           {r, ",,", "2024-07-01", "", "請至少勾選一位人員"},
           {r, "9", "2024-07-01", "", "找不到人員位置 #9"},
       }) {
    const std::string rows = planning_rows();
    EXPECT_EQ(assign_text(c.roster, c.users, c.from, c.to), c.refusal) << c.users << " " << c.from;
    EXPECT_EQ(planning_rows(), rows);
  }
  EXPECT_EQ(assign_text(r, "1", "2024-07-01", "   "), "") << "blank end: open-ended";
}

TEST_F(Rosters, ClosedMonthsKeepTheirAssignments) {
  const auto roster = add_roster("標準", shift);
  const auto person = add_person(1);
  close_month("2023-06");
  const auto r = std::to_string(roster);
  EXPECT_EQ(assign_text(r, "1", "2023-06-15", "2023-06-20"), "指派期間包含已月結月份，請先重開後再調整班表指派");
  EXPECT_EQ(assign_text(r, "1", "2023-01-01"), "指派期間包含已月結月份，請先重開後再調整班表指派")
      << "an open end reaches every later closed month";
  // The period ends on May 31, the day before the closed month begins. Being in the past does not
  // matter, being closed does.
  EXPECT_EQ(assign_text(r, "1", "2023-05-01", "2023-05-31"), "") << "a past month that is not closed";

  // The fixture's assign applies neither the overlap nor the closed-month rule, which makes it
  // possible to set up rows that already cover closed June.
  const auto bounded = assign(person, roster, "2023-05-01", "2023-06-30");
  const auto open = assign(person, roster, "2022-05-01");
  auto remove = [&](std::int64_t id) {
    return refusal_of(attendance_test::delete_roster_assignment(db, form({{"id", std::to_string(id)}})));
  };
  EXPECT_EQ(remove(bounded), "這筆指派涵蓋已月結月份，請先重開該月後再刪除");
  EXPECT_EQ(remove(open), "這筆指派涵蓋已月結月份，請先重開該月後再刪除");
  // Reopening changes the status and leaves the row in place, so the check has to look at the
  // status and not just at whether a close exists.
  exec("UPDATE attendance_period_closes SET status='reopened'");
  EXPECT_EQ(remove(bounded), "");
  EXPECT_EQ(remove(bounded), "找不到班表指派");
  EXPECT_EQ(refusal_of(attendance_test::delete_roster_assignment(db, form({{"id", "a"}}))), "指派編號無效");
  // The open assignment began in 2022 and has no end, so it covers January 2030 as well and
  // becomes undeletable again.
  close_month("2030-01");
  EXPECT_EQ(remove(open), "這筆指派涵蓋已月結月份，請先重開該月後再刪除") << "a later closed month";
}

TEST_F(Rosters, DateExceptionsAreForFutureDatesOnly) {
  using timezones::delete_calendar_date;
  using timezones::save_calendar_day;
  const std::string sixty(60, 'n');
  struct Case {
    std::string date, kind;
    std::optional<std::int64_t> shift;
    std::string name;
    const char* refusal;
  };
  // Today already counts as in effect, so tomorrow is the first date that can be set. Kinds are
  // case-sensitive. The last case has 60 characters and two outer blanks: the note is measured
  // with its blanks, 62 in all, and refused.
  for (const Case& c : std::vector<Case>{
           {kToday, "rest", {}, "", "已生效或過去的日期不可新增或修改例外，避免改寫考勤歷史；請設定未來日期"},
           {"2024-03-01", "rest", {}, "", "已生效或過去的日期不可新增或修改例外，避免改寫考勤歷史；請設定未來日期"},
           {"2024-3-20", "rest", {}, "", "日期格式請使用 YYYY-MM-DD"},
           {kTomorrow, "Holiday", {}, "", "日期類型無效"},
           {kTomorrow, "shift", {}, "", "指定班別例外時請選擇班別"},
           {kTomorrow, "holiday", 77, "", "指定班別不存在"},
           {kTomorrow, "rest", {}, sixty + "n", "備註最多 60 個字"},
           {kTomorrow, "rest", {}, " " + sixty + " ", "備註最多 60 個字"},
       }) {
    const std::string before = planning_rows();
    EXPECT_EQ(refusal_of(timezones::save_calendar_day(db, c.date, c.kind, c.shift, c.name)), c.refusal) << c.date << c.kind;
    EXPECT_EQ(planning_rows(), before);
  }
  // A shift version of the workbench is a shift too; a plan version is not.
  exec("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES(50,1,'shift','v','{}',1),"
       "(51,2,'plan','p','{}',1)");
  // Row 51 exists but is a plan, so the lookup must check the version's kind as well as its id.
  EXPECT_EQ(refusal_of(timezones::save_calendar_day(db, kTomorrow, "shift", 51, "")), "指定班別不存在");
  EXPECT_EQ(refusal_of(timezones::save_calendar_day(db, kTomorrow, "shift", 50, "")), "");
  EXPECT_EQ(num("SELECT shift_id FROM attendance_calendar WHERE date='" + std::string(kTomorrow) + "'"), 50);

  // Tomorrow already has the exception saved just above. This save and the next replace it, so one
  // date keeps one row.
  EXPECT_EQ(refusal_of(timezones::save_calendar_day(db, kTomorrow, "holiday", shift, sixty)), "");
  EXPECT_EQ(refusal_of(timezones::save_calendar_day(db, kTomorrow, "shift", holiday_shift, "   ")), "");
  auto rows = db.query_rows("SELECT date,kind,shift_id,name FROM attendance_calendar");
  ASSERT_EQ(rows->size(), 1u) << "the second save replaced the first";
  EXPECT_EQ((*rows)[0][1].s, "shift");
  EXPECT_EQ((*rows)[0][2].i, holiday_shift);
  // A note of blanks alone is stored as empty text.
  EXPECT_EQ((*rows)[0][3].s, "");

  // Written directly, since saving an exception for today is refused. It is also the one row left
  // at the end, after tomorrow's has been deleted.
  exec("INSERT INTO attendance_calendar(date,kind) VALUES('" + std::string(kToday) + "','rest')");
  EXPECT_EQ(refusal_of(timezones::delete_calendar_date(db, kToday)), "已生效或過去的日期例外不可刪除，避免改寫考勤歷史");
  EXPECT_EQ(refusal_of(timezones::delete_calendar_date(db, "2024-03-20")), "找不到這個日期例外");
  EXPECT_EQ(refusal_of(timezones::delete_calendar_date(db, kTomorrow)), "");
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_calendar"), 1);
}

}  // namespace
