// The punch reads that the console shows (the punch writer itself is punches/punch_writer.h).
#pragma once

#include <string>

#include "db/sqlite.h"

namespace attendance {

// The console's daily punch summary: a JSON array of the newest 200 (date, person) groups.
db::Result<std::string> daily_punch_summary(db::Db& db);

}  // namespace attendance
