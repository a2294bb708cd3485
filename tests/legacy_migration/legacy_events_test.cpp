/*
 * Checks two helpers of the event import against a real database file: the test whether an event
 * is already stored, and the step that adds receipt time, alias and door name to a stored row.
 * Each test stores an event first and then calls the helper with the same event, since the helper
 * finds the row by the event's own fields.
 */
#include "legacy_migration/legacy_events.h"

#include <gtest/gtest.h>

#include "event/access_events.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

// Node 5 on 2024-01-05 at 08:03:07, with the year as two digits. Port and user are the parts the
// tests vary.
protocol::EventRecord event(std::uint8_t port, std::uint16_t user = 12) {
  protocol::EventRecord e;
  e.node = 5;
  e.year = 24;
  e.month = 1;
  e.day = 5;
  e.hour = 8;
  e.minute = 3;
  e.second = 7;
  e.door = port;
  e.func_code = 11;
  e.user_no = user;
  e.card_tag = 1000;
  return e;
}

class LegacyEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
  }
  // Shows NULL as "-" and an empty text as nothing, so the two can be told apart. Without COALESCE
  // a single NULL would turn the whole joined string into NULL.
  std::string row(std::uint16_t user) {
    auto v = db.query_text(
        "SELECT COALESCE(created_at,'-')||'|'||COALESCE(name_snapshot,'-')||'|'||COALESCE(alias_snapshot,'-')||'|'||"
        "COALESCE(door_name_snapshot,'-') FROM access_events WHERE user_no=?1",
        user);
    return v && *v ? **v : "<none>";
  }
  // Declared before the connection and so destroyed after it.
  testing_support::TempDb t;
  db::Db db;
};

TEST_F(LegacyEvents, ExistenceLooksAtThePortWhateverTheSource) {
  ASSERT_TRUE(event::store_access_event(db, event(1), std::string_view("10.0.0.1:1621@5"), "live"));
  EXPECT_TRUE(*legacy_migration::legacy_event_exists(db, event(1)));
  EXPECT_FALSE(*legacy_migration::legacy_event_exists(db, event(2)));
  // A row without a port matches no event, not even one that agrees in all other fields.
  ASSERT_TRUE(db.run("UPDATE access_events SET port=NULL"));
  EXPECT_FALSE(*legacy_migration::legacy_event_exists(db, event(1)));
}

TEST_F(LegacyEvents, EnrichmentFillsOnlyWhatItHas) {
  legacy_migration::EventEnrichment en = legacy_migration::new_event_enrichment();
  en.event_receipt_times[legacy::event_key(event(1))] = "2024-01-05 08:03:09";
  en.door_names = {{5, "前門"}};
  en.alias_by_position = {{12, "阿明"}, {0, "無人"}};
  for (std::uint16_t user : {12, 0}) {
    ASSERT_TRUE(event::store_access_event(db, event(1, user), std::nullopt, legacy_migration::kMessageSource));
    ASSERT_TRUE(legacy_migration::enrich_imported_event(db, event(1, user), en));
  }
  EXPECT_EQ(row(12), "2024-01-05 08:03:09||阿明|前門");
  // The first column is cut off: no receipt time was given for position 0, so the test does not
  // fix that value.
  EXPECT_EQ(row(0).substr(row(0).find('|')), "|-||前門");  // no alias for position 0, no receipt time

  // A door name already on the row stays; a blank one in the table is none.
  ASSERT_TRUE(db.run("UPDATE access_events SET door_name_snapshot='側門' WHERE user_no=12"));
  // Runs the enrichment a second time on the same row, so it also shows that receipt time and
  // alias survive a repeat.
  en.door_names = {{5, "  "}};
  ASSERT_TRUE(legacy_migration::enrich_imported_event(db, event(1, 12), en));
  EXPECT_EQ(row(12), "2024-01-05 08:03:09||阿明|側門");
}

}  // namespace
