// The home page's one answer (GET /api/overview): the day's counts, the to-do list, the own
// section, the card-machine and collection status and today's feed, each part shown by the
// account's permissions, whether it is a plain viewer, and the attendance module switch.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/principal.h"
#include "db/sqlite.h"
#include "platform/clock.h"

namespace home {

inline constexpr std::size_t kFeedLimit = 200;
inline constexpr std::string_view kTodoListingFailedPrefix = "待辦暫緩：";

// The answer text, or the error of a read the page cannot do without.
db::Result<std::string> overview_api(db::Db& db, const auth::AccountSession& session);

// The instant as local RFC 3339 with whole seconds ("Z" for a zero offset).
std::string overview_time_text(platform::WallTime t);

// A stored local "YYYY-MM-DD HH:MM:SS" as overview_time_text; none when it does not read or
// names a local time that does not exist.
std::optional<std::string> stored_time_text(std::string_view stored);

}  // namespace home
