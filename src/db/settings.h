// The settings store (`app_settings`, key and text value) and the current Unix time.
// Both work on the caller's connection and inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace db {

// None when the key was never written; an error only when the database failed.
Result<std::optional<std::string>> read_app_setting(Db& db, std::string_view key);

// Inserts or replaces the value; a failure comes back as its display text.
std::expected<void, std::string> upsert_app_setting(Db& db, std::string_view key, std::string_view value);

// Whole seconds since 1970-01-01 UTC from the program clock; 0 before 1970.
std::uint64_t unix_now();

// The program clock's now as "YYYY-MM-DD HH:MM:SS", in host local time and in UTC: the values
// that writers bind where a column holds local or UTC time text.
std::string local_now_text();
std::string utc_now_text();

}  // namespace db
