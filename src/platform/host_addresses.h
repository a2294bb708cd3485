// The name and the IPv4 addresses by which LAN devices reach this host: those of its running
// hardware adapters, else what its name resolves to.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using Ipv4 = std::array<std::uint8_t, 4>;

// Unicast IPv4 addresses of the adapters that are up and running and stand for a hardware
// device (loopback, tunnel and virtual interfaces drop out), in the system's order; none when
// the system's list cannot be read.
std::optional<std::vector<Ipv4>> hardware_ipv4_addresses();

// The IPv4 addresses the system resolver gives for `name`; empty on any failure.
std::vector<Ipv4> resolve_ipv4(const std::string& name);

// The name the system gives this computer (gethostname on POSIX, the computer name on Windows);
// none when it gives none.
std::optional<std::string> system_host_name();

// Tests: the adapter list in place of the system's (an empty function restores it); the
// resolver is then not asked either, so a test sees exactly the addresses it gave.
using AdapterSource = std::function<std::optional<std::vector<Ipv4>>()>;
void set_adapter_addresses_for_tests(AdapterSource source);
bool adapter_addresses_faked();

}  // namespace platform
