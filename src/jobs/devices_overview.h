// The one read behind the console's card-machine pages: every configured card machine with how
// event collection reaches it, its last probe and clock read, its hold, how many people wait to be
// written to it or failed, whether it lies in any door group, and its poll totals over a window.
// Reads tables only; no card machine is contacted.
#pragma once

#include <cstdint>
#include <string>

#include "db/sqlite.h"
#include "jobs/sync_state.h"

namespace jobs {

// The window of the poll totals: `hours` raised to 1 and lowered to 720.
std::int64_t overview_window_hours(std::int64_t hours);

// {"ok":true,"monitor_at":…,"devices":[…]}, or the database error.
db::Result<std::string> devices_overview(db::Db& db, std::int64_t hours);
// The same with the pending and failed counts of a tally the caller has made already.
db::Result<std::string> devices_overview(db::Db& db, std::int64_t hours, const SyncTally& tally);
// The overview over the last 24 hours, as the home page and its to-do list show it.
db::Result<std::string> device_overview_last_day(db::Db& db);

}  // namespace jobs
