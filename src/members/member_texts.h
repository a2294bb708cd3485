// What a member's pass answers the same whether it is issued alone, in a batch or changed later.
#pragma once

#include <string_view>

namespace members {

inline constexpr std::string_view kNameRefusal = "姓名必填（40 字內）";
inline constexpr std::string_view kStartPastRefusal = "開始日不能早於今天";
inline constexpr std::string_view kPhoneRefusal = "電話太長";
inline constexpr std::string_view kNotMemberRefusal = "#{} 不是會員";

}  // namespace members
