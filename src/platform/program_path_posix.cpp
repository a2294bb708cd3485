#include "platform/program_path.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

std::mutex fake_mutex;
std::string fake;

}  // namespace

std::expected<std::string, std::string> running_program_path() {
  {
    std::lock_guard lock(fake_mutex);
    if (!fake.empty()) return fake;
  }
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return p.string();
}

void set_running_program_path_for_tests(std::string path) {
  std::lock_guard lock(fake_mutex);
  fake = std::move(path);
}

}  // namespace platform
