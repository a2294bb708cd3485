// Process-wide cells of the service host that other modules read.
#pragma once

#include <atomic>

namespace service_state {

// Set once by the service entry right after its control handler is registered; never in the
// foreground console mode. Registry writes and the updater happen only when it is set.
void mark_running_as_service();
bool running_as_service();

// True while event collection must stay paused (after a restore or a legacy import). Set at
// start before any worker runs.
std::atomic<bool>& collection_hold_flag();

}  // namespace service_state
