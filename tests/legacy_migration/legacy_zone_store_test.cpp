/*
 * Stores holidays that carry a month and day but no year, and checks which calendar dates they
 * become for a given today.
 */
#include "legacy_migration/legacy_zone_store.h"

#include <gtest/gtest.h>

#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

base::Date ymd(int y, unsigned m, unsigned d) {
  return base::Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

TEST(LegacyZoneStore, HolidaysFallIntoTheTwelveMonthsFromToday) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  struct Case {
    base::Date today;
    const char* dates;
    std::size_t kept;
  };
  // On 15 May 2027, 1 May stays in 2027 though past, and 29 February falls into leap year 2028. On
  // 1 March 2026, February means 2027, which has no 29th, so that holiday is left out and counted
  // as kept.
  for (const Case& c : std::vector<Case>{{ymd(2027, 5, 15), "2027-05-01,2028-01-01,2028-02-29", 0},
                                         {ymd(2026, 3, 1), "2026-05-01,2027-01-01", 1}}) {
    ASSERT_TRUE(db->exec("DELETE FROM holiday_dates"));
    auto counts = legacy_migration::store_legacy_holidays(*db, {{1, 1}, {2, 29}, {5, 1}}, false, c.today);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->kept, c.kept);
    auto dates = db->query_text("SELECT group_concat(date) FROM (SELECT date FROM holiday_dates ORDER BY date)");
    EXPECT_EQ(dates->value_or(""), c.dates);
  }
}

}  // namespace
