// Opening the one database: every unit of work calls `open_db` and drops the connection after.
// The open creates and upgrades the whole schema before it hands the connection back.
#pragma once

#include <functional>
#include <string>

#include "db/connect.h"
#include "db/schema_version.h"
#include "db/sqlite.h"

namespace schema {

// The highest schema version (`user_version`) this program reads, stamped after a full open.
inline constexpr int SCHEMA_VERSION = db::kSchemaVersion;

// Opens read-write (creating the file), busy timeout 10,000 ms, foreign keys on, and runs the
// schema sequence. A file stamped above SCHEMA_VERSION is refused before anything is written.
// Only the first open of a path in this process may create its file: once it has been opened,
// a missing file fails with "資料庫檔案不存在：{path}" (reported once on standard error) until it
// is back, instead of giving way to a new empty database that anyone could set up anew. A file
// that a newer version of the program wrote is refused (db::ErrorKind::NewerFile) and left as it is.
db::Result<db::Db> open_db(const std::string& path);

// Tests create thousands of new databases, and the schema sequence on an empty file is most of a
// short test's time. A test program may give `open_db` a maker that places a copy of a file the
// sequence made before at a path that has no file yet (and was never opened by this process);
// the sequence then runs on that copy as on any up-to-date file. Empty: files are created.
using NewFileMaker = std::function<void(const std::string& path)>;
void set_new_file_maker_for_tests(NewFileMaker maker);

// Opens `path` with `open_db` on every call.
db::Connect connector(std::string path);

// A connection with the busy timeout only: no schema work (for verbs that must read a file of
// another program version). `read_only` opens without write access; a read-write open follows
// the missing-file rule of open_db.
db::Result<db::Db> open_plain(const std::string& path, bool read_only);

}  // namespace schema
