// This process's resident memory and threads as the kernel counts them (/proc/self/status), for
// tests that bound what a burst of work may cost.
#pragma once

#include <cstdint>

namespace testing_support {

// Resident memory now, in bytes (0 when unreadable).
std::uint64_t resident_bytes();
// Threads now (0 when unreadable).
std::uint64_t thread_count();
// Peak resident memory since the last reset, in bytes (0 when unreadable).
std::uint64_t peak_resident_bytes();
// Starts a new peak at the present resident size; false when the kernel refused.
bool reset_peak_resident();
// How far the peak rose above `before` (a resident size read after the reset), in bytes. The
// kernel counts resident pages per thread and folds them in batches, so a peak read soon after a
// reset may trail a later reading by a few pages: that is no growth, not a wrap-around.
std::uint64_t peak_growth_since(std::uint64_t before);
// Gives the allocator's free memory back to the system (under the address sanitizer its
// quarantine of freed blocks too), so that what a test measures next is not hidden by memory
// that earlier work left behind to be reused.
void release_free_memory();

}  // namespace testing_support
