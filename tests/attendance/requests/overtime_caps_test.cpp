// Overtime against the legal caps: minutes of one request, the month and the largest three-month
// window around it, and the one warning that applies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timezones/dates.h"
#include "attendance/requests/overtime_caps.h"
#include "attendance/workbench/workbench_day.h"
#include "attendance/day/day_board_fixture.h"

namespace {

using attendance::kMonthCapWarningText;
using attendance::kMonthGuideWarningText;
using attendance::kThreeMonthCapWarningText;

class OvertimeCaps : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    add_person(1);
  }
  // Requests of `minutes` each on the given dates, as 00:00 to the end time (whole days as
  // 00:00–00:00).
  void ask(const std::string& date, int minutes, const std::string& status = "pending") {
    while (minutes > 0) {
      const int part = std::min(minutes, 1440);
      overtime(1, date, "00:00", part == 1440 ? "00:00" : attendance::minutes_to_hhmm(part), status);
      minutes -= part;
    }
  }
  attendance::OvertimeCapResult check(const std::string& date) {
    auto r = attendance::overtime_cap_check(db, 1, date);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? *r : attendance::OvertimeCapResult{};
  }
};

TEST_F(OvertimeCaps, MinutesOfOneRequest) {
  struct Case {
    const char* start;
    const char* end;
    double hours;
  };
  for (const Case& c : std::vector<Case>{{"22:00", "02:00", 4.0},  // past midnight
                                          {"09:00", "09:00", 24.0},  // equal times: a whole day
                                          {"18:00", "20:30", 2.5},
                                          {"18:00", "25:00", 0.0},  // an unreadable end is left out
                                          {"xx", "20:00", 0.0}}) {
    exec("DELETE FROM attendance_overtime_requests");
    overtime(1, "2024-05-10", c.start, c.end, "pending");
    EXPECT_DOUBLE_EQ(check("2024-05-10").month_hours, c.hours) << c.start << "–" << c.end;
  }
}

TEST_F(OvertimeCaps, OneWarningByTheOrderOfTheLimits) {
  struct Case {
    int month_minutes;
    int later_minutes;  // in each of the two following months
    std::string_view warning;
  };
  for (const Case& c : std::vector<Case>{{2760, 0, ""},                          // exactly 46 hours
                                          {2761, 0, kMonthGuideWarningText},
                                          {3240, 0, kMonthGuideWarningText},     // exactly 54 hours
                                          {3241, 0, kMonthCapWarningText},
                                          {3000, 2640, kMonthGuideWarningText},  // 50 + 44 + 44 = 138 hours: not above
                                          {3000, 2700, kThreeMonthCapWarningText},  // 140 hours beats 46
                                          {3300, 2700, kMonthCapWarningText}}) {
    exec("DELETE FROM attendance_overtime_requests");
    ask("2024-05-10", c.month_minutes);
    if (c.later_minutes) {
      ask("2024-06-10", c.later_minutes);
      ask("2024-07-10", c.later_minutes);
    }
    const auto r = check("2024-05-31");
    EXPECT_EQ(r.warning, c.warning) << c.month_minutes << "/" << c.later_minutes;
    EXPECT_DOUBLE_EQ(r.month_hours, c.month_minutes / 60.0);
  }
}

TEST_F(OvertimeCaps, TheLargestWindowThatHoldsTheMonth) {
  ask("2024-01-05", 600);
  ask("2024-02-05", 600);
  ask("2024-03-05", 60);
  ask("2024-04-05", 1200);
  ask("2024-05-05", 1200);
  ask("2024-06-05", 6000);  // outside every window of March
  const auto march = check("2024-03-20");
  EXPECT_DOUBLE_EQ(march.month_hours, 1.0);
  EXPECT_DOUBLE_EQ(march.three_month_hours, (60 + 1200 + 1200) / 60.0);  // March to May
  // January: the months before it are empty, the two after it count.
  EXPECT_DOUBLE_EQ(check("2024-01-31").three_month_hours, (600 + 600 + 60) / 60.0);
}

TEST_F(OvertimeCaps, OnlyTheCurrentPersonsOpenRequestsCount) {
  ask("2024-05-01", 120, "approved");
  ask("2024-05-02", 60, "pending");
  ask("2024-05-03", 600, "rejected");
  EXPECT_DOUBLE_EQ(check("2024-05-20").month_hours, 3.0);
  // A new occupant of the position starts from nothing.
  reuse_position(1);
  const auto fresh = check("2024-05-20");
  EXPECT_DOUBLE_EQ(fresh.month_hours, 0.0);
  EXPECT_DOUBLE_EQ(fresh.three_month_hours, 0.0);
  EXPECT_EQ(fresh.warning, "");
}

TEST_F(OvertimeCaps, ABadDateIsTheParsersRefusal) {
  auto r = attendance::overtime_cap_check(db, 1, "2024-02-30");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, timezones::kBadDateText);
}

}  // namespace
