// The collection hold: while set, event collection stays paused (after a restore or a legacy
// import).
#pragma once

#include <atomic>

#include "db/sqlite.h"

namespace backup_restore {

// True when the setting "restore_collection_hold" is '1'; false for another value or none.
db::Result<bool> collection_hold_active(db::Db& db);

// The process's copy of the hold that event collection checks before every card-machine step:
// set at start before any worker runs, and whenever the stored hold changes.
std::atomic<bool>& collection_hold_flag();

}  // namespace backup_restore
