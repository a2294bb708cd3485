// The 30-second scheduler: trusted time, clock synchronisation, daily backup and digests.
#pragma once

#include <string>

#include "db/connect.h"

namespace scheduler {

// Thread body, started by event collection.
void schedule_loop(db::Connect connect);

}  // namespace scheduler
