// uninstall-check, deployment-backup and restore-snapshot through the dispatcher: exit status,
// their texts, and that a refusal writes nothing.
#include "cli/backup_verbs.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "schema/open.h"
#include "support/captured_io.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedIo;

// Puts the program name in front, because run_command_line expects it as the first argument and
// the verb after it.
int run(const cli::Args& rest_with_verb, CapturedIo& cap) {
  cli::Args args{"orvi-access"};
  args.insert(args.end(), rest_with_verb.begin(), rest_with_verb.end());
  return cli::run_command_line(args, cap.io());
}

// A temporary database with the current schema, plus optional rows. The handle lives only inside
// the constructor, so it is closed before a verb opens the same path.
struct VerbDb {
  testing_support::TempDb t;
  explicit VerbDb(const char* sql = nullptr) {
    auto db = schema::open_db(t.path());
    EXPECT_TRUE(db);
    if (sql) {
      EXPECT_TRUE(db->exec(sql));
    }
  }
  std::string file(const char* name) const { return t.dir().file(name); }
};

TEST(UninstallCheck, AnswersByExitStatusWithTheCount) {
  {
    // A verified row is finished work and does not count, so the answer is exit 0.
    VerbDb d("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,1,'a','verified')");
    CapturedIo cap;
    EXPECT_EQ(run({"uninstall-check", d.t.path()}, cap), 0);
    EXPECT_EQ(cap.out(), "沒有待核對的卡機撤權，可以安全移除服務。\n");
  }
  {
    // Two rows, but only the queued one still waits for its read-back, hence the count of 1 in the
    // message.
    VerbDb d("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,1,'a','verified'),(2,2,'a','queued')");
    CapturedIo cap;
    EXPECT_EQ(run({"uninstall-check", d.t.path()}, cap), 1);
    EXPECT_EQ(cap.err(), "錯誤: 仍有 1 筆卡機撤權尚未讀回核對；請先完成核對後再移除。\n");
  }
  testing_support::TempDir empty;
  CapturedIo cap;
  EXPECT_EQ(run({"uninstall-check", empty.file("none.sqlite")}, cap), 1);
  EXPECT_FALSE(fs::exists(empty.file("none.sqlite"))) << "a missing path creates nothing";
}

TEST(DeploymentBackup, RefusesRemovalsThatMayHaveBeenSent) {
  // The one placeholder is send_started. The text is constexpr so that fmt can check it as a
  // format string at compile time.
  constexpr const char* kAdvance =
      "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state,send_started) "
      "VALUES(1,1,'d','e',1,x'00','prepared',{})";
  // Both inserted rows have the state prepared, so send_started alone decides between exit 0 and
  // 1. A database without the table counts as having nothing outstanding.
  struct Case {
    const char* name;
    std::string sql;
    int exit;
  } cases[] = {
      {"prepared, never sent", fmt::format(kAdvance, 0), 0},
      {"send started", fmt::format(kAdvance, 1), 1},
      {"no queue_advances table", "DROP TABLE queue_advances", 0},
  };
  for (const auto& c : cases) {
    VerbDb d(c.sql.c_str());
    CapturedIo cap;
    EXPECT_EQ(run({"deployment-backup", d.t.path(), d.file("out.sqlite")}, cap), c.exit) << c.name << cap.err();
    // The output file must exist exactly when the verb succeeded, so a refusal that left a partial
    // file would fail here.
    EXPECT_EQ(fs::exists(d.file("out.sqlite")), c.exit == 0) << c.name;
    if (c.exit) {
      EXPECT_EQ(cap.err(), "錯誤: 有 1 筆可能已送出的卡機事件移除尚未核對；拒絕建立部署備份\n") << c.name;
    }
  }
  // The second run finds the output of the first and must not overwrite it.
  VerbDb d;
  CapturedIo cap;
  ASSERT_EQ(run({"deployment-backup", d.t.path(), d.file("out.sqlite")}, cap), 0);
  EXPECT_EQ(run({"deployment-backup", d.t.path(), d.file("out.sqlite")}, cap), 1) << "an existing output is refused";
}

// The first argument is the database the new file takes the place of; one that is not there
// gives no events to carry, and the new file starts with collection held all the same.
TEST(RestoreSnapshotVerb, WritesANewTargetThatStartsHeldAndRefusesAnExistingOne) {
  VerbDb d;
  CapturedIo cap;
  // The snapshot to restore is made by the backup verb itself, so the two verbs are also checked
  // against each other's file format.
  ASSERT_EQ(run({"deployment-backup", d.t.path(), d.file("snap.sqlite")}, cap), 0);
  EXPECT_EQ(run({"restore-snapshot", "anything", d.file("snap.sqlite"), d.file("new.sqlite")}, cap), 0) << cap.err();
  EXPECT_TRUE(fs::exists(d.file("new.sqlite")));
  EXPECT_EQ(cap.out(), "已寫入還原的資料庫「" + d.file("new.sqlite") +
                           "」。啟動後事件收取會暫停：請到「系統 → 備份與還原」確認資料，再按「確認並恢復事件收取」。"
                           "找不到要被取代的資料庫「anything」，沒有補回任何事件。\n");
  // The file stands alone, and nothing else of the copy stays behind.
  for (const char* suffix : {"-wal", "-journal"}) EXPECT_FALSE(fs::exists(d.file("new.sqlite") + suffix)) << suffix;
  // Looks in the directory of the target for working files with the .restore- prefix, which must
  // be gone once the verb returns.
  std::size_t temporaries = 0;
  for (const auto& e : fs::directory_iterator(d.t.dir().path())) temporaries += e.path().filename().string().starts_with(".restore-");
  EXPECT_EQ(temporaries, 0u);
  {
    // Opened read-only so that looking at the new file cannot change it, and closed by the braces
    // before the second restore runs.
    auto restored = db::Db::open_raw(d.file("new.sqlite"), db::open_flags_read_only(), 1000);
    ASSERT_TRUE(restored);
    // A missing setting becomes an empty text and so fails the comparison.
    EXPECT_EQ(restored->query_text("SELECT value FROM app_settings WHERE key='restore_collection_hold'")->value_or(""), "1");
  }
  // The same command again: its target now exists, so it must be refused with exit 1.
  CapturedIo again;
  EXPECT_EQ(run({"restore-snapshot", "anything", d.file("snap.sqlite"), d.file("new.sqlite")}, again), 1);
  EXPECT_EQ(again.err(), "錯誤: 還原目標已存在，拒絕覆寫：" + d.file("new.sqlite") + "\n");
}

}  // namespace
