// The sync page's table of card machines: per card machine in use what still waits to be written
// (people, removals, time zones, holidays, lift floors), whether it can be reached, and the job
// whose progress the page follows. Reads only.
#pragma once

#include <string>

#include "db/sqlite.h"

namespace jobs {

// {"ok":true,"devices":[…],"last_job":…}
db::Result<std::string> apply_status_api(db::Db& db);

}  // namespace jobs
