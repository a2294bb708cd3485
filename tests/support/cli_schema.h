// The tables that the command-line verbs read and write, created with the columns the schema
// gives them, for tests that run before the whole schema is part of the open sequence.
#pragma once

#include <string>

#include "db/sqlite.h"

namespace testing_support {

// Opens `path` with schema::open_db and creates the missing tables; the open connection.
db::Db open_with_cli_tables(const std::string& path);

}  // namespace testing_support
