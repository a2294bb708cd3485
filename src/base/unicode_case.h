// Lower-casing by the full Unicode mappings, for searches that must find "Ärger" by "ä" and a
// Greek or Cyrillic name typed in capitals.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Every character replaced by its full lower-case mapping (the context-free ones: U+0130 becomes
// "i" and a combining dot). Bytes that are not valid UTF-8 are kept as they are.
std::string lower_full(std::string_view text);

}  // namespace base
