// The process-wide maintenance lock that every card-machine step of event collection holds on
// its shared side. An update installation or a restore sets the maintenance pause under the
// exclusive side, so it waits for the running steps, and from then on no step starts; the
// collection hold (after a restore or a legacy import) stops the steps the same way.
#pragma once

#include <optional>
#include <shared_mutex>

namespace event {

using WorkGuard = std::shared_lock<std::shared_mutex>;

// The shared side while neither the maintenance pause nor the collection hold is set, else none
// (the shared side is released at once). Dropping the guard releases it.
std::optional<WorkGuard> device_work_gate();

// Sets or clears the maintenance pause under the exclusive side of the lock.
void set_maintenance_pause(bool paused);

}  // namespace event
