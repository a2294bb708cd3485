#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <mutex>

namespace platform {
namespace {

std::mutex fake_mutex;
std::optional<std::optional<std::uint64_t>> fake;

}  // namespace

std::optional<std::uint64_t> free_bytes_for_caller(const std::string& path) {
  {
    std::lock_guard lock(fake_mutex);
    if (fake) return *fake;
  }
  struct statvfs s {};
  if (statvfs(path.c_str(), &s) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
}

void set_free_bytes_for_tests(std::optional<std::optional<std::uint64_t>> answer) {
  std::lock_guard lock(fake_mutex);
  fake = answer;
}

}  // namespace platform
