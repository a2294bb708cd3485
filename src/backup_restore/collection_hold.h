// The collection hold: while set, event collection stays paused, after a restore until a person
// has checked the restored data, and before a legacy import until the older server is stopped,
// so that the two never drain the card machines' queues at once. Its stored part (two settings
// keys) survives restarts; the process's flag (event/work_gate.h) is what the collection guard reads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "event/work_gate.h"

namespace backup_restore {

using event::kHoldReasonKey;
using event::kHoldReasonLegacyInstall;

// The same, with every error read as no hold: what a restore or reset decides the flag from.
bool collection_hold_stored(db::Db& db);

// A stored hold whose reason is exactly "legacy_install"; the database's refusal when it cannot tell.
base::Outcome<bool> legacy_install_hold_pending(db::Db& db);

// Stores a legacy-import hold (with its audit row) under the maintenance mark. Whatever happens
// once the mark is taken, the flag ends set: in doubt collection stays paused.
base::Outcome<void> pause_collection_before_legacy_import(db::Db& db, std::optional<std::int64_t> actor);

// Lifts a legacy-import hold, never a restore hold; the success text or the refusal.
base::Outcome<std::string> resume_collection_after_legacy_import(db::Db& db,
                                                                std::optional<std::int64_t> actor);

// Lifts a restore hold (also one with no or an unknown reason), never a legacy-import hold. It
// does not take the maintenance mark, so it works while an update install holds it.
base::Outcome<std::string> confirm_collection_resume(db::Db& db, std::optional<std::int64_t> actor);

}  // namespace backup_restore
