// IP addresses and socket addresses as the web layer compares and prints them.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct IpAddress {
  int family = AF_INET;  // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
  bool operator==(const IpAddress&) const = default;
};

// Dotted IPv4 or IPv6 text, without brackets, port or zone.
std::optional<IpAddress> parse_ip(std::string_view text);
std::string ip_text(const IpAddress& ip);
bool is_loopback(const IpAddress& ip);

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

// "127.0.0.1:7010", "[::1]:7010".
std::string socket_address_text(const SocketAddress& a);
std::optional<SocketAddress> from_sockaddr(const sockaddr_storage& ss);
sockaddr_storage to_sockaddr(const SocketAddress& a, socklen_t& len);

// The local and the peer address of a connected or listening socket.
std::optional<SocketAddress> local_address(int fd);
std::optional<SocketAddress> peer_address(int fd);

}  // namespace base
