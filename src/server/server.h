// Console server start: binding the local console listener and running the web server.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_register.h"
#include "base/net_address.h"

namespace server {

// A bound listening socket with its local address. Plain data: whoever runs it (the accept
// loop) closes `fd`.
struct Listener {
  int fd = -1;
  std::string address;   // "127.0.0.1:7010", "[::1]:7010"
  base::SocketAddress local;
};

// Binds the console port (the command-line address, else the stored port with its fallbacks)
// and publishes the runtime file. The error is an I/O error text.
std::expected<Listener, std::string> bind_local_listener(db::Db& db, const std::string& db_path,
                                                         const std::optional<std::string>& bind_address);

// Serves the console on `listener`; returns only when its start check fails.
void start_web_server(Listener listener, const std::string& db_path, const std::vector<devices::StartDevice>& devices);

inline constexpr std::uint64_t MAX_LIVE_CONNECTIONS = 64;
// The remote port's own slots, apart from those of the local console and the LAN HTTPS port:
// what comes through the tunnel can never take theirs.
inline constexpr std::uint64_t MAX_REMOTE_CONNECTIONS = 16;

// The generation of the local console listener; an accept loop ends when it changes.
std::atomic<std::uint64_t>& listener_generation();

// Takes a slot of net::live_connections when fewer than MAX_LIVE_CONNECTIONS are live (one
// atomic step).
bool try_take_connection_slot();
void release_connection_slot();
// The same for the remote port's slots.
bool try_take_remote_slot();
void release_remote_slot();
// Remote-port connections being served now.
std::uint64_t live_remote_connections();

// A taken slot, given back exactly once when dropped.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  static ConnectionSlot adopt() { return ConnectionSlot(Held::console); }
  static ConnectionSlot adopt_remote() { return ConnectionSlot(Held::remote); }
  ConnectionSlot(ConnectionSlot&& o) noexcept : held_(o.held_) { o.held_ = Held::none; }
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ~ConnectionSlot() {
    if (held_ == Held::console) release_connection_slot();
    if (held_ == Held::remote) release_remote_slot();
  }

 private:
  enum class Held { none, console, remote };
  explicit ConnectionSlot(Held held) : held_(held) {}
  Held held_ = Held::none;
};

}  // namespace server
