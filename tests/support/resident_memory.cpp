#include "support/resident_memory.h"

#include <malloc.h>

#include <fstream>
#include <string>

// Present only in a build with the address sanitizer.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

// The address sanitizer keeps freed blocks resident in a quarantine of 256 MiB by default, which
// any burst of work fills: the tests that bound resident memory would measure the quarantine.
// A small one still catches the use of a block freed shortly before. ASAN_OPTIONS overrides it.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace testing_support {
namespace {

// A count field of /proc/self/status, such as "VmRSS:" (in KiB) or "Threads:"; 0 when unreadable.
std::uint64_t status_number(const std::string& wanted) {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::uint64_t kib = 0;
  while (status >> key) {
    if (key == wanted) {
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace

std::uint64_t resident_bytes() { return status_number("VmRSS:") * 1024; }
std::uint64_t peak_resident_bytes() { return status_number("VmHWM:") * 1024; }
std::uint64_t thread_count() { return status_number("Threads:"); }
bool reset_peak_resident() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.close();
  return !f.fail();
}

std::uint64_t peak_growth_since(std::uint64_t before) {
  const std::uint64_t peak = peak_resident_bytes();
  return peak > before ? peak - before : 0;
}

void release_free_memory() {
  if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
  malloc_trim(0);
}

}  // namespace testing_support
