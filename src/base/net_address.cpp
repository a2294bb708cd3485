/*
 * Converts IP and socket addresses between text, the program's own structs and the socket API's
 * sockaddr_storage. Address bytes stay in network order throughout, while a port is in host order
 * inside SocketAddress and is swapped on the way in and out. For IPv4 the twelve bytes after the
 * first four stay zero, which the defaulted equality relies on because it compares all sixteen.
 */
#include "base/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <fmt/format.h>

namespace base {

std::optional<IpAddress> parse_ip(std::string_view text) {
  const std::string s(text);
  // inet_pton stops at the first NUL, so an address followed by a NUL and more text would
  // otherwise be accepted.
  if (s.find('\0') != std::string::npos) return std::nullopt;
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

std::string ip_text(const IpAddress& ip) {
  // Stays empty when inet_ntop fails, so a family it does not know prints as no text.
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(ip.family, ip.bytes.data(), buf, sizeof buf);
  return buf;
}

bool is_loopback(const IpAddress& ip) {
  // For IPv4 the whole block that starts with 127 is loopback; IPv6 has a single such address.
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  static const std::array<std::uint8_t, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip.bytes == one;
}

std::string socket_address_text(const SocketAddress& a) {
  if (a.ip.family == AF_INET6) return fmt::format("[{}]:{}", ip_text(a.ip), a.port);
  return fmt::format("{}:{}", ip_text(a.ip), a.port);
}

std::optional<SocketAddress> from_sockaddr(const sockaddr_storage& ss) {
  SocketAddress out;
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    out.ip.family = AF_INET;
    std::memcpy(out.ip.bytes.data(), &in.sin_addr, 4);
    out.port = ntohs(in.sin_port);
    return out;
  }
  if (ss.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    out.ip.family = AF_INET6;
    std::memcpy(out.ip.bytes.data(), &in6.sin6_addr, 16);
    out.port = ntohs(in6.sin6_port);
    return out;
  }
  return std::nullopt;
}

sockaddr_storage to_sockaddr(const SocketAddress& a, socklen_t& len) {
  // Zeroed, so fields that are not set below, such as the IPv6 scope, are 0.
  sockaddr_storage ss{};
  if (a.ip.family == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(ss);
    in6.sin6_family = AF_INET6;
    std::memcpy(&in6.sin6_addr, a.ip.bytes.data(), 16);
    in6.sin6_port = htons(a.port);
    // The caller passes this length on with the address, so it is the size of the family's own
    // struct, not of the storage.
    len = sizeof(sockaddr_in6);
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(ss);
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, a.ip.bytes.data(), 4);
    in.sin_port = htons(a.port);
    len = sizeof(sockaddr_in);
  }
  return ss;
}

std::optional<SocketAddress> local_address(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return from_sockaddr(ss);
}

std::optional<SocketAddress> peer_address(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Fails on a socket that has no peer, such as a listening one, and the result is then none.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return from_sockaddr(ss);
}

}  // namespace base
