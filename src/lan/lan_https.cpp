#include "lan/lan_https.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"

namespace lan {
namespace {

constexpr std::string_view kHeadlessRefusedText = "這台主機沒有螢幕，內網是唯一的管理入口，無法關閉或更改 8443 連接埠";
constexpr std::string_view kConsolePortText = "{} 已經是本機管理頁的連接埠，兩者不能相同";
constexpr std::string_view kFallbackHostName = "localhost";

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool usable_lan_address(const Ipv4& ip) {
  if (ip == Ipv4{0, 0, 0, 0}) return false;
  if (ip[0] == 127) return false;
  if (ip[0] == 169 && ip[1] == 254) return false;
  return true;
}

}  // namespace

bool is_headless() {
  const auto value = environment(kHeadlessVariable.data());
  if (!value) return false;
  const std::string_view text = base::trim_ascii(*value);
  return text == "1" || base::iequals_ascii(text, "true");
}

std::optional<std::string> read_lan_setting(db::Db& db, std::string_view key) {
  auto value = db::read_app_setting(db, key);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::uint16_t> parse_lan_port(std::string_view text) { return base::parse_u16(text); }

LanHttpsSettings lan_https_settings(db::Db& db) {
  if (is_headless()) return LanHttpsSettings{true, kDefaultLanPort};
  LanHttpsSettings settings;
  settings.enabled = read_lan_setting(db, kEnabledKey) == "1";
  if (auto text = read_lan_setting(db, kPortKey))
    if (auto port = parse_lan_port(*text); port && *port >= kLowestLanPort) settings.port = *port;
  return settings;
}

std::uint16_t lan_https_port(db::Db& db) { return lan_https_settings(db).port; }

std::optional<std::string> save_lan_https_settings(db::Db& db, bool enabled, std::uint16_t port,
                                                   std::uint16_t console_port,
                                                   const std::function<db::Status(db::Db&)>& after_store) {
  if (is_headless()) {
    if (!enabled || port != kDefaultLanPort) return std::string(kHeadlessRefusedText);
    if (console_port == kDefaultLanPort) return fmt::format(kConsolePortText, port);
    enabled = true;
  } else {
    if (port < kLowestLanPort) return std::string(kPortRangeText);
    if (port == console_port) return fmt::format(kConsolePortText, port);
  }
  // Both rows and the caller's audit row go in together: a failure leaves the settings in force
  // as they were, so a refused answer never hides a change.
  auto tx = db::Tx::immediate(db);
  if (!tx) return tx.error().display();
  if (auto stored = db::upsert_app_setting(db, kEnabledKey, enabled ? "1" : "0"); !stored) return stored.error();
  if (auto stored = db::upsert_app_setting(db, kPortKey, std::to_string(port)); !stored) return stored.error();
  if (after_store)
    if (auto done = after_store(db); !done) return done.error().display();
  if (auto committed = tx->commit(); !committed) return committed.error().display();
  return std::nullopt;
}

std::string ipv4_text(const Ipv4& ip) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

std::string lan_certificate_names_text(std::string_view host, const std::vector<Ipv4>& addresses) {
  std::string text(host);
  for (const Ipv4& ip : addresses) {
    text += ',';
    text += ipv4_text(ip);
  }
  return text;
}

std::string lan_host_name() {
  auto host = environment("COMPUTERNAME");
  if (!host) host = environment("HOSTNAME");
  // A service on Linux seldom has either variable; the system knows its name all the same.
  if (!host) host = platform::system_host_name();
  return base::ascii_lower(host ? *host : std::string(kFallbackHostName));
}

LanHostNames lan_certificate_host_names() {
  LanHostNames names;
  names.host = lan_host_name();

  auto adapters = platform::hardware_ipv4_addresses();
  std::vector<Ipv4> found = adapters ? std::move(*adapters) : std::vector<Ipv4>{};
  if (found.empty() && !platform::adapter_addresses_faked()) found = platform::resolve_ipv4(names.host);
  if (is_headless()) found.push_back(HEADLESS_ADDRESS);
  std::erase_if(found, [](const Ipv4& ip) { return !usable_lan_address(ip); });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  names.addresses = std::move(found);
  return names;
}

std::optional<std::string> lan_certificate_host() { return lan_host_name(); }

std::optional<std::string> lan_announced_name() {
  if (!is_headless()) return std::nullopt;
  return std::string(FIXED_LOCAL_NAME);
}

}  // namespace lan
