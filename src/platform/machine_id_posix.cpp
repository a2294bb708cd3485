#include "platform/machine_id.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "base/strings.h"

namespace platform {
namespace {

constexpr const char* kMachineIdFile = "/etc/machine-id";
// The Windows value is read into a buffer of 256 bytes; the same bound holds here.
constexpr std::size_t kMaxBytes = 255;

std::mutex path_mutex;
std::optional<std::string> test_path;

std::string id_file() {
  std::lock_guard lock(path_mutex);
  return test_path.value_or(kMachineIdFile);
}

}  // namespace

std::optional<std::string> machine_guid() {
  std::ifstream in(id_file(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string raw;
  raw.resize(kMaxBytes + 1);
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  raw.resize(static_cast<std::size_t>(in.gcount()));
  if (raw.size() > kMaxBytes) return std::nullopt;
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  const std::string_view trimmed = base::trim_space(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void use_machine_id_file_for_tests(std::optional<std::string> path) {
  std::lock_guard lock(path_mutex);
  test_path = std::move(path);
}

}  // namespace platform
