// This process's resident memory as the kernel counts it (/proc/self/status), for tests that
// bound what a burst of work may cost.
#pragma once

#include <cstdint>

namespace testing_support {

// Resident memory now, in bytes (0 when unreadable).
std::uint64_t resident_bytes();
// Peak resident memory since the last reset, in bytes (0 when unreadable).
std::uint64_t peak_resident_bytes();
// Starts a new peak at the present resident size; false when the kernel refused.
bool reset_peak_resident();
// Gives the allocator's free memory back to the system (under the address sanitizer its
// quarantine of freed blocks too), so that what a test measures next is not hidden by memory
// that earlier work left behind to be reused.
void release_free_memory();

}  // namespace testing_support
