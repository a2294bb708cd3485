// The one e-mail address rule of the system and the choice of an account's usable address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace auth {

inline constexpr std::string_view kEmailFormat = "Email 格式不正確";

// Printable ASCII under 255 bytes with a non-empty local part, one "@", and a dotted domain
// without empty labels. Does not trim.
bool is_valid_email(std::string_view text);

// Trimmed and ASCII-lowered; empty is accepted (no address), anything else must be valid.
base::Outcome<std::string> normalize_email(std::string_view text);

// The first candidate that, trimmed of surrounding white space, is a valid address, with its
// ASCII letters lowered; none when neither is.
std::optional<std::string> pick_valid_email(std::string_view first, std::string_view second);

}  // namespace auth
