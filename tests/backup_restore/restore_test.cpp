// Replacing the whole database behind a guard point: full restore, switch, reset, the way back
// when the copy fails, and the offline copy of a snapshot.
#include "backup_restore/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "backup_restore/collection_hold.h"
#include "backup_restore/restore_mark.h"
#include "db/settings.h"
#include "event/work_gate.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace br = backup_restore;
namespace fs = std::filesystem;

// Also tells the "mark held" row apart in the refusal table: the loop there compares this text
// with the row's own, so both must stay the same string.
constexpr const char* kMarkRefusal = "系統已有更新或維護作業，請完成後再還原";

// One live database per test. The hold flag, the maintenance mark and the injected failures belong
// to the process and not to this object, so the constructor and destructor put them back for the
// next test.
struct Live {
  testing_support::TempDb t;
  // Declared after t, so the connection closes before the temporary database is removed.
  db::Db db;
  // The opener handed to restore, switch and reset, which is the same schema::open_db that opened
  // db.
  db::OpenAt open_at = [](const std::string& p) { return schema::open_db(p); };
  Live() {
    db = std::move(*schema::open_db(t.path()));
    event::collection_hold_flag() = false;
  }
  // Also runs when an ASSERT leaves the test early. A failure count not yet used up would
  // otherwise strike the next test's copy or guard check, and a mark kept on purpose, as after two
  // failed copies, would refuse its restore.
  ~Live() {
    br::fail_online_copies_for_tests(0);
    br::fail_guard_checks_for_tests(0);
    br::on_guard_made_for_tests(nullptr);
    event::collection_hold_flag() = false;
    event::end_maintenance();
  }
  void person(int no, const char* name) {
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", no, name));
  }
  std::int64_t point(const char* label) {
    auto id = br::create_backup(db, label, br::kKindRestoreGuard);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function gives one; a
    // point that could not be made comes back as id 0.
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }
  std::string names() {
    // The inner query fixes the order in which the names are joined: users 1 A and 2 B give "A,B".
    // With no users group_concat still gives one row, holding NULL, which becomes "".
    auto rows = db.query_rows("SELECT group_concat(name, ',') FROM (SELECT name FROM users ORDER BY user_no)");
    return rows && !rows->empty() && !(*rows)[0][0].is_null() ? (*rows)[0][0].s : "";
  }
  // A statement that gives no value counts as -1, which no COUNT(*) can return.
  std::int64_t count(const char* sql) { return db.query_int(sql)->value_or(-1); }
  // Counts what lies in the folder and not the catalogue's rows, so a guard file left behind
  // without a row is seen too. A folder that cannot be opened counts as 0.
  std::size_t backup_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(*br::backup_folder(db), ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  // A key that is absent and a read that failed both come back empty.
  std::optional<std::string> setting(const char* key) { return db::read_app_setting(db, key).value_or(std::nullopt); }
};

// Damages a SQLite file without changing its length. 0xff is not a b-tree page type, so an
// integrity check can find it even where the catalogue's checksum has been made to agree.
void flip_first_byte_of_page_two(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char size[2] = {};
  // SQLite's header keeps the page size here as two bytes, high byte first. Bytes 0x10 0x00 give
  // 16 << 8 | 0 = 4096, which is also the offset where page two starts.
  f.seekg(16);
  f.read(reinterpret_cast<char*>(size), 2);
  // Moving the position is also what lets the stream go from reading to writing.
  f.seekp(size[0] << 8 | size[1]);
  f.put('\xff');
}

TEST(FullRestore, ReplacesTheContentHoldsCollectionAndCarriesTheCatalogue) {
  Live l;
  l.person(1, "A");
  const auto a = l.point("A 點");
  // A date long past, so that a row written anew with the present time cannot pass for the one
  // carried over. The same is done for the later point below.
  ASSERT_TRUE(l.db.run("UPDATE migration_backups SET created_at='2019-05-06 07:08:09' WHERE id=?1", a));
  l.person(2, "B");
  // Made after point A's copy was taken, so its row is only in the content about to be replaced
  // and has to be merged into the restored catalogue.
  const auto later = l.point("B 點");
  ASSERT_TRUE(l.db.run("UPDATE migration_backups SET created_at='2020-01-02 03:04:05' WHERE id=?1", later));
  // Opened before the restore and kept open through it, to show that a connection that already
  // read two users sees the point's content without being reopened.
  auto other = schema::open_db(l.t.path());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->query_int("SELECT COUNT(*) FROM users")->value_or(0), 2);

  auto r = br::full_restore(l.db, a, 9, l.open_at);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "已還原「A 點」。系統還原前的資料已自動保存在本機安全還原點。事件收取已暫停；重新登入後請確認資料，再按「確認並恢復收取」。"
                "已補回還原點之後從卡機收取的事件 0 筆。");
  EXPECT_EQ(l.names(), "A");
  EXPECT_EQ(other->query_int("SELECT COUNT(*) FROM users")->value_or(0), 1) << "another connection reads the point";
  EXPECT_EQ(l.db.query_text("PRAGMA journal_mode")->value_or(""), "wal");
  // A copy that went through the write-ahead log and stayed there would make the log about as
  // large as the database itself.
  EXPECT_LT(fs::file_size(l.t.path() + "-wal"), fs::file_size(l.t.path()) / 2) << "the copy was left in the journal";
  EXPECT_EQ(l.setting("restore_collection_hold"), "1");
  EXPECT_EQ(l.setting("restore_collection_hold_reason"), "restore");
  EXPECT_TRUE(event::collection_hold_flag().load());
  EXPECT_FALSE(event::collection_guard());
  // The two states part here: the maintenance mark ends with the restore, while the collection
  // hold stays until a person confirms.
  EXPECT_TRUE(event::try_begin_maintenance()) << "the mark is released";
  // The check above took the mark itself, so it is given back before collection is expected to run
  // again.
  event::end_maintenance();

  // The point's own catalogue was empty; the source row takes the place of the point's own row
  // (same file), the rest of the replaced catalogue comes across.
  auto rows = l.db.query_rows("SELECT label,kind,created_at FROM migration_backups ORDER BY id");
  ASSERT_TRUE(rows);
  std::vector<std::string> labels;
  for (const auto& row : *rows) labels.push_back(row[0].s + "|" + row[1].s);
  // The guard was made after point B yet stands before it: the order by id is that in which the
  // rows entered the restored catalogue, not that in which the points were made.
  EXPECT_EQ(labels, (std::vector<std::string>{"A 點（已還原來源）|restored_point", "完整還原前自動保護點|restore_guard",
                                              "B 點|restore_guard"}));
  EXPECT_EQ((*rows)[0][2].s, "2019-05-06 07:08:09") << "the restored point keeps the time it was made";
  EXPECT_EQ((*rows)[2][2].s, "2020-01-02 03:04:05") << "merged rows keep created_at";
  // The audit table is replaced along with everything else, so this row can only be here if it was
  // written after the copy.
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM auth_audit WHERE action='database_restore' AND target='A 點' AND actor_id=9"), 1);

  auto confirmed = br::confirm_collection_resume(l.db, 9);
  ASSERT_TRUE(confirmed) << confirmed.error().text;
  EXPECT_TRUE(event::collection_guard());
}

// Each row arranges one reason to refuse. The loop then checks that the refusal came before a
// guard point was made, so neither the catalogue nor the folder grew.
TEST(FullRestore, RefusalsLeaveTheDatabaseAndTheFlagAlone) {
  struct Case {
    const char* name;
    std::function<std::int64_t(Live&)> arrange;  // the id to restore
    std::string refusal;                         // prefix of the text
    bool guard_made;
  } cases[] = {
      {"changed byte",
       [](Live& l) {
         const auto id = l.point("A");
         const auto path = *l.db.query_text("SELECT path FROM migration_backups WHERE id=?1", id);
         std::fstream f(*path, std::ios::in | std::ios::out | std::ios::binary);
         // One byte is overwritten and the length stays the same, so the file's size gives nothing
         // away and the checksum has to.
         f.seekp(200);
         f.put('\x5a');
         return id;
       },
       "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料", false},
      {"outside the folder",
       [](Live& l) {
         // The copy is whole and matches its catalogued checksum; where it lies is the one thing
         // wrong with it.
         const auto id = l.point("A");
         const auto path = *l.db.query_text("SELECT path FROM migration_backups WHERE id=?1", id);
         const std::string moved = l.t.dir().file("outside.sqlite");
         fs::copy_file(*path, moved);
         EXPECT_TRUE(l.db.run("UPDATE migration_backups SET path=?1 WHERE id=?2", moved, id));
         return id;
       },
       "還原點不在系統備份資料夾中，已拒絕操作", false},
      {"not catalogued", [](Live&) { return std::int64_t{77}; }, "找不到這個還原點，請重新整理", false},
      {"removal unfinished",
       [](Live& l) {
         // This row and the two cases after it leave one unfinished item each in a different
         // table. The refusal counts them apart: removals, applies and fingerprint jobs read
         // 1/0/0, 0/1/0 and 0/0/1.
         EXPECT_TRUE(l.db.exec("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame) "
                               "VALUES(1,1,'d','e',1,x'00')"));
         return l.point("A");
       },
       "還原已取消：仍有卡機工作未完成（事件移除 1、人員套用 0、指紋工作 0）。請先核對或完成工作。", false},
      {"apply unfinished",
       [](Live& l) {
         EXPECT_TRUE(l.db.exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint) VALUES(1,1,'d','f')"));
         return l.point("A");
       },
       "還原已取消：仍有卡機工作未完成（事件移除 0、人員套用 1、指紋工作 0）", false},
      {"fingerprint unfinished",
       [](Live& l) {
         EXPECT_TRUE(l.db.exec("INSERT INTO fingerprint_job_items(job_id,user_no,target_device) VALUES(1,1,'d')"));
         return l.point("A");
       },
       "還原已取消：仍有卡機工作未完成（事件移除 0、人員套用 0、指紋工作 1）", false},
      {"mark held",
       [](Live& l) {
         const auto id = l.point("A");
         // Takes the mark as another maintenance job would. Nothing in the case gives it back; the
         // destructor of Live does.
         EXPECT_TRUE(event::try_begin_maintenance());
         return id;
       },
       kMarkRefusal, false},
  };
  for (const auto& c : cases) {
    Live l;
    l.person(1, "A");
    const auto id = c.arrange(l);
    // Added after the point was made, so "A,B" below shows that the point's content, which has
    // only A, was not brought in.
    l.person(2, "B");
    // Counted after the arranging, so the points made there are part of the baseline.
    const auto backups = l.count("SELECT COUNT(*) FROM migration_backups");
    const auto files = l.backup_files();
    event::collection_hold_flag() = true;  // set by something else: a refusal past the mark clears it
    auto r = br::full_restore(l.db, id, 1, l.open_at);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().text.starts_with(c.refusal)) << c.name << ": " << r.error().text;
    EXPECT_EQ(l.names(), "A,B") << c.name;
    EXPECT_EQ(l.count("SELECT COUNT(*) FROM migration_backups"), backups) << c.name << ": no guard point";
    EXPECT_EQ(l.backup_files(), files) << c.name << ": no guard file";
    // With the mark held by someone else, the restore stops before it owns anything: the flag set
    // above stays true and the mark cannot be taken. In the other cases it had taken the mark, so
    // on refusing it clears the flag and releases the mark.
    const bool by_mark = c.refusal == kMarkRefusal;
    EXPECT_EQ(event::collection_hold_flag().load(), by_mark) << c.name;
    EXPECT_EQ(event::try_begin_maintenance(), !by_mark) << c.name;
  }
}

TEST(FullRestore, AFailedCopyGoesBackToTheGuardAndTwoFailuresKeepTheMark) {
  {
    Live l;
    l.person(1, "A");
    const auto a = l.point("A");
    l.person(2, "B");
    // One failure is used up by copying the point in; the copy that brings the guard back then
    // succeeds.
    br::fail_online_copies_for_tests(1);
    auto r = br::full_restore(l.db, a, 1, l.open_at);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("還原未完成；系統已自動恢復還原前資料。原因：")) << r.error().text;
    EXPECT_EQ(l.names(), "A,B");
    // The hold is kept in the database, so content brought back from before the restore must not
    // contain it.
    EXPECT_FALSE(l.setting("restore_collection_hold"));
    EXPECT_FALSE(event::collection_hold_flag().load());
    EXPECT_TRUE(event::try_begin_maintenance());
  }
  {
    Live l;
    l.person(1, "A");
    const auto a = l.point("A");
    // The second failure strikes the copy from the guard as well, so neither content is known to
    // be whole.
    br::fail_online_copies_for_tests(2);
    auto r = br::full_restore(l.db, a, 1, l.open_at);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("嚴重錯誤：還原與自動回復都失敗（")) << r.error().text;
    // The mark is kept on purpose after a double failure, and every way in is refused by it, each
    // in its own words: restore, reset, import and collection.
    EXPECT_EQ(br::full_restore(l.db, a, 1, l.open_at).error().text, kMarkRefusal);
    EXPECT_EQ(br::reset_database(l.db, "清空", l.open_at).error().text, "系統已有更新或維護作業，請完成後再清空");
    EXPECT_EQ(br::pause_collection_before_legacy_import(l.db, 1).error().text, "目前有更新或維護作業進行中，請稍後再匯入。");
    EXPECT_FALSE(event::collection_guard());
    // The database is undetermined after the process too: the next start holds collection.
    EXPECT_TRUE(fs::exists(br::restore_mark_path(l.t.path())));
    // A second connection stands in for the next start of the service. The mark file beside the
    // database is what tells it to store the hold.
    auto next = schema::open_db(l.t.path());
    ASSERT_TRUE(next && br::hold_after_unfinished_restore(*next));
    EXPECT_TRUE(event::collection_hold_active(*next).value_or(false));
  }
}

// Once the restored data and its hold are stored, a failure of the catalogue rows after them says
// that the data are restored, not that the restore did not complete.
TEST(FullRestore, ACatalogueRowThatCannotBeStoredAfterTheCopySaysTheDataAreRestored) {
  Live l;
  l.person(1, "A");
  // Made before the point, so the point's copy contains the trigger. It fires on the source row
  // alone, which is written into the restored content after the copy.
  ASSERT_TRUE(l.db.exec("CREATE TRIGGER refuse_source_row BEFORE INSERT ON migration_backups WHEN NEW.kind='restored_point' "
                        "BEGIN SELECT RAISE(ABORT,'injected failure'); END"));
  const auto a = l.point("A");
  // Dropped from the live database only; the restore brings it back with the point's content.
  ASSERT_TRUE(l.db.exec("DROP TRIGGER refuse_source_row"));
  l.person(2, "B");
  auto r = br::full_restore(l.db, a, 1, l.open_at);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "資料已還原，但還原點清單保存失敗：injected failure");
  EXPECT_EQ(l.names(), "A");
  // The hold was stored before the catalogue rows, so their failure leaves collection paused on
  // the restored data.
  EXPECT_EQ(l.setting("restore_collection_hold"), "1");
  EXPECT_TRUE(event::collection_hold_flag().load());
}

TEST(FullRestore, AGuardThatDoesNotProveLeavesTheContentAsItWas) {
  Live l;
  l.person(1, "A");
  const auto a = l.point("A");
  l.person(2, "B");
  // The guard fails its proof while the live content is still untouched, so the refusal has to
  // differ from the one given after a way back.
  br::fail_guard_checks_for_tests(1);
  auto r = br::full_restore(l.db, a, 1, l.open_at);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "還原未完成：injected guard check failure") << "refused as the guard's check, with no way back tried";
  EXPECT_EQ(l.names(), "A,B");
  EXPECT_FALSE(l.setting("restore_collection_hold"));
  EXPECT_FALSE(event::collection_hold_flag().load());
  EXPECT_TRUE(event::try_begin_maintenance());
}

// A guard is checked again between its making and its use: what changed it in between is found,
// whether its catalogue row was changed with it or not, and a guard that is still whole but is no
// longer the file that was made is proven again from its bytes.
TEST(FullRestore, AGuardChangedAfterItWasMadeIsFoundBeforeTheContentIsReplaced) {
  // On a connection of its own, as another program would.
  const auto recatalogue = [](Live& l, const std::string& path) {
    auto other = schema::open_db(l.t.path());
    ASSERT_TRUE(other);
    const auto digest = br::backup_file_digest(path);
    ASSERT_TRUE(digest);
    ASSERT_TRUE(other->run("UPDATE migration_backups SET sha256=?1,size_bytes=?2 WHERE path=?3", digest->first,
                           digest->second, path));
  };
  struct Case {
    const char* name;
    bool reset;
    std::function<void(Live&, const std::string&)> change;
    std::string refusal;  // a part of the text; empty: the operation goes through
  } cases[] = {
      {"a byte changed", false, [&](Live&, const std::string& path) { flip_first_byte_of_page_two(path); },
       "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料"},
      {"damaged and catalogued anew", false,
       [&](Live& l, const std::string& path) {
         flip_first_byte_of_page_two(path);
         recatalogue(l, path);
       },
       "SQLite 快照完整性檢查失敗："},
      {"a byte changed before a reset", true, [&](Live&, const std::string& path) { flip_first_byte_of_page_two(path); },
       "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料"},
      {"damaged and catalogued anew before a reset", true,
       [&](Live& l, const std::string& path) {
         flip_first_byte_of_page_two(path);
         recatalogue(l, path);
       },
       "SQLite 快照完整性檢查失敗："},
      {"the same bytes in another file", false,
       [](Live&, const std::string& path) {
         // Copying and renaming over the path puts a different file with equal bytes under the
         // same name. It must be proven again from its content and accepted, not refused for being
         // another file.
         fs::copy_file(path, path + ".again");
         fs::rename(path + ".again", path);
       },
       ""},
  };
  for (const auto& c : cases) {
    Live l;
    l.person(1, "A");
    const auto a = l.point("A");
    l.person(2, "B");
    // The hook runs inside the call, once the guard exists and before it is relied on. It refers
    // to l and c, so it is taken off as soon as the call returns.
    br::on_guard_made_for_tests([&](const std::string& path) { c.change(l, path); });
    auto r = c.reset ? br::reset_database(l.db, "清空", l.open_at) : br::full_restore(l.db, a, 1, l.open_at);
    br::on_guard_made_for_tests(nullptr);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text;
      // The only row without a refusal is a full restore, so the point's single user is expected
      // here and not an empty database.
      EXPECT_EQ(l.names(), "A") << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    // Searched for anywhere in the text, since the reason may follow the operation's own opening
    // words, such as "還原未完成：".
    EXPECT_NE(r.error().text.find(c.refusal), std::string::npos) << c.name << ": " << r.error().text;
    EXPECT_FALSE(r.error().text.starts_with("還原未完成；系統已自動恢復")) << c.name << ": no way back was needed";
    EXPECT_EQ(l.names(), "A,B") << c.name;
    EXPECT_FALSE(l.setting("restore_collection_hold")) << c.name;
    EXPECT_FALSE(event::collection_hold_flag().load()) << c.name;
    EXPECT_TRUE(event::try_begin_maintenance()) << c.name;
    event::end_maintenance();
  }
}

// A point proven and then changed before its pages are copied in: what was copied is no longer
// what was proven, so the restored content is checked itself and a damaged one goes the way back.
TEST(FullRestore, APointChangedAfterItsProofIsCheckedOnceCopiedIn) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    std::string refusal;  // the start of the text; empty: the restore goes through
  } cases[] = {
      {"damaged", flip_first_byte_of_page_two, "還原未完成；系統已自動恢復還原前資料。原因：還原後完整性檢查失敗："},
      {"the same bytes in another file",
       [](const std::string& path) {
         fs::copy_file(path, path + ".again");
         fs::rename(path + ".again", path);
       },
       ""},
  };
  for (const auto& c : cases) {
    Live l;
    l.person(1, "A");
    const auto a = l.point("A");
    const auto point = *l.db.query_text("SELECT path FROM migration_backups WHERE id=?1", a);
    l.person(2, "B");
    // The guard's hook serves only as a moment in time: by then the point has been proven but not
    // yet copied. The guard's path is ignored and the point's file is changed instead.
    br::on_guard_made_for_tests([&](const std::string&) { c.change(*point); });
    auto r = br::full_restore(l.db, a, 1, l.open_at);
    br::on_guard_made_for_tests(nullptr);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text;
      EXPECT_EQ(l.names(), "A") << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().text.starts_with(c.refusal)) << c.name << ": " << r.error().text;
    EXPECT_EQ(l.names(), "A,B") << c.name;
    // The damaged pages had already been copied in, so this shows that the way back replaced them
    // all and not just the users.
    EXPECT_EQ(l.db.query_text("PRAGMA integrity_check")->value_or(""), "ok") << c.name;
    EXPECT_FALSE(l.setting("restore_collection_hold")) << c.name;
    EXPECT_TRUE(event::try_begin_maintenance()) << c.name;
    event::end_maintenance();
  }
}

TEST(FullRestore, CompletesBesideALongReadAndASteadyWriter) {
  Live l;
  l.person(1, "A");
  const auto a = l.point("A");
  // Made after the point was taken, so the restored content need not have this table. The writer
  // drops the results of its inserts, which may fail from then on.
  ASSERT_TRUE(l.db.exec("CREATE TABLE IF NOT EXISTS busy_probe(n INTEGER)"));
  std::atomic<bool> stop{false}, reading{false};
  std::thread reader([&] {
    auto db = schema::open_db(l.t.path());
    ASSERT_TRUE(db);
    // A plain BEGIN takes no snapshot in SQLite; the first SELECT does. The count is therefore
    // needed although its value is dropped, and reading is set only after it.
    ASSERT_TRUE(db->exec("BEGIN"));
    (void)db->query_int("SELECT COUNT(*) FROM users");
    reading = true;
    // The limit keeps the two sides from waiting on each other for good: stop is set only once the
    // restore returns, and the restore may have to wait for this read to end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)db->exec("COMMIT");
  });
  std::thread writer([&] {
    auto db = schema::open_db(l.t.path());
    ASSERT_TRUE(db);
    while (!stop) {
      (void)db->exec("INSERT INTO busy_probe(n) VALUES(1)");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  while (!reading) std::this_thread::yield();
  auto r = br::full_restore(l.db, a, 1, l.open_at);
  stop = true;
  reader.join();
  writer.join();
  // Checked only after both joins: an ASSERT that returned earlier would destroy a running
  // std::thread, which ends the whole process.
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(l.names(), "A");
}

TEST(FullRestore, SwitchLoadsTheUploadThenRestoresIt) {
  Live l;
  l.person(1, "A");
  const auto a = l.point("A");
  // Read before B is added, so the upload holds A alone.
  const std::string bytes = [&] {
    std::ifstream in(**l.db.query_text("SELECT path FROM migration_backups WHERE id=?1", a), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  l.person(2, "B");
  // Present in the live content but not in the uploaded bytes, so the refusal comes from the live
  // database, and before the upload is catalogued.
  ASSERT_TRUE(l.db.exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint) VALUES(1,1,'d','f')"));
  const auto before = l.count("SELECT COUNT(*) FROM migration_backups");
  auto refused = br::switch_to_uploaded_backup(l.db, bytes, "x.sqlite", 1, l.open_at);
  ASSERT_FALSE(refused);
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM migration_backups"), before) << "nothing loaded";
  ASSERT_TRUE(l.db.exec("DELETE FROM apply_items"));
  auto r = br::switch_to_uploaded_backup(l.db, bytes, "x.sqlite", 1, l.open_at);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(l.names(), "A");
}

TEST(ResetDatabase, TheWordGuardsItAndSuccessLeavesABlankDatabaseWithTheCatalogue) {
  Live l;
  l.person(1, "A");
  l.point("A");
  // Sets a hold both in the database and in the process, to show that a reset clears the two of
  // them.
  ASSERT_TRUE(db::upsert_app_setting(l.db, "restore_collection_hold", "1"));
  event::collection_hold_flag() = true;
  const auto before = l.count("SELECT COUNT(*) FROM migration_backups");
  EXPECT_EQ(br::reset_database(l.db, "錯字", l.open_at).error().text, "請輸入「清空」確認清空");
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM migration_backups"), before) << "no backup for a wrong word";
  // Once a company name is stored, it becomes the word to type, without the blanks around it, and
  // "清空" is no longer accepted.
  ASSERT_TRUE(db::upsert_app_setting(l.db, "company_name", "  歐維公司 "));
  EXPECT_EQ(br::reset_database(l.db, "清空", l.open_at).error().text, "請輸入「歐維公司」確認清空");
  EXPECT_EQ(l.names(), "A");

  // The typed word is trimmed as well, so the leading space and the tab do not matter.
  auto r = br::reset_database(l.db, " 歐維公司\t", l.open_at);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "已清空，系統回到剛安裝的狀態。清空前的資料已保存為還原點「清空前自動備份（歐維公司）」，可在「備份與還原」下載或切換回來。請重新建立管理者帳號。");
  EXPECT_EQ(l.names(), "");
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM auth_accounts"), 0) << "first setup is offered again";
  EXPECT_FALSE(l.setting("restore_collection_hold"));
  EXPECT_FALSE(l.setting("company_name"));
  EXPECT_FALSE(event::collection_hold_flag().load());
  // The catalogue outlives the content: the points from before are all there, plus the one the
  // reset made as its guard.
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM migration_backups"), before + 1);
  // reset_database is given no actor, so the audit row names none.
  EXPECT_EQ(l.count("SELECT COUNT(*) FROM auth_audit WHERE action='database_reset' AND target='歐維公司' AND actor_id IS NULL"), 1);
  EXPECT_TRUE(event::try_begin_maintenance());
  // The blank database is prepared in a temporary file whose name starts with ".fresh-"; none may
  // be left among the backups.
  for (const auto& e : fs::directory_iterator(fs::path(l.t.path()).parent_path() / "backups" / "migration"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".fresh-")) << e.path();
}

TEST(RestoreSnapshotFile, WritesANewTargetOnlyAndLeavesNoTemporary) {
  Live l;
  l.person(1, "A");
  const auto path = *l.db.query_text("SELECT path FROM migration_backups WHERE id=?1", l.point("A"));
  const testing_support::TempDir out;
  const std::string target = out.file("new.sqlite");
  ASSERT_TRUE(br::restore_snapshot_file(*path, target));
  EXPECT_EQ(schema::open_db(target)->query_int("SELECT COUNT(*) FROM users")->value_or(0), 1);
  // The same call again, now with the target in place: an existing file is refused by name and not
  // overwritten.
  auto again = br::restore_snapshot_file(*path, target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "還原目標已存在，拒絕覆寫：" + target);
  EXPECT_TRUE(br::restore_snapshot_file(out.file("missing.sqlite"), out.file("t2.sqlite")).error().text.starts_with(
      "無法開啟 SQLite 快照："));
  // Looks beside the targets after one success and two refusals, so a temporary left by any of the
  // three would be seen.
  for (const auto& e : fs::directory_iterator(out.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".restore-")) << e.path();
  // A snapshot that cannot be opened must not leave an empty target, which would make a later try
  // be refused as already existing.
  EXPECT_FALSE(fs::exists(out.file("t2.sqlite")));
}

}  // namespace
