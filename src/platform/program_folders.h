// Whether an install folder of another program exists, named by its Windows path
// ("C:\Program Files\701Client"). Windows looks at the path itself; other hosts, which have no
// such folders, look below a root that tests set, with the drive dropped and "\" read as "/".
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// A directory (not a plain file) at that path; anything that cannot be examined counts as absent.
bool program_folder_exists(std::string_view windows_path);

// Tests move the root; an empty path restores the host's own (none outside Windows).
void set_program_folders_root_for_tests(const std::filesystem::path& root);

}  // namespace platform
