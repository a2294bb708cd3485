/*
 * Checks how the stored limit on user positions and the registered machines together decide the
 * limit in force. An H machine in service caps it at 1023 whatever is stored, and a new limit is
 * refused while people sit above it. Each test fills a fresh database with people and machines
 * first.
 */
#include <gtest/gtest.h>

#include "schema/open.h"
#include "db/settings.h"
#include "devices/user_capacity.h"
#include "http/answers.h"
#include "support/temp_dir.h"

namespace {

class UserCapacity : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = schema::open_db(temp.path());
    ASSERT_TRUE(d);
    db = std::move(*d);
  }
  void add_people(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t n = from; n <= to; ++n) ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(?1,'p')", n));
  }
  void add_device(const char* key, const char* name, const char* model, bool retired = false) {
    // The node is the code of the key's first letter, 97 for "a", so machines at the one shared
    // address still differ.
    ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model,retired_at) "
                       "VALUES(?1,'10.0.0.1:1621',?2,?3,?4,?5)",
                       key, static_cast<int>(key[0]), name, model, retired ? db::Value("2026-01-01") : db::Value()));
  }
  testing_support::TempDb temp;
  db::Db db;
};

TEST_F(UserCapacity, SettingAndEffectiveCapacity) {
  EXPECT_EQ(devices::user_capacity_setting(db), 5000u);
  ASSERT_TRUE(db::upsert_app_setting(db, "user_capacity", "12000"));
  // 12000 is not one of the offered sizes, so it is read as the default.
  EXPECT_EQ(devices::user_capacity_setting(db), 5000u);
  ASSERT_TRUE(db::upsert_app_setting(db, "user_capacity", "16000"));
  add_device("b", "old H", "H", true);
  EXPECT_EQ(devices::effective_user_capacity(db), 16000u);
  add_device("a", "Lobby", "H");
  // The stored 16000 is not overwritten; only the effective value drops.
  EXPECT_EQ(devices::effective_user_capacity(db), 1023u);
  auto status = devices::user_capacity_status(db);
  ASSERT_TRUE(status);
  EXPECT_EQ(http::document_text(*status),
            R"({"effective":1023,"h_devices":["Lobby"],"max_user_no":0,"ok":true,"options":[1023,5000,10000,16000],"value":16000})");
  EXPECT_EQ(devices::save_user_capacity(db, 5000).error().text, "系統有 H 系列卡機（Lobby），上限固定 1,023");
}

TEST_F(UserCapacity, SaveRefusesSizesBelowPeopleInUse) {
  EXPECT_EQ(devices::save_user_capacity(db, 0).error().text, devices::kCapacityChoiceText);
  add_people(1024, 1030);
  // Positions 1024 to 1030 make 7 people. Five are named and the ellipsis stands for the rest;
  // with exactly five, below, there is none.
  EXPECT_EQ(devices::save_user_capacity(db, 1023).error().text,
            "有 7 位人員的用戶位置超過 1023（#1024、#1025、#1026、#1027、#1028…），請先改到 1023 以內再調整；系統不會自動搬動人員");
  ASSERT_TRUE(db.run("DELETE FROM users WHERE user_no>1028"));
  EXPECT_EQ(devices::save_user_capacity(db, 1023).error().text,
            "有 5 位人員的用戶位置超過 1023（#1024、#1025、#1026、#1027、#1028），請先改到 1023 以內再調整；系統不會自動搬動人員");
  EXPECT_TRUE(devices::save_user_capacity(db, 10000));
  EXPECT_EQ(devices::user_capacity_setting(db), 10000u);
}

}  // namespace
