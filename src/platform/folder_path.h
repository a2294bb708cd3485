// Whether a folder text names an absolute path by the host's own rules, without touching the
// disk. Windows takes a drive letter with a colon and a separator, or a UNC share; other hosts
// take their absolute paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The Windows rule on any host: "D:\dir" or "D:/dir", or "\\host\share" (either separator).
// A rooted path without a drive, a drive without a root and the device forms ("\\?\", "\\.\")
// are not taken.
bool is_absolute_windows_path(std::string_view path);

// The rule of the host the program runs on.
bool is_absolute_host_path(std::string_view path);

// What keeps a folder at `path` from ever being made: a file that the path names, or else a
// file that its nearest existing parent is. None when there is no such file, or when the file
// system cannot tell (the folder's making will say more).
struct FileInTheWay {
  std::string path;
  bool is_the_folder = false;  // the path itself names the file, not one of its parents
};
std::optional<FileInTheWay> file_in_the_way(std::string_view path);

}  // namespace platform
