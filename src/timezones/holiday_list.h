// The shared holiday list as the console and the schedules listing show it.
#pragma once

#include <string>

#include "db/sqlite.h"

namespace timezones {

// [{"date":…,"name":…},…] of every `holiday_dates` row by date, without spaces, both members
// escaped as answers escape texts.
db::Result<std::string> holiday_dates_json(db::Db& db);

}  // namespace timezones
