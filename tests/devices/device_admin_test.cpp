// Adding, editing, retiring and deleting card machines: the busy checks and their order, what a
// key or model change moves and drops, and the deletion after its safety backup.
#include "devices/device_admin.h"

#include <gtest/gtest.h>
#include "api/device_forms.h"
#include "http/answers.h"
#include "support/nlohmann_json.h"

#include "backup_restore/backups.h"
#include "jobs/jobs_fixture.h"
#include "sim/sim.h"

namespace {

using nlohmann::json;
using jobs_test::Site;

constexpr char kHost[] = "192.168.1.20";
// A key is the stored address, an @ and the node. The two keys differ only in the port, so moving
// from 1621 to 1622 is a change of key on the same host and node.
constexpr char kOldKey[] = "192.168.1.20:1621@1";
constexpr char kNewKey[] = "192.168.1.20:1622@1";

http::ParamMap form(std::initializer_list<std::pair<const std::string, std::string>> fields) { return fields; }

// The card-machine form for the network machine at `port`, editing `original` when given.
http::ParamMap network_form(const std::string& port, const std::string& model, const std::string& original = "",
                            const std::string& name = "大門") {
  // The node is fixed at 1, so the port alone decides the key: 1621 yields kOldKey and 1622 yields
  // kNewKey. The default name equals the one in the fixture's row, so an edit that leaves it out
  // changes no name.
  return form({{"original", original}, {"transport", "tcp"}, {"host", kHost}, {"port", port}, {"node", "1"},
               {"model", model}, {"name", name}});
}

class DeviceAdmin : public ::testing::Test {
 protected:
  void SetUp() override { site.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'大門','E')",
                                   kOldKey, std::string(kHost) + ":1621"); }

  // Turns an outcome into text that can be compared. A save that wrongly succeeds gives a marker
  // text, so the comparison fails with a readable value instead of asking a successful outcome for
  // its error.
  std::string refusal(const base::Outcome<base::Document>& r) { return r ? "<saved>" : r.error().text; }
  Site site;
};

TEST_F(DeviceAdmin, BusyChecksRefuseAKeyOrModelChangeInTheirOrder) {
  // Each row blocks one check; with the rows of checks i..5 in place, check i answers.
  const std::vector<std::pair<std::string, std::string>> blockers = {
      {"INSERT INTO queue_holds(device,reason) VALUES('192.168.1.20:1621@1','uncertain_removal')",
       "此卡機的事件收取已暫停或結果不明；請先在總覽待辦處理，再修改連線或型號"},
      {"INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits) "
       "VALUES('192.168.1.20:1621@1',5,'t',1,1)",
       "此卡機有人員寫入尚未讀回核對；請先在「同步卡機」完成核對，再修改連線或型號"},
      {"INSERT INTO device_scans(device_key,capacity) VALUES('192.168.1.20:1621@1',100)",
       "此卡機正在讀取人員資料；請稍候完成，再修改連線或型號"},
      {"INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,5,'192.168.1.20:1621@1','f','review')",
       "此卡機有未完成的套用工作；請先在「同步卡機」完成或取消，再修改連線或型號"},
      {"INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) "
       "VALUES(1,5,'192.168.1.20:1621@1','reconcile_queued')",
       "此卡機有未完成的指紋工作；請先在「指紋」完成或取消，再修改連線或型號"},
  };
  // The decrement sits in the condition because i is unsigned: the body sees 4, 3, 2, 1 and 0, and
  // the test on 0 ends the loop before a wrapped value is used as an index. At i = 2 the rows for
  // fingerprint, apply and scan work exist, and the scan text must win.
  for (std::size_t i = blockers.size(); i-- > 0;) {
    site.run(blockers[i].first);
    EXPECT_EQ(refusal(devices::save_device(site.db, api::device_form(network_form("1622", "E", kOldKey)), 1)), blockers[i].second) << i;
    EXPECT_EQ(refusal(devices::save_device(site.db, api::device_form(network_form("1621", "H", kOldKey)), 1)), blockers[i].second) << i;
  }
  EXPECT_EQ(site.text("SELECT device_key||model FROM configured_devices"), std::string(kOldKey) + "E");
  // A rename alone runs no busy check.
  auto renamed = devices::save_device(site.db, api::device_form(network_form("1621", "E", kOldKey, "  後門  ")), 1);
  // All five blockers are still in place here, so this save succeeds only because neither key nor
  // model differs from the stored row.
  ASSERT_TRUE(renamed) << renamed.error().text;
  EXPECT_EQ(json::parse(http::document_text(*renamed))["msg"], "卡機設定已儲存。");
  EXPECT_EQ(site.text("SELECT name FROM configured_devices"), "後門");
}

TEST_F(DeviceAdmin, AKeyChangeMovesDoorGroupsAndUnverifiedClearsAndDropsBothKeysStatistics) {
  site.run("INSERT INTO access_groups(name) VALUES('一樓')");
  site.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT id,?1,1 FROM access_groups WHERE name='一樓'",
           kOldKey);
  site.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,5,?1,'pending'),(2,6,?1,'verified')",
           kOldKey);
  site.run("INSERT INTO queue_sessions(device,epoch,state) VALUES(?1,'e','active')", kOldKey);
  // Rows already filed under the new key must go as well as those of the old one; figures left
  // there would otherwise be read as this machine's own after the move.
  for (const char* key : {kOldKey, kNewKey}) {
    site.run("INSERT INTO device_clock(device_key,drift) VALUES(?1,3)", key);
    site.run("INSERT INTO device_probe_health(device_key,state) VALUES(?1,'response')", key);
    site.run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'response')", key);
    site.run("INSERT INTO device_poll_stats(source_device,bucket,ok) VALUES(?1,'2024-01-01 00:00:00',1)", key);
  }
  site.run("INSERT INTO access_events(node,func_code,source_device) VALUES(1,11,?1)", kOldKey);

  auto saved = devices::save_device(site.db, api::device_form(network_form("1622", "E", kOldKey)), 7);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(json::parse(http::document_text(*saved))["key"], kNewKey);
  EXPECT_EQ(site.text("SELECT device_key FROM access_group_devices"), kNewKey);
  // Person 1's open clear now names the new key, while person 2's verified clear keeps the old
  // one. The inner ORDER BY is there to fix the sequence in which group_concat joins them.
  EXPECT_EQ(site.text("SELECT group_concat(person_id||device_key,',') FROM (SELECT * FROM pending_clear ORDER BY person_id)"),
            std::string("1") + kNewKey + ",2" + kOldKey);
  EXPECT_EQ(site.text("SELECT state FROM queue_sessions"), "closed");
  EXPECT_EQ(site.count("SELECT (SELECT COUNT(*) FROM device_clock)+(SELECT COUNT(*) FROM device_probe_health)+"
                       "(SELECT COUNT(*) FROM event_transport_health)+(SELECT COUNT(*) FROM device_poll_stats)"),
            0);
  EXPECT_EQ(site.text("SELECT source_device FROM access_events"), kOldKey);  // history keeps its key

  // Another registered machine's endpoint is refused before anything moves.
  site.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'側門')", kOldKey,
           std::string(kHost) + ":1621");
  // The machine now lives at port 1622, and editing it back to 1621 collides with the row just
  // added under kOldKey.
  EXPECT_EQ(refusal(devices::save_device(site.db, api::device_form(network_form("1621", "E", kNewKey)), 7)),
            "新連線位置與站號已有其他設備使用，請先核對設備清單");
  EXPECT_EQ(site.text("SELECT device_key FROM access_group_devices"), kNewKey);
  EXPECT_EQ(refusal(devices::save_device(site.db, api::device_form(network_form("1621", "E")), 7)), "相同連線位置與站號已存在");
}

// A switch from E to H removes a 'model_mismatch_e' hold, while the busy test above shows an
// 'uncertain_removal' hold stopping the same switch. The old scan and session do not stay valid
// either: the complete scan turns dirty and the blocked session is closed.
TEST_F(DeviceAdmin, ChangingEToHLiftsOnlyTheModelMismatchHold) {
  site.run("INSERT INTO queue_holds(device,reason) VALUES(?1,'model_mismatch_e')", kOldKey);
  site.run("INSERT INTO device_scans(device_key,capacity,state) VALUES(?1,100,'complete')", kOldKey);
  site.run("INSERT INTO queue_sessions(device,epoch,state) VALUES(?1,'e','blocked')", kOldKey);
  auto saved = devices::save_device(site.db, api::device_form(network_form("1621", "H", kOldKey)), 1);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
  EXPECT_EQ(site.text("SELECT model||state FROM configured_devices,device_scans"), "Hdirty");
  EXPECT_EQ(site.text("SELECT state FROM queue_sessions"), "closed");

  // Back to E: any other hold still refuses, and the refusal leaves the hold in place.
  site.run("INSERT INTO queue_holds(device,reason) VALUES(?1,'model_mismatch_e')", kOldKey);
  // The reason is the same as before but the change runs the other way, from H to E, so the reason
  // alone does not lift a hold.
  EXPECT_EQ(refusal(devices::save_device(site.db, api::device_form(network_form("1621", "E", kOldKey)), 1)),
            "此卡機的事件收取已暫停或結果不明；請先在總覽待辦處理，再修改連線或型號");
  EXPECT_EQ(site.text("SELECT model FROM configured_devices"), "H");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 1);
}

TEST_F(DeviceAdmin, FormFieldsAreCheckedAndAFailedDoorSaveRollsTheWholeSaveBack) {
  std::string chinese;
  // Builds a name of exactly 60 characters. In UTF-8 each of them takes three bytes, so passing
  // with 180 bytes shows that the limit counts characters.
  for (int i = 0; i < 60; ++i) chinese += "門";
  struct Case {
    http::ParamMap fields;
    std::string refusal;  // empty: saved
  } cases[] = {
      {network_form("1630", "E", "", " " + chinese + " "), ""},
      {network_form("1631", "E", "", chinese + "門"), "設備名稱必填，最多 60 字"},
      {network_form("1632", "E", "", "   "), "設備名稱必填，最多 60 字"},
      {network_form("1633", "auto"), "請選擇卡機型號"},
      {form({{"transport", "usb"}, {"name", "x"}, {"model", "E"}}), "請選擇有效的卡機連線方式"},
  };
  // Each network row uses its own port, so no row can be refused because an earlier one took the
  // endpoint. The first row is 62 characters long with its outer spaces and is saved, so trimming
  // comes before counting; three blanks trim to nothing and are refused as a missing name.
  for (const auto& c : cases) {
    auto r = devices::save_device(site.db, api::device_form(c.fields), 1);
    EXPECT_EQ(r ? "" : r.error().text, c.refusal);
  }

  auto with_door = network_form("1621", "E", kOldKey);
  with_door["direction"] = "in";
  with_door["area"] = "一樓";
  ASSERT_TRUE(devices::save_device(site.db, api::device_form(with_door), 9));
  EXPECT_EQ(site.text("SELECT door_name||'/'||direction||'/'||area FROM configured_devices WHERE device_key=?1", kOldKey),
            "/in/一樓");
  EXPECT_EQ(site.text("SELECT outcome FROM auth_audit WHERE action='device_door_save'"), " in");
  // No area clears it; a door name without a direction refuses everything, the name included.
  auto no_direction = network_form("1621", "E", kOldKey, "新名");
  no_direction["door_name"] = "A1";
  // The same form also asks for a new name. The next check finds the old name and area, so nothing
  // from a refused form is kept.
  EXPECT_EQ(refusal(devices::save_device(site.db, api::device_form(no_direction), 9)), "方向只能是單機、進或出");
  EXPECT_EQ(site.text("SELECT name||'/'||area FROM configured_devices WHERE device_key=?1", kOldKey), "大門/一樓");
  // This form has no door fields at all. It is accepted, and leaving a field out stores it as
  // empty instead of keeping the old value: the area goes from 一樓 to empty.
  ASSERT_TRUE(devices::save_device(site.db, api::device_form(network_form("1621", "E", kOldKey)), 9));
  EXPECT_EQ(site.text("SELECT area FROM configured_devices WHERE device_key=?1", kOldKey), "");
}

// Position 1023 is the highest an H machine holds, so of 1024, 2000 and 5 the first two are
// counted and the warning says 2. The save itself still goes through: the warning does not block
// it.
TEST_F(DeviceAdmin, AnHSeriesSaveWarnsOfPeopleAbovePosition1023) {
  site.run("INSERT INTO users(user_no,name) VALUES(1024,'a'),(2000,'b'),(5,'c')");
  auto h = network_form("1621", "H", kOldKey);
  h["power_saver"] = "on";
  auto saved = devices::save_device(site.db, api::device_form(h), 1);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(http::document_text(*saved), R"({"key":"192.168.1.20:1621@1","msg":"卡機設定已儲存。注意：有 2 位人員的用戶位置超過 1,023，)"
                    R"(H 系列卡機存不下，請把他們改到 1,023 以內","ok":true,"warn":true})");
  EXPECT_EQ(site.count("SELECT power_saver FROM configured_devices"), 1);
  // An E-series save clears the power saver and warns of nothing.
  saved = devices::save_device(site.db, api::device_form(network_form("1621", "E", kOldKey)), 1);
  ASSERT_TRUE(saved);
  // The same three people are still stored, so the silence comes from the model. The field must be
  // present even then: a missing one would read as null, and converting null to bool throws.
  EXPECT_FALSE(json::parse(http::document_text(*saved))["warn"].get<bool>());
  EXPECT_EQ(site.count("SELECT power_saver FROM configured_devices"), 0);
}

TEST_F(DeviceAdmin, RetiringKeepsThePendingClearsAndRestoringNeedsAConfirmedModel) {
  site.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(1,5,?1)", kOldKey);
  // The prefix sets a refusal apart from an accepted action, whose texts start alike: both can say
  // that the machine is retired.
  const auto act = [&](const std::string& action, const std::string& key = kOldKey) {
    auto r = devices::retire_device(site.db, action, key);
    return r ? r->text : "refused:" + r.error().text;
  };
  EXPECT_EQ(act("restore"), "refused:設備不存在或未停用");
  EXPECT_EQ(act("retire"), "設備已停用：停止輪詢，保留設定與歷史；卡機記憶體未清除");
  EXPECT_EQ(act("retire"), "refused:設備已停用");
  EXPECT_EQ(act("retire", "nobody@1"), "refused:設備不存在，請重新載入");
  EXPECT_EQ(act(""), "refused:未知的操作");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM pending_clear"), 1);
  site.run("UPDATE configured_devices SET model_confirmed=0");
  EXPECT_EQ(act("restore"), "refused:這台卡機的型號（E 或 H）還沒確認，不能啟用：請先唯讀偵測型號，讀不到再手選");
  // Saving it on the form confirms the model.
  ASSERT_TRUE(devices::save_device(site.db, api::device_form(network_form("1621", "E", kOldKey)), 1));
  EXPECT_EQ(act("restore"), "設備已重新啟用：恢復唯讀輪詢，原有系統設定仍保留");
  EXPECT_EQ(site.text("SELECT state FROM pending_clear"), "pending");
}

TEST_F(DeviceAdmin, DeletionChecksFirstTakesABackupAndRemovesTheConfigurationWithWhatIsStillOwed) {
  const auto del = [&](const std::string& key) {
    // The backup maker is passed in as a function: delete_device decides when to call it and which
    // label to give, while this test chooses the backup kind. The 4 is the acting user that the
    // audit row must name.
    auto r = devices::delete_device(site.db, key, 4, [](db::Db& db, std::string_view label) {
      return backup_restore::create_backup(db, label, backup_restore::kKindRestoreGuard);
    });
    return r ? r->text : "refused:" + r.error().text;
  };
  EXPECT_EQ(del(""), "refused:請先選擇要刪除的設備");
  EXPECT_EQ(del(kOldKey), "refused:請先停用設備，再確認刪除");
  site.run("UPDATE configured_devices SET retired_at=datetime('now')");
  site.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,5,?1,'f','review')", kOldKey);
  EXPECT_EQ(del(kOldKey), "refused:設備仍有未完成或結果不明的工作；先完成核對後再刪除");
  EXPECT_EQ(del("nobody@1"), "refused:設備不存在，請重新載入");
  // Refusals found before the backup leave none behind.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM migration_backups"), 0);
  site.run("UPDATE apply_items SET state='verified'");

  // The clears a retired machine still owes and its unproven uploads go with it; the verified
  // clear stays as history.
  site.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,5,?1,'pending'),(2,6,?1,'verified')",
           kOldKey);
  // An upload attempt like this one blocks a change of key or model, yet it does not block
  // deletion; it is removed with the machine.
  site.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits) VALUES(?1,5,'t',1,1)",
           kOldKey);

  site.run("INSERT INTO access_groups(name) VALUES('一樓')");
  site.run("INSERT INTO access_group_devices(group_id,device_key) SELECT id,?1 FROM access_groups WHERE name='一樓'", kOldKey);
  site.run("INSERT INTO queue_sessions(device,epoch,state) VALUES(?1,'e','active')", kOldKey);
  site.run("INSERT INTO device_clock(device_key,drift) VALUES(?1,3)", kOldKey);
  site.run("INSERT INTO event_transport_detail(source_device) VALUES(?1)", kOldKey);
  site.run("INSERT INTO access_events(node,func_code,source_device) VALUES(1,11,?1)", kOldKey);
  // The number in the text is the backup's id. It is 1 because none of the refused calls made a
  // backup.
  EXPECT_EQ(del(kOldKey), "設備設定已移除，刪除前安全還原點編號 1。歷史通行與開門紀錄保留；控制器內的人員資料未清除，"
                          "重新使用前請另行核對。");
  EXPECT_EQ(site.count("SELECT (SELECT COUNT(*) FROM configured_devices)+(SELECT COUNT(*) FROM access_group_devices)+"
                       "(SELECT COUNT(*) FROM device_clock)+(SELECT COUNT(*) FROM event_transport_detail)"),
            0);
  EXPECT_EQ(site.text("SELECT state FROM queue_sessions"), "closed");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events"), 1);
  EXPECT_EQ(site.text("SELECT group_concat(person_id||state) FROM pending_clear"), "2verified");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_upload_attempts"), 0);
  EXPECT_EQ(site.text("SELECT actor_id||' '||target||' '||outcome FROM auth_audit WHERE action='device_delete'"),
            std::string("4 ") + kOldKey + " host_configuration_removed;controller_memory_unchanged;history_preserved");
  // The backup holds the machine as it was before the deletion.
  const std::string path = site.text("SELECT path FROM migration_backups WHERE id=1");
  ASSERT_TRUE(backup_restore::verify_backup_file(path));
  auto copy = db::Db::open_raw(path, db::open_flags_read_only(), 1000);
  ASSERT_TRUE(copy);
  // The copy still has the machine and its pending clear, which the live database has just lost,
  // so the backup was taken before the first removal.
  EXPECT_EQ(copy->query_int("SELECT COUNT(*) FROM configured_devices")->value_or(0), 1);
  EXPECT_EQ(copy->query_int("SELECT COUNT(*) FROM pending_clear WHERE state='pending'")->value_or(0), 1);
  EXPECT_EQ(del(kOldKey), "refused:設備不存在，請重新載入");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM migration_backups"), 1);
}

class SerialDeviceSave : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::map_serial_port(kCom, line.pty_path());
  }
  static constexpr std::uint32_t kCom = 71;
  // The lambda is called on the spot because the options must be complete before the simulator is
  // constructed: one E machine at node 1, reachable by pseudo-terminal and not by TCP.
  sim::Simulator line{[] {
    sim::Options o = sim::options_with({{1, sim::Series::E}});
    o.tcp = false;
    o.pty = true;
    return o;
  }()};
  Site site;
};

http::ParamMap serial_form(std::uint32_t com, const std::string& model, const std::string& original = "") {
  return form({{"original", original}, {"transport", "serial"}, {"com", "COM" + std::to_string(com)}, {"node", "1"},
               {"model", model}, {"name", "櫃台"}});
}

TEST_F(SerialDeviceSave, TheModelIsProbedOnAutoAndOnANewPortAndAMismatchIsRefused) {
  auto saved = devices::save_device(site.db, api::device_form(serial_form(kCom, "auto")), 1);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(json::parse(http::document_text(*saved))["msg"], "已儲存，站號 1 的 E 系列卡機有回應。");
  const std::string key = "COM71@1";
  EXPECT_EQ(site.text("SELECT model||model_confirmed FROM configured_devices WHERE device_key=?1", key), "E1");
  EXPECT_EQ(site.text("SELECT state FROM device_probe_health WHERE device_key=?1", key), "response");

  // Given as E on the same port: no probe. Moved to another port that leads to the same E
  // machine while the form says H: refused, nothing changed.
  line.clear_ledger();
  ASSERT_TRUE(devices::save_device(site.db, api::device_form(serial_form(kCom, "E", key)), 1));
  // The ledger was cleared after the first probe, so an empty one means that this save sent
  // nothing to the machine.
  EXPECT_TRUE(line.ledger().empty());
  // COM72 leads to the same simulated machine, which lets the port differ while the station that
  // answers is still the E one.
  sim::map_serial_port(kCom + 1, line.pty_path());
  EXPECT_EQ(devices::save_device(site.db, api::device_form(serial_form(kCom + 1, "H", key)), 1).error().text,
            "此站號回應為 E 系列，和表單型號不符。請確認要連的是原卡機。");
  EXPECT_EQ(site.text("SELECT device_key FROM configured_devices"), key);

  // A station that does not answer.
  auto silent = serial_form(kCom, "auto");
  // The simulator has a machine at node 1 only, so node 5 stays silent. With no original key, this
  // is an attempt to add a machine.
  silent["node"] = "5";
  EXPECT_EQ(devices::save_device(site.db, api::device_form(silent), 1).error().text, "此站號沒有有效回應。請確認卡機供電、RS-485 接線與站號。");
}

}  // namespace
