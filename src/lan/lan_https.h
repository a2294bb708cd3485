// The LAN HTTPS console: whether it is on and on which port, whether this host has no screen,
// and the host name and addresses that its server certificate and its URLs carry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "platform/host_addresses.h"

namespace lan {

using platform::Ipv4;

inline constexpr std::uint16_t kDefaultLanPort = 8443;
inline constexpr std::uint16_t kLowestLanPort = 1024;
inline constexpr std::string_view kEnabledKey = "lan_https_enabled";
inline constexpr std::string_view kPortKey = "lan_https_port";
inline constexpr std::string_view kHeadlessVariable = "ORVI_ACCESS_HEADLESS";

// The one name a host without a screen answers under .local, in its certificate and URLs.
inline constexpr std::string_view FIXED_LOCAL_NAME = "orvi-access.local";
// The address a host without a screen adds to its LAN addresses.
inline constexpr Ipv4 HEADLESS_ADDRESS{10, 77, 0, 1};

// The environment variable, read on every call: "1" or "true" (any case), blanks ignored.
bool is_headless();

struct LanHttpsSettings {
  bool enabled = false;
  std::uint16_t port = kDefaultLanPort;
};

// The stored text of the setting; none when the row is missing or the query fails.
std::optional<std::string> read_lan_setting(db::Db& db, std::string_view key);
// Headless: on, 8443, without reading. Otherwise the two rows, a port below 1024 or unreadable
// taken as 8443.
LanHttpsSettings lan_https_settings(db::Db& db);
std::uint16_t lan_https_port(db::Db& db);

// The port a form or a setting gives: unsigned decimal with an optional "+", else none.
std::optional<std::uint16_t> parse_lan_port(std::string_view text);

// Checks and stores both settings in one transaction (both or neither); `console_port` is the
// local console's port, which the LAN port may not take. None, or the refusal or database text.
// `after_store` runs inside the transaction (the caller's audit row); its failure undoes both.
std::optional<std::string> save_lan_https_settings(db::Db& db, bool enabled, std::uint16_t port,
                                                   std::uint16_t console_port,
                                                   const std::function<db::Status(db::Db&)>& after_store = {});

struct LanHostNames {
  std::string host;              // ASCII lower case
  std::vector<Ipv4> addresses;   // ascending, without duplicates
};

// The computer's name: COMPUTERNAME, else HOSTNAME, else the name the system gives, else
// "localhost", in ASCII lower case.
std::string lan_host_name();
// The computer's name (as lan_host_name) and its LAN addresses:
// hardware adapters, else the resolver; 10.77.0.1 added on a headless host; no 0.0.0.0, loopback
// or link-local address. Keeps no state.
LanHostNames lan_certificate_host_names();
// "office-pc,192.168.1.20,192.168.56.1": what the server certificate was made for.
std::string lan_certificate_names_text(std::string_view host, const std::vector<Ipv4>& addresses);
std::string ipv4_text(const Ipv4& ip);

// The Host names (besides the connection's own address) that the LAN port accepts: the
// certificate's host name, and on a host without a screen the fixed local name.
std::optional<std::string> lan_certificate_host();
std::optional<std::string> lan_announced_name();

// A console port outside the range a person may choose.
inline constexpr std::string_view kPortRangeText = "連接埠需介於 1024～65535";

}  // namespace lan
