// Puts a text on the clipboard through the system's clipboard program.
#pragma once

#include <string>

namespace platform {

// True only when the program started, took every byte of the UTF-8 text and ended with 0.
// POSIX: xclip (selection clipboard).
bool copy_to_clipboard(const std::string& text);

}  // namespace platform
