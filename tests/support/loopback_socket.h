// Sockets of the tests: a loopback listener on a port the system picks, a port for a program to
// bind later, and a connect probe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>

namespace testing_support {

// A socket listening on 127.0.0.1 at a free port, which goes to `port`; -1 when none.
inline int listen_on_loopback(std::uint16_t& port, int backlog = 8) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A port that nothing is bound to at `address` (127.0.0.1, or INADDR_ANY for every address),
// for a program started later; 0 when none. It comes from below the system's range for outgoing
// connections: a port from that range may be handed to another test's connection before the
// program binds it, and then it cannot.
inline std::uint16_t unused_port(std::uint32_t address = INADDR_LOOPBACK) {
  int low = 32768;  // the range's first port, where the system starts handing them out
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  std::mt19937 pick{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int wanted = low > 2048 ? std::uniform_int_distribution<int>(std::max(1024, low - 20000), low - 1)(pick) : 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<std::uint16_t>(wanted));
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    if (bound) return ntohs(a.sin_port);
  }
  return 0;
}

// Whether something accepts connections on 127.0.0.1 at `port`.
inline bool loopback_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace testing_support
