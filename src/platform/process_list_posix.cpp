#include "platform/process_list.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

std::mutex root_lock;
std::string root_override;  // guarded by root_lock

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::expected<bool, ProcessListFault> program_running(std::string_view image_name) {
  std::string root;
  {
    std::lock_guard lk(root_lock);
    root = root_override.empty() ? std::string("/proc") : root_override;
  }
  // Linux keeps at most 15 bytes of a process's name.
  const std::string wanted = lower_ascii(image_name.substr(0, 15));
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return std::unexpected(ProcessListFault{.text = ec.message()});
  for (const auto& entry : it) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) continue;  // a process that ended meanwhile
    if (lower_ascii(name) == wanted) return true;
  }
  return false;
}

void set_process_list_root_for_tests(std::string root) {
  std::lock_guard lk(root_lock);
  root_override = std::move(root);
}

}  // namespace platform
