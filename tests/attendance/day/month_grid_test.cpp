// The month grid: the day codes of past and future rows from either engine, and a month run
// through the real day engine (placeholders, people in order of first appearance, future days
// outside the totals, the rounded leave units and the echoed page).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/day/month_grid.h"
#include "attendance/day/month_report.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/day/day_board_fixture.h"

namespace attendance {
// A failed comparison shows the figures, not their bytes.
void PrintTo(const DayRowFigures& f, std::ostream* os) {
  *os << fmt::format("#{} {} {} {} {} {}-{} late{} early{} ot{} worked{} pending{} overlap{} leave{}",
                     f.user_no ? std::to_string(*f.user_no) : "none", f.name, f.status, f.day_type, f.leave_label,
                     f.first, f.last, f.late_minutes, f.early_minutes, f.overtime_approved_minutes,
                     f.observed_minutes, f.pending, f.overlap_minutes ? std::to_string(*f.overlap_minutes) : "none",
                     f.leave_approved_units);
}
}  // namespace attendance

namespace {

using base::json::Value;

// The figures as a row's text names them.
attendance::DayRowFigures figures_in_text(const Value& row) {
  const auto text = [&](const char* name) {
    const Value* v = row.find(name);
    return v && v->is_string() ? v->text : std::string();
  };
  const auto number = [&](const char* name) -> std::int64_t {
    const Value* v = row.find(name);
    return v ? v->as_int64().value_or(0) : 0;
  };
  attendance::DayRowFigures f;
  if (const Value* u = row.find("user_no"); u && u->as_uint64() && *u->as_uint64() <= 0xFFFFFFFFull)
    f.user_no = static_cast<std::uint32_t>(*u->as_uint64());
  f.name = text("name");
  f.status = text("status");
  f.day_type = text("day_type");
  f.leave_label = text("leave_label");
  f.first = text("first");
  f.last = text("last");
  f.late_minutes = number("late_minutes");
  f.early_minutes = number("early_minutes");
  f.overtime_approved_minutes = number("overtime_approved_minutes");
  f.observed_minutes = number("observed_minutes");
  f.pending = number("pending_corrections") + number("overtime_pending") + number("leave_pending");
  f.overlap_minutes = number("overtime_approved_observed_overlap_minutes");
  if (const Value* units = row.find("leave_approved_units")) f.leave_approved_units = units->as_double().value_or(0);
  return f;
}

std::string totals_text(const attendance::MonthGridTotals& t) {
  return fmt::format("ok{} late{} early{} absent{} ot{} pending{} leave{}", t.ok_days, t.late_minutes,
                     t.early_minutes, t.absent_days, t.ot_minutes, t.pending_count, t.leave_units);
}

TEST(MonthGridDay, EachRowGetsTheFirstCodeThatAppliesAndItsCounts) {
  const struct {
    attendance::DayRowFigures day;
    bool future;
    const char* code;
    const char* totals;
  } cases[] = {
      // Past days, rule by rule; the roster engine's rows carry Chinese day types, the workbench's codes.
      {{.status = "部分請假", .leave_approved_units = 0.5}, false, "absent", "ok0 late0 early0 absent1 ot0 pending0 leave0.5"},
      {{.status = "缺下班卡", .late_minutes = 5}, false, "absent", "ok0 late0 early0 absent1 ot0 pending0 leave0"},
      {{.status = "請假", .pending = 3}, false, "leave", "ok0 late0 early0 absent0 ot0 pending3 leave0"},
      {{.status = "有打卡", .leave_approved_units = 0.25}, false, "leave", "ok0 late0 early0 absent0 ot0 pending0 leave0.25"},
      {{.status = "遲到", .late_minutes = 7, .early_minutes = 3}, false, "late", "ok1 late7 early3 absent0 ot0 pending0 leave0"},
      {{.status = "早退待覆核"}, false, "late", "ok1 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "未排班有打卡", .overtime_approved_minutes = 60, .overlap_minutes = 30},
       false, "ot", "ok1 late0 early0 absent0 ot60 pending0 leave0"},
      // Punches on a day without work: present, never late; overtime only where approved overtime covers them.
      {{.status = "休息日有打卡", .overtime_approved_minutes = 60}, false, "ok",
       "ok1 late0 early0 absent0 ot60 pending0 leave0"},
      {{.status = "休息日有打卡", .overtime_approved_minutes = 60, .overlap_minutes = 0},
       false, "ok", "ok1 late0 early0 absent0 ot60 pending0 leave0"},
      {{.status = "未排班有打卡"}, false, "ok", "ok1 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "正常", .overtime_approved_minutes = 90}, false, "ot", "ok1 late0 early0 absent0 ot90 pending0 leave0"},
      {{.status = "國定假日"}, false, "rest", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "x", .day_type = "rest_day"}, false, "rest", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "x", .day_type = "例假"}, false, "rest", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "x", .day_type = "休息日", .observed_minutes = 30}, false, "ok",
       "ok1 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "未排班"}, false, "unassigned", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "尚未上班"}, false, "future", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "進行中", .first = "08:55"}, false, "ok", "ok1 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "進行中"}, false, "ok", "ok0 late0 early0 absent0 ot0 pending0 leave0"},  // not in yet
      {{.status = "沒見過的狀態"}, false, "ok", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{}, false, "ok", "ok0 late0 early0 absent0 ot0 pending0 leave0"},  // a day that names nothing
      // Future days never count, whatever they carry.
      {{.status = "請假", .pending = 1}, true, "leave", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "休假"}, true, "rest", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "x", .day_type = "國定假日"}, true, "rest", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "x", .day_type = "例假"}, true, "rest", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "x", .day_type = "rest_day"}, true, "future", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "未排班"}, true, "unassigned", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "未打卡", .overtime_approved_minutes = 60}, true, "future", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
  };
  for (const auto& c : cases) {
    attendance::MonthGridTotals totals;
    EXPECT_EQ(attendance::classify_month_day(c.day, c.future, totals), c.code) << testing::PrintToString(c.day);
    EXPECT_EQ(totals_text(totals), c.totals) << testing::PrintToString(c.day);
  }
}

// Today has not ended: a shift under way shows how it stands so far, never a finished day's ✓.
TEST(MonthGridDay, TodaysShiftUnderWayShowsItsStateSoFar) {
  const struct {
    attendance::DayRowFigures day;
    bool not_arrived;
    const char* code;
    const char* totals;
  } cases[] = {
      {{.status = "進行中", .first = "08:55", .pending = 1}, false, "in_progress",
       "ok1 late0 early0 absent0 ot0 pending1 leave0"},
      {{.status = "休息中", .first = "08:55"}, false, "in_progress", "ok1 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "進行中"}, true, "not_arrived", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "進行中"}, false, "future", "ok0 late0 early0 absent0 ot0 pending0 leave0"},  // within the grace
      // What already shows how the day stands is told as on any day.
      {{.status = "進行中", .first = "09:20", .late_minutes = 20}, false, "late",
       "ok1 late20 early0 absent0 ot0 pending0 leave0"},
      {{.status = "進行中", .leave_approved_units = 0.5}, false, "leave", "ok0 late0 early0 absent0 ot0 pending0 leave0.5"},
      {{.status = "已打卡", .first = "08:55", .last = "18:01"}, false, "ok", "ok1 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "尚未上班"}, false, "future", "ok0 late0 early0 absent0 ot0 pending0 leave0"},
      {{.status = "未打卡"}, false, "absent", "ok0 late0 early0 absent1 ot0 pending0 leave0"},
  };
  for (const auto& c : cases) {
    attendance::MonthGridTotals totals;
    EXPECT_EQ(attendance::classify_today(c.day, c.not_arrived, totals), c.code) << testing::PrintToString(c.day);
    EXPECT_EQ(totals_text(totals), c.totals) << testing::PrintToString(c.day);
  }
}

TEST(MonthGridSummary, LeaveUnitsAreSummedUnroundedAndRoundedOnceHalfAwayFromZero) {
  attendance::MonthGridPerson p{"甲", {}, {}};
  const attendance::DayRowFigures day{.status = "請假", .leave_approved_units = 0.125};
  for (int i = 0; i < 3; ++i) {
    p.cells.push_back(base::json::Value(base::json::Object{{"leave_units", 0.125}}));
    attendance::classify_month_day(day, false, p.totals);
  }
  p.cells.emplace_back();
  const Value out = attendance::member_month_summary(
      7, std::move(p), {"2024-03-01", "2024-03-02", "2024-03-03", "2024-03-04"});
  EXPECT_EQ(attendance_test::text_of(*out.find("summary"), "leave_units"), "0.38");
  EXPECT_EQ(attendance_test::text_of(out.find("days")->array.at(0), "leave_units"), "0.125");
  EXPECT_EQ(attendance_test::text_of(out.find("days")->array.at(3), "status"), "非在職／無紀錄");
  EXPECT_EQ(attendance_test::text_of(out.find("days")->array.at(3), "date"), "2024-03-04");
}

class MonthGrid : public attendance_test::DayBoardDb {
 protected:
  Value grid(const std::string& month = "2024-03", const std::string& q = "", std::uint64_t page = 1) {
    auto text = testing_support::answer_text(attendance::attendance_month_grid(db, month, q, page));
    EXPECT_TRUE(text) << (text ? "" : text.error().text);
    auto v = base::json::parse(text ? *text : "{}");
    return v ? *v : Value{};
  }
  static const Value& person(const Value& g, std::size_t i) { return g.find("people")->array.at(i); }
  static std::string cell(const Value& p, std::size_t day, std::string_view member) {
    return attendance_test::text_of(p.find("days")->array.at(day - 1), member);
  }
};

TEST_F(MonthGrid, AMonthThroughTheDayEngine) {
  // 2024-03-15 is today. Person 7 works every day; 9 has left and punched on the 10th only.
  const std::int64_t seven = add_person(7, "甲");
  add_person(9, "乙", "inactive");
  assign(seven, daily_roster("每日", shift("日班", 540, 1080)), "2024-03-01");
  for (const char* d : {"2024-03-04", "2024-03-05", "2024-03-06"}) {
    attendance_test::Leave l;
    l.kind = "hours";
    l.start_time = "09:00";
    l.end_time = "10:00";
    l.units = 0.125;
    leave(7, d, d, l);
  }
  overtime(7, "2024-03-20", "18:00", "20:00", "pending");
  punch(9, "2024-03-10", "08:00");

  const Value g = grid("2024-03", "", 9);
  EXPECT_EQ(attendance_test::text_of(g, "page"), "9");  // echoed although each day served its last page
  ASSERT_EQ(g.find("days")->array.size(), 31u);
  EXPECT_EQ(base::json::dump(g.find("days")->array.at(14)),
            R"({"date":"2024-03-15","day":15,"future":false,"weekday":"五","weekend":false})");
  EXPECT_EQ(attendance_test::text_of(g.find("days")->array.at(15), "future"), "true");
  ASSERT_EQ(g.find("people")->array.size(), 2u);
  const Value& first = person(g, 0);
  EXPECT_EQ(attendance_test::text_of(first, "user_no"), "7");
  EXPECT_EQ(cell(first, 4, "status"), "部分請假");
  EXPECT_EQ(cell(first, 4, "code"), "absent");  // a partial leave counts as absent despite its units
  EXPECT_EQ(cell(first, 3, "code"), "absent");
  EXPECT_EQ(cell(first, 20, "pending"), "true");  // the future day shows its pending request ...
  const Value& summary = *first.find("summary");
  EXPECT_EQ(attendance_test::text_of(summary, "pending_count"), "0");  // ... without counting it
  EXPECT_EQ(attendance_test::text_of(summary, "absent_days"), "14");

  const Value& late = person(g, 1);  // first seen on the 10th, so after everyone of the 1st
  EXPECT_EQ(attendance_test::text_of(late, "user_no"), "9");
  EXPECT_EQ(base::json::dump(late.find("days")->array.at(0)),
            R"({"code":"unassigned","date":"2024-03-01","day_type":"","early":0,"first":"","last":"","late":0,)"
            R"("leave_label":"","leave_units":0.0,"ot":0,"pending":false,"status":"非在職／無紀錄","worked":0})");
  EXPECT_EQ(cell(late, 10, "first"), "08:00");
  EXPECT_EQ(cell(late, 11, "status"), "非在職／無紀錄");
}

// At 10:00 on the 15th: 7 is in on the 09:00 shift, 8 is not although its start has passed, and 9's
// 09:50 shift is still within its 15 minutes of grace. The day board says the same.
TEST_F(MonthGrid, TodaysColumnIsTheDayBoardsStateSoFar) {
  const std::int64_t nine = daily_roster("日班", shift("日班", 540, 1080));
  assign(add_person(7, "A"), nine, "2024-03-01");
  assign(add_person(8, "B"), nine, "2024-03-01");
  assign(add_person(9, "C"), daily_roster("晚到", shift("晚到", 590, 1080, std::nullopt, std::nullopt, 15)),
         "2024-03-01");
  punch(7, "2024-03-15", "08:55");
  const Value g = grid();
  const struct {
    std::size_t person;
    const char* user_no;
    const char* code;
  } cases[] = {{0, "7", "in_progress"}, {1, "8", "not_arrived"}, {2, "9", "future"}};
  for (const auto& c : cases) {
    const Value& p = person(g, c.person);
    EXPECT_EQ(attendance_test::text_of(p, "user_no"), c.user_no);
    EXPECT_EQ(cell(p, 15, "code"), c.code) << c.user_no;
    EXPECT_EQ(cell(p, 14, "code"), "absent") << c.user_no;  // the day before has ended without punches
  }
  EXPECT_EQ(attendance_test::text_of(*person(g, 0).find("summary"), "ok_days"), "1");
  auto board = attendance::whole_day_board(db, "2024-03-15", "");
  ASSERT_TRUE(board);
  EXPECT_NE(http::document_text(attendance::day_board_text(*board)).find(R"("not_arrived":[8])"), std::string::npos);
}

// At 05:00 on the 15th the 22:00–06:00 shift that began on the 14th runs on (the day changes at
// 07:00, after its end): 7 is in since 21:58, 8 never came. Their 14th shows the state so far, as
// the day board of the 14th does, and their 13th, whose night is over, reads as any past day.
TEST_F(MonthGrid, LastNightsShiftStillUnderWayShowsItsStateSoFar) {
  stand_at(2024, 3, 15, 5);
  setting("attendance_day_cutoff", "07:00");
  const std::int64_t night = daily_roster("夜班", shift("夜班", 1320, 360));
  assign(add_person(7, "A"), night, "2024-03-01");
  assign(add_person(8, "B"), night, "2024-03-01");
  punch(7, "2024-03-13", "21:57");
  punch(7, "2024-03-14", "06:02");
  punch(7, "2024-03-14", "21:58");
  const Value g = grid();
  const struct {
    std::size_t person;
    const char* user_no;
    const char* last_night;
    const char* night_before;
    const char* ok_days;
  } cases[] = {{0, "7", "in_progress", "ok", "2"}, {1, "8", "not_arrived", "absent", "0"}};
  for (const auto& c : cases) {
    const Value& p = person(g, c.person);
    ASSERT_EQ(attendance_test::text_of(p, "user_no"), c.user_no);
    EXPECT_EQ(cell(p, 14, "code"), c.last_night) << c.user_no;
    EXPECT_EQ(cell(p, 14, "status"), "進行中") << c.user_no;
    EXPECT_EQ(cell(p, 13, "code"), c.night_before) << c.user_no;
    EXPECT_EQ(cell(p, 15, "code"), "future") << c.user_no;  // tonight's shift has not begun
    EXPECT_EQ(attendance_test::text_of(*p.find("summary"), "ok_days"), c.ok_days) << c.user_no;
  }
  auto board = attendance::whole_day_board(db, "2024-03-14", "");
  ASSERT_TRUE(board);
  EXPECT_NE(http::document_text(attendance::day_board_text(*board)).find(R"("not_arrived":[8])"), std::string::npos);
}

// The month's people in order of first appearance (the first date's employed and former employees
// by name, then those first listed later), read once and kept: a change that lists someone more,
// renames or reorders them is in the next answer.
TEST_F(MonthGrid, TheMonthsPeopleFollowEveryChangeThatListsOrNamesThem) {
  const std::int64_t roster = daily_roster("每日", shift("日班", 540, 1080));
  assign(add_person(7, "A"), roster, "2024-03-01");
  assign(add_person(8, "C"), roster, "2024-03-01");
  add_person(9, "B", "inactive");
  add_person(10, "D", "inactive");
  punch(9, "2024-03-01", "08:00");   // listed from the 1st, between A and C by name
  punch(10, "2024-03-12", "08:00");  // listed from the 12th only
  const auto order = [&](const std::string& q = "") {
    std::vector<std::string> out;
    const Value g = grid("2024-03", q);
    for (const Value& p : g.find("people")->array)
      out.push_back(attendance_test::text_of(p, "user_no") + attendance_test::text_of(p, "name"));
    return out;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"7A", "9B", "8C", "10D"}));
  EXPECT_EQ(order("D"), (std::vector<std::string>{"10D"}));

  add_person(11, "E", "inactive");
  punch(11, "2024-03-05", "08:00");
  ASSERT_TRUE(db.run("UPDATE users SET name='C2' WHERE user_no=8"));
  EXPECT_EQ(order(), (std::vector<std::string>{"7A", "9B", "8C2", "11E", "10D"}));
  // The report's people (who punched while employed) come first, in its order.
  punch(8, "2024-03-02", "09:00");
  EXPECT_EQ(order(), (std::vector<std::string>{"8C2", "7A", "9B", "11E", "10D"}));
  const Value g = grid();
  EXPECT_EQ(cell(person(g, 4), 11, "status"), "非在職／無紀錄");
  EXPECT_EQ(cell(person(g, 4), 12, "first"), "08:00");
}

TEST_F(MonthGrid, AMonthThatDoesNotReadIsRefused) {
  for (const char* bad : {"2024-3", "", "2024-13"}) {
    auto r = attendance::attendance_month_grid(db, bad, "", 1);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, "月份格式無效，請使用 YYYY-MM");
  }
  EXPECT_EQ(attendance_test::text_of(grid("2024-03", "", 0), "page"), "1");
}

// The punch report, the month grid and the day board read the same punches through the same day
// change (03:59): a Monday 00:10 punch belongs to the Sunday before, a rest day, and a Monday
// 04:00 punch to the Monday. All three views then agree on the days present and none calls the
// rest day late.
TEST_F(MonthGrid, TheMonthViewsAgreeOnEitherSideOfTheDayChange) {
  const std::int64_t shift_id = add_shift("日班", 540, 1080);
  const std::int64_t roster = add_roster("週一至週五", shift_id);
  const std::int64_t night = add_person(7, "甲");
  const std::int64_t early = add_person(8, "乙");
  assign(night, roster, "2024-03-01");
  assign(early, roster, "2024-03-01");
  punch(7, "2024-03-11", "00:10");  // Sunday the 10th, before the day change
  punch(7, "2024-03-11", "09:20");  // Monday, 20 minutes late
  punch(7, "2024-03-11", "18:05");
  punch(8, "2024-03-11", "04:00");  // Monday, just after the day change
  punch(8, "2024-03-11", "18:00");

  auto report_text = testing_support::answer_text(attendance::serve_attendance_month(db, "2024-03", "", 1));
  ASSERT_TRUE(report_text) << report_text.error().text;
  const auto report = base::json::parse(*report_text);
  ASSERT_TRUE(report);
  const Value g = grid();
  ASSERT_EQ(g.find("people")->array.size(), 2u);

  const struct {
    std::uint32_t user_no;
    const char* active_days;
    const char* sunday_code;
    const char* monday_code;
    const char* late_minutes;
  } cases[] = {{7, "2", "ok", "late", "20"}, {8, "1", "rest", "ok", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_no);
    const Value* report_row = nullptr;
    for (const Value& r : report->find("rows")->array)
      if (attendance_test::text_of(r, "user_no") == std::to_string(c.user_no)) report_row = &r;
    ASSERT_TRUE(report_row);
    const Value* p = nullptr;
    for (const Value& r : g.find("people")->array)
      if (attendance_test::text_of(r, "user_no") == std::to_string(c.user_no)) p = &r;
    ASSERT_TRUE(p);
    EXPECT_EQ(attendance_test::text_of(*report_row, "active_days"), c.active_days);
    EXPECT_EQ(attendance_test::text_of(*p->find("summary"), "ok_days"), c.active_days);
    EXPECT_EQ(attendance_test::text_of(*p->find("summary"), "late_minutes"), c.late_minutes);
    EXPECT_EQ(cell(*p, 10, "code"), c.sunday_code);
    EXPECT_EQ(cell(*p, 11, "code"), c.monday_code);
  }

  const Value sunday = row("2024-03-10", 7);
  EXPECT_EQ(attendance_test::text_of(sunday, "status"), "休息日有打卡");
  EXPECT_EQ(attendance_test::text_of(sunday, "first"), "00:10");
  EXPECT_EQ(attendance_test::text_of(sunday, "late_minutes"), "null");
  EXPECT_EQ(attendance_test::text_of(row("2024-03-11", 7), "first"), "09:20");
  EXPECT_EQ(attendance_test::text_of(row("2024-03-11", 7), "late_minutes"), "20");
  EXPECT_EQ(attendance_test::text_of(row("2024-03-11", 8), "first"), "04:00");
  EXPECT_EQ(attendance_test::text_of(row("2024-03-10", 8), "status"), "休息日");
}

// The grid reads the boards as records; each row's figures there must be what its text says,
// for every kind of row: roster rows late and early, with leave units the text rounds and a name
// the text escapes, an unassigned row with punches and overtime, and a workbench row.
TEST_F(MonthGrid, EachBoardRecordReadsAsItsRowText) {
  const char* d = "2024-03-14";
  const std::int64_t roster = daily_roster("每日", shift("日班", 540, 1080));
  assign(add_person(7, R"(甲"引號\斜線)"), roster, "2024-03-01");
  punch(7, d, "09:10");
  punch(7, d, "17:30");
  assign(add_person(8, "乙"), roster, "2024-03-01");
  attendance_test::Leave third;
  third.kind = "hours";
  third.start_time = "09:00";
  third.end_time = "11:40";
  third.units = 1.0 / 3.0;
  leave(8, d, d, third);
  punch(8, d, "11:40");
  punch(8, d, "18:00");
  overtime(8, d, "18:00", "19:00", "pending");
  correction(8, d, d, "12:00", "in", "pending");
  add_person(9, "丙");
  punch(9, d, "08:00");
  punch(9, d, "20:00");
  overtime(9, d, "18:00", "20:00");
  const std::int64_t wb = add_person(10, "丁");
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                     "VALUES(?1,?2,?3,'r',1)",
                     wb, d,
                     attendance::write_arrangement_payload({"work", {{"日班", {{540, 1080}}, {}}}, ""})));
  punch(10, d, "09:05");
  punch(10, d, "18:00");

  auto board = attendance::whole_day_board(db, d, "");
  ASSERT_TRUE(board) << board.error().text;
  ASSERT_EQ(board->rows.size(), 4u);
  std::vector<attendance::DayRowKind> kinds;
  for (const attendance::DayBoardRow& row : board->rows) {
    const std::string text = attendance::day_board_row_text(row);
    auto parsed = base::json::parse(text);
    ASSERT_TRUE(parsed) << text;
    const attendance::DayRowFigures figures = attendance::day_board_row_figures(row);
    EXPECT_EQ(figures, figures_in_text(*parsed)) << text;
    kinds.push_back(row.outcome->kind);
    // The fixture reaches the figures that could drift apart.
    if (figures.user_no == 7u) {
      EXPECT_EQ(figures.name, R"(甲"引號\斜線)");
      EXPECT_EQ(figures.late_minutes, 10);
      EXPECT_EQ(figures.early_minutes, 30);
    }
    if (figures.user_no == 8u) {
      EXPECT_EQ(figures.leave_approved_units, 0.33);
      EXPECT_EQ(figures.pending, 2);
      EXPECT_FALSE(figures.leave_label.empty());
    }
    if (figures.user_no == 9u) {
      EXPECT_GT(figures.overtime_approved_minutes, 0);
      EXPECT_GT(figures.overlap_minutes.value_or(0), 0);
    }
  }
  using attendance::DayRowKind;
  EXPECT_EQ(std::ranges::count(kinds, DayRowKind::roster), 2);
  EXPECT_EQ(std::ranges::count(kinds, DayRowKind::unassigned), 1);
  EXPECT_EQ(std::ranges::count(kinds, DayRowKind::workbench), 1);
  auto text = testing_support::answer_text(attendance::evaluate_attendance_whole_day(db, d, ""));
  ASSERT_TRUE(text);
  EXPECT_EQ(http::document_text(attendance::day_board_text(*board)), *text);
}

}  // namespace
