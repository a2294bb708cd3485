// The live-change sequence: a process-wide counter that console long polls wait on.
#pragma once

#include <cstdint>

namespace devices {

// Advances the sequence and wakes every waiter. Cannot fail.
void bump_change_seq();

// The current value (starts at 1, only grows).
std::uint64_t current_change_seq();

}  // namespace devices
