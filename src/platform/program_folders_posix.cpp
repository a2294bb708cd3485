#include "platform/program_folders.h"

#include <mutex>
#include <string>
#include <system_error>

namespace platform {
namespace {

std::mutex root_mutex;
std::filesystem::path root;  // empty: this host has no Windows install folders

std::filesystem::path current_root() {
  std::lock_guard lock(root_mutex);
  return root;
}

}  // namespace

bool program_folder_exists(std::string_view windows_path) {
  const std::filesystem::path base = current_root();
  if (base.empty()) return false;
  std::string_view rest = windows_path;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  std::string relative(rest);
  for (char& c : relative)
    if (c == '\\') c = '/';
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  std::error_code ec;
  return std::filesystem::is_directory(base / relative, ec);
}

void set_program_folders_root_for_tests(const std::filesystem::path& path) {
  std::lock_guard lock(root_mutex);
  root = path;
}

}  // namespace platform
