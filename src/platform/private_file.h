// Files that hold secrets (the cloud identity, tunnel tokens) or a copy of the database: readable
// only by the account the service runs under and by administrators; secrets are replaced in one
// step so that a reader sees the old or the new content, never a part of it.
#pragma once

#include <string>
#include <string_view>

#include "base/io_error.h"

namespace platform {

// Writes `bytes` to `temp_path` (truncated, or created with the restricted access; an existing
// temporary file is restricted too) and moves it over `target`. The error carries the system's
// text. On failure `target` keeps its previous content, or holds the new one without its folder
// on the disk (a failed flush after the move: a power cut may still take it back); a temporary
// file may remain.
base::IoStatus replace_private_file(const std::string& target, const std::string& temp_path, std::string_view bytes);

// Creates `path` as a new empty file that only the service's account can read and write (refused
// when it exists): the name reserved for a file that will hold a copy of the database.
base::IoStatus create_new_private_file(const std::string& path);

// Takes every access of other accounts from the existing file `path` (its owner keeps what it
// has); a missing file is no failure.
base::IoStatus restrict_file_to_owner(const std::string& path);

}  // namespace platform
