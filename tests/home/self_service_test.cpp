/*
 * Checks the switches that open employee self-service and the route gate that turns a closed
 * switch into a refusal text or nullopt. Each test gets its own database file, writes switches as
 * app settings under "self_service_" plus the name, and reads them back through the same
 * connection, so a store must come before the reads it should change.
 */
#include <gtest/gtest.h>

#include "schema/open.h"
#include "db/settings.h"
#include "home/self_service.h"
#include "support/temp_dir.h"

namespace {

class SelfServiceGate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = schema::open_db(temp.path());
    ASSERT_TRUE(d);
    db = std::move(*d);
  }
  testing_support::TempDb temp;
  db::Db db;
};

TEST_F(SelfServiceGate, SwitchesReadTheirDefaultsAndOnlyOneMeansOn) {
  EXPECT_TRUE(auth::self_service_enabled(db, "leave"));
  EXPECT_FALSE(auth::self_service_enabled(db, "overtime"));
  EXPECT_FALSE(auth::self_service_enabled(db, "nonsense"));
  // Leave is open while unset, yet the stored text "true" closes it: a stored value replaces the
  // default, and "1" is the text that opens.
  ASSERT_TRUE(db::upsert_app_setting(db, "self_service_leave", "true"));
  EXPECT_FALSE(auth::self_service_enabled(db, "leave"));
  ASSERT_TRUE(db::upsert_app_setting(db, "self_service_overtime", "1"));
  EXPECT_TRUE(auth::self_service_enabled(db, "overtime"));
}

TEST_F(SelfServiceGate, EmployeeRoutesCloseWithTheirSwitch) {
  ASSERT_TRUE(db::upsert_app_setting(db, "self_service_leave", "0"));
  ASSERT_TRUE(db::upsert_app_setting(db, "self_service_log", "0"));
  const std::vector<std::string> none, attendance{"attendance"}, people{"people"};
  EXPECT_EQ(home::self_service_route_gate(db, true, none, "leave"), "員工自助的「請假」目前未開放，請洽管理者");
  // This test stores nothing for correction or card_qr, so these two refusals rest on what a new
  // database reads for them.
  EXPECT_EQ(home::self_service_route_gate(db, true, none, "correction"), "員工自助的「補登」目前未開放，請洽管理者");
  EXPECT_EQ(home::self_service_route_gate(db, true, none, "card_qr"), "員工自助的「我的 QR Code」目前未開放，請洽管理者");
  // Leave is still stored as "0" here; holding attendance, or passing false as the second
  // argument, lifts the refusal. For the own log it is people that lifts it.
  EXPECT_EQ(home::self_service_route_gate(db, true, attendance, "leave"), std::nullopt);
  EXPECT_EQ(home::self_service_route_gate(db, false, none, "leave"), std::nullopt);
  EXPECT_EQ(home::self_service_route_gate(db, true, none, ""), std::nullopt) << "a route no switch guards";
  EXPECT_EQ(home::self_service_route_gate(db, true, none, home::kOwnLogSwitch), home::kOwnLogClosedText);
  EXPECT_EQ(home::self_service_route_gate(db, true, people, home::kOwnLogSwitch), std::nullopt);
  EXPECT_EQ(home::self_service_route_gate(db, false, none, home::kOwnLogSwitch), std::nullopt);
}

}  // namespace
