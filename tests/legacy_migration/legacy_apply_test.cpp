/*
 * Imports an older installation's folders into a test database and checks the written rows, the
 * report text, the backups and the audit trail. A run has two steps: a plan is built from the
 * files and yields a fingerprint, then the switchover takes the same request with that fingerprint
 * and refuses if the files have changed since. Further cases cover reruns, update mode, a
 * rollback, a missing server folder, a second writer and the import from plain text. The stored
 * rows prepared before each test supply the clashes that the expected counts depend on.
 */
#include "legacy_migration/legacy_apply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/settings.h"
#include "legacy_migration/legacy_plan.h"
#include "legacy_migration/migration_fixture.h"
#include "legacy_migration/switch_source.h"
#include "sim/sim.h"
#include "support/db_dump.h"

namespace {

using migration_test::kDeviceKey;
using migration_test::kKeptDeviceKey;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Every test starts with a person and a card machine already stored, so the import meets both a
// card that is taken and a machine it has to leave alone.
class LegacyApply : public migration_test::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    // Card 65538 is 1 * 65536 + 2, the same card as 1:2 of position 1, which therefore comes in
    // without its card.
    person(50, "張五十", "", 65538);
    // Node 6 of the first area is already configured here, under its own name and with a confirmed
    // model. Its name, model and active state must come out unchanged.
    ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model,model_confirmed) "
                       "VALUES(?1,'192.168.1.50:1621',6,'舊名','H',1)",
                       kKeptDeviceKey));
  }

  // Scans the files anew on each call, with the same request and reader that the import uses; a
  // different request would give a plan the switchover does not match.
  std::string fingerprint(bool update = false) {
    auto p = legacy_migration::build_legacy_import_plan(db, request(), update, reader());
    EXPECT_TRUE(p) << p.error().text;
    return p ? p->fingerprint : std::string();
  }

  // Plan and switchover in one go. A test that changes the files or the request between the two
  // steps has to call them itself.
  base::Outcome<std::string> import(bool update = false) {
    const std::string fp = fingerprint(update);
    return legacy_migration::switchover_whole_import(db, request(), fp, update, 1, reader());
  }
};

TEST_F(LegacyApply, WholeImportWritesEverythingBetweenTwoBackups) {
  auto done = import();
  ASSERT_TRUE(done) << done.error().text;
  // The punch file has three rows, of which #12 at 08:03 already came in with the events: two new,
  // one skipped. Of the four ordinary holidays 2/29 is the one counted as kept, as no date is
  // written for it.
  EXPECT_TRUE(contains(*done, "歷史通行事件：新增 4 筆、已存在略過 0 筆。每日考勤打卡：新增 2 筆、已存在略過 1 筆。"
                              "701 通行時段：新增 2 個、更新 0 個、保留現況 0 個。一般假日：新增 3 個、更新 0 個、保留現況 1 個。"
                              "特殊假日：不匯入（2 個）。人員、設定、事件與考勤資料已在同一交易完成；沒有寫入任何卡機。"
                              "\n卡機：新增 1 台、已存在略過 1 台。"))
      << *done;
  EXPECT_TRUE(contains(*done, "\n另有 1 台卡機在這台電腦找不到 701 連線設定"));
  // The three fields are the card of position 1, held by person 50, and the work number and PIN of
  // position 2, which position 1 has already taken.
  EXPECT_TRUE(contains(*done, "\n人照常匯入、但有 3 個欄位和別人重複而未帶入（請到人員頁補設）：\n- 人員 #1 王一：卡號 "));
  EXPECT_TRUE(contains(*done, "\n安全備份已完成並驗證：匯入前 #1、匯入完成 #2。")) << *done;

  // Card machines: the new one retired with an unconfirmed model E, the configured one untouched.
  EXPECT_EQ(text(fmt::format("SELECT name||'|'||model||'|'||model_confirmed||'|'||(retired_at IS NOT NULL) "
                             "FROM configured_devices WHERE device_key='{}'",
                             kDeviceKey)),
            "5-大門|E|0|1");
  EXPECT_EQ(text(fmt::format("SELECT name||'|'||model||'|'||model_confirmed||'|'||(retired_at IS NOT NULL) "
                             "FROM configured_devices WHERE device_key='{}'",
                             kKeptDeviceKey)),
            "舊名|H|1|0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_config_meta WHERE id=1"), 1);
  // Node 7 has no connection setting, so it is listed here and not among the card machines. The
  // name file ends at index 5, which leaves node 7 with a general name made from its number.
  EXPECT_EQ(text("SELECT area||'|'||node||'|'||name FROM legacy_unbound_controllers"), "1|7|7-701 卡機");
  // The door group reaches the batch's disabled machine.
  EXPECT_EQ(text("SELECT d.device_key FROM legacy_access_group_map m JOIN access_group_devices d ON d.group_id=m.group_id "
                 "WHERE m.source_group=1"),
            kDeviceKey);
  EXPECT_EQ(text("SELECT user_no||'|'||owner FROM legacy_card_dropped"), "1|50");
  EXPECT_TRUE(contains(*done, "\n略過 1 項不符合的資料（其餘已匯入）：\n- 701 區域 01 站號 7：這台電腦找不到連線設定（PortArea01）")) << *done;
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE user_no IN (1,2,3,12)"), 4);

  // The event itself has second 0; the 09 comes from the receipt time stored beside it in the
  // history record. The door name is entry 5 of the door file.
  EXPECT_EQ(text("SELECT created_at||'|'||door_name_snapshot FROM access_events WHERE user_no=12"),
            "2024-01-05 08:03:09|前門");
  EXPECT_EQ(text("SELECT name_snapshot||'|'||alias_snapshot FROM access_events WHERE user_no=3"), "|阿三");
  // A punch found in both files keeps the source of the event file, as for #12. The refusal at
  // 09:30 gives no punch, while number 99 gets one although no such person is imported.
  EXPECT_EQ(text("SELECT group_concat(user_no||' '||time||' '||source,',') FROM "
                 "(SELECT * FROM punches ORDER BY user_no,time)"),
            "1 09:00 701Server.msg,1 18:00 701Server.dut,3 10:00 701Server.msg,12 08:03 701Server.msg,99 12:00 701Server.dut");

  // Byte 0x80 of zone 1 comes out as holiday pass 1 and link 0, byte 1 of zone 2 as pass 0 and
  // link 1. Times are minutes of the day: 480 is 08:00, 1020 is 17:00.
  EXPECT_EQ(text("SELECT group_concat(idx||' '||name||' '||holiday_pass||' '||link||' '||level||' '||days,',') "
                 "FROM time_zones"),
            "1 701 時段 01 1 0 2 480,1020,480,1020,480,1020,480,1020,480,1020,480,1020,480,1020,"
            "2 701 時段 02 0 1 0 600,700,0,0,0,0,0,0,0,0,0,0,0,0");
  // Month and day are given a year: 1/1 lands in 2027, while 5/1 stays in 2026 although the import
  // runs on 2026-05-15.
  EXPECT_EQ(text("SELECT group_concat(date||' '||name,',') FROM (SELECT * FROM holiday_dates ORDER BY date)"),
            "2026-05-01 701 假日,2026-12-25 701 假日,2027-01-01 701 假日");

  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='701server_msg_import'"), "events=4;inserted=4;existing=0");
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='701server_dut_import'"), "rows=3;inserted=2");
  EXPECT_TRUE(contains(text("SELECT target FROM auth_audit WHERE action='701_import_field_dropped'"), "；人員 #2 李二：工號"));

  auto source = legacy_migration::read_switch_source(db);
  ASSERT_TRUE(source);
  EXPECT_EQ(base::json_text_member(*source, "server_dir"), server().string());
  EXPECT_EQ(base::json_text_member(*source, "imported_on"), "2026-05-15");
  EXPECT_EQ(text("SELECT group_concat(kind,',') FROM (SELECT kind FROM migration_backups ORDER BY id)"),
            "import_before,import_after");
}

// Without update mode a second run keeps what is there; with it, zones and holidays are written
// again even over a change made by hand. Each run still takes its own two backups and adds its own
// audit row, also when nothing is new.
TEST_F(LegacyApply, RerunsAddNothingAndUpdateModeRewrites) {
  ASSERT_TRUE(import());
  auto again = import();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_TRUE(contains(*again, "歷史通行事件：新增 0 筆、已存在略過 4 筆。每日考勤打卡：新增 0 筆、已存在略過 3 筆。"
                               "701 通行時段：新增 0 個、更新 0 個、保留現況 2 個。一般假日：新增 0 個、更新 0 個、保留現況 4 個。"))
      << *again;
  EXPECT_TRUE(contains(*again, "卡機：新增 0 台、已存在略過 2 台。"));
  EXPECT_TRUE(contains(*again, "匯入前 #3、匯入完成 #4"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='701server_msg_import'"), 2);

  // Stands for an edit by the user, which the update run below must overwrite.
  ASSERT_TRUE(db.run("UPDATE time_zones SET name='手改' WHERE idx=1"));
  auto updated = import(true);
  ASSERT_TRUE(updated) << updated.error().text;
  EXPECT_TRUE(contains(*updated, "701 通行時段：新增 0 個、更新 2 個、保留現況 0 個。一般假日：新增 0 個、更新 3 個、保留現況 1 個。"))
      << *updated;
  EXPECT_EQ(text("SELECT name FROM time_zones WHERE idx=1"), "701 時段 01");
}

TEST_F(LegacyApply, ChangedSourcesAreRefusedBeforeAnyBackup) {
  const std::string fp = fingerprint();
  // One day differs from the scanned file, 2/28 for 2/29, with the fingerprint taken before. That
  // is enough to refuse the run.
  legacy_test::write_file(client() / "Default.hol", legacy_test::holiday_file({{1, 1}, {5, 1}, {12, 25}, {2, 28}}));
  auto done = legacy_migration::switchover_whole_import(db, request(), fp, false, 1, reader());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "來源檔案在預覽後有變動；為避免匯入預覽以外的資料，請重新掃描並確認");
  EXPECT_EQ(count("SELECT COUNT(*) FROM migration_backups"), 0);
  EXPECT_FALSE(legacy_migration::switchover_whole_import(db, request(), "", false, 1, reader()));
}

TEST_F(LegacyApply, AFailureInsideTheTransactionLeavesOnlyTheFirstBackup) {
  // The trigger makes the first insert of a person fail, so that the error arises in the middle of
  // the import transaction.
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_people BEFORE INSERT ON users BEGIN SELECT RAISE(ABORT,'人員寫入失敗'); END"));
  // The backup list is left out of the comparison because the first backup stays after the
  // rollback. Everything else in the dump must be equal again.
  const std::string before = testing_support::dump_database(db, {"migration_backups"});
  auto done = import();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text.starts_with("匯入交易已回復，沒有留下部分匯入資料。匯入前安全備份 #1 已保留。原因：")) << done.error().text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_zones"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM holiday_dates"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM configured_devices"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM legacy_unbound_controllers"), 0);
  EXPECT_EQ(text("SELECT group_concat(kind) FROM migration_backups"), "import_before");
  EXPECT_FALSE(legacy_migration::read_switch_source(db));
  EXPECT_EQ(testing_support::dump_database(db, {"migration_backups"}), before);
}

// A server folder that does not exist stops neither the plan nor the import, but the source record
// of an earlier switch must not be replaced by one that leads nowhere.
TEST_F(LegacyApply, AMissingServerFolderWritesNoSourceRecord) {
  ASSERT_TRUE(::db::upsert_app_setting(db, legacy_migration::kSwitchSourceKey, "{\"server_dir\":\"old\"}"));
  auto r = request();
  r.server_dir = (dir.path() / "gone").string();
  auto p = legacy_migration::build_legacy_import_plan(db, r, false, reader());
  ASSERT_TRUE(p);
  ASSERT_TRUE(legacy_migration::switchover_whole_import(db, r, p->fingerprint, false, 1, reader()));
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='legacy_701_switch_source'"), "{\"server_dir\":\"old\"}");
}

TEST_F(LegacyApply, TheImportedCardMachineIsNeverContacted) {
  sim::Simulator machine;
  areas[0] = machine.tcp_endpoint();
  ASSERT_TRUE(import());
  // Both machines of the area now point at the simulator, each added retired.
  EXPECT_EQ(text(fmt::format("SELECT COUNT(*)||'|'||SUM(retired_at IS NOT NULL) FROM configured_devices WHERE address='{}'",
                             machine.tcp_endpoint())),
            "2|2");
  // The import is synchronous: anything it sent would already be in the ledger.
  EXPECT_TRUE(machine.ledger().empty());
}

// The first text holds people, the second punches, and either may be left out. White space alone
// counts as nothing, and the two texts share one transaction.
TEST_F(LegacyApply, FolderImport) {
  auto none = legacy_migration::apply_legacy_folder(db, " \r\n", "", false, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "沒有可匯入的資料，請先選擇來源資料夾並掃描");

  auto punches = legacy_migration::apply_legacy_folder(db, "", "date,user_no,time\r\n2024-01-05,7,08:00\r\n", false, 1);
  ASSERT_TRUE(punches) << punches.error().text;
  EXPECT_TRUE(punches->starts_with("未選取人員檔\n歷史通行事件：新增 0 筆、已存在略過 0 筆。每日考勤打卡：新增 1 筆"))
      << *punches;
  EXPECT_EQ(text("SELECT source FROM punches WHERE user_no=7"), "701Server.dut");

  // Position 99999 is out of range, and the error takes the valid punch of the same call with it.
  auto refused = legacy_migration::apply_legacy_folder(db, "user_no,name\r\n99999,超出\r\n", "date,user_no,time\r\n2024-01-06,7,08:00\r\n",
                                                       false, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches"), 1);  // the punch of the refused run is rolled back
}

// A second connection keeps inserting while the import runs; the import has to get its transaction
// through all the same.
TEST_F(LegacyApply, CommitsBesideAnotherWriter) {
  auto other = schema::open_db(t.path());
  ASSERT_TRUE(other);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Node 9 is not part of the older installation, so these rows cannot be taken for imported
      // events.
      auto r = other->run("INSERT INTO access_events(node,event_time,func_code,user_no,card_tag,port,source_device) "
                          "VALUES(9,?1,11,0,0,1,'live')",
                          fmt::format("2025-01-01 {:02}:{:02}:{:02}", i / 3600 % 24, i / 60 % 60, i % 60));
      if (r) ++written;
    }
  });
  while (written < 5) std::this_thread::yield();
  // The result is checked after the join: a failed ASSERT returns at once, and destroying a thread
  // that is still joinable ends the process.
  auto done = import();
  stop = true;
  writer.join();
  ASSERT_TRUE(done) << done.error().text;
}

}  // namespace
