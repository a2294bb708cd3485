// A byte copy of one file into a new one that only the service's account can read, flushed to
// the disk before it counts as written: the second-disk copy of a backup.
#pragma once

#include <expected>
#include <string>

namespace platform {

enum class CopyStep { open_source, create_target, copy, sync };
struct CopyFault {
  CopyStep step = CopyStep::open_source;
  std::string text;  // the system's text
};

// Creates `target` (refused when it exists), copies every byte of `source` into it and flushes
// it. After a failure past its creation the target stays for the caller to delete.
std::expected<void, CopyFault> copy_to_new_private_file(const std::string& source, const std::string& target);

}  // namespace platform
