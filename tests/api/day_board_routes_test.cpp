// The day board, the employee's own day and the day's punches, called as the route chain calls
// them, on one staff of three rosters, personal calendar entries and people without roster.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/attendance_routes.h"
#include "api/attendance_view_routes.h"
#include "attendance/day/day_board.h"
#include "attendance/evaluation_depth.h"
#include "attendance/day/day_board_fixture.h"
#include "http/answers.h"
#include "support/answer_text.h"
#include "support/api_call.h"

namespace {

using attendance_test::text_of;
using testing_support::ApiCaller;

constexpr char kD[] = "2024-03-14";

class DayBoardRoutes : public attendance_test::DayBoardDb {
 protected:
  testing_support::ApiReply get(const std::string& query) {
    return ApiCaller(temp.path()).get(api::read_day_board, "/api/attendance/day" + query);
  }
  base::json::Value answer(const std::string& query) {
    const auto reply = get(query);
    EXPECT_EQ(reply.status, "200 OK");
    auto v = base::json::parse(reply.body);
    EXPECT_TRUE(v) << reply.body;
    return v ? *v : base::json::Value{};
  }
  // The user positions of the served rows, in order.
  std::vector<std::int64_t> positions(const std::string& query) {
    std::vector<std::int64_t> out;
    const auto board = answer(query);
    const base::json::Value* rows = board.find("rows");
    if (!rows) return out;
    for (const auto& r : rows->array) out.push_back(r.find("user_no")->as_int64().value_or(-1));
    return out;
  }

  // Nine people on 2024-03-14: three rosters, personal entries, two without roster.
  void staff() {
    const auto day = shift("日班", 540, 1080);
    const auto evening = shift("晚班", 780, 1320);
    const auto a = daily_roster("甲表", day), b = daily_roster("乙表", evening), c = daily_roster("丙表", day);
    const std::int64_t rosters[] = {0, a, a, b, c, c, 0, 0, a, a};
    for (std::uint32_t n = 1; n <= 9; ++n) {
      const auto person = add_person(n, "員工0" + std::to_string(n));
      if (rosters[n]) assign(person, rosters[n], "2024-03-01");
    }
    punch(1, kD, "09:00");
    punch(1, kD, "18:00");
    punch(2, kD, "09:10");           // late, no clock-out
    punch(3, kD, "13:00");
    punch(3, kD, "21:00");           // an hour early
    EXPECT_TRUE(db.run("INSERT INTO attendance_person_calendar(user_no,date,kind) VALUES(4,?1,'rest')", kD));
    leave(5, kD, kD, {});            // full day
    punch(6, kD, "10:00");           // no roster, punched
    EXPECT_TRUE(db.run("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name) "
                       "VALUES(9,?1,'shift',?2,'支援晚班')",
                       kD, evening));
    punch(9, kD, "13:00");
    punch(9, kD, "22:00");
    setting("attendance_warning_max_consecutive_days", "0");
  }
};

TEST_F(DayBoardRoutes, TheSummaryCountsEveryWordAndExpectedLeavesOutRestAndLeave) {
  staff();
  const auto body = get(std::string("?date=") + kD).body;
  const auto board = *base::json::parse(body);
  EXPECT_NE(body.find(R"("summary":{"expected":5,"completed":3,"in_progress":0,"break":0,"needs_review":2,"unassigned":2,)"
            R"("unassigned_worked":1,"late":1,"early":1,"not_started":0,"rest":1,"rest_worked":0,)"
            R"("pending_corrections":0,"overtime_pending":0,"overtime_approved":0,"leave_pending":0,)"
            R"("leave_approved":1,"leave_conflict":0},)"), std::string::npos) << body;
  EXPECT_EQ(text_of(board, "total"), "9");
  EXPECT_EQ(text_of(board, "matched_total"), "9");
  EXPECT_EQ(text_of(board, "page_size"), "100");
  EXPECT_EQ(text_of(board, "period_closed"), "false");
  const auto own = row(kD, 9);
  EXPECT_EQ(text_of(own, "source"), "個人月排班");
  EXPECT_EQ(text_of(own, "day_type"), "支援晚班");
  EXPECT_EQ(text_of(own, "status"), "已打卡");
  EXPECT_EQ(text_of(row(kD, 3), "early_minutes"), "60");
  close_month("2024-03");
  EXPECT_EQ(text_of(answer(std::string("?date=") + kD), "period_closed"), "true");
}

TEST_F(DayBoardRoutes, EveryFilterWordOnRosterAndUnassignedRows) {
  staff();
  correction(7, kD, kD, "09:00", "in", "pending");
  overtime(1, kD, "18:00", "20:00", "pending");
  leave(8, kD, kD, {.status = "pending", .units = std::nullopt});
  struct Case {
    const char* filter;
    std::vector<std::int64_t> kept;
  };
  const std::vector<Case> cases = {
      {"all", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"completed", {1, 3, 5, 9}},
      {"in_progress", {}},
      {"break", {}},
      {"review", {2, 6, 8}},
      {"late", {2}},
      {"early", {3}},
      {"unassigned", {6, 7}},
      {"unassigned_punches", {6}},
      {"rest_worked", {}},
      {"correction_pending", {7}},
      {"overtime_pending", {1}},
      {"leave_pending", {8}},
      {"leave_conflict", {}},
      {"no-such-word", {1, 2, 3, 4, 5, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(positions(std::string("?date=") + kD + "&filter=" + c.filter), c.kept);
  }
  // Filters decide the rows, never the counts.
  const auto board = answer(std::string("?date=") + kD + "&filter=late");
  EXPECT_EQ(text_of(board, "total"), "1");
  EXPECT_EQ(text_of(board, "matched_total"), "9");
  EXPECT_EQ(text_of(*board.find("summary"), "leave_pending"), "1");
}

TEST_F(DayBoardRoutes, RestWorkedAndLeaveConflictRows) {
  const auto day = shift("日班", 540, 1080);
  const auto p1 = add_person(1, "員工01"), p2 = add_person(2, "員工02");
  assign(p1, add_roster("平日", day), "2024-03-01");
  assign(p2, daily_roster("每日", day), "2024-03-01");
  punch(1, "2024-03-16", "10:00");  // a Saturday off
  leave(2, "2024-03-16", "2024-03-16", {});
  punch(2, "2024-03-16", "09:00");
  EXPECT_EQ(positions("?date=2024-03-16&filter=rest_worked"), std::vector<std::int64_t>{1});
  EXPECT_EQ(positions("?date=2024-03-16&filter=leave_conflict"), std::vector<std::int64_t>{2});
  EXPECT_EQ(positions("?date=2024-03-16&filter=review"), std::vector<std::int64_t>{2});
}

TEST(WorkbenchDayRows, FilterWordsAndTheWordTheyAreCountedUnder) {
  // Rows as a stored workbench row reads back: a member of another type reads as empty or 0.
  auto row = [](const char* json) { return *attendance::day_record_from_json(*base::json::parse(json)); };
  const auto late = row(R"({"status":"進行中","late_minutes":4,"day_type":"work","punch_count":1})");
  const auto off = row(R"({"status":"休息日","day_type":"regular_off","punch_count":2,"needs_review":true})");
  const auto flagged = row(R"({"status":"已打卡","flags":["請假區間有打卡"],"leave_pending":1,"early_minutes":"3"})");
  const auto unscheduled = row(R"({"status":"未排班","day_type":"unassigned","punch_count":0})");
  struct Case {
    const char* filter;
    bool late, off, flagged, unscheduled;
  };
  for (const Case& c : std::vector<Case>{{"break", true, true, true, true},
                                         {"in_progress", true, false, false, false},
                                         {"late", true, false, false, false},
                                         {"early", false, false, false, false},  // a text is no number
                                         {"review", false, true, false, false},
                                         {"rest_worked", false, true, false, false},
                                         {"leave_conflict", false, false, true, false},
                                         {"leave_pending", false, false, true, false},
                                         {"unassigned", false, false, false, true},
                                         {"unassigned_punches", false, false, false, false},
                                         {"other", true, true, true, true}}) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(attendance::workbench_row_kept(late, c.filter), c.late);
    EXPECT_EQ(attendance::workbench_row_kept(off, c.filter), c.off);
    EXPECT_EQ(attendance::workbench_row_kept(flagged, c.filter), c.flagged);
    EXPECT_EQ(attendance::workbench_row_kept(unscheduled, c.filter), c.unscheduled);
  }
  EXPECT_EQ(attendance::workbench_word(late), "進行中");
  EXPECT_EQ(attendance::workbench_word(off), "休息日有打卡");
  EXPECT_EQ(attendance::workbench_word(flagged), "已打卡");
  EXPECT_EQ(attendance::workbench_word(unscheduled), "未排班");
  EXPECT_EQ(attendance::workbench_word(row(R"({"status":"曠職"})")), "已打卡");
}

TEST_F(DayBoardRoutes, PagesOfAHundred) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<150) "
       "INSERT INTO users(user_no,name) SELECT i,printf('員工%03d',i) FROM n");
  struct Case {
    const char* page;
    const char* served;
    std::size_t rows;
    std::int64_t first;
  };
  for (const Case& c : std::vector<Case>{{"9", "2", 50, 101}, {"0", "1", 100, 1}, {"x", "1", 100, 1}, {"2", "2", 50, 101}}) {
    SCOPED_TRACE(c.page);
    const auto board = answer(std::string("?date=") + kD + "&page=" + c.page);
    EXPECT_EQ(text_of(board, "page"), c.served);
    EXPECT_EQ(text_of(board, "total"), "150");
    ASSERT_EQ(board.find("rows")->array.size(), c.rows);
    EXPECT_EQ(board.find("rows")->array.front().find("user_no")->as_int64(), c.first);
  }
  exec("DELETE FROM users");
  const auto empty = answer(std::string("?date=") + kD + "&page=3");
  EXPECT_EQ(text_of(empty, "page"), "1");
  EXPECT_EQ(text_of(empty, "total"), "0");
  EXPECT_EQ(text_of(empty, "matched_total"), "0");
  EXPECT_EQ(text_of(empty, "rows"), "[]");
  EXPECT_EQ(text_of(*empty.find("summary"), "expected"), "0");
}

// 150 rostered people named 員工1 … 員工150; every third one punches in late by up to 49 minutes
// (several equally late), the others not at all.
class SortedBoard : public DayBoardRoutes {
 protected:
  void SetUp() override {
    DayBoardRoutes::SetUp();
    const auto roster = daily_roster("每日", shift("日班", 540, 1080));
    for (std::uint32_t n = 1; n <= 150; ++n) {
      assign(add_person(n, "員工" + std::to_string(n)), roster, "2024-03-01");
      if (n % 3 == 0) punch(n, kD, fmt::format("09:{:02}", n % 50));
    }
    setting("attendance_warning_max_consecutive_days", "0");
  }
  // Each served row as (position, late minutes or -1), page 1 then page 2.
  std::vector<std::pair<std::int64_t, std::int64_t>> both_pages(const std::string& query, bool team = false) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const char* page : {"1", "2"}) {
      const std::string target = std::string("?date=") + kD + query + "&page=" + page;
      const auto reply = team ? boss().get(api::read_team_day, "/api/attendance/manager/day" + target) : get(target);
      const auto board = base::json::parse(reply.body);
      EXPECT_TRUE(board) << reply.body;
      if (!board) return out;
      for (const auto& r : board->find("rows")->array) {
        const auto* late = r.find("late_minutes");
        out.emplace_back(*r.find("user_no")->as_int64(), late->as_int64().value_or(-1));
      }
    }
    return out;
  }
  ApiCaller boss() {
    ApiCaller c(temp.path());
    c.account = 9;
    return c;
  }
};

TEST_F(SortedBoard, AHeaderOrdersTheWholeBoardBeforeItIsPaged) {
  std::vector<std::int64_t> by_number;
  for (std::int64_t n = 1; n <= 150; ++n) by_number.push_back(n);
  auto positions = [](const std::vector<std::pair<std::int64_t, std::int64_t>>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.first);
    return out;
  };
  // Names with their digits as numbers: page 2 starts at 員工101, and a second click reverses.
  EXPECT_EQ(positions(both_pages("&sort=name")), by_number);
  EXPECT_EQ(positions(both_pages("&sort=name&desc=1")), std::vector<std::int64_t>(by_number.rbegin(), by_number.rend()));

  // Most late first over both pages, those not late last; equally late people stay in the
  // board's own order.
  const auto plain = both_pages("");
  auto expected = plain;
  std::ranges::stable_sort(expected, [](const auto& a, const auto& b) {
    if ((a.second < 0) != (b.second < 0)) return b.second < 0;
    return a.second > b.second;
  });
  const auto late = both_pages("&sort=late_minutes&desc=1");
  EXPECT_EQ(late, expected);
  ASSERT_EQ(late.size(), 150u);
  EXPECT_EQ(late.front(), std::make_pair(std::int64_t{99}, std::int64_t{49}));
  EXPECT_EQ(late[48], std::make_pair(std::int64_t{51}, std::int64_t{1}));  // 150 punched on time
  EXPECT_EQ(late[49].second, -1);

  // A word that is not a header keeps the board's order.
  EXPECT_EQ(both_pages("&sort=user_no%20DESC%3B&desc=1"), plain);
}

TEST_F(SortedBoard, TheTeamDayOrdersAllTheManagersPeople) {
  exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(9,'boss','x','viewer')");
  exec("WITH RECURSIVE n(i) AS (SELECT 11 UNION ALL SELECT i+1 FROM n WHERE i<150) "
       "INSERT INTO approval_overrides(user_no,account_id) SELECT i,9 FROM n");
  std::vector<std::int64_t> got, expected;
  for (const auto& r : both_pages("&sort=name&desc=1", true)) got.push_back(r.first);
  for (std::int64_t n = 150; n >= 11; --n) expected.push_back(n);
  EXPECT_EQ(got, expected);
}

TEST_F(DayBoardRoutes, SearchesByPositionOrByText) {
  add_person(12, "王");
  add_person(120, "李");
  add_person(5, "代號#12a");
  add_person(6, "# 12組");
  add_person(7, "陳");
  struct Case {
    const char* q;
    std::vector<std::int64_t> found;
  };
  for (const Case& c : std::vector<Case>{{"%2312", {12}},
                                         {"%20%2312%20", {12}},
                                         {"%23%2B12", {12}},
                                         {"%2312a", {5}},
                                         {"%23%2012", {6}},
                                         {"12", {6, 5, 120, 12}},
                                         {"%E9%99%B3", {7}},
                                         {"%239999999999", {}}}) {
    SCOPED_TRACE(c.q);
    EXPECT_EQ(positions(std::string("?date=") + kD + "&q=" + c.q), c.found);
  }
}

TEST_F(DayBoardRoutes, AFormerEmployeeShowsOnPastDaysWithSomethingThere) {
  add_person(30, "離職者", "inactive");
  add_person(31, "離職無紀錄", "inactive");
  punch(30, kD, "09:00");
  punch(30, "2024-03-15", "09:00");
  EXPECT_EQ(positions(std::string("?date=") + kD), std::vector<std::int64_t>{30});
  EXPECT_EQ(positions("?date=2024-03-15"), std::vector<std::int64_t>{});
  auto inactive = testing_support::answer_text(
      attendance::evaluate_attendance_range(db, "2024-03-15", "", "all", 1, std::nullopt, true));
  ASSERT_TRUE(inactive);
  EXPECT_NE(inactive->find("\"user_no\":30"), std::string::npos);
}

TEST_F(DayBoardRoutes, LeaveFiguresCountRequestsAndUnitsOfTheDay) {
  add_person(1, "員工01");
  leave(1, kD, kD, {.status = "pending", .units = std::nullopt});
  leave(1, "2024-03-13", kD, {.type = "sick", .status = "pending", .units = 0.5});
  leave(1, kD, kD, {.status = "rejected"});
  leave(1, kD, kD, {.status = "approved", .units = 0.25});
  const auto r = row(kD, 1);
  EXPECT_EQ(text_of(r, "leave_pending"), "2");
  EXPECT_EQ(text_of(r, "leave_approved"), "1");
  EXPECT_EQ(text_of(r, "leave_pending_units"), "0.50");
  EXPECT_EQ(text_of(r, "leave_approved_units"), "0.25");
  const std::string label = text_of(r, "leave_label");  // each name once, in reading order
  EXPECT_TRUE(label == "特休、病假" || label == "病假、特休") << label;
  EXPECT_EQ(text_of(*answer(std::string("?date=") + kD).find("summary"), "leave_pending"), "2");
}

TEST_F(DayBoardRoutes, AnUnusableOvertimeRequestWarnsOnItsOwnRowOnly) {
  staff();
  const auto bad = overtime(1, kD, "25:00", "26:00");
  overtime(2, kD, "18:00", "19:00");
  const auto board = answer(std::string("?date=") + kD);
  ASSERT_EQ(text_of(board, "ok"), "true");
  for (const auto& r : board.find("rows")->array) {
    const auto user_no = r.find("user_no")->as_int64();
    EXPECT_EQ(text_of(r, "schedule_warnings"),
              user_no == 1 ? "[\"加班申請 #" + std::to_string(bad) + " 時間無效，未計入\"]" : "[]")
        << *user_no;
  }
  EXPECT_EQ(text_of(row(kD, 2), "overtime_approved_minutes"), "60");
}

TEST_F(DayBoardRoutes, RefusalsAnswerOkFalseWithoutRows) {
  add_person(1);
  setting("attendance_day_cutoff", "25:00");
  EXPECT_EQ(get(std::string("?date=") + kD).body, R"({"ok":false,"msg":"考勤換日時間設定無效","rows":[]})");
  setting("attendance_day_cutoff", "03:59");
  EXPECT_EQ(get("?date=2024-02-30").body, R"({"ok":false,"msg":"日期格式請使用 YYYY-MM-DD","rows":[]})");
  EXPECT_EQ(get("?date=").body, R"({"ok":false,"msg":"日期格式請使用 YYYY-MM-DD","rows":[]})");
}

TEST_F(DayBoardRoutes, WithoutADateTheRunningAttendanceDayIsShown) {
  add_person(1);
  EXPECT_EQ(text_of(answer(""), "date"), "2024-03-15");
  stand_at(2024, 3, 15, 3);  // before the cutoff: still the 14th
  EXPECT_EQ(text_of(answer(""), "date"), "2024-03-14");
}

// Who has not arrived: a shift under way without its person's in-punch once its start and late
// grace have passed, for a day shift and a night shift that runs past midnight.
TEST_F(DayBoardRoutes, AShiftUnderWayWithoutItsInPunchPastItsGraceIsMarked) {
  const auto day = daily_roster("日班表", shift("日班", 480, 1020, std::nullopt, std::nullopt, 5));
  const auto night = daily_roster("夜班表", shift("夜班", 1200, 300));
  for (std::uint32_t n = 1; n <= 3; ++n)
    assign(add_person(n, "員工0" + std::to_string(n)), n == 3 ? night : day, "2024-03-01");
  punch(2, "2024-03-15", "07:58");
  struct Case {
    int day, hour, minute;
    std::vector<std::int64_t> marked;
  };
  const std::vector<Case> cases{
      {15, 7, 59, {}},   // not started yet
      {15, 8, 5, {}},    // within the grace
      {15, 8, 6, {1}},   // 2 is in
      {15, 15, 30, {1}},
      {15, 17, 0, {}},   // the day shift is over: 未打卡
      {15, 20, 1, {3}},
      {16, 1, 0, {3}},   // past midnight, still the 15th's shift
  };
  for (const Case& c : cases) {
    const auto t = platform::from_local({2024, 3, c.day, c.hour, c.minute, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
    const auto board = answer("?date=2024-03-15");
    std::vector<std::int64_t> marked;
    if (const base::json::Value* list = board.find("not_arrived"))
      for (const auto& v : list->array) marked.push_back(v.as_int64().value_or(-1));
    EXPECT_EQ(marked, c.marked) << c.day << " " << c.hour << ":" << c.minute;
  }
}

TEST_F(DayBoardRoutes, TheDaysPunchSummary) {
  add_person(1, "員工01");
  punch(1, kD, "09:00");
  punch(1, kD, "17:30");
  const auto reply = ApiCaller(temp.path()).get(api::read_daily_punches, "/api/attendance");
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_EQ(reply.body,
            R"([{"date":"2024-03-14","user_no":1,"name":"員工01","in":"09:00","out":"17:30","count":2,"hours":8.50}])");
}

TEST_F(DayBoardRoutes, AnApproversScopeAndADepartmentKeepTheirPeople) {
  const auto first = add_person(1, "員工01");
  add_person(2, "員工02");
  const auto third = add_person(3, "員工03");
  EXPECT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role,email,enabled) VALUES('boss','x',"
                     "'viewer','boss@example.com',1)"));
  const auto boss = db.last_insert_rowid();
  EXPECT_TRUE(db.run("INSERT INTO approval_overrides(user_no,account_id) VALUES(3,?1)", boss));
  EXPECT_TRUE(db.run("INSERT INTO hr_departments(name) VALUES('業務部')"));
  const auto sales = db.last_insert_rowid();
  for (auto person : {first, third})
    EXPECT_TRUE(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(?1,?2,"
                       "'2024-01-01')",
                       person, sales));
  auto users_of = [&](const base::Outcome<base::Document>& board) {
    std::vector<std::int64_t> out;
    EXPECT_TRUE(board) << (board ? "" : board.error().text);
    if (!board) return out;
    const auto parsed = base::json::parse(http::document_text(*board));
    for (const auto& r : parsed->find("rows")->array) out.push_back(*r.find("user_no")->as_int64());
    return out;
  };
  EXPECT_EQ(users_of(attendance::evaluate_attendance_range(db, kD, "", "all", 1, boss, false)),
            std::vector<std::int64_t>{3});
  EXPECT_EQ(users_of(attendance::evaluate_attendance_range(db, kD, "", "all", 1, boss + 1, false)),
            std::vector<std::int64_t>{});
  EXPECT_EQ(users_of(attendance::evaluate_attendance_range_filtered(db, kD, "", "all", 1, std::nullopt, false,
                                                                    "業務部")),
            (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(users_of(attendance::evaluate_attendance_range_filtered(db, kD, "", "all", 1, std::nullopt, false,
                                                                    "未分部門")),
            std::vector<std::int64_t>{2});
  // The scope lives on the connection only for the evaluation that asked for it.
  EXPECT_EQ(users_of(attendance::evaluate_attendance_days(db, kD, "", "all", 1)), (std::vector<std::int64_t>{1, 2, 3}));
}

class OwnDay : public DayBoardRoutes {
 protected:
  testing_support::ApiReply own(std::optional<std::uint32_t> user_no, const std::string& query = "") {
    ApiCaller caller(temp.path());
    caller.permissions = {};
    caller.user_no = user_no;
    return caller.get(api::read_own_day, "/api/attendance/self" + query);
  }
};

TEST_F(OwnDay, OnlyTheLinkedPersonsRow) {
  staff();
  const auto reply = own(3, std::string("?date=") + kD);
  EXPECT_EQ(reply.status, "200 OK");
  const auto board = *base::json::parse(reply.body);
  ASSERT_EQ(board.find("rows")->array.size(), 1u);
  EXPECT_EQ(text_of(board.find("rows")->array.front(), "user_no"), "3");
  EXPECT_EQ(text_of(board, "matched_total"), "1");
}

TEST_F(OwnDay, RefusedWithoutALinkOrWhenNoLongerEmployed) {
  add_person(1, "員工01", "inactive");
  add_person(2, "會員", "active");
  exec("UPDATE users SET person_kind='member' WHERE user_no=2");
  struct Case {
    std::optional<std::uint32_t> user_no;
    const char* status;
    const char* body;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "403 Forbidden", R"({"ok":false,"msg":"此帳號尚未綁定員工"})"},
           {1, "400 Bad Request", R"({"ok":false,"msg":"此員工帳號目前無法使用"})"},
           {99, "400 Bad Request", R"({"ok":false,"msg":"此員工帳號目前無法使用"})"}}) {
    const auto reply = own(c.user_no, std::string("?date=") + kD);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  // The employment check reads no person kind; the board itself lists staff only.
  const auto member = own(2, std::string("?date=") + kD);
  EXPECT_EQ(member.status, "200 OK") << member.body;
  EXPECT_EQ(own(2, "?date=").body, R"({"ok":false,"msg":"日期格式請使用 YYYY-MM-DD"})");
}

class EvaluationNesting : public attendance_test::DayBoardDb {};

TEST_F(EvaluationNesting, OnlyTheOutermostEntryEmptiesTheSnapshotCache) {
  add_person(1);
  {
    attendance::EvaluationDepth outer;
    attendance::close_row_cache().push_back({"2024-02", 1, "abc", {}});
    ASSERT_TRUE(attendance::evaluate_attendance_days(db, kD, "", "all", 1));
    EXPECT_EQ(attendance::evaluation_depth(), 1u);
    EXPECT_EQ(attendance::close_row_cache().size(), 1u);
    EXPECT_FALSE(attendance::evaluate_attendance_days(db, "bad", "", "all", 1));
    EXPECT_EQ(attendance::close_row_cache().size(), 1u);
  }
  EXPECT_EQ(attendance::evaluation_depth(), 0u);
  EXPECT_TRUE(attendance::close_row_cache().empty());

  attendance::close_row_cache().push_back({"2024-02", 1, "abc", {}});
  EXPECT_EQ(attendance::evaluate_attendance_days(db, "bad", "", "all", 1).error().text, "日期格式請使用 YYYY-MM-DD");
  EXPECT_EQ(attendance::evaluation_depth(), 0u);
  EXPECT_TRUE(attendance::close_row_cache().empty());
}

}  // namespace
