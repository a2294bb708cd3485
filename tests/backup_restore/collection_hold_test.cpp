// The collection hold: its stored keys, the two confirmations that each lift only their own kind
// of hold, the pause before a legacy import, and the maintenance mark they share with updates.
#include "backup_restore/collection_hold.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/settings.h"
#include "event/work_gate.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace br = backup_restore;

// The tests compare these messages in full, so a refusal for the wrong reason fails even where a
// refusal was expected.
constexpr const char* kPauseHoldExists = "事件收取已有待確認的暫停，請先完成該項處理。";
constexpr const char* kResumeNotLegacy = "收取暫停不是由 701 匯入建立；狀態未變更。";
constexpr const char* kConfirmLegacy = "這是 701 匯入後的收取暫停；請先停止 701Server，再從匯入頁確認恢復。";
constexpr const char* kResumeNoHold = "目前沒有待確認的 701 匯入收取暫停。";
constexpr const char* kConfirmNoHold = "目前沒有待確認的資料庫還原；事件收取狀態未變更。";

// A fresh database plus a clean start for two things outside it: the collection flag and the
// maintenance mark. Both outlive a single HoldDb, so one case could otherwise leak into the next.
struct HoldDb {
  testing_support::TempDb t;
  db::Db db;
  HoldDb() {
    auto opened = schema::open_db(t.path());
    EXPECT_TRUE(opened);
    db = std::move(*opened);
    event::collection_hold_flag() = false;
  }
  ~HoldDb() {
    event::collection_hold_flag() = false;
    // Some tests take the mark and leave it taken, or return early on a failed assertion.
    // Releasing it here lets the next HoldDb start with it free.
    event::end_maintenance();
  }
  // hold value and reason as stored; none for a missing row
  void store(std::optional<std::string> hold, std::optional<std::string> reason) {
    // An absent value writes nothing, so a case can have a hold without a reason row. Calling
    // store() again overwrites the values given.
    if (hold) {
      EXPECT_TRUE(db::upsert_app_setting(db, "restore_collection_hold", *hold));
    }
    if (reason) {
      EXPECT_TRUE(db::upsert_app_setting(db, "restore_collection_hold_reason", *reason));
    }
  }
  // A failed read looks the same as a missing row here.
  std::optional<std::string> setting(const char* key) { return db::read_app_setting(db, key).value_or(std::nullopt); }
  std::int64_t audits(const char* action) {
    return db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action=?1 AND target='global'", action)->value_or(0);
  }
};

TEST(CollectionHold, EachConfirmationLiftsOnlyItsOwnKindOfHold) {
  // A hold counts as a legacy one just when its reason is legacy_install. A missing or unknown
  // reason falls to the restore confirmation, so such a hold can still be lifted. A stored value
  // of 2 is no hold, whatever its reason says.
  struct Case {
    const char* name;
    std::optional<std::string> hold, reason;
    bool legacy_pending;
    const char* resume_refusal;   // legacy resume; nullptr when it lifts the hold
    const char* confirm_refusal;  // restore confirmation; nullptr when it lifts the hold
  } cases[] = {
      {"restore hold", "1", "restore", false, kResumeNotLegacy, nullptr},
      {"no reason row", "1", std::nullopt, false, kResumeNotLegacy, nullptr},
      {"unknown reason", "1", "other", false, kResumeNotLegacy, nullptr},
      {"legacy hold", "1", "legacy_install", true, nullptr, kConfirmLegacy},
      {"value 2 is none", "2", "legacy_install", false, kResumeNoHold, kConfirmNoHold},
      {"no hold", std::nullopt, std::nullopt, false, kResumeNoHold, kConfirmNoHold},
  };
  for (const auto& c : cases) {
    // Despite its name, resume_first picks which of the two confirmations is called; they do not
    // follow one another. Each call gets its own HoldDb because a successful one deletes the rows.
    for (bool resume_first : {true, false}) {
      HoldDb h;
      h.store(c.hold, c.reason);
      // store() writes the table alone, so the running flag is raised by hand; otherwise neither
      // clearing it nor leaving it set could be told apart.
      event::collection_hold_flag() = true;
      EXPECT_EQ(br::legacy_install_hold_pending(h.db).value(), c.legacy_pending) << c.name;
      auto r = resume_first ? br::resume_collection_after_legacy_import(h.db, 7) : br::confirm_collection_resume(h.db, 7);
      const char* refusal = resume_first ? c.resume_refusal : c.confirm_refusal;
      if (refusal) {
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text, refusal) << c.name;
        // A refusal must leave both rows exactly as stored, including rows that were absent.
        EXPECT_EQ(h.setting("restore_collection_hold"), c.hold) << c.name;
        EXPECT_EQ(h.setting("restore_collection_hold_reason"), c.reason) << c.name;
        EXPECT_TRUE(event::collection_hold_flag().load()) << c.name << ": a refusal leaves collection paused";
      } else {
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        EXPECT_FALSE(h.setting("restore_collection_hold")) << c.name;
        EXPECT_FALSE(h.setting("restore_collection_hold_reason")) << c.name;
        EXPECT_FALSE(event::collection_hold_flag().load()) << c.name;
        EXPECT_FALSE(br::collection_hold_stored(h.db)) << c.name << ": a restart reads no hold";
        // Each confirmation writes its own audit action, and writes it once.
        EXPECT_EQ(h.audits(resume_first ? "legacy_install_collection_resume" : "database_restore_collection_resume"), 1);
      }
    }
  }
}

TEST(CollectionHold, LegacyPauseStoresItsHoldButNeverReplacesAnother) {
  {
    HoldDb h;
    ASSERT_TRUE(br::pause_collection_before_legacy_import(h.db, 3));
    EXPECT_EQ(h.setting("restore_collection_hold"), "1");
    EXPECT_EQ(h.setting("restore_collection_hold_reason"), "legacy_install");
    EXPECT_TRUE(event::collection_hold_flag().load());
    EXPECT_EQ(h.db.query_text("SELECT outcome FROM auth_audit WHERE action='legacy_install_collection_pause'")->value_or(""),
              "paused_before_import");
    // Taking the mark works only if the pause gave it back. The HoldDb destructor then frees it
    // for the next block.
    EXPECT_TRUE(event::try_begin_maintenance()) << "the mark is released";
  }
  {
    HoldDb h;
    h.store("1", "restore");
    // The flag was lowered by the constructor and store() does not touch it, so finding it raised
    // below shows that the pause sets it before it looks at the stored hold. The existing reason
    // must survive, and no audit row is written.
    auto r = br::pause_collection_before_legacy_import(h.db, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kPauseHoldExists);
    EXPECT_EQ(h.setting("restore_collection_hold_reason"), "restore");
    EXPECT_TRUE(event::collection_hold_flag().load()) << "refused past the mark still pauses";
    EXPECT_EQ(h.audits("legacy_install_collection_pause"), 0);
  }
  {
    HoldDb h;
    h.store("2", "restore");
    EXPECT_TRUE(br::pause_collection_before_legacy_import(h.db, 3)) << "a value other than 1 is no hold";
  }
}

TEST(CollectionHold, WhileTheMarkIsHeldOnlyTheRestoreConfirmationProceeds) {
  HoldDb h;
  // The test plays the update that holds the mark.
  ASSERT_TRUE(event::try_begin_maintenance());
  EXPECT_FALSE(event::try_begin_maintenance()) << "test-and-set";
  auto pause = br::pause_collection_before_legacy_import(h.db, 1);
  ASSERT_FALSE(pause);
  EXPECT_EQ(pause.error().text, "目前有更新或維護作業進行中，請稍後再匯入。");
  // Here the mark is tried first and refused, so the flag stays down, unlike a refusal over an
  // existing hold, which comes later and leaves it up.
  EXPECT_FALSE(event::collection_hold_flag().load()) << "refused at the mark: nothing changes";
  h.store("1", "legacy_install");
  auto resume = br::resume_collection_after_legacy_import(h.db, 1);
  ASSERT_FALSE(resume);
  EXPECT_EQ(resume.error().text, "目前有更新或維護作業進行中，請稍後再恢復事件收取。");
  EXPECT_EQ(h.setting("restore_collection_hold"), "1");
  // Turns the stored hold into a restore hold. Its confirmation does not need the mark, so it
  // succeeds while the legacy resume above could not.
  h.store("1", "restore");
  EXPECT_TRUE(br::confirm_collection_resume(h.db, 1));
  // Still refused, so the confirmation did not release a mark it had not taken.
  EXPECT_FALSE(event::try_begin_maintenance()) << "the confirmation leaves the mark to its holder";
}

TEST(CollectionHold, AFailedReadOrWriteLeavesCollectionPaused) {
  HoldDb h;
  // Without the settings table, the reads and writes of the hold fail, while the database itself
  // stays open.
  ASSERT_TRUE(h.db.exec("DROP TABLE app_settings"));
  EXPECT_FALSE(br::collection_hold_stored(h.db));
  EXPECT_FALSE(br::legacy_install_hold_pending(h.db));
  EXPECT_FALSE(br::pause_collection_before_legacy_import(h.db, 1));
  // The flag goes up before the database is used and is not lowered when that fails, so an error
  // errs towards pausing.
  EXPECT_TRUE(event::collection_hold_flag().load());
  EXPECT_TRUE(event::try_begin_maintenance()) << "the mark is released on a failure too";
}

}  // namespace
