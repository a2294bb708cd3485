// The live database and the files SQLite keeps beside it hold every PIN, password hash and payroll
// figure: only the service's account may read them, whether the open made the file or found one
// that an earlier version left readable to every local account.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "db/settings.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

fs::perms access_of(const std::string& path) { return fs::status(path).permissions() & fs::perms::all; }

// The usual mask, which leaves plainly created files readable by every local account.
struct UsualMask {
  mode_t before = ::umask(022);
  ~UsualMask() { ::umask(before); }
};

TEST(DatabaseFileAccess, ANewDatabaseAndItsLogAreTheServiceAccountsAlone) {
  UsualMask mask;
  testing_support::TempDir dir;
  const std::string path = dir.file("agent.sqlite");
  auto db = schema::open_db(path);
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(db::upsert_app_setting(*db, "marker", "x"));
  for (const char* companion : {"", "-wal", "-shm"}) {
    ASSERT_TRUE(fs::exists(path + companion)) << companion;
    EXPECT_EQ(access_of(path + companion), kOwnerReadWrite) << companion;
  }
}

TEST(DatabaseFileAccess, ADatabaseLeftReadableToAllIsMadePrivateWhenOpened) {
  UsualMask mask;
  testing_support::TempDir dir;
  const std::string path = dir.file("agent.sqlite");
  // Written as an earlier version did, its log still open beside it.
  auto earlier = db::Db::open_raw(path, db::open_flags_read_write_create(), 1000);
  ASSERT_TRUE(earlier);
  ASSERT_TRUE(earlier->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
  for (const char* companion : {"", "-wal", "-shm"}) {
    fs::permissions(path + companion, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    ASSERT_NE(access_of(path + companion), kOwnerReadWrite) << companion;
  }
  auto db = schema::open_db(path);
  ASSERT_TRUE(db) << db.error().display();
  for (const char* companion : {"", "-wal", "-shm"}) EXPECT_EQ(access_of(path + companion), kOwnerReadWrite) << companion;
  EXPECT_EQ(db->query_int("SELECT x FROM t")->value_or(0), 1);
}

}  // namespace
