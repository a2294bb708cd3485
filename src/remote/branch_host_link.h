// The branch host's link to its head office: one upgraded connection kept up with back-off,
// over which the head office's card-machine requests arrive and their replies leave.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "platform/clock.h"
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

// Waits that long, returning early when pairing or unpairing sets the wake flag (looked at
// every 200 milliseconds).
void link_wait(std::chrono::seconds length);

// What the supervisor's loop runs, so that its rounds can be driven without the network or the
// time passing. `wait` returning false ends the loop (the service's never does).
struct SupervisorSteps {
  std::function<LinkEnd(const HostState&, const std::string& db_path)> run_link = run_branch_host_link;
  std::function<bool(std::chrono::seconds)> wait = [](std::chrono::seconds s) {
    link_wait(s);
    return true;
  };
  std::function<std::chrono::steady_clock::time_point()> now = platform::steady_now;
};
void supervise_branch_host(const std::string& db_path, const SupervisorSteps& steps);

}  // namespace remote
