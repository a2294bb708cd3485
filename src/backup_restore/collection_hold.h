// The collection hold: while set, event collection stays paused (after a restore or a legacy
// import).
#pragma once

#include "db/sqlite.h"

namespace backup_restore {

// True when the setting "restore_collection_hold" is '1'; false for another value or none.
db::Result<bool> collection_hold_active(db::Db& db);

}  // namespace backup_restore
