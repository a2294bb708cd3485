#include "platform/free_memory.h"

#include <malloc.h>

#include <atomic>

// Present only in a build with the address sanitizer, whose allocator is not the C library's.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace platform {
namespace {

// Calls since the running round began; 0 when none runs.
std::atomic<int> calls{0};

}  // namespace

void give_back_free_memory() {
  if (calls.fetch_add(1) > 0) return;  // the running round goes once more for it
  for (;;) {
    int seen = calls.load();
    if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
    malloc_trim(0);
    if (calls.compare_exchange_strong(seen, 0)) return;
  }
}

}  // namespace platform
