// Remote access from the internet: what the remote URL worker publishes for the rest of the
// program (its phase, the public and custom host names) and the flags that admit console and
// branch-link traffic on the tunnel port. All start as "off", empty and false.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace cloud {

inline constexpr std::string_view kPhaseOff = "off";
inline constexpr std::string_view kPhaseStarting = "starting";
inline constexpr std::string_view kPhaseDownloading = "downloading";
inline constexpr std::string_view kPhaseConnecting = "connecting";
inline constexpr std::string_view kPhaseConnected = "connected";
inline constexpr std::string_view kPhaseError = "error";

struct RemoteStatus {
  std::string_view phase = kPhaseOff;  // one of the phases above
  std::string message;                 // empty for "off" and "connected"
  std::uint16_t port = 0;              // the local tunnel port, 0 while none is bound
};

// Replaces all three fields at once.
void set_remote_status(std::string_view phase, std::string message, std::uint16_t port);
RemoteStatus remote_status_snapshot();

// The public host name of the tunnel, and the custom host name; each empty when none.
void set_remote_host_name(std::string_view host);
std::string current_remote_host_name();
void set_custom_remote_host(std::string_view host);
std::string current_remote_host();

// The tunnel port admits console traffic / branch-link traffic while these are true.
std::atomic<bool>& remote_console_allowed();
std::atomic<bool>& branch_link_allowed();
// Set after a change of the remote settings; the worker takes it back to false.
std::atomic<bool>& remote_service_wake();

}  // namespace cloud
