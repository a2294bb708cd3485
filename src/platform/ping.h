// The system's ping program, for the reachability test of network card machines.
#pragma once

#include <expected>
#include <string>

namespace platform {

// Runs the system ping program for one echo request to `address` (an IP literal, checked by the
// caller) with a 1000 ms wait, without a console window, and returns its whole standard output as
// the program printed it; the exit status is not looked at. The error is the system's text when
// the program cannot be started. The reply line is presented with "TTL=" in capitals, as the
// Windows program prints it, so that one reading of the output serves every platform.
std::expected<std::string, std::string> run_ping_once(const std::string& address);

}  // namespace platform
