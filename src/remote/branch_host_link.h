// The branch host's link to its head office: one upgraded connection kept up with back-off,
// over which the head office's card-machine requests arrive and their replies leave.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "remote/branch_host.h"

namespace remote {

// How one run of the link ended, and what the supervisor does about it.
struct LinkRetry {
  std::string message;  // "retry": wait the back-off
};
struct LinkRefused {
  std::string message;  // "refused": wait 60 seconds
};
struct LinkStopped {};  // unpaired: no wait
using LinkEnd = std::variant<LinkRetry, LinkRefused, LinkStopped>;

inline constexpr std::uint64_t kMaxBackoffSecs = 60;
inline constexpr std::uint64_t kRefusedWaitSecs = 60;

// The back-off after a failed run: the series starts again after a run of a minute or more.
std::uint64_t next_backoff(std::uint64_t backoff, std::uint64_t run_secs);

// One connection from connecting to its end, on the caller's thread.
LinkEnd run_branch_host_link(const HostState& state, const std::string& db_path);

}  // namespace remote
