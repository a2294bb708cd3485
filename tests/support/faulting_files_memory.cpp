// SQLite's own memory in a full sweep's processes. A full sweep opens a few hundred thousand
// connections and each parses the whole schema again: thousands of small blocks a connection,
// which the address sanitizer's allocator (a stack trace and a quarantine for each) made more than
// half of the sweep's time. Here SQLite's blocks come from size classes kept for reuse, and stay
// under the sanitizer's eyes: each block is one of its allocations (a block never freed is a leak
// it reports), the bytes past what SQLite asked for are poisoned (an overrun is caught), and a
// freed block stays poisoned until it is handed out again, never before the next few of its size
// were freed (a use after free is caught until then; the sanitizer's own quarantine keeps a freed
// block longer). The default suite keeps SQLite on the sanitizer's allocator.
#include <sqlite3.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/faulting_files_disk.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// The allocator runs for every block SQLite takes: it is built for speed whatever the build, and
// its own reads of the heads it keeps are not the program's to check.
#pragma GCC optimize("O2")
#define ORVI_BLOCKS __attribute__((no_sanitize_address, no_sanitize_undefined))
#define ORVI_POISON(a, n) ASAN_POISON_MEMORY_REGION(a, n)
#define ORVI_UNPOISON(a, n) ASAN_UNPOISON_MEMORY_REGION(a, n)
#endif

namespace testing_support::fault_disk {
namespace {

#if defined(__SANITIZE_ADDRESS__)

// Before what SQLite gets: the block's class and the size it asked for, and the next freed block.
struct Head {
  std::uint32_t cls;
  std::uint32_t size;
  Head* next;
};
constexpr std::size_t kHead = sizeof(Head);
static_assert(kHead == 16);
// 16, 32, ..., 128 KB (the page cache takes its pages in bulks); larger blocks are the sanitizer's own.
constexpr std::uint32_t kClasses = 14;

// A class's freed blocks, every one poisoned until it is handed out again: the latest few wait in
// turn, and those they push out wait on a stack, whose top (the one pushed out last, still warm in
// the cache) is handed out first. Each thread keeps the blocks it freed, with no lock and no cache
// line going back and forth between cores; a thread that ends hands its blocks to the shared stack.
constexpr std::size_t kWaiting = 16;
struct Freed {
  Head* waiting[kWaiting] = {};
  std::size_t next_out = 0;
  Head* stack = nullptr;
};

struct alignas(64) Shared {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;  // held for a few instructions: a spin, not a sleep
  Head* stack = nullptr;
};
Shared g_shared[kClasses];

// The shared stack of a class, held.
class Held {
 public:
  ORVI_BLOCKS explicit Held(Shared& s) : s_(s) {
    while (s_.busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ORVI_BLOCKS ~Held() { s_.busy.clear(std::memory_order_release); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Shared& s_;
};

ORVI_BLOCKS void push_shared(std::uint32_t cls, Head* h) {
  Held held(g_shared[cls]);
  h->next = g_shared[cls].stack;
  g_shared[cls].stack = h;
}

ORVI_BLOCKS Head* pop_shared(std::uint32_t cls) {
  Held held(g_shared[cls]);
  Head* h = g_shared[cls].stack;
  if (h) g_shared[cls].stack = h->next;
  return h;
}

// Whether this thread's own blocks are gone (its end has come): its frees go to the shared stacks.
thread_local bool t_ended = false;

struct Own {
  Freed classes[kClasses];
  ORVI_BLOCKS ~Own() {
    t_ended = true;
    for (std::uint32_t cls = 0; cls < kClasses; ++cls) {
      Freed& f = classes[cls];
      for (Head*& h : f.waiting)
        if (h) push_shared(cls, std::exchange(h, nullptr));
      while (Head* h = f.stack) {
        f.stack = h->next;
        push_shared(cls, h);
      }
    }
  }
};
thread_local Own t_own;

ORVI_BLOCKS std::size_t room_of(std::uint32_t cls) { return std::size_t{16} << cls; }

ORVI_BLOCKS char* user_of(Head* h) { return reinterpret_cast<char*>(h) + kHead; }
ORVI_BLOCKS Head* head_of(void* p) { return reinterpret_cast<Head*>(static_cast<char*>(p) - kHead); }

// Only the `size` bytes SQLite asked for can be touched.
ORVI_BLOCKS void* hand_out(Head* h, std::uint32_t cls, std::size_t size) {
  h->cls = cls;
  h->size = static_cast<std::uint32_t>(size);
  h->next = nullptr;
  ORVI_UNPOISON(user_of(h), size);
  if (cls < kClasses) ORVI_POISON(user_of(h) + size, room_of(cls) - size);
  return user_of(h);
}

ORVI_BLOCKS void* block_malloc(int asked) {
  const std::size_t size = asked > 0 ? static_cast<std::size_t>(asked) : 1;
  std::uint32_t cls = size <= 16 ? 0 : static_cast<std::uint32_t>(std::bit_width(size - 1)) - 4;
  if (cls > kClasses) cls = kClasses;
  if (cls == kClasses) {
    auto* h = static_cast<Head*>(std::malloc(kHead + size));
    return h ? hand_out(h, cls, size) : nullptr;
  }
  Head* h = nullptr;
  if (!t_ended) {
    Freed& f = t_own.classes[cls];
    if ((h = f.stack)) f.stack = h->next;
  }
  if (!h) h = pop_shared(cls);
  if (!h) h = static_cast<Head*>(std::malloc(kHead + room_of(cls)));
  return h ? hand_out(h, cls, size) : nullptr;
}

ORVI_BLOCKS void block_free(void* p) {
  if (!p) return;
  Head* h = head_of(p);
  if (h->cls >= kClasses) {
    std::free(h);
    return;
  }
  ORVI_POISON(p, room_of(h->cls));
  if (t_ended) {
    push_shared(h->cls, h);
    return;
  }
  Freed& f = t_own.classes[h->cls];
  if (Head* out = f.waiting[f.next_out]) {
    out->next = f.stack;
    f.stack = out;
  }
  f.waiting[f.next_out] = h;
  f.next_out = (f.next_out + 1) % kWaiting;
}

ORVI_BLOCKS int block_size(void* p) { return p ? static_cast<int>(head_of(p)->size) : 0; }

ORVI_BLOCKS void* block_realloc(void* p, int asked) {
  if (!p) return block_malloc(asked);
  Head* h = head_of(p);
  const std::size_t size = asked > 0 ? static_cast<std::size_t>(asked) : 1;
  if (h->cls < kClasses && size <= room_of(h->cls)) return hand_out(h, h->cls, size);
  void* moved = block_malloc(asked);
  if (!moved) return nullptr;
  std::memcpy(moved, p, h->size < size ? h->size : size);
  block_free(p);
  return moved;
}

int round_up(int n) { return (n + 7) & ~7; }
int start_blocks(void*) { return SQLITE_OK; }
void end_blocks(void*) {}

#endif

}  // namespace

bool keep_sqlite_blocks() {
#if defined(__SANITIZE_ADDRESS__)
  // Only a full sweep's processes; ORVI_FAULT_SWEEP_SANITIZER_MALLOC leaves SQLite on the
  // sanitizer's allocator there too.
  if (!std::getenv("ORVI_FULL_FAULT_SWEEP") || std::getenv("ORVI_FAULT_SWEEP_SANITIZER_MALLOC")) return false;
  static sqlite3_mem_methods methods{block_malloc, block_free, block_realloc, block_size,
                                     round_up,     start_blocks, end_blocks,   nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
#else
  return false;
#endif
}

}  // namespace testing_support::fault_disk
