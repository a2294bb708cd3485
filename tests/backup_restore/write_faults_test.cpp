// Backups and restores under every write fault in turn: after a restart the live database is the
// old one or the restored one, whole, every catalogued point is a whole copy, and success was
// answered only where it holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "backup_restore/backups.h"
#include "backup_restore/collection_hold.h"
#include "backup_restore/restore.h"
#include "backup_restore/scheduled_backup.h"
#include "db/settings.h"
#include "event/work_gate.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/faulting_files.h"
#include "support/temp_dir.h"

namespace {

namespace br = backup_restore;

// A live database holding A and B, with a point taken when it held A only.
struct Site {
  testing_support::TempDb t;
  testing_support::TempDir second;
  std::optional<db::Db> db;
  std::int64_t point = 0;
  db::OpenAt open_at = [](const std::string& p) { return schema::open_db(p); };

  Site() {
    db = schema::open_db(t.path()).value();
    event::collection_hold_flag() = false;
    EXPECT_TRUE(db->run("INSERT INTO users(user_no,name) VALUES(1,'A')"));
    point = br::create_backup(*db, "A 點", br::kKindRestoreGuard).value_or(0);
    EXPECT_TRUE(db->run("INSERT INTO users(user_no,name) VALUES(2,'B')"));
    EXPECT_TRUE(db::upsert_app_setting(*db, br::kSecondaryDirKey, second.path().string()));
  }
  ~Site() { forget_process_state(); }
  // What a dead process's memory held goes with it.
  static void forget_process_state() {
    br::fail_online_copies_for_tests(0);
    event::collection_hold_flag() = false;
    event::end_maintenance();
  }
  std::string point_bytes() {
    auto path = db->query_text("SELECT path FROM migration_backups WHERE id=?1", point);
    std::ifstream in(path.value().value(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
  }
};

std::string names(db::Db& d) {
  auto r = d.query_text("SELECT group_concat(name, ',') FROM (SELECT name FROM users ORDER BY user_no)");
  return r && *r ? **r : "";
}

// The live file is whole and every catalogued point verifies; the live database as reopened.
std::optional<db::Db> reopened_whole(Site& s, const std::string& where) {
  EXPECT_EQ(testing_support::integrity_of(s.t.path()), "ok") << where;
  auto d = schema::open_db(s.t.path());
  EXPECT_TRUE(d) << where << ": " << (d ? "" : d.error().display());
  if (!d) return std::nullopt;
  auto rows = d->query_rows("SELECT path FROM migration_backups");
  EXPECT_TRUE(rows) << where;
  for (const auto& r : rows.value_or(std::vector<db::Row>{}))
    EXPECT_TRUE(br::verify_backup_file(r[0].s)) << where << ": a catalogued point is not whole: " << r[0].s;
  return std::move(*d);
}

// What the running program keeps about collection, against the file as it stands: the hold it
// checks before every card-machine step is the stored one, and no maintenance mark is left behind
// but after a critical failure (the way back failed too), where it stays until the process ends so
// that nothing touches the file again. Empty when they agree.
std::string process_disagrees(Site& s, bool critical) {
  testing_support::Observing look;
  std::string out;
  auto d = db::Db::open_raw(s.t.path(), db::open_flags_read_only(), 1000);
  if (!d) return "the live file cannot be read: " + d.error().display();
  auto stored = event::collection_hold_active(*d);
  if (!stored) return "the stored hold cannot be read: " + stored.error().display();
  if (*stored != event::collection_hold_flag().load())
    out += std::string("the collection hold is ") + (*stored ? "stored" : "not stored") + " but " +
           (event::collection_hold_flag().load() ? "kept" : "not kept") + " by the running program; ";
  if (!event::try_begin_maintenance()) {
    if (!critical) out += "the maintenance mark was left set; ";
  } else {
    event::end_maintenance();
    if (critical) out += "the maintenance mark was lifted after a critical failure; ";
  }
  return out;
}

class BackupWriteFaults : public ::testing::Test {
 protected:
  // The daily backup's hour, a millisecond later at each reading, so that each backup has a name
  // of its own.
  void SetUp() override {
    platform::set_wall_clock_for_tests([] {
      static std::atomic<std::int64_t> readings{0};
      return platform::from_local({2026, 3, 1, 2, 0, 0}) + std::chrono::milliseconds(readings++);
    });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  testing_support::SweepSteps steps(const std::string& name, std::optional<Site>& site) {
    testing_support::SweepSteps s;
    s.name = name;
    s.most_points = 8;
    s.prepare = [&site] {
      site.reset();
      site.emplace();
    };
    s.close_all = [&site] {
      site->db.reset();
      Site::forget_process_state();
    };
    return s;
  }
};

TEST_F(BackupWriteFaults, ABackupIsAWholePointOrNone) {
  std::optional<Site> site;
  std::int64_t before = 0;
  auto s = steps("backup", site);
  s.operate = [&] {
    before = site->db->query_int("SELECT COUNT(*) FROM migration_backups")->value_or(-1);
    return br::create_backup(*site->db, "手動備份", br::kKindRestoreGuard).has_value();
  };
  s.check = [&](bool ok, const std::string& where) {
    auto d = reopened_whole(*site, where);
    ASSERT_TRUE(d);
    const std::int64_t now = d->query_int("SELECT COUNT(*) FROM migration_backups")->value_or(-1);
    EXPECT_TRUE(now == before || now == before + 1) << where;
    if (ok) {
      EXPECT_EQ(now, before + 1) << where << ": success answered, no point catalogued";
    }
    EXPECT_EQ(names(*d), "A,B") << where;
  };
  testing_support::sweep_write_faults(s);
}

TEST_F(BackupWriteFaults, TheDailyBackupIsAWholePointOrNone) {
  std::optional<Site> site;
  auto s = steps("daily backup", site);
  s.operate = [&] {
    site->db.reset();
    br::run_daily_backup(schema::connector(site->t.path()));
    return true;  // the pass answers nobody; its run row says how it went
  };
  s.check = [&](bool, const std::string& where) {
    auto d = reopened_whole(*site, where);
    ASSERT_TRUE(d);
    auto run = d->query_rows("SELECT status,backup_id FROM scheduled_backup_runs");
    ASSERT_TRUE(run) << where;
    for (const auto& r : *run)
      if (r[0].s == "ok")
        EXPECT_EQ(d->query_int("SELECT COUNT(*) FROM migration_backups WHERE id=?1", r[1].i)->value_or(0), 1)
            << where << ": a run said ok without its point";
  };
  testing_support::sweep_write_faults(s);
}

TEST_F(BackupWriteFaults, ARestoreLeavesTheOldDatabaseOrTheRestoredOneWhole) {
  struct Case {
    const char* name;
    bool upload;
  };
  for (const Case& c : {Case{"restore from a point", false}, Case{"restore from an upload", true}}) {
    std::optional<Site> site;
    std::string upload;
    auto s = steps(c.name, site);
    std::string memory;  // where the running program's own state disagreed with the files
    s.operate = [&] {
      memory.clear();
      base::Outcome<std::string> answer = std::string();
      if (!c.upload) {
        answer = br::full_restore(*site->db, site->point, 9, site->open_at);
      } else {
        upload = site->point_bytes();
        answer = br::switch_to_uploaded_backup(*site->db, upload, "x.sqlite", 9, site->open_at);
      }
      const bool critical = !answer && answer.error().text.starts_with(br::kCriticalPrefix);
      if (!testing_support::power_is_lost()) memory = process_disagrees(*site, critical);
      if (!answer) {
        EXPECT_TRUE(testing_support::said_in_words(answer.error().text)) << answer.error().text;
      }
      return answer.has_value();
    };
    s.check = [&](bool ok, const std::string& where) {
      EXPECT_EQ(memory, "") << where;
      auto d = reopened_whole(*site, where);
      ASSERT_TRUE(d);
      const std::string now = names(*d);
      EXPECT_TRUE(now == "A,B" || now == "A") << where << ": " << now;
      if (ok) {
        EXPECT_EQ(now, "A") << where << ": success answered, the old data stands";
      }
    };
    testing_support::sweep_write_faults(s);
  }
}

}  // namespace
