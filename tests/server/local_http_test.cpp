/*
 * Checks how the server picks, binds, stores and announces its local HTTP port, using real sockets
 * on a loopback address and a fake table of listening ports. Most tests seed the settings or the
 * fake table, bind through the fixture, then read back the bound address, the stored port, the
 * notice and the recorded state. That recorded state and the test registry are process-wide, so
 * the fixture resets them before each test. Descriptors opened on the way are collected and closed
 * at the end.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tray_status/tray_token.h"
#include "schema/open.h"
#include "db/settings.h"
#include "platform/registry_store.h"
#include "http/answers.h"
#include "server/local_http.h"
#include "server_fixture.h"
#include "platform/service_host.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "base/net_address.h"

namespace {

using server_test::FakePortTable;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The members work as one setup: db lives in temp's folder, config carries the host to bind, and
// table replaces the system's port lookup for as long as the fixture lives.
class LocalPort : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::use_memory_for_tests(true);
    // The recorded address and the fixed flag outlive a single test, so without this reset a test
    // would start from what the one before it left.
    server::reset_local_http_state_for_tests();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    config.host = server_test::own_loopback_host();
  }
  // A test that closes a listener itself must also take it out of opened, or the same number is
  // closed twice and may by then belong to another descriptor.
  void TearDown() override {
    for (int fd : opened) close(fd);
  }

  // Without an address the port comes from the settings and the fallback range; with one it stands
  // for the address given on the command line. A successful listener's descriptor is noted here
  // for TearDown.
  std::expected<server::Listener, base::IoError> bind(std::optional<std::string> address = std::nullopt) {
    auto l = server::bind_local_listener_with(db, temp.path(), address, config);
    if (l) opened.push_back(l->fd);
    return l;
  }
  // A failed read and a key that is not there both come back as nullopt, so expecting nullopt does
  // not tell the two apart.
  std::optional<std::string> setting(std::string_view key) { return db::read_app_setting(db, key).value_or(std::nullopt); }
  void store(std::string_view key, std::string_view value) { ASSERT_TRUE(db::upsert_app_setting(db, key, value)); }
  // Opens a true listening socket, whereas the fake table merely claims that a port is held. This
  // is how a test makes the bind itself fail after the table check has passed.
  int hold_for_real(std::uint16_t port) {
    auto l = server::find_port_listener_on(config.host, port);
    EXPECT_TRUE(l) << port;
    if (l) opened.push_back(l->fd);
    return l ? l->fd : -1;
  }

  testing_support::TempDb temp;
  db::Db db;
  server::LocalBindConfig config;
  FakePortTable table;
  std::vector<int> opened;
};

TEST_F(LocalPort, FreshInstallTakes7010AndWritesTheRuntimeFile) {
  auto l = bind();
  ASSERT_TRUE(l) << l.error().message;
  EXPECT_EQ(l->local.port, 7010);
  EXPECT_EQ(l->address, config.host + ":7010");
  EXPECT_EQ(setting("local_http_port"), "7010");
  EXPECT_EQ(setting("local_http_port_notice"), std::nullopt);
  const auto folder = std::filesystem::path(temp.path()).parent_path();
  // The text is compared whole, so the order of the keys and the absence of spaces and of a final
  // newline are part of what is checked.
  EXPECT_EQ(read_file((folder / "runtime.json").string()),
            fmt::format("{{\"pid\":{},\"port\":7010,\"url\":\"http://{}:7010/\",\"version\":\"{}\"}}", getpid(), config.host,
                        ORVI_VERSION));
  // The temporary name must be gone once the runtime file is in place.
  EXPECT_FALSE(std::filesystem::exists(folder / "runtime.json.tmp"));
  // Beside it, the token by which the tray proves itself, for this account's eyes only.
  const auto token = folder / tray_status::kTrayTokenFile;
  EXPECT_EQ(read_file(token.string()), tray_status::tray_token());
  EXPECT_EQ(tray_status::tray_token().size(), 64u);
  EXPECT_EQ(std::filesystem::status(token).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // What the process remembers as its address must equal what the listener reports.
  EXPECT_EQ(server::local_http_state_snapshot(), l->local);
  EXPECT_FALSE(server::local_http_address_fixed());
}

TEST_F(LocalPort, FallbacksStoreThePortAndTheNoticeTheyOwe) {
  struct Case {
    std::optional<std::string> wanted;
    std::set<std::uint16_t> held;
    std::uint16_t port;
    std::string stored;
    std::optional<std::string> notice;
  };
  // Third row traced: 7011 is wanted but held, the search then starts at 7010, which is held too,
  // and ends at 7012. With no stored port the notice speaks of the installation, with one it names
  // the old port.
  const Case cases[] = {
      {std::nullopt, {7010}, 7011, "7011", "連接埠 7010 已被其他程式使用，安裝時已改用 7011。"},
      {"9000", {9000}, 7010, "7010", "原本的連接埠 9000 被其他程式佔用，啟動時已改用 7010。"},
      {"7011", {7011, 7010}, 7012, "7012", "原本的連接埠 7011 被其他程式佔用，啟動時已改用 7012。"},
      {"7020", {}, 7020, "7020", std::nullopt},  // the wanted port is free: nothing is written
  };
  for (const auto& c : cases) {
    // The pattern covers the port and its notice, so neither carries over from the previous row.
    ASSERT_TRUE(db.run("DELETE FROM app_settings WHERE key LIKE 'local_http_port%'"));
    if (c.wanted) store("local_http_port", *c.wanted);
    {
      // The table's lookup takes the same mutex, so the set is replaced under it.
      std::lock_guard lk(table.m);
      table.held_by_other = c.held;
    }
    auto l = bind();
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_EQ(l->local.port, c.port) << c.wanted.value_or("-");
    EXPECT_EQ(setting("local_http_port"), c.stored);
    EXPECT_EQ(setting("local_http_port_notice"), c.notice);
    close(l->fd);
    // The descriptor is closed already; dropping it keeps TearDown from closing that number again.
    opened.pop_back();
  }
}

TEST_F(LocalPort, WithTheWholeRangeHeldASystemPortIsUsedForThisStartOnly) {
  // Both ends are included, which makes 51 held ports.
  table.hold_range(7010, 7060);
  table.held_by_other.insert(9000);
  for (const bool wanted : {false, true}) {
    ASSERT_TRUE(db.run("DELETE FROM app_settings WHERE key LIKE 'local_http_port%'"));
    if (wanted) store("local_http_port", "9000");
    auto l = bind();
    ASSERT_TRUE(l) << l.error().message;
    const std::uint16_t c = l->local.port;
    // The system chose the port, so its number is unknown beforehand; it just has to lie outside
    // the held range.
    EXPECT_TRUE(c < 7010 || c > 7060) << c;
    EXPECT_EQ(setting("local_http_port_notice"),
              fmt::format("連接埠 7010～7060{} 都被 Windows 保留或其他程式佔用，這次暫時改用 {}；下次啟動會再試原本的連接埠。",
                          wanted ? " 與 9000" : "", c));
    // The temporary port is not stored: 9000 stays the wanted port, and a fresh install still has
    // none, so the next start tries the usual ports again.
    EXPECT_EQ(setting("local_http_port"), wanted ? std::optional<std::string>("9000") : std::nullopt);
    EXPECT_EQ(server::local_http_state_snapshot()->port, c);
  }
}

TEST_F(LocalPort, LanPortIsNeverTriedAndOwnListenersPassTheTableCheck) {
  config.lan_https_port = [](db::Db&) -> std::uint16_t { return 7012; };
  table.held_by_other = {7010};
  table.held_by_self = {7011};
  hold_for_real(7011);  // this program's own listener: the table lets it through, the bind fails
  auto l = bind();
  ASSERT_TRUE(l) << l.error().message;
  // 7010 is held in the table, 7011 passes the table but its bind fails, 7012 is the LAN port and
  // is skipped, which leaves 7013.
  EXPECT_EQ(l->local.port, 7013);
  // The LAN port is passed over before the table is asked, not rejected by it.
  EXPECT_EQ(table.asked.count(7012), 0u);
  EXPECT_EQ(setting("local_http_port_notice"), "連接埠 7010 已被其他程式使用，安裝時已改用 7013。");

  auto held = server::find_port_listener_on(config.host, 7010);
  ASSERT_FALSE(held);
  // Nothing really listens on 7010 here: the table alone leads to the same error code as a failed
  // bind.
  EXPECT_EQ(held.error().code, EADDRINUSE);
  EXPECT_EQ(held.error().message, "連接埠 7010 已被其他程式使用");

  // A port the system picks cannot be held by anyone: it binds without a look at the table.
  auto any = server::find_port_listener_on(config.host, 0);
  ASSERT_TRUE(any) << any.error().message;
  opened.push_back(any->fd);
  EXPECT_EQ(table.asked.count(0), 0u);
}

TEST_F(LocalPort, StoredPortCountsOnlyAsAnUntrimmedDecimalOfAtLeast1024) {
  struct Case {
    const char* stored;
    std::optional<std::uint16_t> wanted;
  };
  // A leading plus sign is accepted while a space on either side is not. 1024 and 65535 are the
  // accepted ends; 800 lies below them, and 65536 does not fit in 16 bits.
  const Case cases[] = {{"7011", 7011}, {" 7011", std::nullopt}, {"7011 ", std::nullopt}, {"+7011", 7011},
                        {"800", std::nullopt}, {"1024", 1024}, {"65535", 65535}, {"65536", std::nullopt},
                        {"", std::nullopt}, {"x", std::nullopt}};
  for (const auto& c : cases) {
    store("local_http_port", c.stored);
    EXPECT_EQ(server::configured_http_port(db), c.wanted) << c.stored;
  }
  ASSERT_TRUE(db.run("DELETE FROM app_settings WHERE key='local_http_port'"));
  EXPECT_EQ(server::effective_http_port(db), 7010);
  store("local_http_port", "9000");
  EXPECT_EQ(server::effective_http_port(db), 9000);
}

TEST_F(LocalPort, CommandLineAddressIsFixedAndLeavesTheSettingsAlone) {
  EXPECT_FALSE(bind("no-such-host.invalid:80"));
  // An address without a port and one whose port is not a number fail with different messages.
  EXPECT_EQ(bind(config.host).error().message, "invalid socket address");
  EXPECT_EQ(bind(config.host + ":http").error().message, "invalid port value");
  // The failed attempts above must not mark the address as fixed.
  EXPECT_FALSE(server::local_http_address_fixed());

  auto l = bind(config.host + ":0");
  ASSERT_TRUE(l) << l.error().message;
  // Port 0 lets the system choose, and the listener must report the port it really got.
  EXPECT_NE(l->local.port, 0);
  EXPECT_TRUE(server::local_http_address_fixed());
  EXPECT_EQ(setting("local_http_port"), std::nullopt);
  EXPECT_EQ(server::local_http_state_snapshot(), l->local);

  auto v6 = bind("[::1]:0");
  // A machine without IPv6 cannot bind this address, so the brackets are checked only when the
  // bind worked.
  if (v6) {
    EXPECT_EQ(v6->address.rfind("[::1]:", 0), 0u);
  }

  // The port of a running listener is taken again by the command line: the bind error comes back.
  auto again = bind(l->address);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EADDRINUSE);
}

TEST_F(LocalPort, RegistryIsWrittenOnlyInServiceMode) {
  platform::registry::set_text("StartError", "上次失敗");
  // An ordinary bind leaves the earlier start error in place and writes no port.
  ASSERT_TRUE(bind());
  EXPECT_EQ(platform::registry::get_dword("Port"), std::nullopt);
  EXPECT_EQ(platform::registry::get_text("StartError"), "上次失敗");

  const testing_support::ScopedServiceMode service;
  const base::SocketAddress at{*base::parse_ip("127.0.0.1"), 7044};
  server::publish_runtime_info(temp.path(), at);
  EXPECT_EQ(platform::registry::get_dword("Port"), 7044u);
  // Publishing in service mode also clears the error left by an earlier start.
  EXPECT_EQ(platform::registry::get_text("StartError"), "");
}

TEST_F(LocalPort, RuntimeFileGoesToTheWorkingFolderForABareNameAndFailuresAreIgnored) {
  // The working folder belongs to the whole process, so it is put back before anything else is
  // checked.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(temp.dir().path());
  server::publish_runtime_info("agent.sqlite", base::SocketAddress{*base::parse_ip("::1"), 7010});
  std::filesystem::current_path(before);
  EXPECT_NE(read_file(temp.dir().file("runtime.json")).find("\"url\":\"http://[::1]:7010/\""), std::string::npos);
  // The folder does not exist, so no file can be written there, and the call has no result to
  // report that.
  server::publish_runtime_info("/nonexistent-folder/agent.sqlite", base::SocketAddress{*base::parse_ip("::1"), 1});
  EXPECT_EQ(server::local_http_state_snapshot()->port, 1);  // the address is still recorded
}

TEST_F(LocalPort, PortChecksAndTheSettingsAnswer) {
  EXPECT_EQ(server::validate_http_port(1023, 8443), "連接埠需介於 1024～65535");
  EXPECT_EQ(server::validate_http_port(8443, 8443), "8443 已經是內網 HTTPS 的連接埠，兩者不能相同");
  EXPECT_EQ(server::validate_http_port(1024, 8443), std::nullopt);

  store("local_http_port", "7010");
  // Before any bind there is no address to show, so url is null, and a missing notice reads as an
  // empty string.
  EXPECT_EQ(http::document_text(server::local_port_settings(db)),
            "{\"default_port\":7010,\"fixed\":false,\"lan_port\":8443,\"notice\":\"\",\"ok\":true,\"port\":7010,"
            "\"url\":null}");
  table.held_by_other = {7010};
  ASSERT_TRUE(db.run("DELETE FROM app_settings"));
  ASSERT_TRUE(bind());
  EXPECT_EQ(
      http::document_text(server::local_port_settings(db)),
      fmt::format("{{\"default_port\":7010,\"fixed\":false,\"lan_port\":8443,\"notice\":\"連接埠 7010 "
                  "已被其他程式使用，安裝時已改用 7011。\",\"ok\":true,\"port\":7011,\"url\":\"http://{}:7011/\"}}",
                  config.host));
}

}  // namespace
