// Where the older server's data of a whole takeover came from and up to which day it was taken
// over: the catch-up of the switchover reads the folder again from the day before.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace legacy_migration {

inline constexpr std::string_view kSwitchSourceKey = "legacy_701_switch_source";

// The stored record, or none when it is missing, unreadable or not JSON.
std::optional<base::json::Value> read_switch_source(db::Db& db);

// The record of a whole import from `server_dir` (trimmed) on `imported_on`, not yet caught up;
// refused, nothing stored, when the folder holds a control character.
base::Outcome<void> write_switch_source(db::Db& db, std::string_view server_dir, base::Date imported_on);

// The record with `caught_up_on` set to the day of a catch-up; the other members stay.
base::Outcome<void> mark_caught_up(db::Db& db, base::Date caught_up_on);

// The day before the last day taken over, or 30 days before `today` when the record tells none.
std::string catch_up_start_date(const std::optional<base::json::Value>& record, base::Date today);

// The one integer of the query; 0 when it fails or yields no row.
std::int64_t query_count(db::Db& db, std::string_view sql);

// [{"name":…,"user_no":…},…] from (user position, name) rows, in row order.
db::Result<base::json::Value> query_people_list(db::Db& db, std::string_view sql);

}  // namespace legacy_migration
