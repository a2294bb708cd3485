// Choosing an account's e-mail address from what is known about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace auth {

// The first candidate that, trimmed of surrounding white space, is a valid address, with its
// ASCII letters lowered; none when neither is. Valid: something before and after the first
// "@", a dotted domain without empty labels, under 255 bytes, printable ASCII only.
std::optional<std::string> pick_valid_email(std::string_view first, std::string_view second);

}  // namespace auth
