// The card-machine register: start-up seeding, the readers other subsystems walk, door names,
// resuming retired machines and the live-change sequence that wakes the console's long polls.
#include "devices/device_register.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "schema/open.h"
#include "devices/change_seq.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using devices::Endpoint;

// Each test gets a fresh database in its own temporary directory, opened through schema::open_db,
// so rows never carry over between tests. The change sequence is not part of the fixture: it is
// read without a database, so tests compare it with an earlier value and not with a fixed number.
class Register : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }
  // A failed query gives -1, so it cannot pass for an expected count of 0.
  std::int64_t count(const char* sql) { return db.query_int(sql)->value_or(-1); }
  // Declared before db so that it is destroyed after it: the database closes before its temporary
  // directory object goes.
  testing_support::TempDb t;
  db::Db db;
};

TEST_F(Register, SeedingRunsOncePerDatabase) {
  ASSERT_TRUE(devices::seed_configured_devices(db, {{"127.0.0.1:4001", 1}, {"COM3", 7}}));
  auto rows = devices::load_device_configs(db);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].device_key, "127.0.0.1:4001@1");
  EXPECT_EQ((*rows)[0].name, "站號 1");
  EXPECT_EQ((*rows)[0].model, "E");
  EXPECT_FALSE((*rows)[0].retired_at);
  EXPECT_EQ((*rows)[1].device_key, "COM3@7");

  // Once the meta row exists nothing more is seeded, not even refused.
  ASSERT_TRUE(devices::seed_configured_devices(db, {{"127.0.0.1:4002", 2}, {"COM9", 0}}));
  // Node 0 lies outside 1 to 254, so the success of the second call shows that the list is not
  // even checked once seeding has run.
  EXPECT_EQ(count("SELECT COUNT(*) FROM configured_devices"), 2);
}

TEST_F(Register, SeedingWithABroadcastNodeStoresNothing) {
  // The first pair is valid and the second is not. One bad node refuses the whole list, and the
  // valid pair must not be left behind.
  auto r = devices::seed_configured_devices(db, {{"127.0.0.1:4001", 1}, {"127.0.0.1:4001", 255}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "啟動參數站號須為 1~254");
  EXPECT_EQ(count("SELECT COUNT(*) FROM configured_devices"), 0);
  // The meta row marks seeding as done. Were it written on a refusal, the corrected list below
  // would be skipped as already seeded.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_config_meta"), 0);
  // A later start with a good list still seeds.
  ASSERT_TRUE(devices::seed_configured_devices(db, {{"127.0.0.1:4001", 1}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM configured_devices"), 1);
}

TEST_F(Register, SeedingKeepsExistingRowsAndPairs) {
  // This row is inserted by hand, without the meta row, so seeding does run and meets a pair that
  // is already registered. It must leave the name and model alone and not put in its own defaults,
  // 站號 1 and E.
  ASSERT_TRUE(db.exec("INSERT INTO configured_devices(device_key,address,node,name,model) "
                      "VALUES('127.0.0.1:4001@1','127.0.0.1:4001',1,'大門','H')"));
  ASSERT_TRUE(devices::seed_configured_devices(db, {{"127.0.0.1:4001", 1}}));
  EXPECT_EQ(devices::device_model(db, "127.0.0.1:4001@1"), "H");
  EXPECT_EQ(*db.query_text("SELECT name FROM configured_devices"), "大門");
}

TEST_F(Register, ActiveListSkipsRetiredMachinesInKeyOrder) {
  ASSERT_TRUE(db.exec(
      "INSERT INTO configured_devices(device_key,address,node,name,retired_at) VALUES"
      "('COM3@2','COM3',2,'b',NULL),('10.0.0.9:1621@1','10.0.0.9:1621',1,'a',NULL),"
      "('COM3@1','COM3',1,'c','2024-01-01 00:00:00')"));
  auto active = devices::list_active_devices(db);
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, (std::vector<Endpoint>{{"10.0.0.9:1621", 1}, {"COM3", 2}}));
  EXPECT_EQ(devices::find_active_device(*active, "COM3@2"), (Endpoint{"COM3", 2}));
  // The lookup searches only the list it is given, and the retired COM3@1 never got into that
  // list.
  EXPECT_FALSE(devices::find_active_device(*active, "COM3@1"));
  // An unknown key is answered with model E, not with an error.
  EXPECT_EQ(devices::device_model(db, "no such key"), "E");
}

TEST_F(Register, PowerSaverCountsOnlyForHMachinesInService) {
  EXPECT_FALSE(devices::has_power_saver_h_devices(db));
  // Two near misses: a@1 is in service with the flag set but is an E machine, b@1 is an H machine
  // with the flag set but retired. Neither may count until b@1 loses its retired_at below.
  ASSERT_TRUE(db.exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver,retired_at) "
                      "VALUES('a@1','a',1,'a','E',1,NULL),('b@1','b',1,'b','H',1,'2024-01-01')"));
  EXPECT_FALSE(devices::has_power_saver_h_devices(db));
  ASSERT_TRUE(db.exec("UPDATE configured_devices SET retired_at=NULL WHERE device_key='b@1'"));
  EXPECT_TRUE(devices::has_power_saver_h_devices(db));
}

TEST_F(Register, DoorNameAndDirectionAreChecked) {
  ASSERT_TRUE(db.exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('COM3@1','COM3',1,'x')"));
  // Sixty copies of a character that takes three bytes in UTF-8 make 180 bytes, so the limit of 60
  // must count characters and not bytes.
  const std::string sixty = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "門";
    return s;
  }();
  // With the blanks the name is 63 characters long; it passes because it is trimmed before it is
  // measured.
  ASSERT_TRUE(devices::save_door_name_direction(db, "COM3@1", "  " + sixty + " ", "in"));
  EXPECT_EQ(*db.query_text("SELECT door_name FROM configured_devices"), sixty);
  EXPECT_EQ(*db.query_text("SELECT direction FROM configured_devices"), "in");

  // The direction is matched exactly: " in" is refused for its blank, while a name would be
  // trimmed. In the last row only the key is wrong.
  struct Case {
    std::string key, name, direction, refusal;
  } cases[] = {
      {"COM3@1", sixty + "門", "in", "門名最多 60 字"},
      {"COM3@1", "正門", " in", "方向只能是單機、進或出"},
      {"COM3@1", "正門", "", "方向只能是單機、進或出"},
      {"COM3@9", "正門", "out", "找不到這台卡機"},
  };
  for (const auto& c : cases) {
    auto r = devices::save_door_name_direction(db, c.key, c.name, c.direction);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.refusal);
  }
  // The "out" sent for the unknown COM3@9 must not reach the one row that exists.
  EXPECT_EQ(*db.query_text("SELECT direction FROM configured_devices"), "in");
}

TEST_F(Register, EnableResumesOnlyConfirmedRetiredMachinesAndWakesPolls) {
  ASSERT_TRUE(db.exec(
      "INSERT INTO configured_devices(device_key,address,node,name,retired_at,model_confirmed) VALUES"
      "('a@1','a',1,'a','2024-01-01',1),('b@1','b',1,'b','2024-01-01',0),('c@1','c',1,'c',NULL,1)"));
  const auto before = devices::current_change_seq();
  ASSERT_TRUE(devices::enable_device(db, "a@1"));
  EXPECT_GT(devices::current_change_seq(), before);
  // The resumed a@1 and c@1, which was never retired.
  EXPECT_EQ(count("SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL"), 2);

  // b@1 is retired but its model is unconfirmed. A machine in service and one that does not exist
  // share a single refusal.
  struct Case {
    const char* key;
    const char* refusal;
  } cases[] = {
      {"b@1", "這台卡機的型號（E 或 H）還沒確認，不能啟用：請先唯讀偵測型號，讀不到再手選"},
      {"c@1", "設備不存在或未停用"},
      {"zz@1", "設備不存在或未停用"},
  };
  for (const auto& c : cases) {
    auto r = devices::enable_device(db, c.key);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().text, c.refusal);
  }
}

TEST_F(Register, ClockReadIsReplacedInPlace) {
  ASSERT_TRUE(devices::record_device_clock(db, "a@1", 5, "2024-01-01 08:00:05"));
  ASSERT_TRUE(devices::record_device_clock(db, "a@1", std::nullopt, ""));
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_clock"), 1);
  // A missing drift overwrites the earlier 5 with NULL; it does not keep the old reading beside
  // the new time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_clock WHERE drift IS NULL AND device_time=''"), 1);
}

TEST(ChangeSequence, WaitReturnsAtOnceForAStaleSequence) {
  const auto seq = devices::current_change_seq();
  const auto start = platform::steady_now();
  // A caller holding an older sequence has already missed a change, so the wait must answer true
  // without using any of its 5 seconds.
  EXPECT_TRUE(devices::wait_for_change(seq - 1, 5s));
  EXPECT_LT(platform::steady_now() - start, 100ms);
}

TEST(ChangeSequence, WaitWakesAsSoonAsTheSequenceMoves) {
  const auto seq = devices::current_change_seq();
  // Timed from before the bumper starts: on a busy machine the bumper's sleep may begin
  // well before this thread reads the clock.
  const auto start = platform::steady_now();
  std::thread bumper([] {
    std::this_thread::sleep_for(100ms);
    devices::bump_change_seq();
  });
  EXPECT_TRUE(devices::wait_for_change(seq, 5s));
  const auto waited = platform::steady_now() - start;
  bumper.join();
  // The lower bound shows that the wait really blocked until the bump, with 10 ms of slack for
  // timing. The upper bound shows that it woke on the bump and did not sit out the 5 seconds.
  EXPECT_GE(waited, 90ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(devices::current_change_seq(), seq + 1);
}

TEST(ChangeSequence, WaitWithoutChangeTimesOut) {
  const auto start = platform::steady_now();
  // No other thread bumps the sequence here, so the wait runs its full time and answers false.
  EXPECT_FALSE(devices::wait_for_change(devices::current_change_seq(), 150ms));
  EXPECT_GE(platform::steady_now() - start, 150ms);
}

}  // namespace
