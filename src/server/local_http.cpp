/*
 * Opens the listening socket of the local console and records where it ended up. A command-line
 * address is taken as given; otherwise the configured port, then the configured range, then a port
 * picked by the system are tried in turn, and a fallback leaves a notice in the settings. Once a
 * listener knows its real address, that address goes into process-wide state and, for other
 * processes, into runtime.json, plus the registry under the service. The settings functions at the
 * end read that state first and the database second, so they show the port in use rather than the
 * one wished for.
 */
#include "server/local_http.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "db/settings.h"
#include "platform/file_writes.h"
#include "platform/net_info.h"
#include "platform/registry_store.h"
#include "lan/lan_https.h"
#include "platform/service_host.h"
#include "base/json.h"
#include "base/parse.h"
#include "tray_status/tray_token.h"

namespace server {
namespace {

constexpr const char* kPortHeldText = "連接埠 {} 已被其他程式使用";
constexpr const char* kInstallFallbackNotice = "連接埠 {} 已被其他程式使用，安裝時已改用 {}。";
constexpr const char* kWantedFallbackNotice = "原本的連接埠 {} 被其他程式佔用，啟動時已改用 {}。";
// Takes four values in order: first and last port of the range, the insertion below (or nothing),
// and the port in use.
constexpr const char* kSystemPortNotice =
    "連接埠 {}～{}{} 都被 Windows 保留或其他程式佔用，這次暫時改用 {}；下次啟動會再試原本的連接埠。";
constexpr const char* kSystemPortInsertion = " 與 {}";
constexpr const char* kNoPortText = "找不到可用的連接埠，無法開啟管理頁";
using lan::kPortRangeText;
constexpr const char* kLanPortClashText = "{} 已經是內網 HTTPS 的連接埠，兩者不能相同";
constexpr const char* kNoAddressText = "could not resolve to any addresses";
constexpr const char* kBadAddressText = "invalid socket address";
constexpr const char* kBadPortText = "invalid port value";
// The kernel may cap this at its own limit.
constexpr int kListenBacklog = 1024;

// Guards recorded_address only; address_fixed is atomic and is read without it.
std::shared_mutex state_mutex;
// Empty until publish_runtime_info runs, which needs a listener whose local address is known.
std::optional<base::SocketAddress> recorded_address;
// Set once a command-line address is bound; only the test reset clears it.
std::atomic<bool> address_fixed{false};

// socket, SO_REUSEADDR (a restart must not wait for TIME_WAIT), bind, listen.
std::expected<Listener, base::IoError> bind_listener(const base::SocketAddress& at) {
  // Close-on-exec keeps a started child program from inheriting the socket and holding the port
  // after this process ends.
  const int fd = socket(at.ip.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::last_os_error());
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t len = 0;
  const sockaddr_storage ss = base::to_sockaddr(at, len);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0 || listen(fd, kListenBacklog) != 0) {
    // Read before close, which may overwrite errno.
    const base::IoError e = base::last_os_error();
    close(fd);
    return std::unexpected(e);
  }
  // The address fields stay empty here; with_local_address fills them.
  return Listener{fd, {}, {}};
}

// Fills the local address of a bound listener, or closes it and returns the error.
std::expected<Listener, base::IoError> with_local_address(Listener l) {
  // Asking the socket is the only way to learn the port when it was bound to port 0.
  auto local = base::local_address(l.fd);
  if (!local) {
    const base::IoError e = base::last_os_error();
    close(l.fd);
    return std::unexpected(e);
  }
  l.local = *local;
  l.address = base::socket_address_text(*local);
  return l;
}

// Makes no name lookup, unlike resolve: the host must be something parse_ip accepts.
std::expected<base::SocketAddress, base::IoError> loopback(const std::string& host, std::uint16_t port) {
  auto ip = base::parse_ip(host);
  if (!ip) return std::unexpected(base::io_error(kBadAddressText));
  return base::SocketAddress{*ip, port};
}

// Splits "host:port" and looks the host up, keeping the resolver's order. An IPv6 host goes in
// brackets: "[::1]:8080" gives host "::1" and port "8080".
std::expected<std::vector<base::SocketAddress>, base::IoError> resolve(const std::string& text) {
  std::string host, port;
  if (!text.empty() && text.front() == '[') {
    const auto close_at = text.find(']');
    // The bracket must be followed directly by a colon, so "[::1]" and "[::1]8080" are refused.
    if (close_at == std::string::npos || close_at + 1 >= text.size() || text[close_at + 1] != ':')
      return std::unexpected(base::io_error(kBadAddressText));
    host = text.substr(1, close_at - 1);
    port = text.substr(close_at + 2);
  } else {
    // The last colon separates the port, so any earlier ones stay in the host.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::unexpected(base::io_error(kBadAddressText));
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Checked before the lookup, so that a bad port fails without waiting for the resolver.
  auto port_number = base::parse_u16(port);
  if (!port_number) return std::unexpected(base::io_error(kBadPortText));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return std::unexpected(base::io_error(gai_strerror(rc)));
  std::vector<base::SocketAddress> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    sockaddr_storage ss{};
    // Bounded by the smaller of the two sizes, so that the copy cannot run past ss.
    std::memcpy(&ss, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof ss));
    if (auto sa = base::from_sockaddr(ss)) {
      // getaddrinfo was given no service, so the port has to be put in here.
      sa->port = *port_number;
      // A repeated address would only be bound a second time after failing once.
      if (std::find(out.begin(), out.end(), *sa) == out.end()) out.push_back(*sa);
    }
  }
  freeaddrinfo(found);
  return out;
}

// The first address that binds wins. If none does, the caller gets the error of the last attempt,
// or kNoAddressText when the lookup left no address to try.
std::expected<Listener, base::IoError> bind_command_line_address(const std::string& db_path, const std::string& text) {
  auto addresses = resolve(text);
  if (!addresses) return std::unexpected(addresses.error());
  std::optional<base::IoError> last;
  for (const auto& a : *addresses) {
    auto l = bind_listener(a);
    if (!l) {
      last = l.error();
      continue;
    }
    address_fixed.store(true);
    auto ready = with_local_address(*l);
    if (ready) publish_runtime_info(db_path, ready->local);
    return ready;
  }
  return std::unexpected(last.value_or(base::io_error(kNoAddressText)));
}

void store_setting(db::Db& db, std::string_view key, const std::string& value) {
  (void)db::upsert_app_setting(db, key, value);  // a failed write never stops the start
}


}  // namespace

// Looks for another process listening on the port before binding, because a bind to one address
// can succeed while a program holds the same port on another. The result has only its descriptor
// set; the caller still has to run with_local_address.
std::expected<Listener, base::IoError> find_port_listener_on(const std::string& host, std::uint16_t port) {
  const int self = getpid();
  // Port 0 asks the system for a free port, which nobody can hold: reading the system's whole
  // table of sockets for it would find nothing, at a cost that grows with the machine's traffic.
  for (auto family : {platform::net_info::Family::V4, platform::net_info::Family::V6}) {
    if (port == 0) break;
    auto table = platform::net_info::tcp_listeners(family, port);
    // Without a table the bind alone decides whether the port is free.
    if (!table) continue;
    for (const auto& row : *table)
      if (row.port == port && row.owner_pid != self)
        return std::unexpected(base::IoError{base::IoErrorKind::AddrInUse, EADDRINUSE, fmt::format(kPortHeldText, port)});
  }
  auto at = loopback(host, port);
  if (!at) return std::unexpected(at.error());
  return bind_listener(*at);
}

std::expected<Listener, base::IoError> find_port_listener(std::uint16_t port) {
  return find_port_listener_on("127.0.0.1", port);
}

std::expected<Listener, base::IoError> bind_local_listener_with(db::Db& db, const std::string& db_path,
                                                               const std::optional<std::string>& bind_address,
                                                               const LocalBindConfig& config) {
  // No fallback and no notice on this path: the port settings are neither read nor written.
  if (bind_address) return bind_command_line_address(db_path, *bind_address);

  const std::uint16_t lan_port = config.lan_https_port ? config.lan_https_port(db) : lan::lan_https_port(db);
  const std::optional<std::uint16_t> wanted = configured_http_port(db);
  std::optional<Listener> chosen;
  // A failure here is dropped, whatever its cause, and the range is tried next.
  if (wanted) {
    if (auto l = find_port_listener_on(config.host, *wanted)) chosen = *l;
  }
  if (!chosen) {
    // The counter is wider than a port: with range_last 65535, a 16-bit one would wrap to 0 and
    // the loop would not end.
    for (unsigned p = config.range_first; p <= config.range_last && !chosen; ++p) {
      const auto port = static_cast<std::uint16_t>(p);
      // The LAN port is kept for its own listener, and the wanted port has just failed.
      if (port == lan_port || (wanted && port == *wanted)) continue;
      auto l = find_port_listener_on(config.host, port);
      if (!l) continue;
      chosen = *l;
      // The port found replaces the configured one, so the next start tries it first.
      store_setting(db, kPortSettingKey, std::to_string(port));
      if (!wanted && port != kDefaultHttpPort)
        store_setting(db, kPortNoticeKey, fmt::format(kInstallFallbackNotice, kDefaultHttpPort, port));
      if (wanted) store_setting(db, kPortNoticeKey, fmt::format(kWantedFallbackNotice, *wanted, port));
    }
  }
  if (!chosen) {
    // Port 0 lets the system choose. The choice is not stored as the port setting, so the next
    // start goes through the wanted port and the range again.
    for (int attempt = 0; attempt < kSystemPortTries && !chosen; ++attempt) {
      auto at = loopback(config.host, 0);
      // A host that does not parse fails for each port alike; the loops above pass over that
      // error, and it is reported here.
      if (!at) return std::unexpected(at.error());
      auto l = bind_listener(*at);
      if (!l) return std::unexpected(l.error());
      auto ready = with_local_address(*l);
      if (!ready) return std::unexpected(ready.error());
      // The refused port is released before the next try, so the system may offer it again; the
      // number of tries bounds the loop.
      if (ready->local.port == lan_port) {
        close(ready->fd);
        continue;
      }
      chosen = *ready;
      // The notice already names the whole range, so the wanted port is added only when it lies
      // outside: with a range of 8000 to 8010, 9000 is mentioned and 8005 is not.
      const bool wanted_outside = wanted && (*wanted < config.range_first || *wanted > config.range_last);
      const std::string insertion = wanted_outside ? fmt::format(kSystemPortInsertion, *wanted) : "";
      store_setting(db, kPortNoticeKey,
                    fmt::format(kSystemPortNotice, config.range_first, config.range_last, insertion,
                                ready->local.port));
    }
    if (!chosen) return std::unexpected(base::io_error(kNoPortText));
  }
  // Needed for a listener from the first two steps; one on a system port merely gets the same
  // address again.
  auto ready = with_local_address(*chosen);
  if (ready) publish_runtime_info(db_path, ready->local);
  return ready;
}

std::expected<Listener, std::string> bind_local_listener(db::Db& db, const std::string& db_path,
                                                         const std::optional<std::string>& bind_address) {
  auto l = bind_local_listener_with(db, db_path, bind_address, LocalBindConfig{});
  if (!l) return std::unexpected(l.error().message);
  return *l;
}

// Call it only with the address of a bound listener, since readers take the port from here as the
// one in use. Failed file writes are ignored and do not stop the start.
void publish_runtime_info(const std::string& db_path, const base::SocketAddress& address) {
  {
    // Held for the assignment alone, so that readers do not wait for the registry and file writes
    // below.
    std::unique_lock lk(state_mutex);
    recorded_address = address;
  }
  if (platform::service_host::running_as_service()) {
    platform::registry::set_dword("Port", address.port);
    // Clears the error text of an earlier failed start.
    platform::registry::set_text("StartError", "");
  }
  base::json::Object doc;
  doc["pid"] = base::json::Value(static_cast<long long>(getpid()));
  doc["port"] = base::json::Value(static_cast<unsigned>(address.port));
  doc["url"] = base::json::Value("http://" + base::socket_address_text(address) + "/");
  doc["version"] = base::json::Value(ORVI_VERSION);
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  // A bare file name has no parent: "data.db" gives ".", while "/srv/data.db" gives "/srv".
  if (folder.empty()) folder = ".";
  (void)platform::replace_file_contents((folder / "runtime.json").string(),
                                        base::json::dump(base::json::Value(std::move(doc))));
  (void)tray_status::publish_tray_token(folder.string());
}

// Returns a copy, which stays valid after the lock is released.
std::optional<base::SocketAddress> local_http_state_snapshot() {
  std::shared_lock lk(state_mutex);
  return recorded_address;
}

bool local_http_address_fixed() { return address_fixed.load(); }

void reset_local_http_state_for_tests() {
  std::unique_lock lk(state_mutex);
  recorded_address.reset();
  address_fixed.store(false);
}

std::optional<std::string> read_local_http_setting(db::Db& db, std::string_view key) {
  auto v = db::read_app_setting(db, key);
  if (!v) return std::nullopt;
  return *v;
}

// Text that is no port number, or one below kLowestHttpPort, counts as unset, so binding then goes
// straight to the range.
std::optional<std::uint16_t> configured_http_port(db::Db& db) {
  auto text = read_local_http_setting(db, kPortSettingKey);
  if (!text) return std::nullopt;
  auto port = base::parse_u16(*text);
  if (!port || *port < kLowestHttpPort) return std::nullopt;
  return port;
}

// The bound port wins over the setting: with 9000 stored but 8080 in use, this gives 8080.
std::uint16_t effective_http_port(db::Db& db) {
  if (auto a = local_http_state_snapshot()) return a->port;
  return configured_http_port(db).value_or(kDefaultHttpPort);
}

// Returns the text to show when the port is refused, nullopt when it is acceptable. No upper check
// is needed, since the type ends at 65535.
std::optional<std::string> validate_http_port(std::uint16_t port, std::uint16_t lan_port) {
  if (port < kLowestHttpPort) return std::string(kPortRangeText);
  if (port == lan_port) return fmt::format(kLanPortClashText, port);
  return std::nullopt;
}

base::Document local_port_settings(db::Db& db) {
  const auto address = local_http_state_snapshot();
  base::json::Object o;
  o["default_port"] = base::json::Value(static_cast<unsigned>(kDefaultHttpPort));
  o["fixed"] = base::json::Value(local_http_address_fixed());
  o["lan_port"] = base::json::Value(static_cast<unsigned>(lan::lan_https_port(db)));
  o["notice"] = base::json::Value(read_local_http_setting(db, kPortNoticeKey).value_or(""));
  o["port"] = base::json::Value(static_cast<unsigned>(effective_http_port(db)));
  // Null until an address is published, although "port" already carries the configured or default
  // one.
  o["url"] = address ? base::json::Value("http://" + base::socket_address_text(*address) + "/") : base::json::Value();
  return base::answer_with_ok(true, std::move(o));
}

}  // namespace server
