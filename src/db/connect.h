// How work that outlives one unit (a worker loop, a long poll, a thread it starts) opens the
// connection of each pass. The program makes one from the database path with the schema's open;
// tests wrap it to count opens or to make one fail.
#pragma once

#include <functional>

#include "db/sqlite.h"

namespace db {

using Connect = std::function<Result<Db>()>;

}  // namespace db
