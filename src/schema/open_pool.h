// The connections of the one database, kept open across requests and worker passes. A
// connection taken from the pool is as checked and fixed as a fresh `open_db` would leave it:
// the whole open runs when a connection is first opened and again when the file is replaced or
// its schema changes; the every-open fixes run again, before the next unit reads, whenever
// anything was committed to the file (by any connection or program) or the day changed since
// they last ran on a connection of the pool. A connection through which nothing can be written
// (SQLite opens a file it may not write read-only) is handed out but never kept, and idle
// connections are dropped while the file cannot be written, so that writing resumes by itself
// once it can.
#pragma once

#include <memory>
#include <string>

#include "db/connect.h"
#include "db/pool.h"

namespace schema {

// Idle connections kept per file: one for each connection slot and a few for the workers.
inline constexpr std::size_t kPoolIdleConnections = 72;

// The pool of the database file at `path` (one per file in this process).
std::shared_ptr<db::Pool> connection_pool(const std::string& path);

// Takes a connection from the pool of `path`; dropping it gives it back (as `give_back` does), so
// requests and worker passes reuse connections through the same connector type.
db::Connect pooled_connector(std::string path);
void give_back(const std::string& path, db::Db db);

// The every-open fixes on a connection whose schema is current: false when a one-shot step is
// due again, which only the whole open runs.
db::Result<bool> rerun_every_open_fixes(db::Db& db);

}  // namespace schema
