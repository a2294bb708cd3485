// Reading a secret from the console.
#pragma once

#include <cstdio>
#include <expected>
#include <string>

namespace platform {

// Reads one line from `in` (the line feed is kept when present). When `in` is a terminal the
// typed characters are not echoed while reading (only the closing line feed is). Reaching the
// end of input gives the text read so far; the error is the system's text.
std::expected<std::string, std::string> read_secret_line(std::FILE* in);

}  // namespace platform
