// A full restore marks itself beside the database until the hold is stored beside the restored
// content, so that a start after a power cut in between holds collection on the restored data.
#include "backup_restore/restore_mark.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup_restore/backups.h"
#include "backup_restore/collection_hold.h"
#include "backup_restore/restore.h"
#include "db/settings.h"
#include "event/work_gate.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace br = backup_restore;
namespace fs = std::filesystem;

struct Live {
  testing_support::TempDb t;
  db::Db db;
  db::OpenAt open_at = [](const std::string& p) { return schema::open_db(p); };
  std::int64_t point = 0;
  Live() {
    db = std::move(*schema::open_db(t.path()));
    event::collection_hold_flag() = false;
    EXPECT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(1,'A')"));
    point = br::create_backup(db, "A 點", br::kKindRestoreGuard).value_or(0);
    EXPECT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(2,'B')"));
  }
  ~Live() {
    br::fail_online_copies_for_tests(0);
    event::collection_hold_flag() = false;
    event::end_maintenance();
  }
  std::string mark() const { return br::restore_mark_path(t.path()); }
  std::string setting(const char* key) {
    return db::read_app_setting(db, key).value_or(std::nullopt).value_or("<none>");
  }
};

TEST(UnfinishedRestore, AStartFindingTheMarkHoldsCollectionAndAFinishedRestoreLeavesNone) {
  Live live;
  // Nothing marked: the start stores nothing.
  ASSERT_TRUE(br::hold_after_unfinished_restore(live.db));
  EXPECT_EQ(live.setting("restore_collection_hold"), "<none>");

  // A process that ended after the copy and before the hold left the mark.
  ASSERT_TRUE(br::mark_restore_under_way(live.t.path()));
  ASSERT_TRUE(br::hold_after_unfinished_restore(live.db));
  EXPECT_EQ(live.setting("restore_collection_hold"), "1");
  EXPECT_EQ(live.setting("restore_collection_hold_reason"), "restore");
  EXPECT_FALSE(fs::exists(live.mark()));
  ASSERT_TRUE(live.db.run("DELETE FROM app_settings WHERE key LIKE 'restore_collection_hold%'"));

  // A restore that went the way back, and one that finished, leave no mark behind.
  br::fail_online_copies_for_tests(1);
  EXPECT_FALSE(br::full_restore(live.db, live.point, 9, live.open_at));
  EXPECT_FALSE(fs::exists(live.mark()));
  auto done = br::full_restore(live.db, live.point, 9, live.open_at);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_FALSE(fs::exists(live.mark()));
  EXPECT_EQ(live.setting("restore_collection_hold"), "1");
}

TEST(UnfinishedRestore, ARestoreThatCannotMarkItselfChangesNothing) {
  Live live;
  // A folder where the mark goes: the mark cannot be written over it.
  fs::create_directories(live.mark());
  std::ofstream(live.mark() + "/x") << "x";
  auto refused = br::full_restore(live.db, live.point, 9, live.open_at);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("還原已取消")) << refused.error().text;
  EXPECT_EQ(live.db.query_text("SELECT group_concat(name, ',') FROM users")->value_or(""), "A,B");
  EXPECT_FALSE(event::collection_hold_flag().load());
  EXPECT_TRUE(event::try_begin_maintenance()) << "the maintenance mark was left set";
  fs::remove_all(live.mark());
}

}  // namespace
