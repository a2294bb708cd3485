// Every row of every table of a database as one text, for tests that check that a step left the
// database exactly as it was.
#pragma once

#include <set>
#include <string>

#include "db/sqlite.h"

namespace testing_support {

// Tables by name, rows in a stable order; the tables named in `left_out` are not read, nor their
// counters in sqlite_sequence. A read that fails shows as its error text in the dump.
std::string dump_database(db::Db& db, const std::set<std::string>& left_out = {});

}  // namespace testing_support
