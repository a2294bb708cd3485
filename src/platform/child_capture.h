// A program run once with its standard output captured (error output discarded) and watched
// until it ends, and a program started detached from this process so that it outlives it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CapturedChild {
  int pid = -1;
  int output_fd = -1;
  std::string output;  // what has been read so far
};

// Starts `argv[0]` (searched in PATH when it has no slash) with the arguments. The error is the
// system's text.
std::expected<CapturedChild, std::string> start_captured_child(const std::vector<std::string>& argv);

// Reads what output is ready; the exit status once the child has ended (after reading the rest
// of its output), none while it runs; a system failure as its text.
std::expected<std::optional<int>, std::string> poll_captured_child(CapturedChild& child);

// Ends the child at once and reaps it.
void kill_captured_child(CapturedChild& child);

struct DetachedChild {
  int pid = -1;
};

// Starts `argv[0]` (a path) in a session and process group of its own, with its standard
// streams on the null device and nothing of this process's child cleanup applied to it: it
// keeps running when this process ends.
std::expected<DetachedChild, std::string> start_detached_child(const std::vector<std::string>& argv);

// Waits for the detached child to end; its exit status (128 + signal for a signal).
int wait_detached_child(const DetachedChild& child);

}  // namespace platform
