// What the account pages, and the pages of one's own records, answer the same way in several places.
#pragma once

#include <string_view>

namespace auth {

inline constexpr std::string_view kNotLinkedText = "此帳號尚未綁定員工";
inline constexpr std::string_view kNoIdentity = "找不到人員身分，請重新整理";
inline constexpr std::string_view kPersonTaken = "這位人員已綁定其他登入帳號";
inline constexpr std::string_view kGroupGoneText = "群組已不存在，請重新整理";

}  // namespace auth
