// What the system says of a file without reading it: which file a path names (device and file
// number), its size, and when its bytes and its record last changed. The record's time moves on
// every write, truncation, rename or change of rights and cannot be set back, so two equal stamps
// of a path, taken apart, mean that the same file stood there unchanged in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::int64_t size = 0;
  std::int64_t written_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// None when the path cannot be looked at.
std::optional<FileStamp> file_stamp(const std::string& path);

}  // namespace platform
