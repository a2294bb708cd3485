// How work that outlives one unit (a worker loop, a long poll, a thread it starts) opens the
// connection of each pass. The program makes one from the database path with the schema's open;
// tests wrap it to count opens or to make one fail.
#pragma once

#include <functional>
#include <string>

#include "db/sqlite.h"

namespace db {

using Connect = std::function<Result<Db>()>;

// Opens the database file at a path with the schema's open (creating it, or upgrading an older
// one): what replacing the whole database needs from the schema, which sits above the domain.
using OpenAt = std::function<Result<Db>(const std::string& path)>;

}  // namespace db
