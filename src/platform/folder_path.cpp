/*
 * Checks a folder path in two ways: is_absolute_windows_path looks at the text alone, while
 * file_in_the_way asks the disk. The second uses the error-code forms of the status calls, so an
 * unreadable path does not throw.
 */
#include "platform/folder_path.h"

#include <filesystem>
#include <system_error>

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
  // For "\\nas\backup" the host is "nas" and "backup" is left as the share. "\\nas" alone ends
  // with the host and is refused.
  if (host.empty() || host == "?" || host == "." || host_end >= rest.size()) return false;
  const std::string_view after = rest.substr(host_end + 1);
  return !after.empty() && !is_separator(after[0]);
}

std::optional<FileInTheWay> file_in_the_way(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder{std::string(path)};
  const auto status = fs::status(folder, ec);
  if (!ec && fs::exists(status)) {
    if (fs::is_directory(status)) return std::nullopt;
    return FileInTheWay{folder.string(), true};
  }
  // With a file at "/a/b", the path "/a/b/c" yields "/a/b" and false. A parent that is missing or
  // cannot be read is passed over, and the first directory ends the search.
  for (fs::path up = folder.parent_path(); !up.empty(); up = up.parent_path()) {
    const auto above = fs::status(up, ec);
    if (!ec && fs::is_directory(above)) break;
    if (!ec && fs::exists(above)) return FileInTheWay{up.string(), false};
    if (up == up.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace platform
