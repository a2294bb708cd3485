/*
 * Checks how the weekly hours of a time zone are written as text and read back, and how zones are
 * stored and listed. The text tests work on strings alone. The fixture tests save through
 * upsert_time_zone, then compare either the JSON text from list_time_zones or the structs from
 * load_time_zones, each on a database of its own.
 */
#include <gtest/gtest.h>

#include "schema/open.h"
#include "support/temp_dir.h"
#include "timezones/zones.h"

namespace {

using testing_support::TempDb;
using timezones::DayPeriod;

// A start and an end for each of seven days from Sunday, so the closed weekend is the zero pair at
// both ends.
constexpr const char* kWeekdays = "0,0,480,1080,480,1080,480,1080,480,1080,480,1080,0,0";

class Zones : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }
  // Declared before the database, because members are destroyed in reverse order: the database
  // must go before the object that supplied its path.
  TempDb t;
  db::Db db;
};

timezones::Zone weekday_zone() {
  timezones::Zone z;
  z.name = "上班";
  z.link = 127;
  z.level = 2;
  z.holiday_pass = true;
  // Days 0 and 6 keep their zero pair, which is how a closed day is held.
  for (int d = 1; d <= 5; ++d) z.days[d] = {480, 1080};
  return z;
}

TEST(ZoneDaysText, WritesTheCanonicalFormAndReadsItBack) {
  const auto z = weekday_zone();
  EXPECT_EQ(timezones::days_text(z.days), kWeekdays);
  EXPECT_EQ(timezones::parse_days_text(kWeekdays), z.days);
}

TEST(ZoneDaysText, ReadsDamagedTextAsClosedDays) {
  struct Case {
    const char* text;
    std::array<DayPeriod, 7> days;
  };
  const std::array<DayPeriod, 7> closed{};
  auto sunday = closed;
  sunday[0] = {480, 1080};
  auto first_pair = closed;
  first_pair[0] = {1, 2};
  // A zero inside the text is a number like any other: "3,0" fills Monday with {3, 0} and does not
  // count as missing.
  auto two_pairs = first_pair;
  two_pairs[1] = {3, 0};
  const Case cases[] = {
      {"", closed},
      {"480,1080", sunday},
      {"480", closed},                       // half a pair
      {" +480 ,x,,1080,70000", sunday},      // trimmed, plus sign, junk and out-of-range passed over
      {"1,2,3", first_pair},                 // Monday lacks its end
      {"1,2,3,0,0,0,0,0,0,0,0,0,0,0,9,9", two_pairs},  // beyond fourteen ignored
  };
  for (const auto& c : cases) EXPECT_EQ(timezones::parse_days_text(c.text), c.days) << c.text;
}

TEST_F(Zones, ListShowsEveryFieldInNumberOrderAndEscapesNames) {
  EXPECT_EQ(*timezones::list_time_zones(db), "[]");
  auto z = weekday_zone();
  z.name = "say \"hi\"";
  ASSERT_TRUE(timezones::upsert_time_zone(db, 9, z.name, z));
  // Saved after number 9 yet expected first, so the list is ordered by number and not by
  // insertion.
  ASSERT_TRUE(timezones::upsert_time_zone(db, 3, "night", timezones::Zone{}));
  EXPECT_EQ(*timezones::list_time_zones(db),
            R"([{"idx":3,"name":"night","holiday_pass":false,"link":0,"level":0,"days":"0,0,0,0,0,0,0,0,0,0,0,0,0,0"},)"
            R"({"idx":9,"name":"say \"hi\"","holiday_pass":true,"link":127,"level":2,"days":")" +
                std::string(kWeekdays) + R"("}])");
}

TEST_F(Zones, SavingAnExistingNumberReplacesAllItsFields) {
  auto z = weekday_zone();
  ASSERT_TRUE(timezones::upsert_time_zone(db, 5, "first", z));
  // Everything not set here holds its default, so a level of 2 or a true holiday_pass left from
  // the first save would show in the list.
  timezones::Zone other;
  other.link = 6;
  other.days[0] = {0, 1439};
  ASSERT_TRUE(timezones::upsert_time_zone(db, 5, "second", other));
  EXPECT_EQ(*timezones::list_time_zones(db),
            R"([{"idx":5,"name":"second","holiday_pass":false,"link":6,"level":0,"days":"0,1439,0,0,0,0,0,0,0,0,0,0,0,0"}])");
}

TEST_F(Zones, LoaderReadsStoredRowsLeniently) {
  // Written in plain SQL to get values upsert_time_zone is not given here: a holiday_pass of 5,
  // read as true, and a days text of one pair, read as Sunday open and the rest closed.
  ASSERT_TRUE(db.run("INSERT INTO time_zones(idx,name,holiday_pass,link,level,days) VALUES(2,'n',5,64,7,'480,1080')"));
  ASSERT_TRUE(timezones::upsert_time_zone(db, 1, "x", weekday_zone()));
  auto zones = timezones::load_time_zones(db);
  ASSERT_TRUE(zones) << zones.error().display();
  ASSERT_EQ(zones->size(), 2u);
  EXPECT_EQ((*zones)[0].idx, 1);
  EXPECT_EQ((*zones)[0].days, weekday_zone().days);
  // The row was saved as "x"; the loader leaves the name empty, unlike the list.
  EXPECT_EQ((*zones)[0].name, "");
  const auto& z = (*zones)[1];
  EXPECT_EQ(z.idx, 2);
  EXPECT_TRUE(z.holiday_pass);
  EXPECT_EQ(z.link, 64);
  EXPECT_EQ(z.level, 7);
  EXPECT_EQ(z.days[0], (DayPeriod{480, 1080}));
  EXPECT_EQ(z.days[6], (DayPeriod{0, 0}));
}

TEST_F(Zones, ANumberOutsideTheTableIsTheDatabasesRefusal) {
  EXPECT_FALSE(timezones::upsert_time_zone(db, 64, "x", timezones::Zone{}));
  // The refused save must leave no row behind.
  EXPECT_EQ(*timezones::list_time_zones(db), "[]");
}

}  // namespace
