// Indexes beside the tables whose build grows with a table that may already be large when a new
// version first opens the file. The open builds each only while its table is small (new files,
// small sites: a few tens of milliseconds at most); on a file that already holds more, the open
// leaves it out, so that the program serves at once, and the start builds it once it serves. The
// reads that use them take their plain form until they are there.
//
// Indexes: device_upload_attempts_person, device_upload_attempts_pending (jobs/attempt_indexes.h)
#pragma once

#include <cstdint>

#include "db/sqlite.h"

namespace schema {

// Built by the open while the table's highest row id is at most this.
inline constexpr std::int64_t kDeferredIndexOpenRows = 100000;

// In the open's migration transaction: the missing indexes of the small tables.
db::Status create_small_deferred_indexes(db::Db& db);

// Every one still missing, each in a statement of its own (which holds the write lock while it
// reads its table); on a large file once the program serves.
db::Status build_deferred_indexes(db::Db& db);

}  // namespace schema
