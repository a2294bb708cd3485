// Files that hold secrets (the cloud identity, tunnel tokens): readable only by the account the
// service runs under and by administrators, and replaced in one step so that a reader sees the
// old or the new content, never a part of it.
#pragma once

#include <string>
#include <string_view>

#include "base/io_error.h"

namespace platform {

// Writes `bytes` to `temp_path` (truncated, or created with the restricted access; an existing
// temporary file is restricted too) and moves it over `target`. The error carries the system's
// text. On failure `target` keeps its previous content; a temporary file may remain.
base::IoStatus replace_private_file(const std::string& target, const std::string& temp_path, std::string_view bytes);

}  // namespace platform
