// The home page's one answer (GET /api/overview): the day's counts, the to-do list, the own
// section, the card-machine and collection status and today's feed, each part shown by the
// account's permissions, whether it is a plain viewer, and the attendance module switch.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/principal.h"
#include "base/answer.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "event/collection_status.h"
#include "home/overview_me.h"
#include "jobs/devices_overview.h"
#include "jobs/sync_state.h"
#include "platform/clock.h"

namespace home {

inline constexpr std::size_t kFeedLimit = 200;
inline constexpr std::string_view kTodoListingFailedPrefix = "待辦暫緩：";

// The card-machine side of the answer, read before the to-do list so that the list's sources
// take these records instead of reading them again.
struct DeviceSide {
  jobs::DevicesOverview overview;  // what `devices` is written from
  base::json::Value devices, ingestion;
  event::CollectionStatus collection;  // what `ingestion` is written from
  std::optional<jobs::SyncTally> sync;  // the people's sync tally, for the holders of `access`
};

// The parts of the answer that folders above the home page write (todos::home_overview_parts):
// the to-do list, added to the answer from what the card-machine side read (none when it was
// not read), and the own section's system block.
struct OverviewParts {
  std::function<void(db::Db& db, const auth::AccountSession& session, const DeviceSide* side,
                     base::json::Object& answer)>
      add_todos;
  SystemStatus system_status;
};

// The answer, or the error of a read the page cannot do without.
db::Result<base::Document> overview_api(db::Db& db, const auth::AccountSession& session, const OverviewParts& parts);

// The instant as local RFC 3339 with whole seconds ("Z" for a zero offset).
std::string overview_time_text(platform::WallTime t);

// A stored local "YYYY-MM-DD HH:MM:SS" as overview_time_text; none when it does not read or
// names a local time that does not exist.
std::optional<std::string> stored_time_text(std::string_view stored);

}  // namespace home
