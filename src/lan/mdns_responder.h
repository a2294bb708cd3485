// The local name responder of a host without a screen: answers multicast DNS address queries
// for the fixed local name with one of the host's LAN addresses, and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lan/lan_https.h"

namespace lan {

inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr Ipv4 kMdnsGroup{224, 0, 0, 251};

// The answer datagram to one received datagram, or none when it is not an A/ANY query for the
// fixed name or there is no address to give. `sender` is the IPv4 sender, when it was one.
std::optional<std::string> mdns_answer(std::string_view datagram, std::optional<Ipv4> sender,
                                       const std::vector<Ipv4>& addresses);

// The thread body: runs until a receive fails; ends at once when port 5353 cannot be bound.
void mdns_responder();
// Starts the responder thread the first time it is called in this process.
void start_mdns_responder_once();

}  // namespace lan
