// Console accounts: the login-name rule and the person identity an account or a person needs.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace auth {

inline constexpr const char* kLoginNameRule =
    "登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）";
inline constexpr const char* kPositionAwaitsClearing = "用戶位置仍有設備待清除，不能重用";

// Trims, folds ASCII capitals and checks 1 to 80 bytes of letters, digits and ._-@+; the
// normalised name or the rule's text.
std::expected<std::string, std::string> validate_login_name(std::string_view name);

// Gives the user position a current person identity unless it has one. Refused (as the
// database layer's invalid-parameter error) while a card machine still has to clear it.
db::Status ensure_person_identity(db::Db& db, std::uint32_t user_no);

}  // namespace auth
