// The 30-second scheduler: trusted time, clock synchronisation, daily backup and digests.
#pragma once

#include <string>
#include <string_view>

#include "db/connect.h"

namespace scheduler {

// Thread body, started by event collection.
void schedule_loop(db::Connect connect);

// A saved time of day: exactly "HH:MM" in ASCII digits, hour 00 to 23, minute 00 to 59; the text
// is not trimmed.
bool is_valid_hhmm(std::string_view text);

}  // namespace scheduler
