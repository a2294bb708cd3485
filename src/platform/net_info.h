// Which processes listen on a TCP port: the system's table of listening endpoints with the
// owning process of each (on Linux /proc/net/tcp and tcp6, the socket inodes matched against
// /proc/<pid>/fd). Used to name the holder of a port before the console binds it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::net_info {

enum class Family { V4, V6 };

struct TcpListener {
  std::uint16_t port = 0;
  int owner_pid = 0;  // 0 when the owner cannot be seen (another user's process)
};

// The listening TCP endpoints of one family on `port` (any local address), or none when the
// table cannot be read.
std::optional<std::vector<TcpListener>> tcp_listeners(Family family, std::uint16_t port);

using ListenerSource = std::function<std::optional<std::vector<TcpListener>>(Family, std::uint16_t)>;
// Tests: replace the table (an empty function restores the system's).
void set_tcp_listeners_for_tests(ListenerSource source);

}  // namespace platform::net_info
