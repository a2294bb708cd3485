// A plan assigned to a person, resolved for a date with the company calendar and the national
// holidays on top, and the checks every plan passes. 2024-03-04 is a Monday.
#include <gtest/gtest.h>

#include <vector>

#include "attendance/workbench/workbench_plan.h"
#include "attendance/attendance_fixture.h"

namespace {

using namespace attendance;
using attendance_test::AttendanceDb;

// Dereferences the parse result unchecked, so it takes only literals that are real dates.
base::Date day(const char* text) { return *base::parse_iso_date(text); }

const Shift kEarly{"早班", {{420, 900}}};
const Shift kLate{"晚班", {{840, 1320}}};
// The note takes part in comparing arrangements, so an expected day has to carry the exact note
// and not just the right shift.
Arrangement work(const Shift& s, std::string note = "") { return {"work", {s}, std::move(note)}; }
Arrangement off(std::string_view type, std::string note = "") { return {std::string(type), {}, std::move(note)}; }

// Monday to Friday early shifts, Saturday off, Sunday the regular day off.
Plan week(std::string mode = "fixed", std::string policy = "follow") {
  // Index 0 is Monday. The note on the five work days shows in a result when the plan's own day
  // came through unchanged, and is gone when the calendar rewrote it.
  std::vector<Arrangement> days(5, work(kEarly, "平日"));
  days.push_back(off("rest"));
  days.push_back(off("regular_off"));
  // The cycle start stays empty, which the weekly modes accept; a rotation needs a real date
  // there.
  return Plan{"標準週", std::move(mode), std::move(days), "", std::move(policy)};
}

// Plans go in by plain SQL and so skip validate_plan, which lets a test store a plan that the
// resolver then has to refuse. The tests here work on one person.
class PlanResolution : public AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    person = add_person(1);
  }
  // Plans and shifts share this table and its row ids, so a shift version uses up an id as well.
  // The id returned is the one assign() takes. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  std::int64_t add_version(const std::string& payload, const char* kind = "plan") {
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,?1,'v',?2,1)",
                       kind, payload));
    return db.last_insert_rowid();
  }
  // Without `to` the end is bound as an empty value and the assignment runs on with no last day.
  void assign(std::int64_t plan, const char* from, std::optional<const char*> to = {}) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                       "VALUES(?1,?2,?3,?4,1)",
                       person, plan, from, to ? db::Value(*to) : db::Value()));
  }
  // For dates that must resolve. A refusal and a day without a plan both record a failure and give
  // an empty arrangement, so the checks after it still run.
  Arrangement resolved(const char* date) {
    auto d = resolve_planned_day(db, person, day(date));
    EXPECT_TRUE(d && *d) << date << ": " << (d ? "none" : d.error().text);
    return d && *d ? (*d)->arrangement : Arrangement{};
  }
  std::int64_t person = 0;
};

TEST_F(PlanResolution, TheDayOfTheWeekOrOfTheCycle) {
  Plan rotation{"三班輪", "rotation", {work(kEarly), work(kLate), off("rest")}, "2024-01-01", "follow"};
  const auto cycle = add_version(write_plan_payload(rotation));
  const auto weekly = add_version(write_plan_payload(week()));
  assign(cycle, "2023-12-01", "2024-01-31");
  assign(weekly, "2024-03-01", "2024-03-10");

  EXPECT_EQ(resolved("2024-01-01"), work(kEarly));
  // Three days after the start of a cycle of three: 3 mod 3 = 0, the first entry again.
  EXPECT_EQ(resolved("2024-01-04"), work(kEarly));
  EXPECT_EQ(resolved("2024-01-02"), work(kLate));
  // The offset is -1 and has to land on index 2. The plain C++ remainder of -1 by 3 is -1, which
  // would point before the list.
  EXPECT_EQ(resolved("2023-12-31"), off("rest"));  // before the cycle start, counting back
  EXPECT_EQ(resolved("2024-03-04"), work(kEarly, "平日"));  // Monday
  EXPECT_EQ(resolved("2024-03-10"), off("regular_off"));   // Sunday, the assignment's last day
  EXPECT_EQ(resolved("2024-03-01").day_type, "work");      // its first day

  auto d = resolve_planned_day(db, person, day("2024-01-01"));
  // A day that comes from a plan reports the plan's version id with the sign turned, next to a
  // source text made of the mode's label and the plan's name.
  EXPECT_EQ((*d)->source_revision, -cycle);
  EXPECT_EQ((*d)->source, "週期輪班 · 三班輪");
  d = resolve_planned_day(db, person, day("2024-03-11"));
  // The read itself succeeds and holds nothing: March 10 was the last assigned day. This differs
  // from a refusal, where the outer result is the one that fails.
  ASSERT_TRUE(d);
  EXPECT_FALSE(*d);
  Plan smart = week("smart");
  smart.name = "彈性";
  assign(add_version(write_plan_payload(smart)), "2024-04-01");
  d = resolve_planned_day(db, person, day("2024-04-01"));
  EXPECT_EQ((*d)->source, "萬能班表 · 彈性");
}

TEST_F(PlanResolution, TheCalendarOnTopOfThePlan) {
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'支援班',600,1080)");
  // A shift version with the same id as the catalogue shift: the calendar names the catalogue one.
  ASSERT_EQ(add_version(write_shift_payload(kLate), "shift"), 1);
  assign(add_version(write_plan_payload(week())), "2024-01-01", "2024-03-31");
  // Three plans cover separate months, so one calendar shows all three behaviours: "follow" up to
  // March, "rest" in April, "smart" from May.
  Plan resting = week("fixed", "rest");
  assign(add_version(write_plan_payload(resting)), "2024-04-01", "2024-04-30");
  Plan smart = week("smart");
  assign(add_version(write_plan_payload(smart)), "2024-05-01");
  exec("INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES"
       "('2024-03-04','rest',NULL,'公司休'),('2024-03-10','holiday',NULL,' '),('2024-03-17','holiday',NULL,'元旦'),"
       "('2024-03-09','workday',NULL,''),('2024-03-16','workday',NULL,'補班日'),('2024-03-24','shift',1,'支援'),"
       "('2024-03-25','shift',NULL,''),('2024-04-01','holiday',NULL,'清明'),('2024-05-04','workday',NULL,''),"
       "('2024-03-05','holiday',NULL,'')");
  exec("INSERT INTO holiday_dates(date,name) VALUES('2024-03-06',''),('2024-03-04','隱藏'),('2024-03-31','和平'),"
       "('2024-04-02','兒童節')");

  // March 4 stands in both tables; the company's entry decides and the national name does not
  // appear.
  EXPECT_EQ(resolved("2024-03-04"), off("rest_day", "公司休"));  // over a follow plan's work day and a holiday
  EXPECT_EQ(resolved("2024-03-10"), off("regular_off"));         // blank-named company holiday on the regular day off
  // A holiday on a Sunday leaves the day type alone and adds its name to the note. The name of
  // March 10 is only a space, so that day gets no note.
  EXPECT_EQ(resolved("2024-03-17"), off("regular_off", "例假適逢國定假日：元旦"));
  EXPECT_EQ(resolved("2024-03-31"), off("regular_off", "例假適逢國定假日：和平"));
  // With "follow" the shift is kept and the plan's note is replaced. A blank company name leaves
  // the prefix bare, while a blank national one is filled with a general word.
  EXPECT_EQ(resolved("2024-03-05"), work(kEarly, "國定假日照原排班："));
  EXPECT_EQ(resolved("2024-03-06"), work(kEarly, "國定假日照原排班：國定假日"));  // blank national name
  // Both dates are Saturdays, where the plan has no shift of its own, so a make-up day takes the
  // early shift of the plan's work days. The note depends on whether the entry has a name.
  EXPECT_EQ(resolved("2024-03-09"), work(kEarly, "補行上班日"));
  EXPECT_EQ(resolved("2024-03-16"), work(kEarly, "補班：補班日"));
  const Arrangement support = resolved("2024-03-24");
  EXPECT_EQ(support.day_type, "work");
  EXPECT_EQ(support.note, "支援");
  ASSERT_EQ(support.shifts.size(), 1u);
  EXPECT_EQ(support.shifts[0].name, "支援班");
  // 600 to 1080 is the catalogue row; the stored version with the same id would give 840 to 1320.
  EXPECT_EQ(support.shifts[0].segments, (std::vector<Span>{{600, 1080}}));
  // An entry of kind "shift" without a shift id is refused; it does not fall back to Monday's
  // planned shift.
  auto missing = resolve_planned_day(db, person, day("2024-03-25"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "指定假日班別不存在");
  // A "rest" holiday policy.
  EXPECT_EQ(resolved("2024-04-01"), off("holiday", "清明"));
  // A company holiday and a national one both clear the weekday's shift under this policy, whereas
  // "follow" kept it on March 5 and 6.
  EXPECT_EQ(resolved("2024-04-02"), off("holiday", "兒童節"));
  // A make-up day changes nothing on a "smart" plan.
  EXPECT_EQ(resolved("2024-05-04"), off("rest"));
}

TEST_F(PlanResolution, APlanWithoutHolidayPolicyFollowsAndABrokenOneFailsEveryDate) {
  std::string payload = write_plan_payload(week());
  const std::string policy = R"(,"holiday_policy":"follow")";
  // The text to remove has to match the written form exactly. If it is not found, erase() throws
  // std::out_of_range, so the test cannot go on with the policy still in place.
  payload.erase(payload.find(policy), policy.size());
  assign(add_version(payload), "2024-03-01", "2024-03-31");
  exec("INSERT INTO holiday_dates(date,name) VALUES('2024-03-04','假')");
  EXPECT_EQ(resolved("2024-03-04"), work(kEarly, "國定假日照原排班：假"));

  // The missing entry is Sunday's, yet Tuesday is refused too: the plan is checked as a whole
  // before a day is picked from it.
  Plan six = week();
  six.days.pop_back();
  assign(add_version(write_plan_payload(six)), "2024-04-01");
  for (int i = 0; i < 2; ++i) {  // read again the second time: a refused plan is never cached
    auto d = resolve_planned_day(db, person, day("2024-04-02"));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text, "每週班表需完整設定週一至週日");
  }
}

TEST(ValidatePlan, EachCheckInItsOrder) {
  std::string name40;
  // 40 characters of three bytes each, 120 bytes in all, so the name limit has to count
  // characters.
  for (int i = 0; i < 40; ++i) name40 += "方";
  // Starts from a week that passes and changes it, so a refusal comes from that change.
  const auto with = [](auto change) {
    Plan p = week();
    change(p);
    return p;
  };
  // 62 days is the longest cycle that passes: one more is refused, and so is none.
  Plan rotation{"輪", "rotation", std::vector<Arrangement>(62, off("rest")), "2024-01-01", "follow"};
  // An empty `refused` means that the plan passes. The two bad cycle starts get different texts:
  // "2024-1-1" is refused with the year range text, an empty one with the format text.
  struct Case {
    Plan plan;
    std::string_view refused;
  } cases[] = {
      {week(), ""},
      {with([&](Plan& p) { p.name = name40; }), ""},
      {with([&](Plan& p) { p.name = name40 + "方"; }), kPlanNameText},
      {with([](Plan& p) { p.name = "  "; }), kPlanNameText},
      {with([](Plan& p) { p.mode = "weekly"; }), kPlanModeText},
      {with([](Plan& p) { p.holiday_policy = "skip"; }), kPlanHolidayPolicyText},
      {with([](Plan& p) { p.days.pop_back(); }), kPlanWeekText},
      {with([](Plan& p) { p.mode = "smart", p.days.push_back(off("rest")); }), kPlanWeekText},
      {with([](Plan& p) { p.days[2] = off("work"); }), kDayShiftCountText},
      {rotation, ""},
      {with([&](Plan& p) { p = rotation, p.days.push_back(off("rest")); }), kPlanCycleLengthText},
      {with([&](Plan& p) { p = rotation, p.days.clear(); }), kPlanCycleLengthText},
      {with([&](Plan& p) { p = rotation, p.cycle_start = "2024-1-1"; }), kDateYearRangeText},
      {with([&](Plan& p) { p = rotation, p.cycle_start = ""; }), "日期格式請使用 YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    auto v = validate_plan(c.plan);
    EXPECT_EQ(v ? std::string() : v.error().text, c.refused) << write_plan_payload(c.plan);
  }
}

}  // namespace
