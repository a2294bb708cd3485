/*
 * Admits collection steps on the shared side of one lock and sets or clears the maintenance mark
 * on its exclusive side.
 */
#include "event/work_gate.h"

#include <mutex>
#include <string_view>


namespace event {
namespace {

base::WriterPreferringLock& maintenance_lock() {
  static base::WriterPreferringLock lock;
  return lock;
}

bool maintenance_busy = false;  // guarded by maintenance_lock()

constexpr std::string_view kHoldValue = "SELECT value='1' FROM app_settings WHERE key='restore_collection_hold'";

}  // namespace

std::optional<WorkGuard> collection_guard() {
  WorkGuard guard(maintenance_lock());
  // The mark is read with the shared side already held, so it cannot change while the returned
  // guard lives. The hold flag is atomic and outside the lock: setting it does not wait for steps
  // already admitted.
  if (maintenance_busy || collection_hold_flag().load()) return std::nullopt;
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

db::Result<bool> collection_hold_active(db::Db& db) {
  auto v = db.query_int(kHoldValue);
  if (!v) return std::unexpected(v.error());
  // A missing setting row counts as 0, so no hold.
  return v->value_or(0) == 1;
}

std::atomic<bool>& collection_hold_flag() {
  static std::atomic<bool> hold{false};
  return hold;
}

}  // namespace event
