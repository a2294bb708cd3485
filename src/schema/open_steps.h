// The numbered steps of the schema sequence that `open_db` runs on every open, grouped by the
// transaction they run in. Every step is idempotent on an up-to-date file.
#pragma once

#include "db/sqlite.h"

namespace schema {

struct OpenContext {
  int found_version = 0;
  // True when the file held earlier data (a stamped version, or one of the core tables).
  bool existing_database = false;
};

// The per-connection part of step 1: WAL journal, synchronous FULL, busy timeout.
db::Status connection_pragmas(db::Db& db);
// Steps 1 to 7: each statement commits by itself.
db::Status schema_steps_autocommit(db::Db& db, const OpenContext& ctx);
// Steps 9 to 33: inside the one migration transaction of the open (see open.cpp).
db::Status schema_steps_migration(db::Db& db, const OpenContext& ctx);
// Steps 35 and 36: the every-open data fixes in transactions of their own.
db::Status schema_steps_after_commit(db::Db& db, const OpenContext& ctx);

}  // namespace schema
