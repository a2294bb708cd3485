// The host firewall, driven through the system's own tool (netsh on Windows).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Runs the firewall tool with these arguments and waits for it; its exit code, its output and a
// failure to start it are ignored. Linux has no such tool to drive: the call does nothing.
void run_netsh(const std::vector<std::string>& args);

// Tests: sees every call (an empty function stops watching).
void set_netsh_observer_for_tests(std::function<void(const std::vector<std::string>&)> observer);

}  // namespace platform
