// The one address test of the attendance webhook and the name resolver its client uses: a
// notice must never reach this machine, a private or link-local network, or reserved,
// documentation or multicast addresses, whatever the URL's name resolves to.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net_address.h"
#include "base/refusal.h"

namespace attendance {

// True when the webhook must not contact the address.
bool is_blocked_address(const base::IpAddress& ip);

using AddressRule = std::function<bool(const base::IpAddress&)>;
// The addresses of a host in the order the client should try them, or the failure's text.
using HostLookup =
    std::function<base::Outcome<std::vector<base::IpAddress>>(const std::string& host, std::uint16_t port)>;

// The system's lookup (getaddrinfo, TCP addresses, duplicates dropped, order kept).
base::Outcome<std::vector<base::IpAddress>> system_host_lookup(const std::string& host,
                                                               std::uint16_t port);

inline constexpr std::string_view kBlockedTargetText = "Webhook 目標位址不允許（{}）";

// Resolves through `lookup` and refuses the whole host when any address is blocked by `blocked`,
// naming the first such address: one private address among public ones is enough to refuse.
struct SafeWebhookResolver {
  static constexpr std::string_view kName = "SafeWebhookResolver";
  HostLookup lookup = system_host_lookup;
  AddressRule blocked = is_blocked_address;

  base::Outcome<std::vector<base::IpAddress>> resolve(const std::string& host, std::uint16_t port) const;
};

}  // namespace attendance
