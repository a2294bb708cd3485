#include "event/work_gate.h"

#include <mutex>

#include "backup_restore/collection_hold.h"

namespace event {
namespace {

base::WriterPreferringLock& maintenance_lock() {
  static base::WriterPreferringLock lock;
  return lock;
}

bool maintenance_busy = false;  // guarded by maintenance_lock()

}  // namespace

std::optional<WorkGuard> collection_guard() {
  WorkGuard guard(maintenance_lock());
  if (maintenance_busy || backup_restore::collection_hold_flag().load()) return std::nullopt;
  return guard;
}

void set_maintenance_busy(bool busy) {
  std::unique_lock lock(maintenance_lock());
  maintenance_busy = busy;
}

bool try_begin_maintenance() {
  std::unique_lock lock(maintenance_lock());
  if (maintenance_busy) return false;
  maintenance_busy = true;
  return true;
}

void end_maintenance() { set_maintenance_busy(false); }

}  // namespace event
