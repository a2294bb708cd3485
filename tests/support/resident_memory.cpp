#include "support/resident_memory.h"

#include <fstream>
#include <string>

namespace testing_support {
namespace {

std::uint64_t status_kib(const std::string& wanted) {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::uint64_t kib = 0;
  while (status >> key) {
    if (key == wanted) {
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace

std::uint64_t resident_bytes() { return status_kib("VmRSS:"); }
std::uint64_t peak_resident_bytes() { return status_kib("VmHWM:"); }
bool reset_peak_resident() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.close();
  return !f.fail();
}

}  // namespace testing_support
