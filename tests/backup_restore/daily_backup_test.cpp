// The daily backup on a fake clock: when it is due, the run row, the retry pause, the copy to a
// second disk with its same-day replacement, and the pruning of old backups and copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup_restore/backups.h"
#include "backup_restore/scheduled_backup.h"
#include "db/settings.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The clock reads now through a captured pointer to the fixture, so at() moves time for the code
// under test without waiting. pass() then runs one round of the daily job, and the tests read its
// outcome through their own connection.
struct DailyBackup : ::testing::Test {
  testing_support::TempDb t;
  testing_support::TempDir second;
  platform::WallTime now;
  db::Db db;

  void SetUp() override {
    platform::set_wall_clock_for_tests([this] { return now; });
    at(2026, 3, 1, 1, 0, 0);
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(db::upsert_app_setting(db, backup_restore::kSecondaryDirKey, second.path().string()));
  }
  // The clock function points into this fixture, so it has to be taken out before the fixture is
  // destroyed.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Builds the moment from local time, so two o'clock means the same wall time in whatever zone
  // the tests run.
  void at(int y, int mo, int d, int h, int mi, int s) {
    now = platform::from_local(platform::LocalTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s});
  }
  // Hands over a way to connect, not the open db, so the job uses connections of its own.
  void pass() { backup_restore::run_daily_backup(schema::connector(t.path())); }

  // A null result becomes -1 here and "<null>" in text(), which no expected value uses.
  std::int64_t count(const std::string& sql) { return db.query_int(sql)->value_or(-1); }
  std::string text(const std::string& sql) { return db.query_text(sql)->value_or("<null>"); }
};

TEST_F(DailyBackup, RunsFromTwoOnceADayAndCopiesAVerifiedBackup) {
  // The last second before two must leave neither a run row nor a backup; the next second starts
  // the run.
  at(2026, 3, 1, 1, 59, 59);
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM scheduled_backup_runs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM migration_backups"), 0);

  at(2026, 3, 1, 2, 0, 0);
  pass();
  // Joining the columns checks the row in one comparison. In SQLite, a null in any part makes the
  // whole text null, so an unset finish time would show as "<null>". The clock stands still during
  // a pass, so start and finish are equal.
  EXPECT_EQ(text("SELECT status||' '||attempts||' '||started_at||' '||finished_at FROM scheduled_backup_runs"),
            "ok 1 2026-03-01 02:00:00 2026-03-01 02:00:00");
  EXPECT_EQ(text("SELECT label FROM migration_backups m JOIN scheduled_backup_runs r ON r.backup_id=m.id"),
            "每日自動備份 · 2026-03-01");
  const std::string copy = (second.path() / "orvi-access-daily-2026-03-01.sqlite").string();
  EXPECT_EQ(text("SELECT secondary_path FROM scheduled_backup_runs"), copy);
  const std::string local = text("SELECT path FROM migration_backups");
  EXPECT_EQ(backup_restore::backup_file_digest(copy).value(), backup_restore::backup_file_digest(local).value());
  EXPECT_TRUE(backup_restore::verify_backup_file(copy));
  // The mask keeps the nine permission bits alone. The copy must be readable and writable by its
  // owner and nobody else, and the folder open to its owner alone.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(second.path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // Late on the same day a successful run is not repeated: attempts stays 1 and no second backup
  // appears.
  at(2026, 3, 1, 23, 59, 0);
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM migration_backups"), 1);
  EXPECT_EQ(count("SELECT attempts FROM scheduled_backup_runs"), 1);
}

// A database that does not open for the back-off is no reason to stay silent: the run's own open
// fails too and its line names the day and the error.
TEST_F(DailyBackup, ADatabaseThatDoesNotOpenWritesTheFailureLine) {
  at(2026, 3, 1, 2, 0, 0);
  int opens = 0;
  // Stands in for the connector and counts its calls. Two are expected: the look at the back-off
  // and the run itself.
  const db::Connect refused = [&opens]() -> db::Result<db::Db> {
    ++opens;
    return std::unexpected(db::Error{db::ErrorKind::Sqlite, 14, "unable to open database file"});
  };
  testing::internal::CaptureStderr();
  backup_restore::run_daily_backup(refused);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "每日資料庫備份失敗（2026-03-01）：unable to open database file\n");
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scheduled_backup_runs"), 0);
}

TEST_F(DailyBackup, AFailedRunWaitsThirtyMinutesAndItsLeftoverBackupIsRemoved) {
  // A relative folder is refused, but by then the local backup has been made, which is how the run
  // leaves a backup behind.
  ASSERT_TRUE(db::upsert_app_setting(db, backup_restore::kSecondaryDirKey, "relative/dir"));
  at(2026, 3, 1, 2, 5, 10);
  pass();
  EXPECT_EQ(text("SELECT status||' '||attempts||' '||detail||' '||finished_at FROM scheduled_backup_runs"),
            "failed 1 排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365 2026-03-01 02:05:10");
  const std::string leftover = text("SELECT path FROM migration_backups");
  EXPECT_TRUE(fs::exists(leftover));

  ASSERT_TRUE(db::upsert_app_setting(db, backup_restore::kSecondaryDirKey, ""));
  // The failure was at 02:05:10, so the pause ends at 02:35:10. This is 29 minutes 59 seconds
  // after it, one second too soon; the next pass, at 30 minutes 1 second, may try again.
  at(2026, 3, 1, 2, 35, 9);
  pass();
  EXPECT_EQ(count("SELECT attempts FROM scheduled_backup_runs"), 1);

  at(2026, 3, 1, 2, 35, 11);
  pass();
  EXPECT_EQ(text("SELECT status||' '||attempts||' '||secondary_path||'|' FROM scheduled_backup_runs"), "ok 2 |");
  // The one remaining backup is the retry's: the file left by the failed attempt is gone, and so
  // is its row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM migration_backups"), 1);
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(DailyBackup, AFailedCleanUpOfLeftoversIsRetriedOnTheNextPass) {
  ASSERT_TRUE(db::upsert_app_setting(db, backup_restore::kSecondaryDirKey, "relative/dir"));
  at(2026, 3, 1, 2, 5, 10);
  pass();
  ASSERT_EQ(text("SELECT status||' '||finished_at FROM scheduled_backup_runs"), "failed 2026-03-01 02:05:10");
  const std::string leftover = text("SELECT path FROM migration_backups");
  ASSERT_TRUE(db::upsert_app_setting(db, backup_restore::kSecondaryDirKey, ""));

  // The pause is over; the leftover cannot be cleaned up, so no attempt is made and the row keeps
  // the earlier failure.
  ASSERT_TRUE(db.run("UPDATE migration_backups SET path='/etc/passwd'"));
  at(2026, 3, 1, 2, 35, 11);
  pass();
  // The finish time must not move. Had this pass been recorded as a new failure, the thirty
  // minutes would start over and the pass 30 seconds later would be skipped.
  EXPECT_EQ(text("SELECT status||' '||attempts||' '||finished_at FROM scheduled_backup_runs"),
            "failed 1 2026-03-01 02:05:10");

  // Thirty seconds later the next pass tries again.
  ASSERT_TRUE(db.run("UPDATE migration_backups SET path=?1", leftover));
  at(2026, 3, 1, 2, 35, 41);
  pass();
  EXPECT_EQ(text("SELECT status||' '||attempts FROM scheduled_backup_runs"), "ok 2");
}

TEST_F(DailyBackup, LocalRetentionKeepsTheNewestDailyBackupsAndTheirRows) {
  // Three is the smallest number the schedule accepts, so five days are enough to see pruning.
  ASSERT_TRUE(backup_restore::save_backup_schedule(db, "", 3, 3));
  for (int day = 1; day <= 5; ++day) {
    at(2026, 3, day, 2, 0, 0);
    pass();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM scheduled_backup_runs WHERE status='ok'"), 5);
  // Days 1 and 2 lose their backups but keep their run rows, with the link set to null, so the
  // history of five good days stays complete.
  EXPECT_EQ(text("SELECT group_concat(run_date) FROM scheduled_backup_runs WHERE backup_id IS NULL"),
            "2026-03-01,2026-03-02");
  EXPECT_EQ(count("SELECT COUNT(*) FROM migration_backups"), 3);
  std::size_t files = 0;
  // Counts files as well as rows, since pruning has to remove both. Each comparison adds 0 or 1,
  // and other file types are ignored.
  for (const auto& e : fs::directory_iterator(fs::path(t.path()).parent_path() / "backups" / "migration"))
    files += e.path().extension() == ".sqlite";
  EXPECT_EQ(files, 3u);

  // A catalogue path outside the backup folder stops pruning and fails the day.
  ASSERT_TRUE(db.run("UPDATE migration_backups SET path='/etc/passwd' WHERE id=(SELECT MIN(id) FROM migration_backups)"));
  at(2026, 3, 6, 2, 0, 0);
  pass();
  EXPECT_EQ(text("SELECT status||' '||detail FROM scheduled_backup_runs WHERE run_date='2026-03-06'"),
            "failed 拒絕清理備份資料夾以外的檔案");
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(DailyBackup, SecondDiskRetentionDeletesOnlyTheOldestDatedCopies) {
  // Five dated copies against a limit of three: the 1st and 2nd must go. The .tmp file carries an
  // earlier date than them all yet stays, because its name does not end as a finished copy does.
  // The contents are not databases, so the names decide.
  for (const char* name : {"orvi-access-daily-2026-03-01.sqlite", "orvi-access-daily-2026-03-02.sqlite",
                           "orvi-access-daily-2026-03-03.sqlite", "orvi-access-daily-2026-03-04.sqlite",
                           "orvi-access-daily-2026-03-05.sqlite", "orvi-access-daily-2026-02-01.sqlite.tmp",
                           "notes.txt"})
    std::ofstream(second.path() / name) << "x";
  ASSERT_TRUE(backup_restore::prune_backups(db, second.path().string(), 3, 3));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(second.path())) left.push_back(e.path().filename().string());
  // A directory listing comes in no fixed order, so it is sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "orvi-access-daily-2026-02-01.sqlite.tmp",
                                            "orvi-access-daily-2026-03-03.sqlite", "orvi-access-daily-2026-03-04.sqlite",
                                            "orvi-access-daily-2026-03-05.sqlite"}));
}

TEST_F(DailyBackup, SameDayCopyIsReplacedByWayOfThePreviousName) {
  auto id = backup_restore::create_backup(db, "x", backup_restore::kKindRestoreGuard);
  ASSERT_TRUE(id) << id.error().text;
  const std::string local = text("SELECT path FROM migration_backups");
  const fs::path final_path = second.path() / "orvi-access-daily-2026-03-01.sqlite";
  const fs::path previous = second.path() / "orvi-access-daily-2026-03-01.sqlite.previous";
  const auto wanted = backup_restore::backup_file_digest(local);

  // Two starting points. First an earlier copy sits under the final name; then one sits under the
  // .previous name, beside the final copy left by the first round, as after a replacement that
  // stopped halfway. Both must end with the new copy and no helper files.
  for (const fs::path& earlier : {final_path, previous}) {
    SCOPED_TRACE(earlier.filename().string());
    std::ofstream(earlier) << "the earlier copy of the day";
    auto copied = backup_restore::copy_to_second_disk(local, second.path().string(), "2026-03-01");
    ASSERT_TRUE(copied) << copied.error().text;
    EXPECT_EQ(*copied, final_path.string());
    EXPECT_EQ(backup_restore::backup_file_digest(final_path.string()).value(), wanted.value());
    EXPECT_FALSE(fs::exists(previous));
    EXPECT_FALSE(fs::exists(final_path.string() + ".tmp"));
  }
  EXPECT_EQ(backup_restore::copy_to_second_disk(local, "relative", "2026-03-01").error().text, "第二份備份路徑必須是絕對路徑");
}

}  // namespace
