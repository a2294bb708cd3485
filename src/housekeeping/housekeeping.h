// The housekeeping loop: remote access, notifications, member revocation, cloud heartbeat and backups.
#pragma once

#include <string>

#include "db/connect.h"

namespace housekeeping {

// Thread body: the 60-second housekeeping loop.
void housekeeping_loop(db::Connect connect);

}  // namespace housekeeping
