/*
 * Checks how the LAN HTTPS settings are read, saved and turned into certificate names, against a
 * fresh database in a temporary directory. Rows written through the settings store or the save
 * call are read back, and the headless environment variable is switched per scope because it
 * overrides what is stored. The fixture starts each test with that variable unset and clears the
 * adapter override afterwards, so neither leaks into the next test.
 */
#include "lan/lan_https.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/strings.h"

#include "db/settings.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedEnv;

class LanHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db.emplace(std::move(*opened));
  }
  void TearDown() override { platform::set_adapter_addresses_for_tests({}); }
  std::optional<std::string> setting(std::string_view key) { return *db::read_app_setting(*db, key); }

  // Declared before db, so that the database is closed before its directory goes.
  testing_support::TempDb temp;
  std::optional<db::Db> db;
  ScopedEnv not_headless{"ORVI_ACCESS_HEADLESS", std::nullopt};
};

TEST_F(LanHttps, StoredPortsReadAsTheListenerTakesThem) {
  struct Case {
    std::optional<std::string> stored;
    std::uint16_t port;
  };
  // The missing row must come first, since later cases overwrite the row and none removes it.
  // 70000 cut to 16 bits would be 4464, an acceptable port, so that case also catches a reader
  // that wraps instead of falling back to 8443.
  for (const Case& c : {Case{std::nullopt, 8443}, Case{"80", 8443}, Case{"0", 8443}, Case{"70000", 8443},
                        Case{"abc", 8443}, Case{" 9443", 8443}, Case{"+9443", 9443}, Case{"1024", 1024}}) {
    if (c.stored) {
      ASSERT_TRUE(db::upsert_app_setting(*db, lan::kPortKey, *c.stored));
    }
    EXPECT_EQ(lan::lan_https_settings(*db).port, c.port) << c.stored.value_or("(none)");
  }
  // With no row the listener is off, and "true" does not switch it on: the stored flag has to be
  // "1".
  EXPECT_FALSE(lan::lan_https_settings(*db).enabled);
  ASSERT_TRUE(db::upsert_app_setting(*db, lan::kEnabledKey, "true"));
  EXPECT_FALSE(lan::lan_https_settings(*db).enabled);
  ASSERT_TRUE(db::upsert_app_setting(*db, lan::kEnabledKey, "1"));
  EXPECT_TRUE(lan::lan_https_settings(*db).enabled);

  // A host without a screen is always on 8443, whatever is stored.
  ASSERT_TRUE(db::upsert_app_setting(*db, lan::kEnabledKey, "0"));
  // Unlike the stored flag, the variable is trimmed and read without regard to case. The rows now
  // say off and port 1024, so on and 8443 can come only from the override.
  for (const char* value : {"1", "TRUE", " true "}) {
    ScopedEnv headless("ORVI_ACCESS_HEADLESS", value);
    EXPECT_TRUE(lan::is_headless()) << value;
    const auto forced = lan::lan_https_settings(*db);
    EXPECT_TRUE(forced.enabled);
    EXPECT_EQ(forced.port, 8443);
  }
  ScopedEnv other("ORVI_ACCESS_HEADLESS", "yes");
  EXPECT_FALSE(lan::is_headless());
}

TEST_F(LanHttps, SavingChecksTheHostAndThePortsBeforeStoringBoth) {
  struct Case {
    bool headless;
    bool enabled;
    std::uint16_t port;
    std::uint16_t console_port;
    std::optional<std::string> refusal;
  };
  const std::string headless_text = "這台主機沒有螢幕，內網是唯一的管理入口，無法關閉或更改 8443 連接埠";
  // The last case satisfies the headless rule, on and 8443, and so reaches the comparison with the
  // console port.
  const Case cases[] = {
      {false, true, 1023, 7010, "連接埠需介於 1024～65535"},
      {false, true, 7010, 7010, "7010 已經是本機管理頁的連接埠，兩者不能相同"},
      // Even switching off may not leave the LAN port on the console's.
      {false, false, 7010, 7010, "7010 已經是本機管理頁的連接埠，兩者不能相同"},
      {true, false, 8443, 7010, headless_text},
      {true, true, 9443, 7010, headless_text},
      {true, true, 8443, 8443, "8443 已經是本機管理頁的連接埠，兩者不能相同"},
  };
  for (const Case& c : cases) {
    ScopedEnv headless("ORVI_ACCESS_HEADLESS", c.headless ? std::optional<std::string>("1") : std::nullopt);
    EXPECT_EQ(lan::save_lan_https_settings(*db, c.enabled, c.port, c.console_port), c.refusal) << c.port;
    // Holds only while no save has succeeded in this test, so the accepted saves come after the
    // loop.
    EXPECT_EQ(setting(lan::kEnabledKey), std::nullopt);
    EXPECT_EQ(setting(lan::kPortKey), std::nullopt);
  }

  EXPECT_EQ(lan::save_lan_https_settings(*db, false, 9443, 7010), std::nullopt);
  EXPECT_EQ(setting(lan::kEnabledKey), "0");
  EXPECT_EQ(setting(lan::kPortKey), "9443");
  {
    ScopedEnv headless("ORVI_ACCESS_HEADLESS", "1");
    EXPECT_EQ(lan::save_lan_https_settings(*db, true, 8443, 7010), std::nullopt);
  }
  EXPECT_EQ(setting(lan::kEnabledKey), "1");
  EXPECT_EQ(setting(lan::kPortKey), "8443");
}

TEST_F(LanHttps, AFailureAfterStoringLeavesBothSettingsAsTheyWere) {
  ASSERT_EQ(lan::save_lan_https_settings(*db, false, 9443, 7010), std::nullopt);
  // The callback runs after both values are written and fails. The earlier 0 and 9443 must
  // survive, so the writes and the callback have to succeed or be undone together.
  const auto refusal = lan::save_lan_https_settings(*db, true, 8443, 7010, [](db::Db&) -> db::Status {
    return std::unexpected(db::Error{db::ErrorKind::Sqlite, 19, "audit row refused"});
  });
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("audit row refused"), std::string::npos);
  EXPECT_EQ(setting(lan::kEnabledKey), "0");
  EXPECT_EQ(setting(lan::kPortKey), "9443");
}

TEST_F(LanHttps, HostNamesAreTheComputerNameAndItsUsableAddressesInOrder) {
  using platform::Ipv4;
  // Link-local, loopback, zero and repeated addresses are dropped and the rest sorted, which
  // leaves two of these six.
  platform::set_adapter_addresses_for_tests([] {
    return std::vector<Ipv4>{{192, 168, 1, 20}, {10, 0, 0, 5}, {169, 254, 3, 4}, {127, 0, 0, 1}, {0, 0, 0, 0},
                             {10, 0, 0, 5}};
  });
  ScopedEnv computer("COMPUTERNAME", "OFFICE-PC");
  auto names = lan::lan_certificate_host_names();
  EXPECT_EQ(names.host, "office-pc");
  EXPECT_EQ(lan::lan_certificate_names_text(names.host, names.addresses), "office-pc,10.0.0.5,192.168.1.20");
  {
    ScopedEnv headless("ORVI_ACCESS_HEADLESS", "1");
    names = lan::lan_certificate_host_names();
    EXPECT_EQ(lan::lan_certificate_names_text(names.host, names.addresses), "office-pc,10.0.0.5,10.77.0.1,192.168.1.20");
    EXPECT_EQ(lan::lan_announced_name(), "orvi-access.local");
  }
  EXPECT_EQ(lan::lan_announced_name(), std::nullopt);

  platform::set_adapter_addresses_for_tests([] { return std::vector<Ipv4>{}; });
  {
    ScopedEnv no_computer("COMPUTERNAME", std::nullopt);
    ScopedEnv host("HOSTNAME", "Build-Box");
    EXPECT_EQ(lan::lan_certificate_names_text(lan::lan_certificate_host_names().host, {}), "build-box");
    ScopedEnv no_host("HOSTNAME", std::nullopt);
    // Without either variable the system names the host, as a service on Linux finds it.
    char system_name[256] = {};
    // One byte is held back because a truncated name may come without its terminating zero.
    ASSERT_EQ(gethostname(system_name, sizeof system_name - 1), 0);
    const auto fallback = lan::lan_certificate_host_names();
    EXPECT_EQ(fallback.host, system_name[0] ? base::ascii_lower(system_name) : "localhost");
    EXPECT_TRUE(fallback.addresses.empty());
  }
}

}  // namespace
