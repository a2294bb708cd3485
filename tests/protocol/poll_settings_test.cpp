/*
 * Checks two idle-poll intervals stored as text rows in app_settings, with a fresh temporary
 * database for each test. Reads turn the text into a number and fall back to a default, 1500 or
 * 3000 ms, when the row is absent. Writes accept 500 to 30000 and otherwise return an error
 * without touching the row.
 */
#include "protocol/poll_settings.h"

#include <gtest/gtest.h>

#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

TEST(PollSettings, DefaultsRangeAndStoredTexts) {
  testing_support::TempDb tmp;
  auto db = schema::open_db(tmp.path());
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_EQ(protocol::read_event_idle_poll_ms(*db).value(), 1500);
  EXPECT_EQ(protocol::read_branch_event_idle_poll_ms(*db).value(), 3000);

  struct Case {
    const char* stored;
    std::int64_t read;
  } cases[] = {
      {"+1500", 1500}, {"500", 500}, {"30000", 30000}, {"2000", 2000},
      {"499", 1500},   {"30001", 1500}, {"-1000", 1500}, {"", 1500}, {"1500.0", 1500},
      {" 1500", 1500}, {"+", 1500},   {"99999999999999999999", 1500},
  };
  // Each pass overwrites the same row, so the order of the cases matters: "499" comes after "2000"
  // and still reads 1500, which shows that unusable text gives the default and not the last good
  // value.
  for (const auto& c : cases) {
    ASSERT_TRUE(db->run("INSERT INTO app_settings(key,value) VALUES('event_idle_poll_ms',?1) "
                        "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                        c.stored));
    EXPECT_EQ(protocol::read_event_idle_poll_ms(*db).value(), c.read) << "'" << c.stored << "'";
  }
}

TEST(PollSettings, WritesWithinTheRangeOnly) {
  testing_support::TempDb tmp;
  auto db = schema::open_db(tmp.path());
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(protocol::write_event_idle_poll_ms(*db, 500));
  ASSERT_TRUE(protocol::write_branch_event_idle_poll_ms(*db, 30000));
  EXPECT_EQ(protocol::read_event_idle_poll_ms(*db).value(), 500);
  EXPECT_EQ(protocol::read_branch_event_idle_poll_ms(*db).value(), 30000);
  // Reading the row directly shows plain decimal text under the branch's own key.
  EXPECT_EQ(db->query_text("SELECT value FROM app_settings WHERE key='branch_event_idle_poll_ms'").value(), "30000");

  for (std::int64_t bad : {499, 30001, -1}) {
    auto r = protocol::write_event_idle_poll_ms(*db, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "輪詢間隔須介於 500 至 30000 毫秒");
  }
  EXPECT_EQ(protocol::read_event_idle_poll_ms(*db).value(), 500);  // left as it was
}

}  // namespace
