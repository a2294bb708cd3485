/*
 * Decides which IP addresses the webhook may contact and resolves host names under that rule. The
 * lookup turns a name into a list of distinct IPv4 and IPv6 addresses, and the resolver passes
 * that list on only when the rule blocks none of them. IPv4 addresses, and several IPv6 forms that
 * embed one, are judged by the same IPv4 ranges. Nothing is kept between calls.
 */
#include "attendance/notify/webhook_guard.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace attendance {
namespace {

bool blocked_v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return a == 0 || a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || (a == 255 && b == 255 && c == 255 && d == 255) || (a >= 224 && a <= 239) ||
         (a == 100 && b >= 64 && b <= 127) || (a == 203 && b == 0 && c == 113) || (a == 198 && (b == 18 || b == 19)) ||
         (a == 198 && b == 51 && c == 100) || (a == 192 && b == 0 && c == 0) || (a == 192 && b == 0 && c == 2) ||
         a >= 240;
}

bool blocked_v6(const std::array<std::uint8_t, 16>& x) {
  std::array<std::uint16_t, 8> seg{};
  // Joins each byte pair high byte first, so 0xfe and 0x80 become 0xfe80 whatever the host's byte
  // order.
  for (std::size_t i = 0; i < 8; ++i) seg[i] = static_cast<std::uint16_t>(x[2 * i] << 8 | x[2 * i + 1]);
  auto zero = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i <= to; ++i)
      if (seg[i] != 0) return false;
    return true;
  };
  const auto last_v4 = [&] { return blocked_v4(x[12], x[13], x[14], x[15]); };
  if (zero(0, 4) && seg[5] == 0xffff) return last_v4();
  if (zero(0, 6) && (seg[7] == 0 || seg[7] == 1)) return true;
  if (zero(0, 5)) return last_v4();
  // The NAT64 prefix 64:ff9b::/96 carries its IPv4 target in the last four bytes; the local-use
  // range 64:ff9b:1::/48 is refused whole.
  if (seg[0] == 0x0064 && seg[1] == 0xff9b && zero(2, 5)) return last_v4();
  if (seg[0] == 0x0064 && seg[1] == 0xff9b && seg[2] == 0x0001) return true;
  if ((seg[0] & 0xff00) == 0xff00) return true;
  if ((seg[0] & 0xfe00) == 0xfc00) return true;
  // The nine-bit mask takes in fe80 through feff, which covers link-local and the old site-local
  // addresses.
  if ((seg[0] & 0xff80) == 0xfe80) return true;
  if (seg[0] == 0x2001 && seg[1] == 0x0db8) return true;
  if (seg[0] == 0x0100 && zero(1, 3)) return true;
  return false;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

}  // namespace

bool is_blocked_address(const base::IpAddress& ip) {
  if (ip.family == AF_INET) return blocked_v4(ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]);
  return blocked_v6(ip.bytes);
}

base::Outcome<std::vector<base::IpAddress>> system_host_lookup(const std::string& host,
                                                               std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from repeating an address for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return base::refuse(base::RefusalKind::unavailable, fmt::format("{}: {}", host, gai_strerror(rc)));
  // Ownership starts only after success, since a failed getaddrinfo leaves no list to free.
  std::unique_ptr<addrinfo, AddrInfoDeleter> owned(found);
  std::vector<base::IpAddress> out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    base::IpAddress ip;
    if (a->ai_family == AF_INET) {
      ip.family = AF_INET;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      ip.family = AF_INET6;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  if (out.empty()) return base::refuse(base::RefusalKind::unavailable, fmt::format("{}: no address", host));
  return out;
}

base::Outcome<std::vector<base::IpAddress>> SafeWebhookResolver::resolve(const std::string& host,
                                                                         std::uint16_t port) const {
  auto found = lookup(host, port);
  if (!found) return found;
  for (const auto& ip : *found)
    if (blocked(ip)) return base::refuse(base::RefusalKind::forbidden, fmt::format(kBlockedTargetText, base::ip_text(ip)));
  return found;
}

}  // namespace attendance
