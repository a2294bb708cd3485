// Process-wide cells of the service host that other modules read.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/service_host.h"

namespace service_state {

// Set once by the service entry right after its control handler is registered; never in the
// foreground console mode. Registry writes and the updater happen only when it is set.
void mark_running_as_service();
bool running_as_service();

// True while event collection must stay paused (after a restore or a legacy import). Set at
// start before any worker runs.
std::atomic<bool>& collection_hold_flag();

// What the `service` verb hands to the service entry: the only way the command line reaches it.
struct ServiceStartArgs {
  std::string db_path;
  std::optional<std::string> bind_address;
};
// Stores the arguments unless they were stored before (then the new ones are dropped).
bool store_service_start_args(ServiceStartArgs args);
// None until stored.
const ServiceStartArgs* service_start_args();

// The status handle of the running service, stored once right after registration (it also
// marks the process as running as a service); none outside service mode.
void set_service_status_handle(platform::service_host::StatusHandle handle);
std::optional<platform::service_host::StatusHandle> service_status_handle();

}  // namespace service_state
