// The daily attendance exception digest, as the scheduler calls it.
#pragma once

#include <string>

#include "db/connect.h"

namespace attendance {

// Sends the digest of `today` when it has not gone out yet; records its own state.
void send_daily_digest(const db::Connect& connect, const std::string& today);

}  // namespace attendance
