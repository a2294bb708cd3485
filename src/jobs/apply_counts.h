// The one-line summary of an apply job queued for the card machines, as the handlers that queue
// one (disabling people, pushing a person, the sync run, lift floors, members) tell it.
#pragma once

#include <cstdint>
#include <string>

namespace jobs {

// "已排入 3 台", then "2 台無變更" and "1 台離線待套用" when not zero, joined by "；".
std::string apply_counts_text(std::int64_t queued, std::int64_t offline, std::int64_t unchanged);

}  // namespace jobs
