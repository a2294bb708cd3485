// The local console port: binding it at start with its fallbacks and notices, checking a port
// before a change, the recorded listener address, and the runtime file for the tray.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "db/sqlite.h"
#include "server/server.h"
#include "base/io_error.h"
#include "base/net_address.h"

namespace server {

inline constexpr std::uint16_t kDefaultHttpPort = 7010;
inline constexpr std::uint16_t kFallbackFirstPort = 7010;
inline constexpr std::uint16_t kFallbackLastPort = 7060;
inline constexpr std::uint16_t kLowestHttpPort = 1024;
inline constexpr int kSystemPortTries = 5;

inline constexpr std::string_view kPortSettingKey = "local_http_port";
inline constexpr std::string_view kPortNoticeKey = "local_http_port_notice";

// Where and how the port is chosen; the defaults are the product's. Tests bind another
// loopback address and narrow the range.
struct LocalBindConfig {
  std::string host = "127.0.0.1";
  std::uint16_t range_first = kFallbackFirstPort;
  std::uint16_t range_last = kFallbackLastPort;
  // The LAN HTTPS port, which the console never takes.
  std::function<std::uint16_t(db::Db&)> lan_https_port;
};

std::expected<Listener, base::IoError> bind_local_listener_with(db::Db& db, const std::string& db_path,
                                                               const std::optional<std::string>& bind_address,
                                                               const LocalBindConfig& config);

// A listener on 127.0.0.1 (or `host`) at `port`, refused without binding when another process
// already listens on that port; this process's own listeners do not count.
std::expected<Listener, base::IoError> find_port_listener(std::uint16_t port);
std::expected<Listener, base::IoError> find_port_listener_on(const std::string& host, std::uint16_t port);

// Records the address, writes "Port" in service mode and replaces runtime.json and the tray's
// token file beside the database. Every failure is ignored.
void publish_runtime_info(const std::string& db_path, const base::SocketAddress& address);

std::optional<base::SocketAddress> local_http_state_snapshot();
bool local_http_address_fixed();
// Tests: back to the state at process start (no address recorded, not fixed).
void reset_local_http_state_for_tests();

std::optional<std::string> read_local_http_setting(db::Db& db, std::string_view key);
std::optional<std::uint16_t> configured_http_port(db::Db& db);
std::uint16_t effective_http_port(db::Db& db);
// None when acceptable, else the refusal text.
std::optional<std::string> validate_http_port(std::uint16_t port, std::uint16_t lan_https_port);
// The answer of GET /api/local-port.
base::Document local_port_settings(db::Db& db);

}  // namespace server
