/*
 * Checks the stored record of where the older data came from, and the day a catch-up starts that
 * is worked out from it. Each test opens a fresh database, writes the record through the module or
 * as raw text, and reads it back. The last test covers the count and people-list queries instead.
 */
#include "legacy_migration/switch_source.h"

#include <gtest/gtest.h>

#include "db/settings.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using legacy_migration::catch_up_start_date;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

base::Date ymd(int y, unsigned m, unsigned d) { return base::Date{year{y}, month{m}, day{d}}; }

class SwitchSource : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }
  std::string stored() {
    auto v = db::read_app_setting(db, legacy_migration::kSwitchSourceKey);
    return v && *v ? **v : std::string("<none>");
  }
  testing_support::TempDb t;
  db::Db db;
};

TEST_F(SwitchSource, ImportThenCatchUpMoveTheStartDay) {
  const base::Date today = ymd(2024, 4, 1);
  EXPECT_FALSE(legacy_migration::read_switch_source(db));
  // Without a record the start is 30 days back: 1 April becomes 2 March. With one it is the day
  // before the import, and after a catch-up the day before that, so the boundary day is read
  // again.
  EXPECT_EQ(catch_up_start_date(std::nullopt, today), "2024-03-02");

  ASSERT_TRUE(legacy_migration::write_switch_source(db, "  D:\\701Server \n", ymd(2024, 3, 10)));
  EXPECT_EQ(stored(), R"({"caught_up_on":"","imported_on":"2024-03-10","server_dir":"D:\\701Server"})");
  EXPECT_EQ(catch_up_start_date(legacy_migration::read_switch_source(db), today), "2024-03-09");

  ASSERT_TRUE(legacy_migration::mark_caught_up(db, ymd(2024, 3, 15)));
  EXPECT_EQ(stored(), R"({"caught_up_on":"2024-03-15","imported_on":"2024-03-10","server_dir":"D:\\701Server"})");
  EXPECT_EQ(catch_up_start_date(legacy_migration::read_switch_source(db), today), "2024-03-14");
}

TEST_F(SwitchSource, FoldersWithControlCharactersAreNeverStored) {
  using namespace std::string_literals;
  // The s suffix keeps the text after the embedded zero byte, which a plain C string would cut
  // off. Unlike the blanks and newline trimmed from the ends above, a control character inside the
  // path refuses the whole write.
  for (const std::string folder : {"D:\\701\0Server"s, "D:\\701\x1FServer"s, "D:\\701\tServer"s,
                                   "D:\\701\xC2\x85Server"s, "D:\\701\x7FServer"s}) {
    EXPECT_FALSE(legacy_migration::write_switch_source(db, folder, ymd(2024, 3, 10))) << folder;
    EXPECT_EQ(stored(), "<none>");
  }
}

TEST_F(SwitchSource, UnreadableMembersFallBack) {
  const base::Date today = ymd(2024, 3, 1);
  struct Case {
    const char* stored;
    const char* start;
  };
  // An unreadable catch-up day gives way to the import day, 10 March less one. With no usable day
  // in either member the start is 30 days before 1 March 2024, which is 31 January because
  // February has 29 days.
  for (const Case& c : std::vector<Case>{
           {R"({"caught_up_on":"15/03/2024","imported_on":"2024-03-10","server_dir":"x"})", "2024-03-09"},
           {R"({"caught_up_on":"","imported_on":"","server_dir":"x"})", "2024-01-31"},
           {R"({"caught_up_on":1})", "2024-01-31"},
           {"{broken", "2024-01-31"},
       }) {
    ASSERT_TRUE(db::upsert_app_setting(db, legacy_migration::kSwitchSourceKey, c.stored));
    EXPECT_EQ(catch_up_start_date(legacy_migration::read_switch_source(db), today), c.start) << c.stored;
  }
  EXPECT_FALSE(legacy_migration::read_switch_source(db));  // the broken text reads as none
}

TEST_F(SwitchSource, CountsAndPeopleLists) {
  // A failing count query reads as 0, so a caller can't tell it from an empty table. The people
  // list below reports the failure instead.
  EXPECT_EQ(legacy_migration::query_count(db, "SELECT COUNT(*) FROM no_such_table"), 0);
  ASSERT_TRUE(db.run("INSERT INTO legacy_unbound_controllers(area,node,name) VALUES(1,7,'x'),(2,7,'y')"));
  EXPECT_EQ(legacy_migration::query_count(db, "SELECT COUNT(*) FROM legacy_unbound_controllers"), 2);
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(3,'王\"三'),(1,NULL)"));
  auto list = legacy_migration::query_people_list(db, "SELECT user_no,name FROM users ORDER BY user_no DESC");
  ASSERT_TRUE(list);
  // The NULL name comes out as an empty string, and the quote inside the other name is escaped.
  EXPECT_EQ(base::json::dump(*list), R"([{"name":"王\"三","user_no":3},{"name":"","user_no":1}])");
  EXPECT_FALSE(legacy_migration::query_people_list(db, "SELECT user_no,name FROM no_such_table"));
}

}  // namespace
