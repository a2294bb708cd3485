// The live-change sequence: a process-wide counter that console long polls wait on.
#pragma once

#include <chrono>
#include <cstdint>

namespace devices {

// How long a long poll waits for a change before it answers "unchanged".
inline constexpr std::chrono::milliseconds kLongPollWait{20'000};

// Advances the sequence and wakes every waiter. Cannot fail.
void bump_change_seq();

// The current value (starts at 1, only grows). Read without a lock.
std::uint64_t current_change_seq();

// True as soon as the sequence differs from `seq` (at once when it already does); false when
// `wait` passed without a change. Blocks only the calling thread.
bool wait_for_change(std::uint64_t seq, std::chrono::milliseconds wait = kLongPollWait);

}  // namespace devices
