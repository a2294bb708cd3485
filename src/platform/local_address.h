// The host's own IPv4 address on the network it would use to reach the outside, for the default
// network of a LAN scan.
#pragma once

#include <optional>
#include <string>

namespace platform {

// A UDP socket bound to the unspecified address and connected (nothing is sent) to a public
// address: its local address in dotted form; none on any failure or when it is no IPv4 address.
std::optional<std::string> outbound_ipv4_address();

}  // namespace platform
