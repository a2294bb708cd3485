// One UDP request and its answer (the time queries of the scheduler).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// Sends `request` from an IPv4 socket on any local port to the first IPv4 address of host:port
// and returns the first datagram that comes back from that address (at most `max_reply` bytes).
// None when the name does not resolve, the send fails or nothing arrives within `time_out`.
std::optional<std::vector<std::uint8_t>> udp_query(std::string_view host, std::uint16_t port,
                                                   std::span<const std::uint8_t> request,
                                                   std::chrono::milliseconds time_out, std::size_t max_reply);

}  // namespace platform
