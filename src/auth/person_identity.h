// The identity that follows the occupant of a user position (`person_identity`).
#pragma once

#include <cstdint>

#include "db/sqlite.h"

namespace auth {

inline constexpr const char* kPositionStillClearing = "用戶位置仍有設備待清除，不能重用";

// Makes sure the position has a current identity. Refused (an invalid-parameter error carrying
// kPositionStillClearing) while some card machine has not confirmed clearing the position, also
// when the position already has a current identity.
db::Status ensure_person_identity(db::Db& db, std::uint32_t user_no);

}  // namespace auth
