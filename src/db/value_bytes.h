// A slice of one stored text or blob, read without loading the whole value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace db {

// Bytes [offset, offset + size) of the text or blob in `column` of row `rowid` of `table`, read
// through SQLite's incremental reads: only the pages that hold them are copied out, where a query
// would load the whole value. Table and column are names from our code. A slice past the value's
// end is an error.
Result<std::string> read_value_bytes(Db& db, std::string_view table, std::string_view column, std::int64_t rowid,
                                     std::size_t offset, std::size_t size);

}  // namespace db
