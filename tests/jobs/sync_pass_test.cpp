// The pass over everybody's sync state: a pass read again from the one kept before gives what a
// pass afresh and each person's own reads give, whatever changed and in whichever snapshot it is
// asked; the attempts read beside the connection are the connection's; and a file that still
// lacks the indexes beside the attempts is read in their plain form.
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "devices/device_records.h"
#include "jobs/attempt_indexes.h"
#include "jobs/item_fingerprint.h"
#include "jobs/jobs_fixture.h"
#include "jobs/sync_pass.h"
#include "jobs/sync_state.h"
#include "schema/deferred_indexes.h"

namespace {

using jobs_test::Site;

char letter(people::DeviceSyncState s) {
  switch (s) {
    case people::DeviceSyncState::Synced: return 'S';
    case people::DeviceSyncState::Pending: return 'P';
    case people::DeviceSyncState::Failed: return 'F';
  }
  return '?';
}
char letter(jobs::SyncState s) {
  switch (s) {
    case jobs::SyncState::synced: return 'S';
    case jobs::SyncState::pending: return 'P';
    case jobs::SyncState::failed: return 'F';
  }
  return '?';
}

// Every person's states and the whole tally, as one text.
std::string describe(const jobs::SyncPass& p) {
  std::string out;
  for (const auto& person : p.states) {
    out += fmt::format("{}:", person.user_no);
    if (!person.states) out += "-";
    else
      for (auto s : *person.states) out += letter(s);
    out += " ";
  }
  const jobs::SyncTally& t = p.tally;
  out += fmt::format("| open {}/{} unset {} [{}]", t.open_people, t.open_departed, t.unset_people, t.unset_reason);
  for (const auto& d : t.devices) out += fmt::format(" {}={}/{}/{}", d.device_key, d.pending, d.failed, d.open_inactive);
  for (const auto& u : t.unset) out += fmt::format(" #{}:{}:{}:{}", u.user_no, u.name, u.employment_status, u.reason);
  return out;
}

struct SyncPasses : ::testing::Test {
  Site site;
  db::Db reader = jobs_test::must_open(site.path);  // another request's connection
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
    for (std::uint32_t u = 1; u <= 8; ++u) site.add_person(u, 1000 + u);
    site.run("UPDATE users SET lift_floors='1F' WHERE user_no IN (1,2)");
    site.run("UPDATE user_access SET group_id=?1 WHERE user_no=4", group);
    site.run("UPDATE user_access SET mode=0 WHERE user_no=7");
    site.run("UPDATE users SET employment_status='inactive' WHERE user_no=6");
    site.run("INSERT INTO users(user_no,name,card_tag,employment_status) VALUES(20,'未設定',1020,'active')");
    for (std::uint32_t u : {1u, 2u, 3u, 5u, 6u, 8u}) {
      verify(u, a);
      verify(u, h);
    }
  }

  std::int64_t identity(std::uint32_t user_no) {
    return site.count("SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL", user_no);
  }
  std::string fingerprint_now(std::uint32_t user_no, const std::string& key) {
    auto active = devices::list_active_devices(site.db);
    auto plan = people::build_device_user_record(site.db, *active, user_no);
    if (!plan) return "";
    for (const auto& e : plan->entries)
      if (devices::format_device_key(e.address, e.node) == key) return jobs::apply_item_fingerprint(*plan, e);
    return "";
  }
  // An attempt as the apply worker records it; its id.
  std::int64_t attempt(std::uint32_t user_no, const std::string& key, const std::string& state,
                       std::optional<std::string> fingerprint) {
    site.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id,"
             "fingerprint) VALUES(?1,?2,'t',1,1,?3,?4,?5)",
             key, user_no, state, identity(user_no), fingerprint);
    return site.db.last_insert_rowid();
  }
  // The person's record of now, written and read back.
  void verify(std::uint32_t user_no, const std::string& key) { attempt(user_no, key, "verified", fingerprint_now(user_no, key)); }

  std::string kept(db::Db& db) {
    auto p = jobs::kept_sync_pass(db);
    return p ? describe(**p) : "error: " + p.error().display();
  }
  std::string fresh(db::Db& db) {
    auto p = jobs::read_sync_pass(db, nullptr);
    return p ? describe(*p) : "error: " + p.error().display();
  }
  // Each person's own reads, in the same form (states and tally compared apart).
  std::string own_states(db::Db& db) {
    auto everybody = db.query_rows("SELECT user_no FROM users ORDER BY user_no");
    std::vector<std::uint32_t> nos;
    for (const auto& r : *everybody) nos.push_back(static_cast<std::uint32_t>(r[0].i));
    auto states = jobs::load_person_device_states(db, nos);
    if (!states) return "error: " + states.error().display();
    std::string out;
    for (const auto& p : *states) {
      out += fmt::format("{}:", p.user_no);
      if (p.refusal) out += "-";
      else
        for (const auto& d : p.devices) out += letter(d.state);
      out += " ";
    }
    return out;
  }
  static std::string states_part(const std::string& described) { return described.substr(0, described.find("| ")); }
};

// Each change is followed by a pass read again from the kept one, compared with a pass afresh and
// with each person's own reads; a change of one person's rows or attempts reads that person alone.
TEST_F(SyncPasses, APassReadAgainEqualsAFreshOneAfterEveryKindOfChange) {
  std::int64_t started = 0, waiting = 0;
  const std::size_t everybody = 9;
  struct Change {
    const char* what;
    std::function<void()> apply;
    std::size_t read_again;  // at most
  };
  const std::vector<Change> changes = {
      {"a PIN", [&] { site.run("UPDATE users SET pin=77 WHERE user_no=1"); }, 1},
      {"the person's record written again", [&] { verify(1, a); }, 1},
      {"an upload started", [&] { started = attempt(3, a, "pending", fingerprint_now(3, a)); }, 1},
      {"that upload read back and matched",
       [&] { site.run("UPDATE device_upload_attempts SET state='verified' WHERE id=?1", started); }, 1},
      {"an upload left without its verdict at a restart",
       [&] {
         attempt(4, a, "pending", fingerprint_now(4, a));
         site.run("UPDATE device_upload_attempts SET state='unverified' WHERE state='pending'");
       },
       1},
      {"an upload waiting", [&] { waiting = attempt(5, h, "pending", fingerprint_now(5, h)); }, 1},
      {"the waiting upload removed", [&] { site.run("DELETE FROM device_upload_attempts WHERE id=?1", waiting); }, 1},
      {"an identity retired and the position taken again",
       [&] {
         site.run("UPDATE person_identity SET retired_at='2026-01-01 00:00:00' WHERE user_no=2");
         site.run("INSERT INTO person_identity(user_no) VALUES(2)");
       },
       1},
      {"the former identity back",
       [&] {
         site.run("DELETE FROM person_identity WHERE user_no=2 AND retired_at IS NULL");
         site.run("UPDATE person_identity SET retired_at=NULL WHERE user_no=2");
       },
       1},
      {"an access mode", [&] { site.run("UPDATE user_access SET mode=0 WHERE user_no=3"); }, 1},
      {"a leaver back", [&] { site.run("UPDATE users SET employment_status='active' WHERE user_no=6"); }, 1},
      {"a new person", [&] { site.add_person(9, 1009); }, 1},
      {"a person removed", [&] { site.run("DELETE FROM users WHERE user_no=20"); }, 0},
      {"a name", [&] { site.run("UPDATE users SET name='林小美' WHERE user_no=5"); }, 1},
      {"a door group's doors", [&] { site.run("INSERT INTO access_group_devices VALUES(?1,?2,1)", group, h); }, everybody},
      {"a floor's relay", [&] { site.run("UPDATE lift_floors SET relay=2"); }, everybody},
      {"a register scan", [&] { site.run("INSERT INTO device_scans(device_key,capacity,state) VALUES(?1,100,'done')", a); },
       everybody},
      {"a card machine added", [&] { site.add_device("10.0.0.3:4001", 1); }, everybody},
      {"everybody written again", [&] {
         for (std::uint32_t u = 1; u <= 9; ++u) verify(u, a);
       }, everybody},
  };
  ASSERT_EQ(kept(reader), fresh(reader));
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.apply();
    auto again = jobs::kept_sync_pass(reader);
    ASSERT_TRUE(again) << again.error().display();
    const std::string now = fresh(reader);
    EXPECT_EQ(describe(**again), now);
    EXPECT_EQ(states_part(now), own_states(reader));
    EXPECT_LE((*again)->people_read_again, c.read_again);
    EXPECT_EQ(kept(reader), now);  // served as it is until the next change
  }
}

// A connection whose snapshot is older than the kept pass's (its read began before an upload was
// read back) gets the states of its own snapshot, the upload still waiting.
TEST_F(SyncPasses, AConnectionOnAnOlderSnapshotGetsItsOwnStates) {
  const std::int64_t id = attempt(3, a, "pending", fingerprint_now(3, a));
  ASSERT_NE(kept(reader), "");
  db::Db older = jobs_test::must_open(site.path);
  ASSERT_TRUE(older.exec("BEGIN"));
  ASSERT_TRUE(older.query_int("SELECT COUNT(*) FROM users"));  // its snapshot starts here
  const std::string then = fresh(older);
  site.run("UPDATE device_upload_attempts SET state='verified' WHERE id=?1", id);
  const std::string now = kept(reader);
  ASSERT_NE(now, then);
  EXPECT_EQ(kept(older), then);
  ASSERT_TRUE(older.exec("COMMIT"));
  EXPECT_EQ(kept(older), now);
}

// Readers beside the connection read what the connection's own read gives, also when the file has
// moved on since the connection's snapshot began (they cannot hold that snapshot, and its range
// is read on the connection).
TEST_F(SyncPasses, AttemptsReadBesideAreTheConnectionsOwn) {
  for (std::uint32_t u = 1; u <= 8; ++u) {
    attempt(u, h, u % 2 ? "failed" : "pending", std::nullopt);
    if (u % 3 == 0) verify(u, h);
  }
  std::vector<std::uint32_t> people;
  for (std::uint32_t u = 0; u <= 21; ++u) people.push_back(u);
  const std::vector<std::string> keys = {a, h, "10.9.9.9:4001@1"};
  const auto text = [](const std::vector<jobs::LastAttempt>& found) {
    std::string out;
    for (const auto& l : found) out += fmt::format("{}{} ", static_cast<int>(l.kind), l.fingerprint[0]);
    return out;
  };
  auto own = jobs::read_last_attempts(site.db, people, keys);
  ASSERT_TRUE(own);
  EXPECT_NE(text(*own).find('1'), std::string::npos);  // failed ones met
  for (std::size_t readers : {1u, 2u, 3u}) {
    auto beside = jobs::read_last_attempts_beside(site.db, people, keys, readers);
    ASSERT_TRUE(beside) << beside.error().display();
    EXPECT_EQ(text(*beside), text(*own)) << readers;
  }
  ASSERT_TRUE(reader.exec("BEGIN"));
  auto before = jobs::read_last_attempts(reader, people, keys);
  ASSERT_TRUE(before);
  verify(1, a);
  attempt(2, a, "failed", std::nullopt);
  auto beside = jobs::read_last_attempts_beside(reader, people, keys, 3);
  ASSERT_TRUE(beside);
  EXPECT_EQ(text(*beside), text(*before));
  ASSERT_TRUE(reader.exec("COMMIT"));
  EXPECT_NE(text(*jobs::read_last_attempts(reader, people, keys)), text(*before));
}

// The state an attempt gives, as device_sync_state gives it for the attempt as stored.
TEST(LastAttempts, GiveTheStateTheStoredAttemptGives) {
  people::DeviceUserPlan plan;
  plan.user_no = 7;
  people::DeviceUserEntry entry;
  entry.address = "10.0.0.1:4001";
  entry.node = 1;
  entry.record.access_mode = 1;
  entry.allowed = true;
  plan.entries.push_back(entry);
  const std::string key = devices::format_device_key(entry.address, entry.node);
  const std::string today = jobs::apply_item_fingerprint(plan, entry);
  std::string upper = today;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> state, fingerprint;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"verified", today},           {"verified", upper},
      {"verified", today.substr(1)}, {"verified", today + "0"},   {"verified", std::nullopt},
      {"verified", ""},              {"verified", "clear"},        {"pending", today},
      {"unverified", today},         {"failed", std::nullopt},     {"Verified", today},
      {"verified", std::string(24, 'g')}, {"verified", std::string(24, '0')},
  };
  for (bool due : {true, false}) {
    entry.record.access_mode = due ? 1 : 0;
    entry.allowed = due;
    plan.entries[0] = entry;
    const std::string now = jobs::apply_item_fingerprint(plan, entry);
    for (const Case& c : cases) {
      std::optional<jobs::UploadAttempt> stored;
      jobs::LastAttempt last;
      std::optional<std::string> fp = c.fingerprint && *c.fingerprint == today ? std::optional<std::string>(now) : c.fingerprint;
      if (c.state) {
        stored = jobs::UploadAttempt{*c.state, fp};
        last = jobs::last_attempt_of(*c.state, fp ? std::optional<std::string_view>(*fp) : std::nullopt);
      }
      jobs::PlanFingerprints fingerprints(plan);
      EXPECT_EQ(letter(jobs::entry_state(last, entry, key, fingerprints)),
                letter(jobs::device_sync_state(stored, plan, entry)))
          << c.state.value_or("none") << " " << fp.value_or("null") << " due " << due;
      EXPECT_EQ(base::hex_lower(fingerprints.digest_of(entry, key)), now);
    }
  }
}

// A file that already holds many attempts when this version opens it gets the indexes beside them
// after the start; meanwhile the states of a few people and of everybody are read in their plain
// form, and are the same.
TEST_F(SyncPasses, AFileWithoutTheIndexesIsReadInThePlainFormUntilTheyAreBuilt) {
  ASSERT_TRUE(jobs::attempt_indexes_present(site.db).value_or(false));  // a new file has them
  const std::string with_indexes = kept(reader) + own_states(reader);
  site.run(fmt::format("DROP INDEX {}", jobs::kAttemptsByPersonIndex));
  site.run(fmt::format("DROP INDEX {}", jobs::kPendingAttemptsIndex));
  site.run("INSERT INTO device_upload_attempts(id,device_key,user_no,preview_token,allowed,door_bits,state) "
           "VALUES(?1,'127.0.0.1:9@1',1,'t',0,0,'failed')",
           schema::kDeferredIndexOpenRows + 1);  // a large file, as its row ids tell
  db::Db opened = jobs_test::must_open(site.path);
  EXPECT_FALSE(jobs::attempt_indexes_present(opened).value_or(true));
  site.run("UPDATE users SET pin=12 WHERE user_no=8");
  verify(8, a);
  const std::string plain = kept(opened) + own_states(opened);
  EXPECT_EQ(plain, fresh(opened) + own_states(opened));
  ASSERT_TRUE(schema::build_deferred_indexes(opened));
  EXPECT_TRUE(jobs::attempt_indexes_present(opened).value_or(false));
  EXPECT_EQ(kept(opened) + own_states(opened), plain);
  EXPECT_NE(plain, with_indexes);
}

}  // namespace
