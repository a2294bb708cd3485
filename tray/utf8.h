// UTF-8 checks of what outside programs and the service send.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tray {

bool valid_utf8(std::string_view bytes);

// The text with each invalid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// Splits at Unicode white space outside double quotes; a quote toggles quoting and is dropped;
// empty words are dropped.
std::vector<std::string> split_command_words(std::string_view text);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// Cuts the text to at most `units` UTF-16 code units, at a character boundary.
std::string cut_to_utf16_units(std::string_view text, std::size_t units);

}  // namespace tray
