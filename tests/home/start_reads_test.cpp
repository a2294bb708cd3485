// The reads made at the start: the first day board of the work date then evaluates nothing
// afresh; with attendance switched off no day is evaluated.
#include "home/start_reads.h"

#include <gtest/gtest.h>

#include "attendance/day/day_board.h"
#include "attendance/day/day_board_fixture.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/day_values.h"
#include "home/usage_profile.h"

namespace {

class StartReads : public attendance_test::DayBoardDb {};

TEST_F(StartReads, TheFirstDayBoardFindsEveryRowKept) {
  for (std::uint32_t u = 1; u <= 3; ++u) add_person(u);
  punch(2, "2024-03-15", "08:00");
  ASSERT_TRUE(home::save_usage_profile(db, "company", false, false, false));
  home::make_start_reads(db);
  EXPECT_EQ(attendance::kept_days_size(db)->rows, 0u);

  ASSERT_TRUE(home::save_usage_profile(db, "company", true, false, false));
  home::make_start_reads(db);
  auto kept = attendance::kept_days_size(db);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rows, 3u);
  (void)attendance::attendance_day_view(db, attendance::current_work_date(db), "", "all", 1, {});
  EXPECT_EQ(*attendance::kept_days_size(db), *kept);
}

}  // namespace
