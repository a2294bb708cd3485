// The home page's day counts and the own month, written from the day engine's records: the
// same members and bytes the page has always shown.
#include <gtest/gtest.h>

#include <string>

#include "http/answers.h"
#include "support/answer_text.h"
#include "attendance/day/day_board_fixture.h"
#include "auth/sessions.h"
#include "home/home_overview.h"
#include "home/overview_me.h"
#include "todos/home_sections.h"

namespace {

class HomeDayCounts : public attendance_test::DayBoardDb {
 protected:
  // Three people on a 09:00 shift on the fixture's Friday at 10:00: one on time, one late,
  // one not yet in; and the second's month with a pending correction.
  void SetUp() override {
    DayBoardDb::SetUp();
    const auto day = shift("日班", 540, 1080);
    const auto roster = daily_roster("每日", day);
    for (std::uint32_t u : {1u, 2u, 3u}) assign(add_person(u, "員工" + std::to_string(u)), roster, "2024-03-01");
    punch(1, "2024-03-15", "08:55");
    punch(2, "2024-03-15", "09:20");
    punch(2, "2024-03-14", "09:00");
    punch(2, "2024-03-14", "18:00");
    correction(2, "2024-03-13", "2024-03-13", "09:00", "in", "pending");
  }
};

TEST_F(HomeDayCounts, TheDayCountsShowTheBoardsSummaryFields) {
  auth::AccountSession s;
  s.permissions = {"attendance"};
  auto text = testing_support::answer_text(home::overview_api(db, s, todos::home_overview_parts()));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->find(R"("attendance":{"day":"2024-03-15","early":0,"expected":3,"late":1,"missing":0})"),
            std::string::npos)
      << *text;
}

TEST_F(HomeDayCounts, TheOwnMonthShowsTheMonthsSummaryInByteOrder) {
  auth::AccountSession s;
  s.role = "viewer";
  s.user_no = 2;
  const std::string text = base::json::dump(base::json::Value(home::overview_me_section(db, s, todos::home_system_status)));
  EXPECT_NE(text.find(R"("month":{"active_days":2,"pending_corrections":1,"pending_leave":0,"pending_overtime":0,)"
                      R"("pending_total":1,"raw_punches":3})"),
            std::string::npos)
      << text;
}

}  // namespace
