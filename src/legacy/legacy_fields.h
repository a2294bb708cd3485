// The small readers of the older software's binary files and registry values: 16-bit
// little-endian numbers, fixed-width UTF-16LE text fields, and typed registry texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_registry.h"

namespace legacy {

// Both bytes at `at` and `at + 1` must lie inside `bytes`; callers guarantee it.
std::uint16_t read_u16_le(std::string_view bytes, std::size_t at);

// The units of the field [start, start + width) up to the first unit 0 or the field's end (a
// unit cut off by the end of `bytes` is not read); unpaired surrogates become U+FFFD.
std::string read_utf16_field(std::string_view bytes, std::size_t start, std::size_t width);

// A text field as the migration reads it: read_utf16_field trimmed of white space.
std::string read_text_field(std::string_view bytes, std::size_t start, std::size_t width);

// A REG_SZ or REG_DWORD value as text (a DWORD in decimal); none when missing, of another type,
// or over 520 bytes with its terminator.
std::optional<std::string> read_registry_text(platform::user_registry::Hive hive, std::string_view key_path,
                                              std::string_view value_name);

}  // namespace legacy
