// The employee's own month: month texts, the day cutoff at both ends, approved corrections in the
// day's punches, the status of roster days, who may see a month, and earlier occupants.
#include <gtest/gtest.h>

#include <string>

#include "http/answers.h"
#include "support/answer_text.h"
#include "attendance/day/day_evaluation.h"
#include "attendance/close/month_close.h"
#include "attendance/day/self_month.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/day/day_board_fixture.h"

namespace {

using attendance_test::text_of;
using base::json::Value;

class SelfMonth : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();  // today is 2024-03-15
    person = add_person(7, "甲");
  }
  Value month_of(const std::string& month, std::uint32_t user_no = 7) {
    auto r = testing_support::answer_text(attendance::serve_self_month(db, user_no, month));
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    auto v = base::json::parse(r ? *r : "{}");
    EXPECT_TRUE(v);
    return v ? *v : Value{};
  }
  // The day's row; `days` runs from the last day of the month to the first.
  static const Value& day(const Value& m, int day_of_month) {
    const auto& days = m.find("days")->array;
    return days.at(days.size() - static_cast<std::size_t>(day_of_month));
  }
  // A workbench plan of the 08:00–17:00 早班 every day, the person's from 2024.
  void assign_workbench_plan() {
    attendance::Arrangement work{std::string(attendance::kDayWork), {attendance::Shift{"早班", {{480, 1020}}, {}}}, ""};
    attendance::Plan plan{"標準", "fixed", std::vector<attendance::Arrangement>(7, work), "", "follow"};
    ASSERT_TRUE(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan',?1,?2,1)",
                       plan.name, attendance::write_plan_payload(plan)));
    ASSERT_TRUE(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                       "VALUES(?1,?2,'2024-01-01',NULL,1)",
                       person, db.last_insert_rowid()));
  }
  std::int64_t person = 0;
};

TEST_F(SelfMonth, OnlyAWholeMonthTextIsAccepted) {
  for (const char* bad : {"", "2024-3", "2024-13", "2024-03-01"}) {
    auto r = attendance::serve_self_month(db, 7, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, "月份格式無效，請使用 YYYY-MM") << bad;
  }
  const Value feb = month_of("2024-02");
  EXPECT_EQ(feb.find("days")->array.size(), 29u);
  EXPECT_EQ(text_of(feb, "to"), "2024-02-29");
  EXPECT_EQ(text_of(feb.find("days")->array.front(), "date"), "2024-02-29");
  EXPECT_EQ(text_of(feb.find("days")->array.back(), "date"), "2024-02-01");
}

TEST_F(SelfMonth, PunchesAndCorrectionsFallOnTheirAttendanceDay) {
  punch(7, "2024-03-01", "03:00");  // February
  punch(7, "2024-03-05", "09:00");
  punch(7, "2024-03-05", "18:00");
  punch(7, "2024-04-01", "03:59");  // 31 March
  punch(7, "2024-04-01", "04:00");  // April
  correction(7, "2024-03-05", "2024-03-05", "08:30", "in");
  correction(7, "2024-03-08", "2024-03-08", "18:00", "out", "pending");

  const Value m = month_of("2024-03");
  const std::string body = *testing_support::answer_text(attendance::serve_self_month(db, 7, "2024-03"));
  EXPECT_NE(body.find(R"({"ok":true,"month":"2024-03","from":"2024-03-01","to":"2024-03-31","summary":)"
                      R"({"raw_punches":4,"active_days":2,"pending_corrections":1,"pending_overtime":0,)"
                      R"("pending_leave":0,"pending_total":1},"days":[)"),
            std::string::npos)
      << body.substr(0, 300);
  EXPECT_EQ(text_of(day(m, 5), "punch_count"), "3");
  EXPECT_EQ(text_of(day(m, 5), "first"), "08:30");  // the correction comes before the punches
  EXPECT_EQ(text_of(day(m, 5), "last"), "18:00");
  EXPECT_EQ(text_of(day(m, 31), "first"), "03:59");
  EXPECT_EQ(text_of(day(m, 1), "punch_count"), "0");
}

TEST_F(SelfMonth, RosterDaysShowWhatHappenedOrWhatIsDue) {
  assign(person, daily_roster("每日", shift("日班", 540, 1080)), "2024-03-10");
  attendance_test::Leave approved;
  leave(7, "2024-03-11", "2024-03-12", approved);
  attendance_test::Leave waiting;
  waiting.status = "pending";
  leave(7, "2024-03-12", "2024-03-13", waiting);
  punch(7, "2024-03-02", "09:00");
  punch(7, "2024-03-14", "09:00");
  punch(7, "2024-03-14", "17:00");

  const Value m = month_of("2024-03");
  const struct {
    int day;
    std::string status;
  } cases[] = {
      {1, "未排班"}, {2, "未排班有打卡"}, {10, "尚無打卡"}, {11, "請假已核准"}, {12, "請假已核准"},
      {13, "請假待覆核"}, {14, "有打卡"}, {15, "待打卡"}, {16, "未到班"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(day(m, c.day), "status"), c.status) << c.day;
  EXPECT_EQ(text_of(day(m, 1), "shift"), "null");
  EXPECT_EQ(text_of(day(m, 1), "day_type"), "未排班");
  EXPECT_NE(text_of(day(m, 14), "shift").find(R"("name":"日班")"), std::string::npos);
  EXPECT_EQ(text_of(day(m, 14), "observed_minutes"), "480");
  EXPECT_EQ(text_of(m.find("summary") ? *m.find("summary") : m, "pending_leave"), "1");
}

// Beside the own words of a roster day the row carries the day board's (what the employee's pages
// show, so that they say what the administrator sees): at 10:00 the 09:00 shift without an
// in-punch is under way and marked as not arrived, one punch of a day that has ended misses the
// out-punch. At 05:00 last night's shift, which ends at 06:00, is still under way.
TEST_F(SelfMonth, RosterDaysCarryTheDayBoardsWords) {
  assign(person, daily_roster("每日", shift("日班", 540, 1080)), "2024-03-10");
  punch(7, "2024-03-14", "09:01");
  punch(7, "2024-03-13", "08:58");
  punch(7, "2024-03-13", "18:02");
  const Value m = month_of("2024-03");
  const struct {
    int day;
    const char* status;
    const char* day_status;
    bool not_arrived;
  } cases[] = {
      {15, "待打卡", "進行中", true},    {14, "有打卡", "缺下班卡", false}, {13, "有打卡", "已打卡", false},
      {12, "尚無打卡", "未打卡", false}, {16, "未到班", "尚未上班", false}, {2, "未排班", "未排班", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(text_of(day(m, c.day), "status"), c.status);
    EXPECT_EQ(text_of(day(m, c.day), "day_status"), c.day_status);
    EXPECT_EQ(text_of(day(m, c.day), "not_arrived") == "true", c.not_arrived);
  }

  const std::int64_t night = add_person(8, "乙");
  assign(night, daily_roster("夜班", shift("夜班", 1320, 360)), "2024-03-01");
  setting("attendance_day_cutoff", "07:00");
  punch(8, "2024-03-14", "21:57");
  stand_at(2024, 3, 15, 5);
  const Value n = month_of("2024-03", 8);
  EXPECT_EQ(text_of(day(n, 14), "status"), "有打卡");
  EXPECT_EQ(text_of(day(n, 14), "day_status"), "進行中");
  EXPECT_EQ(text_of(day(n, 14), "first"), "21:57");
  EXPECT_EQ(text_of(day(n, 13), "day_status"), "未打卡");
}

// A workbench day keeps its evaluation's own words, which are the board's, and is marked as the
// board marks it while its shift is under way without an in-punch.
TEST_F(SelfMonth, AWorkbenchDayUnderWayWithoutAnInPunchIsMarkedNotArrived) {
  assign_workbench_plan();
  const Value m = month_of("2024-03");  // 10:00 on the 15th
  EXPECT_EQ(text_of(day(m, 15), "engine"), "workbench_v1");
  EXPECT_EQ(text_of(day(m, 15), "status"), "進行中");
  EXPECT_EQ(text_of(day(m, 15), "not_arrived"), "true");
  EXPECT_EQ(text_of(day(m, 14), "status"), "未打卡");
  EXPECT_EQ(day(m, 14).find("not_arrived"), nullptr);
}

// The own month reads late and early minutes from the same evaluation as the day board.
TEST_F(SelfMonth, LateAndEarlyDaysCarryTheBoardsMinutes) {
  assign(person, daily_roster("每日", shift("日班", 540, 1080)), "2024-03-01");
  punch(7, "2024-03-13", "10:20");  // 80 minutes late
  punch(7, "2024-03-13", "18:30");
  punch(7, "2024-03-14", "09:00");
  punch(7, "2024-03-14", "17:00");  // 60 minutes early
  punch(7, "2024-03-12", "08:55");
  punch(7, "2024-03-12", "18:05");

  const Value m = month_of("2024-03");
  const struct {
    int day;
    const char* late;
    const char* early;
  } cases[] = {{13, "80", "null"}, {14, "null", "60"}, {12, "null", "null"}, {11, "null", "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(text_of(day(m, c.day), "late_minutes"), c.late);
    EXPECT_EQ(text_of(day(m, c.day), "early_minutes"), c.early);
    const std::string date = "2024-03-" + std::to_string(c.day);
    EXPECT_EQ(text_of(row(date, 7), "late_minutes"), c.late);
  }
}

TEST_F(SelfMonth, OnlyCurrentStaffSeeAMonthAndOnlyTheirOwnRequestsCount) {
  add_person(8, "離職", "inactive");
  add_person(9, "會員");
  exec("UPDATE users SET person_kind='member' WHERE user_no=9");
  for (std::uint32_t user_no : {8u, 9u, 99u}) {
    auto r = attendance::serve_self_month(db, user_no, "2024-03");
    ASSERT_FALSE(r) << user_no;
    EXPECT_EQ(r.error().text, "此員工帳號目前無法使用") << user_no;
  }
  overtime(7, "2024-03-05", "18:00", "19:00", "pending");
  reuse_position(7);
  EXPECT_EQ(text_of(*month_of("2024-03").find("summary"), "pending_overtime"), "0");
}

TEST_F(SelfMonth, AClosedMonthShowsItsFrozenWorkbenchDaysFromOneSnapshotRead) {
  assign_workbench_plan();
  punch(7, "2024-02-05", "08:20");
  punch(7, "2024-02-05", "17:00");
  auto closed = attendance_test::close_month(db, "2024-02");
  ASSERT_TRUE(closed) << closed.error().text;
  // A punch after the close changes nothing the closed month shows.
  punch(7, "2024-02-06", "08:00");

  int reads = 0;
  attendance::set_close_snapshot_read_hook_for_tests([&] { ++reads; });
  const Value m = month_of("2024-02");
  attendance::set_close_snapshot_read_hook_for_tests(nullptr);
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(m.find("days")->array.size(), 29u);
  for (int d = 1; d <= 29; ++d) {
    EXPECT_EQ(text_of(day(m, d), "frozen"), "true") << d;
    EXPECT_EQ(text_of(day(m, d), "close_version"), "1") << d;
  }
  EXPECT_EQ(text_of(day(m, 5), "first"), "08:20");
  EXPECT_EQ(text_of(day(m, 5), "late_minutes"), "20");
  EXPECT_EQ(text_of(day(m, 6), "punch_count"), "0");

  ASSERT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json=snapshot_json||' '"));
  auto tampered = attendance::serve_self_month(db, 7, "2024-02");
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().text, attendance::kSnapshotTamperedText);
}

}  // namespace
