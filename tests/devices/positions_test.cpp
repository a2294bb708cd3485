// Checks before a person is written, the ledger status, pending clears, door frames and the
// monthly staff count.
#include "devices/positions.h"

#include <vector>

#include <gtest/gtest.h>

#include "http/answers.h"
#include "schema/open.h"
#include "protocol/frame.h"
#include "support/temp_dir.h"

namespace {

using devices::PersonWriteTarget;
using devices::WriteTargetDevice;

class Positions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  std::string refusal(std::uint32_t user_no, std::vector<WriteTargetDevice> targets) {
    auto r = devices::check_person_device_limits(db, PersonWriteTarget{user_no, std::move(targets)});
    return r ? std::string("ok") : r.error().text;
  }
  std::string state(const char* sql) { return db.query_text(sql)->value_or("none"); }
  // Declared before db so that it is destroyed after it: the database object goes before the
  // temporary path it was opened on.
  testing_support::TempDb t;
  db::Db db;
};

// The last two values are the PIN and the access mode. A PIN of 0 means none is set; mode 1 is
// card only and mode 3 is card plus PIN.
const WriteTargetDevice kCardOnly{"10.0.0.5:1621", 1, 0, 1};
const WriteTargetDevice kCardAndPin{"10.0.0.5:1621", 1, 4321, 3};

TEST_F(Positions, AMachineBeingReadRefusesEveryPersonWrite) {
  exec("INSERT INTO device_scans(device_key,capacity) VALUES('10.0.0.5:1621@1',16384)");
  const std::string want = "10.0.0.5:1621@1 正在讀取卡機上的人員，請稍候";
  EXPECT_EQ(refusal(5, {kCardOnly}), want);
  EXPECT_EQ(refusal(5, {kCardAndPin}), want);
  // The first refusing target ends the check; other machines are unaffected.
  EXPECT_EQ(refusal(5, {{"10.0.0.6:1621", 1, 0, 1}, kCardOnly}), want);
  EXPECT_EQ(refusal(5, {{"10.0.0.6:1621", 1, 0, 1}}), "ok");
  exec("UPDATE device_scans SET state='stopped'");
  EXPECT_EQ(refusal(5, {kCardOnly}), "ok");
}

TEST_F(Positions, CardAndPinWithoutPinIsRefusedEvenWithoutScans) {
  EXPECT_EQ(refusal(5, {{"10.0.0.5:1621", 1, 0, 3}}),
            "管制模式是「讀卡加密碼」，但尚未設定開門密碼；請先補設密碼或改為「讀卡即可」，未傳送");
  EXPECT_EQ(refusal(5, {{"10.0.0.5:1621", 1, 0, 2}}), "ok");
}

TEST_F(Positions, CapacityOfTheLastCompleteScanBindsOnlyPinUsers) {
  EXPECT_EQ(refusal(20000, {kCardAndPin}), "ok");  // no complete scan: no capacity known
  // The newer scan claims 65536 places but is dirty, so the complete one with 16384 decides.
  // Positions count from 0: 16383 is the last that fits and 16384 the first refused.
  exec("INSERT INTO device_scans(device_key,capacity,next_slot,state) VALUES('10.0.0.5:1621@1',16384,16384,'complete'),"
       "('10.0.0.5:1621@1',65536,10,'dirty')");
  const std::string want = "用戶位置超出 10.0.0.5:1621@1 容量";
  EXPECT_EQ(refusal(16384, {kCardAndPin}), want);
  EXPECT_EQ(refusal(16384, {{"10.0.0.5:1621", 1, 4321, 2}}), want);
  EXPECT_EQ(refusal(16383, {kCardAndPin}), "ok");
  // Position 20000 passes here in two ways: with no PIN, and below with a PIN in card-only mode.
  // The limit applies when a PIN is set and the mode uses it.
  EXPECT_EQ(refusal(20000, {kCardOnly}), "ok");
  EXPECT_EQ(refusal(20000, {{"10.0.0.5:1621", 1, 4321, 1}}), "ok");
}

TEST_F(Positions, SharedPinNamesTheLowestOtherHolder) {
  exec("INSERT INTO users(user_no,name,pin) VALUES(9,'王小明',4321),(3,NULL,4321),(7,'林',4321),(8,'陳',1111)");
  // Users 3, 7 and 9 share 4321. For user 7 the lowest other holder is 3, whose missing name
  // leaves two spaces in the text; for user 3 the check skips the user itself and names 7.
  EXPECT_EQ(refusal(7, {kCardAndPin}), "密碼與 #3  相同，請先修改其中一位；未傳送");
  EXPECT_EQ(refusal(3, {kCardAndPin}), "密碼與 #7 林 相同，請先修改其中一位；未傳送");
  EXPECT_EQ(refusal(8, {{"10.0.0.5:1621", 1, 1111, 3}}), "ok");
  // Card-only writes do not look at PINs at all.
  EXPECT_EQ(refusal(7, {{"10.0.0.5:1621", 1, 4321, 1}}), "ok");
}

TEST_F(Positions, LedgerStatusListsNewestScanPerMachineAndOpenClears) {
  auto empty = devices::slot_scan_status(db);
  ASSERT_TRUE(empty);
  EXPECT_EQ(http::document_text(*empty), R"({"ok":true,"scans":[],"pending_clear":[]})");

  // The ids follow the insert order, so b@1 has scans 1 and 3. Only 3 is listed although it failed
  // and 1 was complete: the newest scan counts, whatever its state.
  exec("INSERT INTO device_scans(device_key,capacity,next_slot,state) VALUES"
       "('b@1',16384,16384,'complete'),('a@1',32768,10,'reading'),('b@1',16384,20,'failed')");
  ASSERT_TRUE(devices::record_pending_clear(db, 11, 5, "b@1"));
  ASSERT_TRUE(devices::record_pending_clear(db, 12, 2, "a\"@1"));
  ASSERT_TRUE(devices::record_pending_clear(db, 13, 1, "a@1"));
  // Settling goes by position and machine, not by person: position 1 on a@1 is person 13, who is
  // then missing from the list.
  ASSERT_TRUE(devices::settle_pending_clear(db, 1, "a@1"));
  auto status = devices::slot_scan_status(db);
  ASSERT_TRUE(status);
  EXPECT_EQ(http::document_text(*status),
            R"({"ok":true,"scans":[{"id":2,"device":"a@1","state":"reading","read":10,"capacity":32768},)"
            R"({"id":3,"device":"b@1","state":"failed","read":20,"capacity":16384}],"pending_clear":[)"
            R"({"person_id":12,"user_no":2,"device":"a\"@1","state":"pending"},)"
            R"({"person_id":11,"user_no":5,"device":"b@1","state":"pending"}]})");
}

TEST_F(Positions, ScansBecomeDirtyAfterAWrite) {
  // One row for each case: a scan being read or complete turns dirty, a stopped one stays, and the
  // other machine is left alone.
  exec("INSERT INTO device_scans(device_key,capacity,state) VALUES('a@1',1,'reading'),('a@1',1,'complete'),"
       "('a@1',1,'stopped'),('b@1',1,'complete')");
  ASSERT_TRUE(devices::mark_device_scans_dirty(db, "a@1"));
  EXPECT_EQ(state("SELECT group_concat(state,',') FROM (SELECT state FROM device_scans ORDER BY id)"),
            "dirty,dirty,stopped,complete");
}

TEST_F(Positions, PendingClearsAreRecordedSettledAndFollowTheMachine) {
  const auto clears = [&] {
    return state("SELECT group_concat(person_id||':'||device_key||':'||state,',') FROM (SELECT * FROM pending_clear "
                 "ORDER BY person_id,device_key)");
  };
  ASSERT_TRUE(devices::record_pending_clear(db, 1, 5, "old@1"));
  ASSERT_TRUE(devices::settle_pending_clear(db, 5, "old@1"));
  EXPECT_EQ(clears(), "1:old@1:verified");
  // A removal keeps what is known of the person on a machine; a later clear is owed again.
  ASSERT_TRUE(devices::add_pending_clear(db, 1, 5, "old@1"));
  EXPECT_EQ(clears(), "1:old@1:verified");
  ASSERT_TRUE(devices::record_pending_clear(db, 1, 5, "old@1"));
  EXPECT_EQ(clears(), "1:old@1:pending");
  ASSERT_TRUE(devices::settle_pending_clear(db, 5, "old@1"));
  ASSERT_TRUE(devices::reopen_pending_clear(db, 5, "old@1"));
  EXPECT_EQ(clears(), "1:old@1:pending");

  ASSERT_TRUE(devices::add_pending_clear(db, 2, 6, "old@1"));
  ASSERT_TRUE(devices::settle_pending_clear(db, 6, "old@1"));
  ASSERT_TRUE(devices::rekey_pending_clears(db, "old@1", "new@1"));
  EXPECT_EQ(clears(), "1:new@1:pending,2:old@1:verified");

  // Person 2 now has two rows, an open one on new@1 and the verified one on old@1. Both calls that
  // follow remove open rows only, so the verified row outlives them.
  ASSERT_TRUE(devices::add_pending_clear(db, 2, 6, "new@1"));
  ASSERT_TRUE(devices::remove_open_pending_clears(db, "new@1"));
  ASSERT_TRUE(devices::remove_open_pending_clears(db, "old@1"));
  EXPECT_EQ(clears(), "2:old@1:verified");
}

TEST_F(Positions, ARemovedPersonOwesAClearOnEveryMachineInServiceThatMayHoldThePosition) {
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('gone@1','10.0.0.9:1621',1,'舊'),"
       "('door@1','10.0.0.5:1621',1,'門')");
  exec("UPDATE configured_devices SET retired_at='2024-01-01 00:00:00' WHERE device_key='gone@1'");
  exec("INSERT INTO device_scans(device_key,capacity) VALUES('scan@1',1),('gone@1',1)");
  // Position 5 has events on event@1 and one without a machine, which is ignored; other@1 saw only
  // position 6. Of the rest, gone@1 is retired, door@1 has neither scan nor event, and scan@1
  // keeps its verified row.
  exec("INSERT INTO access_events(user_no,source_device) VALUES(5,'event@1'),(6,'other@1'),(5,'')");
  ASSERT_TRUE(devices::record_pending_clear(db, 1, 5, "scan@1"));
  ASSERT_TRUE(devices::settle_pending_clear(db, 5, "scan@1"));
  ASSERT_TRUE(devices::add_pending_clears_from_history(db, 1, 5));
  EXPECT_EQ(state("SELECT group_concat(device_key||':'||state,',') FROM (SELECT * FROM pending_clear ORDER BY device_key)"),
            "event@1:pending,scan@1:verified");
}

TEST_F(Positions, StaffCountsReadTheChosenDateColumn) {
  exec("INSERT INTO users(user_no,name,employment_start,employment_end,person_kind,employment_status) VALUES"
       "(1,'a','2024-03-01',NULL,'staff','active'),(2,'b','2024-03-15','2024-04-30','staff','inactive'),"
       "(3,'c','2024-03-02',NULL,'member','active'),(4,'d',NULL,'2024-03-31','staff','inactive'),"
       "(5,'e','2024-05-01',NULL,'staff','leave_pending'),(6,'f','2024-03','2024-3','staff','active')");
  const auto counts = [&](std::string_view month) {
    auto c = devices::count_staff_of_month(db, month);
    EXPECT_TRUE(c);
    return c ? std::vector<std::int64_t>{c->active, c->hires, c->leaves} : std::vector<std::int64_t>{};
  };
  struct Case {
    std::string_view month;
    std::vector<std::int64_t> active_hires_leaves;
  };
  // Not left: 1, 5 and 6. A date is of the month it begins with, the month's own text included;
  // a missing date reads as empty text; a shorter text matches only a date that is that text.
  const Case cases[] = {{"2024-03", {3, 3, 1}}, {"2024-04", {3, 0, 1}}, {"", {3, 1, 2}}, {"2024-3", {3, 0, 1}}};
  // For 2024-03 the hires are 1, 2 and 6, since person 3 is no staff member, and the one leave is
  // 4. For the empty month the missing staff dates match: 4 as a hire, 1 and 5 as leaves. The
  // active figure is the same for each month.
  for (const Case& c : cases) EXPECT_EQ(counts(c.month), c.active_hires_leaves) << c.month;
}

TEST(DoorCommandFrames, CarryTheGivenBytesUnderCommand0x21) {
  auto two = protocol::decode_short_frame(devices::encode_door_command(3, 0x82, 0x01));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->destination(), 3);
  EXPECT_EQ(two->code(), 0x21);
  EXPECT_EQ(two->data, (protocol::Bytes{0x82, 0x01}));
  // The one-byte form carries a single data byte, not a second one set to zero.
  auto one = protocol::decode_short_frame(devices::encode_door_command_one(4, 0x84));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->data, (protocol::Bytes{0x84}));
}

}  // namespace
