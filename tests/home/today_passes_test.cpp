// The day's passes kept between home pages: served to every connection of the file and brought
// up to date with the events added since, and always equal to a fresh count after any change.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "home/today_passes.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kDayStart = "2026-03-10 00:00:00";

db::Db must_open(const std::string& path) {
  auto db = schema::open_db(path);
  EXPECT_TRUE(db) << (db ? "" : db.error().display());
  return std::move(*db);
}

struct KeptTodayPasses : ::testing::Test {
  testing_support::TempDb temp;
  db::Db writer = must_open(temp.path());
  db::Db reader = must_open(temp.path());  // a second connection, as another request is

  void add(const char* at, const char* name, std::optional<std::int64_t> user_no) {
    ASSERT_TRUE(writer.run("INSERT INTO access_events(node,event_time,func_code,event_name,user_no) VALUES(1,?1,11,?2,?3)",
                           at, name, user_no));
  }

  void SetUp() override {
    add("2026-03-09 23:59:59", "允許｜刷卡", 1);
    add("2026-03-10 08:00:00", "允許｜刷卡", 1);
    add("2026-03-10 08:01:00", "允許｜刷卡", 2);
    add("2026-03-10 08:02:00", "拒絕｜卡片無效", 3);
    add("2026-03-10 08:03:00", "允許｜刷卡", std::nullopt);
    add("2026-03-10 08:04:00", "允許｜刷卡", 0);
  }

  // The kept figures on both connections against a fresh count.
  void expect_fresh(const std::string& after, const char* day = kDayStart) {
    auto fresh = home::count_today_passes(reader, day);
    ASSERT_TRUE(fresh);
    for (db::Db* db : {&reader, &writer}) {
      auto kept = home::today_passes(*db, day);
      ASSERT_TRUE(kept) << after;
      EXPECT_EQ(kept->passes, fresh->passes) << after;
      EXPECT_EQ(kept->present, fresh->present) << after;
    }
  }
};

TEST_F(KeptTodayPasses, EqualsAFreshCountAfterEveryKindOfChange) {
  auto first = home::today_passes(reader, kDayStart);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (home::TodayPasses{4, 2}));
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"an allowed event of a new person", [&] { add("2026-03-10 09:00:00", "允許｜刷卡", 7); }},
      {"an allowed event of a person already counted", [&] { add("2026-03-10 09:01:00", "允許｜刷卡", 2); }},
      {"a refused event", [&] { add("2026-03-10 09:02:00", "拒絕｜卡片無效", 8); }},
      {"a late event of the day before", [&] { add("2026-03-09 12:00:00", "允許｜刷卡", 9); }},
      {"a renamed event", [&] { ASSERT_TRUE(writer.run("UPDATE access_events SET event_name='拒絕｜x' WHERE user_no=7")); }},
      {"an event given another person",
       [&] { ASSERT_TRUE(writer.run("UPDATE access_events SET user_no=5 WHERE event_time='2026-03-10 08:01:00'")); }},
      {"an event moved to the day before",
       [&] { ASSERT_TRUE(writer.run("UPDATE access_events SET event_time='2026-03-09 10:00:00' WHERE user_no=5")); }},
      {"a person number stored as text",
       [&] { ASSERT_TRUE(writer.run("UPDATE access_events SET user_no='x' WHERE event_time='2026-03-10 08:04:00'")); }},
      {"the newest event removed", [&] { ASSERT_TRUE(writer.run("DELETE FROM access_events WHERE id=(SELECT MAX(id) FROM access_events)")); }},
      {"an older event removed", [&] { ASSERT_TRUE(writer.run("DELETE FROM access_events WHERE user_no=1 AND event_time>'2026-03-10'")); }},
      {"an event after a removal", [&] { add("2026-03-10 10:00:00", "允許｜刷卡", 1); }},
      {"a change of the schema", [&] { ASSERT_TRUE(writer.exec("CREATE INDEX t_passes ON access_events(port)")); }},
  };
  for (const auto& [name, change] : changes) {
    change();
    expect_fresh(name);
  }
  expect_fresh("another day", "2026-03-11 00:00:00");
  expect_fresh("the day again");
}

// Rows a connection has not committed are counted for it but never kept: rolled back, their ids
// are given again to other rows.
TEST_F(KeptTodayPasses, UncommittedEventsAreNeverKept) {
  ASSERT_TRUE(home::today_passes(reader, kDayStart));
  ASSERT_TRUE(writer.exec("BEGIN"));
  add("2026-03-10 11:00:00", "允許｜刷卡", 11);
  add("2026-03-10 11:01:00", "允許｜刷卡", 12);
  auto inside = home::today_passes(writer, kDayStart);
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, (home::TodayPasses{6, 4}));
  ASSERT_TRUE(writer.exec("ROLLBACK"));
  add("2026-03-10 11:00:00", "拒絕｜卡片無效", 11);
  add("2026-03-10 11:01:00", "拒絕｜卡片無效", 12);
  expect_fresh("the same ids given to refused events");
}

// A backup restored in place of the file carries the stamp and schema counter it was taken with;
// once as many events have come to it as the replaced file had, its count must still be its own.
TEST_F(KeptTodayPasses, ACopyRestoredInPlaceIsCountedAsItself) {
  const std::string copy = temp.path() + ".copy";
  {
    auto target = db::Db::open_raw(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000);
    ASSERT_TRUE(target);
    ASSERT_TRUE(writer.copy_into(*target));  // a page for page copy, as a backup is
  }
  add("2026-03-10 11:00:00", "允許｜刷卡", 11);
  add("2026-03-10 11:01:00", "允許｜刷卡", 12);
  auto before = home::today_passes(reader, kDayStart);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (home::TodayPasses{6, 4}));
  // Nothing of the replaced file is left in its journal for the copy to be read with.
  ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  writer = db::Db();
  reader = db::Db();
  std::filesystem::rename(copy, temp.path());
  writer = must_open(temp.path());
  add("2026-03-10 11:00:00", "拒絕｜卡片無效", 11);
  add("2026-03-10 11:01:00", "拒絕｜卡片無效", 12);
  auto fresh = home::count_today_passes(writer, kDayStart);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, (home::TodayPasses{4, 2}));
  auto kept = home::today_passes(writer, kDayStart);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, *fresh);
}

}  // namespace

// The first count of a day reads the day's events through the time index, not every event stored
// before: a year of events costs the first home page of the day nothing more than a quiet week.
TEST_F(KeptTodayPasses, TheFirstCountOfADayReadsOnlyThatDaysEvents) {
  ASSERT_TRUE(writer.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<99999) "
      "INSERT INTO access_events(node,event_time,func_code,event_name,user_no) "
      "SELECT 1,datetime('2026-03-09 23:00:00','-'||(i*60)||' seconds'),11,'允許｜刷卡',1+i%500 FROM n"));
  ASSERT_TRUE(writer.exec("ANALYZE"));
  long steps = 0;
  sqlite3_progress_handler(
      reader.handle(), 1, [](void* n) {
        ++*static_cast<long*>(n);
        return 0;
      }, &steps);
  auto counted = home::today_passes(reader, kDayStart);
  sqlite3_progress_handler(reader.handle(), 0, nullptr, nullptr);
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, (home::TodayPasses{4, 2}));
  EXPECT_LT(steps, 20000) << "virtual machine steps of the day's count";
}
