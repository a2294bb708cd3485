#include "event/work_gate.h"

#include <mutex>

#include "backup_restore/collection_hold.h"

namespace event {
namespace {

std::shared_mutex maintenance_lock;
bool maintenance_pause = false;  // guarded by maintenance_lock

}  // namespace

std::optional<WorkGuard> device_work_gate() {
  WorkGuard guard(maintenance_lock);
  if (maintenance_pause || backup_restore::collection_hold_flag().load()) return std::nullopt;
  return guard;
}

void set_maintenance_pause(bool paused) {
  std::unique_lock lock(maintenance_lock);
  maintenance_pause = paused;
}

}  // namespace event
