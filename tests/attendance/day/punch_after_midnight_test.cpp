// A punch after midnight that still belongs to the attendance day (at or before the day cutoff)
// is later than every time of that day. One table of punches around midnight and the cutoff, each
// read by every page that counts a day's lateness: the day board, the month grid, the month
// report, the month check, the home's counts, and the payroll of the closed month; and the day
// board's order by the in and out punches.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "attendance/close/exception_views.h"
#include "attendance/close/month_close.h"
#include "attendance/day/day_board.h"
#include "attendance/day/day_board_fixture.h"
#include "attendance/day/month_grid.h"
#include "attendance/day/month_report.h"
#include "attendance/day_values.h"
#include "attendance/workbench/workbench_records.h"
#include "db/settings.h"
#include "payroll/payroll_rules.h"
#include "payroll_runs/trial_run.h"
#include "schema/open.h"
#include "support/answer_text.h"
#include "support/payroll_month.h"

namespace {

using attendance_test::text_of;
using base::json::Value;

constexpr char kDay[] = "2024-03-13";   // a Wednesday, worked by everyone's roster
constexpr char kNext[] = "2024-03-14";  // the morning after
constexpr char kMonth[] = "2024-03";
constexpr std::size_t kDayIndex = 12;   // the 13th among the month's days

struct Punch {
  const char* date;
  const char* time;
};

// What every page says of the day, "" for a word or a number that is not there.
struct Reading {
  std::string status, late, early;  // the day board's row
  std::string grid;                 // the month grid's cell: code, late, early
  std::string report;               // the month report's row: active days, first and last punch date
  std::string check;                // the month check's records of the day: kind and reason
  std::string home;                 // the home's counts of the running day: late, early
  std::string pay;                  // the minutes of the late and early deduction, none without one
};

class PunchAfterMidnight : public attendance_test::DayBoardDb {
 protected:
  // A database of its own for each case.
  void fresh_database() {
    spare.push_back(std::make_unique<testing_support::TempDb>());
    auto opened = schema::open_db(spare.back()->path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }

  static void stand(int month, int day, int hour, int minute) {
    const auto t = platform::from_local({2024, month, day, hour, minute, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
  }

  Value parsed(base::Outcome<base::Document> answer) {
    auto text = testing_support::answer_text(std::move(answer));
    EXPECT_TRUE(text) << (text ? "" : text.error().text);
    if (!text) return {};
    auto v = base::json::parse(*text);
    EXPECT_TRUE(v) << *text;
    return v ? *v : Value{};
  }

  Reading read(const char* cutoff, int cutoff_hour, int cutoff_minute) {
    Reading r;
    const Value board = parsed(attendance::attendance_day_view(db, kDay, "", "all", 1, {}));
    const Value* rows = board.find("rows");
    if (!rows || rows->array.size() != 1) {
      ADD_FAILURE() << base::json::dump(board);
      return r;
    }
    const Value& row = rows->array[0];
    // A number of minutes; none, null and 0 (the grid's none) read as blank.
    const auto number = [](const Value& v, const char* name) {
      const Value* m = v.find(name);
      return m && m->as_int64() && *m->as_int64() != 0 ? std::to_string(*m->as_int64()) : std::string();
    };
    r.status = text_of(row, "status");
    r.late = number(row, "late_minutes");
    r.early = number(row, "early_minutes");

    const Value grid = parsed(attendance::attendance_month_grid(db, kMonth, "", 1));
    const Value& cell = grid.find("people")->array.at(0).find("days")->array.at(kDayIndex);
    r.grid = text_of(cell, "code") + " " + number(cell, "late") + " " + number(cell, "early");

    const Value report = parsed(attendance::attendance_month_report(db, kMonth, "", 1, std::nullopt, {}));
    const Value& tally = report.find("rows")->array.at(0);
    r.report = number(tally, "active_days") + " " + text_of(tally, "first_punch_date") + " " +
               text_of(tally, "last_punch_date");

    const Value check = parsed(attendance::month_exceptions_view(db, kMonth));
    // Read side by side on further connections, the month check writes the same bytes.
    const auto written = [](base::Outcome<base::Document> answer) {
      auto text = testing_support::answer_text(std::move(answer));
      return text ? *text : "refused: " + text.error().text;
    };
    EXPECT_EQ(written(attendance::month_exceptions_view(db, kMonth)),
              written(attendance::month_exceptions_view(db, kMonth, nullptr, schema::connector(spare.back()->path()))));
    for (const Value& item : check.find("items")->array)
      if (text_of(item, "date") == kDay) r.check += (r.check.empty() ? "" : "；") + text_of(item, "kind") + " " + text_of(item, "reason");

    // The home counts the attendance day running now: still the 13th at the cutoff on the 14th.
    stand(3, 14, cutoff_hour, cutoff_minute);
    auto today = attendance::attendance_today(db);
    EXPECT_TRUE(today && *today == kDay) << cutoff;
    auto counts = attendance::attendance_day_counts_board(db, *today);
    EXPECT_TRUE(counts) << (counts ? "" : counts.error().text);
    if (counts) r.home = std::to_string(counts->summary.late) + " " + std::to_string(counts->summary.early);

    // The month closed, then its payroll.
    stand(4, 2, 9, 0);
    {
      auto closed = attendance_test::close_month(db, kMonth);
      EXPECT_TRUE(closed) << (closed ? "" : closed.error().text);
    }
    auto run = payroll_runs::payroll_trial_run(db, kMonth);
    EXPECT_TRUE(run) << (run ? "" : run.error().text);
    r.pay = "none";
    if (run)
      for (const Value& line : run->find("people")->array.at(0).find("items")->array)
        if (text_of(line, "key") == "late_early") r.pay = number(line, "minutes");
    return r;
  }

  std::vector<std::unique_ptr<testing_support::TempDb>> spare;
};

TEST_F(PunchAfterMidnight, APunchAfterMidnightIsLaterThanEveryTimeOfItsDay) {
  struct Case {
    const char* what;
    int start, end;  // the shift
    const char* cutoff;
    int cutoff_hour, cutoff_minute;
    std::vector<Punch> punches;
    Reading expected;
  };
  const int day_start = 8 * 60, day_end = 17 * 60;
  const Case cases[] = {
      {"a day shift's out-punch at 02:11 after midnight is a late leave of 9 h 11 min",
       day_start, day_end, "03:59", 3, 59, {{kDay, "08:00"}, {kDay, "17:00"}, {kNext, "02:11"}},
       {"已打卡", "", "", "ok  ", "1 2024-03-13 2024-03-14", "", "0 0", "none"}},
      {"the same under a cutoff of 07:00", day_start, day_end, "07:00", 7, 0,
       {{kDay, "08:00"}, {kDay, "17:00"}, {kNext, "02:11"}},
       {"已打卡", "", "", "ok  ", "1 2024-03-13 2024-03-14", "", "0 0", "none"}},
      {"the punch after midnight alone closes the day", day_start, day_end, "03:59", 3, 59,
       {{kDay, "08:00"}, {kNext, "02:11"}},
       {"已打卡", "", "", "ok  ", "1 2024-03-13 2024-03-14", "", "0 0", "none"}},
      {"a punch at midnight itself", day_start, day_end, "03:59", 3, 59,
       {{kDay, "08:00"}, {kDay, "16:00"}, {kNext, "00:00"}},
       {"已打卡", "", "", "ok  ", "1 2024-03-13 2024-03-14", "", "0 0", "none"}},
      {"a punch at the cutoff still belongs to the day", day_start, day_end, "03:59", 3, 59,
       {{kDay, "08:00"}, {kDay, "16:00"}, {kNext, "03:59"}},
       {"已打卡", "", "", "ok  ", "1 2024-03-13 2024-03-14", "", "0 0", "none"}},
      {"a punch a minute after the cutoff belongs to the next day, leaving an early leave behind",
       day_start, day_end, "03:59", 3, 59, {{kDay, "08:00"}, {kDay, "16:30"}, {kNext, "04:00"}},
       {"已打卡", "", "30", "late  30", "2 2024-03-13 2024-03-14", "late_early 早退 30 分", "0 1", "30"}},
      {"a first punch after midnight comes after the day's start, late past its every minute",
       day_start, day_end, "03:59", 3, 59, {{kNext, "01:00"}},
       {"缺下班卡", "1020", "", "absent 1020 ", "1 2024-03-14 2024-03-14",
        "missing 缺下班卡；late_early 遲到 1020 分", "1 0", "1020"}},
      {"a night shift's closing punch shows its own date in the report", 22 * 60, 6 * 60, "07:00", 7, 0,
       {{kDay, "22:00"}, {kNext, "06:01"}},
       {"已打卡", "", "", "ok  ", "1 2024-03-13 2024-03-14", "", "0 0", "none"}},
      {"a night shift left early after midnight", 22 * 60, 6 * 60, "07:00", 7, 0,
       {{kDay, "22:00"}, {kNext, "05:30"}},
       {"已打卡", "", "30", "late  30", "1 2024-03-13 2024-03-14", "late_early 早退 30 分", "0 1", "30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_database();
    stand(3, 15, 10, 0);
    testing_support::PayrollMonth pay(db, kMonth);
    pay.activate_tables();
    const std::int64_t person = pay.staff(1, "王小明", "2020-01-01");
    pay.profile({.user_no = 1, .effective_from = "2020-01-01"});
    ASSERT_TRUE(db::upsert_app_setting(db, payroll::kPayrollRulesKey, R"({"late_early_deduct":true})"));
    assign(person, daily_roster("每日", shift("班", c.start, c.end)), "2024-03-01");
    setting("attendance_day_cutoff", c.cutoff);
    for (const Punch& p : c.punches) punch(1, p.date, p.time);

    const Reading got = read(c.cutoff, c.cutoff_hour, c.cutoff_minute);
    EXPECT_EQ(got.status, c.expected.status);
    EXPECT_EQ(got.late, c.expected.late);
    EXPECT_EQ(got.early, c.expected.early);
    EXPECT_EQ(got.grid, c.expected.grid);
    EXPECT_EQ(got.report, c.expected.report);
    EXPECT_EQ(got.check, c.expected.check);
    EXPECT_EQ(got.home, c.expected.home);
    EXPECT_EQ(got.pay, c.expected.pay);
  }
}

// The day board ordered by 上班 or 下班 places each shown punch on its day's timeline, under
// either engine: a time taken after midnight for the day comes after every time of the day.
TEST_F(PunchAfterMidnight, TheDayBoardOrdersPunchesAfterMidnightAfterTheDaysTimes) {
  stand(3, 15, 10, 0);
  const std::int64_t day_roster = daily_roster("每日", shift("日班", 8 * 60, 17 * 60));
  struct Person {
    std::uint32_t user_no;
    const char* name;
    bool workbench;
    std::vector<Punch> punches;
  };
  const Person people[] = {
      {1, "甲", false, {{kDay, "08:00"}, {kDay, "17:00"}}},
      {2, "乙", false, {{kDay, "08:00"}, {kDay, "17:00"}, {kNext, "02:11"}}},  // left at 02:11
      {3, "丙", false, {{kDay, "07:30"}, {kDay, "18:00"}}},
      {4, "丁", false, {{kNext, "01:00"}}},                                    // came at 01:00
      {5, "戊", true, {{kDay, "21:55"}, {kNext, "06:05"}}},                    // a night shift
  };
  const attendance::Shift night{"夜班", {{22 * 60, 30 * 60}}, {}};
  for (const Person& p : people) {
    const std::int64_t person = add_person(p.user_no, p.name);
    if (p.workbench) {
      ASSERT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                         "VALUES(?1,?2,?3,'r',1)",
                         person, kDay, attendance::write_arrangement_payload({"work", {night}, ""})));
    } else {
      assign(person, day_roster, "2024-03-01");
    }
    for (const Punch& punch_at : p.punches) punch(p.user_no, punch_at.date, punch_at.time);
  }
  struct Case {
    const char* key;
    bool desc;
    const char* order;  // the names, each with the time shown
  };
  const Case cases[] = {
      {"last", false, "甲 17:00 丙 18:00 丁 01:00 乙 02:11 戊 06:05"},
      {"last", true, "戊 06:05 乙 02:11 丁 01:00 丙 18:00 甲 17:00"},
      {"first", false, "丙 07:30 乙 08:00 甲 08:00 戊 21:55 丁 01:00"},
      // Equal times keep the board's own order (name, then position) either way.
      {"first", true, "丁 01:00 戊 21:55 乙 08:00 甲 08:00 丙 07:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.desc ? " descending" : ""));
    const Value board =
        parsed(attendance::attendance_day_view(db, kDay, "", "all", 1, attendance::ListOrder{c.key, c.desc}));
    std::string order;
    for (const Value& row : board.find("rows")->array)
      order += (order.empty() ? "" : " ") + text_of(row, "name") + " " + text_of(row, c.key);
    EXPECT_EQ(order, c.order);
  }
}

}  // namespace
