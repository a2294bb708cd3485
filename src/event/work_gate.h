// The maintenance mark and the process-wide lock around it that every card-machine step of event
// collection holds on its shared side. An update install, a restore, a reset and the pause or
// resume around a legacy import take the mark under the exclusive side, so they wait for the
// running steps, and from then on no step starts; the collection hold (after a restore or a
// legacy import) stops the steps the same way. The lock favours a waiting writer: with several
// endpoints collecting in overlapping steps, a reader-preferring lock could keep the mark out for
// ever.
#pragma once

#include <atomic>
#include <optional>
#include <shared_mutex>

#include "base/writer_preferring_lock.h"
#include "db/sqlite.h"

namespace event {

using WorkGuard = std::shared_lock<base::WriterPreferringLock>;

// The shared side while neither the maintenance mark nor the collection hold is set, else none
// (the shared side is released at once). Dropping the guard releases it.
std::optional<WorkGuard> collection_guard();

// Stores the mark under the exclusive side of the lock (the update install sets and clears it).
void set_maintenance_busy(bool busy);

// Test-and-set of the mark: waits for every running collection step, then sets the mark and
// answers true when it was clear; false (mark left as it is) when someone else holds it.
bool try_begin_maintenance();

// Clears the mark.
void end_maintenance();

// True when the stored collection hold (the setting "restore_collection_hold") is '1'; false for
// another value or none. Restores and legacy imports store and lift it.
db::Result<bool> collection_hold_active(db::Db& db);

// The setting that says why the hold was stored, and the reason a legacy import stores; a restore
// stores another one (or none).
inline constexpr const char* kHoldReasonKey = "restore_collection_hold_reason";
inline constexpr const char* kHoldReasonLegacyInstall = "legacy_install";

// The process's copy of the hold that the guard above checks before every card-machine step: set
// at start before any worker runs, and whenever the stored hold changes.
std::atomic<bool>& collection_hold_flag();

}  // namespace event
