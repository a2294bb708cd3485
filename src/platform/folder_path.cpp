#include "platform/folder_path.h"

namespace platform {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_absolute_windows_path(std::string_view path) {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return true;
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return false;
  // UNC: a host name and a share name, each at least one character.
  const std::string_view rest = path.substr(2);
  std::size_t host_end = 0;
  while (host_end < rest.size() && !is_separator(rest[host_end])) ++host_end;
  const std::string_view host = rest.substr(0, host_end);
  if (host.empty() || host == "?" || host == "." || host_end >= rest.size()) return false;
  const std::string_view after = rest.substr(host_end + 1);
  return !after.empty() && !is_separator(after[0]);
}

}  // namespace platform
