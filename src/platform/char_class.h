// Unicode character classes as the system's C library knows them.
#pragma once

namespace platform {

// A letter or a digit of any script (alphabetic or numeric).
bool is_unicode_alnum(char32_t c);

}  // namespace platform
