// The events collection took off the card machines, carried from the file a restore replaced into
// the restored content: only those it lacks, each once by the card machine's own key, with their
// punches; an import's events stay behind; a damaged file gives what can be read of it.
#include "backup_restore/event_carry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "db/damaged_file.h"
#include "event/access_events.h"
#include "schema/open.h"
#include "support/refusal_kind.h"
#include "support/temp_dir.h"

namespace {

namespace br = backup_restore;

constexpr const char* kMachine = "127.0.0.1:1621@2";

protocol::EventRecord nth(int i, std::uint8_t code = 11) {
  protocol::EventRecord e;
  e.node = 2, e.year = 26, e.month = 3, e.day = static_cast<std::uint8_t>(1 + i / 600);
  e.hour = static_cast<std::uint8_t>(8 + i / 60 % 10), e.minute = static_cast<std::uint8_t>(i % 60), e.second = 7;
  e.door = 1, e.func_code = code, e.user_no = static_cast<std::uint16_t>(1 + i % 40), e.card_tag = 5000u + i;
  return e;
}

struct File {
  testing_support::TempDb t;
  db::Db db = schema::open_db(t.path()).value();
  void collect(int from, int to, std::uint8_t code = 11) {
    for (int i = from; i < to; ++i) ASSERT_TRUE(event::store_access_event(db, nth(i, code), kMachine, "live"));
  }
  std::int64_t count(const char* sql) { return db.query_int(sql)->value_or(-1); }
};

TEST(EventCarry, CarriesEachCollectedEventTheRestoredContentLacksOnceWithItsPunch) {
  File replaced, restored;
  replaced.collect(0, 10);
  restored.collect(0, 10);  // what both hold: the point's events
  replaced.collect(10, 25);
  replaced.collect(25, 27, 0);  // refusals: no punch
  // An import's event (no device key) and a renamed card machine's snapshot, kept as stored.
  ASSERT_TRUE(event::store_access_event(replaced.db, nth(30), std::nullopt, "701Server.msg"));
  ASSERT_TRUE(replaced.db.run("UPDATE access_events SET device_name_snapshot='舊門名',created_at='2026-03-01 08:00:00' "
                              "WHERE card_tag=?1",
                              5000 + 12));
  ASSERT_TRUE(replaced.db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));

  auto carried = br::carry_collected_events(restored.db, replaced.t.path());
  ASSERT_TRUE(carried) << carried.error().text;
  EXPECT_EQ(carried->carried, 17);
  EXPECT_EQ(carried->unreadable, 0);
  EXPECT_EQ(restored.count("SELECT COUNT(*) FROM access_events"), 27);
  EXPECT_EQ(restored.count("SELECT COUNT(*) FROM access_events WHERE source_device IS NULL"), 0) << "an import's event went over";
  EXPECT_EQ(restored.count("SELECT COUNT(*) FROM punches"), replaced.count("SELECT COUNT(*) FROM punches WHERE source='live'"));
  EXPECT_EQ(restored.count("SELECT COUNT(*) FROM event_punch_links l JOIN access_events e ON e.id=l.event_id"), 25);
  EXPECT_EQ(restored.db.query_text("SELECT device_name_snapshot||' '||created_at FROM access_events WHERE card_tag=?1", 5000 + 12)
                ->value_or(""),
            "舊門名 2026-03-01 08:00:00");
  EXPECT_EQ(restored.count("SELECT SUM(events) FROM access_log_groups WHERE day='2026-03-01'"), 27)
      << "the access log's counts follow";

  // Carried again (a start that finds the restore unfinished): nothing more.
  auto again = br::carry_collected_events(restored.db, replaced.t.path());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->carried, 0);
  EXPECT_EQ(restored.count("SELECT COUNT(*) FROM access_events"), 27);
  EXPECT_EQ(br::carried_events_text(*carried), "已補回還原點之後從卡機收取的事件 17 筆。");
}

// Pages of the replaced file that do not read are stepped over: every event on a page that reads
// is carried, those on the broken pages are counted.
TEST(EventCarry, ADamagedFileGivesWhatCanBeReadAndCountsTheRest) {
  struct Case {
    const char* name;
    int broken_leaf;  // which leaf of the table, in page order; -1 the last
  };
  for (const Case& c : {Case{"a page in the middle", 3}, Case{"the first page", 0}, Case{"the last page", -1}}) {
    SCOPED_TRACE(c.name);
    File replaced, restored;
    replaced.collect(0, 400);
    auto leaves = replaced.db.query_rows(
        "SELECT pageno FROM dbstat WHERE name='access_events' AND pagetype='leaf' ORDER BY pageno");
    ASSERT_TRUE(leaves && leaves->size() > 5);
    const std::int64_t page = c.broken_leaf < 0 ? leaves->back()[0].i : (*leaves)[static_cast<std::size_t>(c.broken_leaf)][0].i;
    auto page_size = replaced.db.query_int("PRAGMA page_size");
    ASSERT_TRUE(replaced.db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    // The rows the broken page holds, read before it breaks.
    auto cells = replaced.db.query_int("SELECT ncell FROM dbstat WHERE name='access_events' AND pageno=?1", page);
    ASSERT_TRUE(cells && page_size);
    replaced.db = db::Db();
    {
      std::fstream f(replaced.t.path(), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp((page - 1) * **page_size);
      const std::string garbage(static_cast<std::size_t>(**page_size), '\x5a');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    auto carried = br::carry_collected_events(restored.db, replaced.t.path());
    db::clear_damage(replaced.t.path());  // the test opened it as a live database
    ASSERT_TRUE(carried) << carried.error().text;
    EXPECT_EQ(carried->carried + carried->unreadable, 400) << carried->carried << " + " << carried->unreadable;
    EXPECT_EQ(carried->unreadable, **cells);
    EXPECT_EQ(restored.count("SELECT COUNT(*) FROM access_events"), carried->carried);
    EXPECT_EQ(br::carried_events_text(*carried),
              "已補回還原點之後從卡機收取的事件 " + std::to_string(carried->carried) + " 筆。另有 " +
                  std::to_string(carried->unreadable) + " 筆事件在被取代的檔案中無法讀取，未能補回。");
  }
}

TEST(EventCarry, AFileThatIsNoDatabaseOrDoesNotOpenIsRefusedInWordsAndNothingIsWritten) {
  File restored;
  testing_support::TempDir d;
  { std::ofstream(d.file("not-a-database.sqlite")) << std::string(8192, 'x'); }
  // A file that is no database gives nothing to carry; one that does not open now is a failure
  // (a restore then goes the way back rather than carry nothing).
  const struct {
    std::string path;
    testing_support::ExpectedKind kind;
  } cases[] = {{d.file("missing.sqlite"), base::RefusalKind::storage},
               {d.file("not-a-database.sqlite"), br::kReplacedFileUnreadable}};
  for (const auto& c : cases) {
    auto carried = br::carry_collected_events(restored.db, c.path);
    ASSERT_FALSE(carried) << c.path;
    EXPECT_EQ(carried.error().kind, c.kind.kind) << c.path;
    EXPECT_EQ(carried.error().own_reason, c.kind.own_reason) << c.path;
    EXPECT_TRUE(carried.error().text.starts_with("無法讀取被取代的資料庫檔案")) << carried.error().text;
  }
  EXPECT_EQ(restored.count("SELECT COUNT(*) FROM access_events"), 0);
}

}  // namespace
