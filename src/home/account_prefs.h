// Per-account view preferences of the console (chosen columns and views): opaque texts of at
// most 2000 bytes under three known keys. Remote-support sessions (negative account ids) keep
// theirs in a table of their own.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace home {

inline constexpr std::string_view kUnknownPrefText = "不認得的偏好設定";
inline constexpr std::string_view kPrefTooLongText = "偏好設定太長";
inline constexpr std::size_t kPrefMaxBytes = 2000;

// The stored value, empty when none; the refusal of an unknown key or the database error text.
base::Outcome<std::string> read_account_pref(db::Db& db, std::int64_t account_id, std::string_view key);

// Stores a non-empty value and deletes the stored one for an empty value; no audit row.
base::Outcome<void> save_account_pref(db::Db& db, std::int64_t account_id, std::string_view key,
                                      std::string_view value);

}  // namespace home
