// Words of a service command line and the shell's tooltip limit, on UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tray {

// Splits at Unicode white space outside double quotes; a quote toggles quoting and is dropped;
// empty words are dropped.
std::vector<std::string> split_command_words(std::string_view text);

// Cuts the text to at most `units` UTF-16 code units, at a character boundary.
std::string cut_to_utf16_units(std::string_view text, std::size_t units);

}  // namespace tray
