#include "platform/free_memory.h"

#include <malloc.h>

#include <atomic>

// Present only in a build with the address sanitizer, whose allocator is not the C library's.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace platform {
namespace {

// Blocks from this size up are mapped on their own and unmapped as soon as they are freed. The C
// library would raise that threshold to the largest block freed so far, and blocks below it stay
// in the pool of the thread that made them once freed: a parsed tree's array of values per
// connection thread, resident for good, which trimming cannot reach (it leaves the top of a
// thread's pool alone).
constexpr int kMappedFrom = 256 * 1024;
// Each pool of the allocator keeps what its threads freed; the C library makes up to eight per
// core, so a few large requests at once on different threads leave as many pools at their peak.
// Four bound that, and the threads' own caches keep small blocks from waiting on them.
constexpr int kPools = 4;
const bool allocator_set = mallopt(M_MMAP_THRESHOLD, kMappedFrom) == 1 && mallopt(M_ARENA_MAX, kPools) == 1;

// Calls since the running round began; 0 when none runs.
std::atomic<int> calls{0};

}  // namespace

void give_back_free_memory() {
  (void)allocator_set;
  if (calls.fetch_add(1) > 0) return;  // the running round goes once more for it
  for (;;) {
    int seen = calls.load();
    if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
    malloc_trim(0);
    if (calls.compare_exchange_strong(seen, 0)) return;
  }
}

}  // namespace platform
