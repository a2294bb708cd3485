// What the modules that take a person's number answer when it names nobody, or no one at work.
#pragma once

#include <string_view>

namespace people {

inline constexpr std::string_view kBadUserNoText = "人員編號無效";
inline constexpr std::string_view kNoActiveStaffText = "找不到在職人員";

}  // namespace people
