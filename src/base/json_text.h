// Text escaping for the JSON that the database module writes by hand (list answers).
#pragma once

#include <string>
#include <string_view>

namespace base {

// Backslash and double quote get a backslash; tab and line feed become \t and \n; carriage
// return is dropped; other characters below 0x20 become \u00xx (lower-case hex). Everything else,
// multi-byte characters included, is copied as it is.
std::string escape_json_text(std::string_view text);

// Appends the text in double quotes, escaped as above.
void append_json_text(std::string& out, std::string_view text);

}  // namespace base
