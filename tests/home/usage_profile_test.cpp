/*
 * Checks how the stored usage settings become a profile of scenario and modules, how that profile
 * refuses routes, and how a save validates and describes a change. The effective values are not
 * always the stored ones, because payroll depends on attendance and members can follow other data
 * while unset. Most checks compare the whole profile as JSON, so a change in one module that
 * disturbs another shows up as well.
 */
#include <gtest/gtest.h>

#include "schema/open.h"
#include "db/settings.h"
#include "home/usage_profile.h"
#include "support/temp_dir.h"

namespace {

class UsageProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = schema::open_db(temp.path());
    ASSERT_TRUE(d);
    db = std::move(*d);
  }
  // ASSERT_TRUE leaves this helper only: after a failed store the test is marked failed but its
  // body runs on.
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(db::upsert_app_setting(db, key, value)); }
  std::string json() { return base::json::dump(home::usage_profile_json(home::read_usage_profile(db))); }

  testing_support::TempDb temp;
  db::Db db;
};

TEST_F(UsageProfileTest, StoredTextsReadStrictly) {
  EXPECT_EQ(json(), R"({"attendance":true,"members":false,"payroll":true,"scenario":"company"})");
  set("module_attendance", "OFF");
  set("usage_scenario", "Company");
  // "OFF" and "Company" differ from the accepted texts by case alone, and the profile stays as it
  // was with nothing stored.
  EXPECT_EQ(json(), R"({"attendance":true,"members":false,"payroll":true,"scenario":"company"})");
  set("module_attendance", "off");
  set("module_payroll", "on");
  set("usage_scenario", "member");
  // Payroll is stored as "on" but reads false because attendance is off. Members reads true from
  // the member scenario, with no module_members stored by this test.
  EXPECT_EQ(json(), R"({"attendance":false,"members":true,"payroll":false,"scenario":"member"})");
  set("module_members", "off");
  // The scenario is still "member", so an explicit "off" outranks what the scenario implies.
  EXPECT_FALSE(home::read_usage_profile(db).members);
}

TEST_F(UsageProfileTest, MembersFollowMemberPeopleWhileUnset) {
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,person_kind) VALUES(7,'m','member')"));
  EXPECT_TRUE(home::read_usage_profile(db).members);
}

TEST_F(UsageProfileTest, GateRefusesRoutesOfSwitchedOffModules) {
  // The members flag is not cleared here, so the members refusal below relies on a default-built
  // profile having it off.
  home::UsageProfile p;
  p.attendance = false;
  p.payroll = false;
  struct Case {
    home::Module module;
    std::optional<std::string_view> refusal;
  };
  const Case cases[] = {
      {home::Module::attendance, home::kAttendanceOffText},
      {home::Module::payroll, home::kPayrollOffText},
      {home::Module::members, home::kMembersOffText},
      {home::Module::none, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(home::module_refusal(p, c.module), c.refusal);
  p.attendance = p.payroll = p.members = true;
  for (const auto& c : cases) EXPECT_EQ(home::module_refusal(p, c.module), std::nullopt);
}

TEST_F(UsageProfileTest, SaveValidatesAndDescribesTheChange) {
  // The first call breaks the scenario rule alone and the second the payroll rule alone, so each
  // error text has a single cause.
  EXPECT_EQ(home::save_usage_profile(db, "office", true, true, false).error().text, home::kBadScenarioText);
  EXPECT_EQ(home::save_usage_profile(db, "company", false, true, false).error().text, home::kPayrollNeedsAttendanceText);
  // Both refused saves must leave the profile at its defaults, which are also the "before" side of
  // the detail text below.
  EXPECT_EQ(json(), R"({"attendance":true,"members":false,"payroll":true,"scenario":"company"})");
  auto detail = home::save_usage_profile(db, "lodging", false, false, true);
  ASSERT_TRUE(detail);
  EXPECT_EQ(*detail, "scenario=company->lodging; attendance=on->off; payroll=on->off; members=off->on");
  EXPECT_EQ(json(), R"({"attendance":false,"members":true,"payroll":false,"scenario":"lodging"})");
}

}  // namespace
