/*
 * Pins down how a machine identifier becomes a hash and a short display code, and how the company
 * name and scenario are read from the settings database. The identity tests share a fixture that
 * points the platform layer at a temporary file, which puts the identifier text under the test's
 * control. Environment values are set through scoped objects, because the identity depends on the
 * cloud address as well as on the file.
 */
#include "cloud/site_identity.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud/cloud_client.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "platform/machine_id.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedEnv;

class MachineFile : public ::testing::Test {
 protected:
  void SetUp() override { platform::use_machine_id_file_for_tests(file); }
  // The override is global state that outlives the fixture object; without this reset a later test
  // would still be pointed at this test's path.
  void TearDown() override { platform::use_machine_id_file_for_tests(std::nullopt); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read.
  void write(const std::string& text) { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; }
  testing_support::TempDir dir;
  // Must stay below dir: members are initialised in declaration order and this one calls
  // dir.file().
  std::string file = dir.file("machine-id");
};

TEST(HardwareHash, ContextLineThenTheIdentity) {
  EXPECT_EQ(cloud::hardware_hash("abc"), crypto::sha256_hex("orvi-access-hw-v1\nabc"));
  EXPECT_EQ(cloud::hardware_hash("abc"), cloud::hardware_hash("abc"));
  EXPECT_EQ(cloud::hardware_hash("abc").size(), 64u);
}

TEST(ShortHardwareCode, EightHexDigitsInTwoGroups) {
  // The first eight characters count: "0a1b2c3d4e5f" gives 0A1B-2C3D and the rest is dropped.
  // Seven digits, or a g in eighth place, give an empty code.
  const std::pair<std::string, std::string> cases[] = {
      {"0a1b2c3d4e5f", "0A1B-2C3D"},
      {"ABCDEF01", "ABCD-EF01"},
      {"abcdef0", ""},
      {"abcdefg1", ""},
      {"", ""},
      {"門禁門禁門禁", ""},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(cloud::short_hardware_code(text), code) << text;
}

TEST_F(MachineFile, TheSystemIdentifierTrimmedOrNone) {
  ScopedEnv url(cloud::kCloudUrlEnv, std::nullopt);
  write("  5f2b9c0d41e84a7a9c1f0e6d2b3a4c5d\n");
  EXPECT_EQ(cloud::machine_identity(), cloud::hardware_hash("5f2b9c0d41e84a7a9c1f0e6d2b3a4c5d"));
  EXPECT_EQ(cloud::hardware_code(), cloud::short_hardware_code(cloud::hardware_hash("5f2b9c0d41e84a7a9c1f0e6d2b3a4c5d")));

  // Both files exist but hold no usable identifier: one trims to nothing, the other is too long at
  // 300 characters. The code is then empty instead of an error.
  for (const std::string unreadable : {std::string(" \n"), std::string(300, 'a')}) {
    write(unreadable);
    ASSERT_FALSE(cloud::machine_identity());
    EXPECT_EQ(cloud::machine_identity().error().text, "無法取得這台電腦的識別資料");
    EXPECT_EQ(cloud::hardware_code(), "");
  }
  std::filesystem::remove(file);
  EXPECT_FALSE(cloud::machine_identity());
}

TEST_F(MachineFile, TheTestMachineStandsInOnlyWithALocalService) {
  write("real-machine");
  const std::string real = cloud::hardware_hash("real-machine");
  {
    ScopedEnv url(cloud::kCloudUrlEnv, std::nullopt);
    ScopedEnv machine(cloud::kTestMachineEnv, "bench-7");
    EXPECT_EQ(cloud::machine_identity(), real);
  }
  ScopedEnv url(cloud::kCloudUrlEnv, "http://127.0.0.1:8787");
  {
    ScopedEnv machine(cloud::kTestMachineEnv, " bench-7 ");
    EXPECT_EQ(cloud::machine_identity(), cloud::hardware_hash("bench-7"));
    std::filesystem::remove(file);
    EXPECT_EQ(cloud::machine_identity(), cloud::hardware_hash("bench-7"));
    write("real-machine");
  }
  // A name of spaces counts as unset, and the identity falls back to the file restored above.
  ScopedEnv blank(cloud::kTestMachineEnv, "   ");
  EXPECT_EQ(cloud::machine_identity(), real);
}

TEST(LocalCompanyInfo, TrimmedNameOfAtMostSixtyCharactersAndTheScenario) {
  testing_support::TempDb temp;
  const db::Connect connect = [&] { return schema::open_db(temp.path()); };
  auto info = cloud::local_company_info(connect);
  EXPECT_EQ(info.display_name, "");
  EXPECT_EQ(info.scenario, "company");

  struct Case {
    std::string name, scenario;
    std::string display, expected_scenario;
  };
  std::string seventy;
  // Sixty 門 and then ten 禁, so a correct cut leaves no 禁. The limit is in characters: at three
  // UTF-8 bytes each, sixty bytes would hold just twenty.
  for (int i = 0; i < 70; ++i) seventy += i < 60 ? "門" : "禁";
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "門";
  const Case cases[] = {
      {"  遠東門禁股份有限公司 \t", "lodging", "遠東門禁股份有限公司", "lodging"},
      {seventy, "member", sixty, "member"},
      {"   ", "hotel", "", "company"},
  };
  for (const auto& c : cases) {
    auto db = connect();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::upsert_app_setting(*db, "company_name", c.name));
    ASSERT_TRUE(db::upsert_app_setting(*db, "usage_scenario", c.scenario));
    info = cloud::local_company_info(connect);
    EXPECT_EQ(info.display_name, c.display) << c.name;
    EXPECT_EQ(info.scenario, c.expected_scenario) << c.scenario;
  }

  // A failed open leaves the scenario empty, whereas a database without settings gives "company";
  // callers can tell the two apart.
  const db::Connect broken = [] { return db::Result<db::Db>(std::unexpected(db::Error{db::ErrorKind::Sqlite, 14, "unable to open database file"})); };
  info = cloud::local_company_info(broken);
  EXPECT_EQ(info.display_name, "");
  EXPECT_EQ(info.scenario, "");
}

}  // namespace
