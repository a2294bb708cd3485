// The people's sync tally kept between reads: served to every connection of the file while
// nothing it reads has changed, and counted again after any change of what it reads.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "devices/device_records.h"
#include "jobs/item_fingerprint.h"
#include "jobs/jobs_fixture.h"
#include "jobs/sync_state.h"
#include "schema/sync_tables.h"

namespace {

using jobs_test::Site;

std::string describe(const jobs::SyncTally& t) {
  std::string out = "open " + std::to_string(t.open_people) + "/" + std::to_string(t.open_departed) + " unset " +
                    std::to_string(t.unset_people) + " [" + t.unset_reason + "]";
  for (const auto& d : t.devices)
    out += " " + d.device_key + "=" + std::to_string(d.pending) + "/" + std::to_string(d.failed) + "/" +
           std::to_string(d.open_inactive);
  for (const auto& u : t.unset) out += " #" + std::to_string(u.user_no) + ":" + u.reason;
  return out;
}

struct KeptSyncTally : ::testing::Test {
  Site site;
  db::Db reader = jobs_test::must_open(site.path);  // a second connection, as another request is
  std::string a, h;
  std::int64_t group = 0;

  void SetUp() override {
    a = site.add_device("10.0.0.1:4001", 1);
    h = site.add_device("10.0.0.2:4001", 1, "H");
    site.run("INSERT INTO lift_cars(name,device_key) VALUES('一號梯',?1)", h);
    site.run("INSERT INTO lift_floors(car_id,seq,name,relay) SELECT id,1,'1F',1 FROM lift_cars");
    site.run("INSERT INTO access_groups(name,builtin) VALUES('倉庫','')");
    group = site.db.last_insert_rowid();
    site.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,1)", group, a);
    for (std::uint32_t u : {1u, 2u, 3u, 4u, 6u}) site.add_person(u, 1000 + u);
    site.run("UPDATE users SET lift_floors='1F' WHERE user_no=1");
    site.run("UPDATE user_access SET group_id=?1 WHERE user_no=4", group);
    site.run("UPDATE users SET employment_status='inactive' WHERE user_no=6");
    site.run("INSERT INTO users(user_no,name,card_tag,employment_status) VALUES(5,'未設定',1005,'active')");
    verify(1, a);
    verify(2, a);
    verify(2, h);
  }

  // An upload of the person's record of now, read back and matched.
  void verify(std::uint32_t user_no, const std::string& key) {
    auto active = devices::list_active_devices(site.db);
    ASSERT_TRUE(active);
    auto plan = people::build_device_user_record(site.db, *active, user_no);
    ASSERT_TRUE(plan) << plan.error().text;
    for (const auto& e : plan->entries)
      if (devices::format_device_key(e.address, e.node) == key)
        site.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                 "person_id,fingerprint) SELECT ?1,?2,'t',1,1,'verified',id,?3 FROM person_identity "
                 "WHERE user_no=?2 AND retired_at IS NULL",
                 key, user_no, jobs::apply_item_fingerprint(*plan, e));
  }

  std::string kept() {
    auto t = jobs::tally_sync_states(reader);
    return t ? describe(*t) : "error: " + t.error().display();
  }
  std::string fresh() {
    auto t = jobs::count_sync_states(reader);
    return t ? describe(*t) : "error: " + t.error().display();
  }
};

// Each change moves the count (checked), so a tally kept past any of them would be caught.
TEST_F(KeptSyncTally, EqualsAFreshCountAfterEveryKindOfChange) {
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"a PIN", [&] { site.run("UPDATE users SET pin=77 WHERE user_no=1"); }},
      {"an upload verified", [&] { verify(1, a); }},
      {"an access mode", [&] { site.run("UPDATE user_access SET mode=0 WHERE user_no=3"); }},
      {"a door group's doors", [&] { site.run("INSERT INTO access_group_devices VALUES(?1,?2,1)", group, h); }},
      {"a card machine added", [&] { site.add_device("10.0.0.3:4001", 1); }},
      {"a card machine retired",
       [&] { site.run("UPDATE configured_devices SET retired_at='2026-01-01 00:00:00' WHERE address='10.0.0.3:4001'"); }},
      {"an upload to the lift controller", [&] { verify(1, h); }},
      {"a floor's relay", [&] { site.run("UPDATE lift_floors SET relay=2"); }},
      {"an upload verified again", [&] { verify(1, h); }},
      {"the lift car removed", [&] { site.run("DELETE FROM lift_cars"); }},
      {"another upload", [&] { verify(4, a); }},
      {"an identity retired",
       [&] { site.run("UPDATE person_identity SET retired_at='2026-01-01 00:00:00' WHERE user_no=2"); }},
      {"a door group removed", [&] { site.run("DELETE FROM access_groups WHERE id=?1", group); }},
      {"a person removed", [&] { site.run("DELETE FROM users WHERE user_no=5"); }},
      {"a leaver back", [&] { site.run("UPDATE users SET employment_status='active' WHERE user_no=6"); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const std::string before = kept();
    c.apply();
    const std::string now = fresh();
    EXPECT_NE(now, before);
    EXPECT_EQ(kept(), now);
    EXPECT_EQ(kept(), now);
  }
}

// A tally read inside a transaction that is then rolled back is never served for what the file
// holds, neither right after nor after a later change.
TEST_F(KeptSyncTally, ATallyOfARolledBackChangeIsNeverServed) {
  const std::string before = kept();
  ASSERT_TRUE(reader.exec("BEGIN"));
  ASSERT_TRUE(reader.run("UPDATE users SET pin=77 WHERE user_no=1"));
  EXPECT_NE(kept(), before);
  ASSERT_TRUE(reader.exec("ROLLBACK"));
  site.run("UPDATE user_access SET mode=0 WHERE user_no=3");
  EXPECT_EQ(kept(), fresh());
  EXPECT_NE(kept(), before);
}

// Ten people without access settings: the tally names the first eight and counts all ten, with
// the refusal they share or none when they differ.
TEST_F(KeptSyncTally, PeopleToCompleteAreCountedAndTheFirstNamed) {
  for (std::uint32_t u = 10; u < 19; ++u)
    site.run("INSERT INTO users(user_no,name,card_tag,employment_status) VALUES(?1,'新人',?2,'active')", u, 2000 + u);
  auto t = jobs::tally_sync_states(reader);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unset_people, 10);
  ASSERT_EQ(t->unset.size(), jobs::kUnsetPeopleNamed);
  EXPECT_EQ(t->unset.front().user_no, 5u);
  EXPECT_EQ(t->unset.back().user_no, 16u);
  EXPECT_FALSE(t->unset_reason.empty());
  EXPECT_EQ(t->unset_reason, t->unset.front().reason);
  site.run("UPDATE user_access SET pwd_change=1 WHERE user_no=3");  // refused for another reason
  t = jobs::tally_sync_states(reader);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unset_people, 11);
  EXPECT_EQ(t->unset_reason, "");
  EXPECT_EQ(t->unset.size(), jobs::kUnsetPeopleNamed);
}

int record_read(void* tables, int action, const char* table, const char*, const char*, const char*) {
  if (action == SQLITE_READ && table) static_cast<std::set<std::string>*>(tables)->insert(table);
  return SQLITE_OK;
}

// What a tally reads, on a fresh connection over a site with a lift controller, a door group,
// a register scan and uploads: a table read but not watched would let an old tally be served.
TEST_F(KeptSyncTally, EveryTableTheTallyReadsIsWatched) {
  site.run("INSERT INTO device_scans(device_key,capacity,state) VALUES(?1,100,'done')", a);
  auto other = jobs_test::must_open(site.path);
  std::set<std::string> read;
  sqlite3_set_authorizer(other.handle(), record_read, &read);
  ASSERT_TRUE(jobs::count_sync_states(other));
  sqlite3_set_authorizer(other.handle(), nullptr, nullptr);

  ASSERT_TRUE(read.contains("lift_floors") && read.contains("device_scans") && read.contains("access_group_devices"));
  std::set<std::string> unwatched = read;
  for (std::string_view t : schema::person_sync_watched_tables) unwatched.erase(std::string(t));
  unwatched.erase("person_sync_watch");  // the watch's own stamp, which readers beside compare
  unwatched.erase("sqlite_sequence");    // the attempts' highest id, which moves only with them
  auto views = site.db.query_rows("SELECT name FROM sqlite_master WHERE type='view'");
  ASSERT_TRUE(views);
  for (const auto& v : *views) unwatched.erase(v.at(0).s);
  EXPECT_TRUE(unwatched.empty()) << testing::PrintToString(unwatched);
}

}  // namespace
