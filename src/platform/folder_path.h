// Whether a folder text names an absolute path by the host's own rules, without touching the
// disk. Windows takes a drive letter with a colon and a separator, or a UNC share; other hosts
// take their absolute paths.
#pragma once

#include <string_view>

namespace platform {

// The Windows rule on any host: "D:\dir" or "D:/dir", or "\\host\share" (either separator).
// A rooted path without a drive, a drive without a root and the device forms ("\\?\", "\\.\")
// are not taken.
bool is_absolute_windows_path(std::string_view path);

// The rule of the host the program runs on.
bool is_absolute_host_path(std::string_view path);

}  // namespace platform
