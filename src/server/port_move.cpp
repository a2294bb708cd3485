#include "server/port_move.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "db/settings.h"
#include "lan/lan_https.h"
#include "server/accept_loop.h"
#include "server/local_http.h"

namespace server {
namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";
constexpr int kWakeTimeoutMs = 500;

// Connects once and hangs up: the old accept loop wakes, sees the new generation and ends.
void wake_old_loop(const base::SocketAddress& at) {
  const int fd = socket(at.ip.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  socklen_t len = 0;
  const sockaddr_storage ss = base::to_sockaddr(at, len);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    (void)poll(&p, 1, kWakeTimeoutMs);
  }
  close(fd);
}

base::Outcome<base::SocketAddress> move_to(db::Db& db, const std::string& db_path, std::uint16_t port) {
  auto moved = move_console_port(db, db_path, port);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return moved->address;
}

}  // namespace

base::Outcome<PortMoved> move_console_port(db::Db& db, const std::string& db_path, std::uint16_t port) {
  // Two moves at once would both read the same running address and generation.
  static std::mutex moving;
  std::lock_guard lock(moving);
  if (local_http_address_fixed()) return base::refuse(base::RefusalKind::conflict, kAddressFixedText);
  if (auto refused = validate_http_port(port, lan::lan_https_port(db)))
    return base::refuse(base::RefusalKind::invalid_input, *refused);

  const std::optional<base::SocketAddress> running = local_http_state_snapshot();
  if (running && running->port == port) return PortMoved{*running};

  // The console listens on loopback only; the new port goes on the same address as the old.
  const std::string host = running ? base::ip_text(running->ip) : kLoopbackHost;
  auto bound = find_port_listener_on(host, port);
  if (!bound) return base::refuse(base::RefusalKind::conflict, fmt::format(kPortHeldMoveText, port));
  Listener listener = *bound;
  auto local = base::local_address(listener.fd);
  if (!local) {
    const base::IoError e = base::last_os_error();
    close(listener.fd);
    return base::refuse(base::RefusalKind::unavailable, e.message);
  }
  listener.local = *local;
  listener.address = base::socket_address_text(*local);

  if (auto stored = db::upsert_app_setting(db, kPortSettingKey, std::to_string(port)); !stored) {
    close(listener.fd);
    return base::refuse(base::RefusalKind::storage, stored.error());
  }
  (void)db::upsert_app_setting(db, kPortNoticeKey, "");  // the old fallback notice no longer holds

  const std::uint64_t before = listener_generation().fetch_add(1);
  try {
    std::thread([listener, db_path, generation = before + 1] { accept_http(listener, db_path, generation); }).detach();
  } catch (const std::system_error& e) {
    // No thread for the new loop: the old one has not been woken and keeps serving.
    listener_generation().store(before);
    close(listener.fd);
    return base::refuse(base::RefusalKind::unavailable, e.what());
  }
  publish_runtime_info(db_path, listener.local);
  if (running) wake_old_loop(*running);
  return PortMoved{listener.local};
}

api::ConsolePort console_port() { return {local_port_settings, effective_http_port, move_to}; }

}  // namespace server
