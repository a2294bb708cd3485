// The people import apply: the preview repeated as the check, a safety backup, every person row
// and what it carries written in one transaction, then a second backup. Nothing reaches the card
// machines here; the user starts a sync afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "people_import/import_person_writes.h"
#include "people_import/import_plan.h"

namespace people_import {

// The whole apply on a connection outside any transaction: the summary message (two lines: the
// import's summary, then the backups), or the refusal. A failure after the first backup leaves
// the database as it was.
base::Outcome<std::string> apply_people_import(db::Db& db, std::string_view text, bool update, ImportFill fill,
                                               std::optional<std::int64_t> actor_id);

// The writes alone, inside the caller's transaction (the caller rolls back on an error): checks
// again, releases what the table takes over, creates departments, places, creates, updates,
// clears and queues deletions, and writes the audit row. The summary message, or the first
// failure.
base::Outcome<std::string> import_people_apply(db::Db& db, std::string_view text, bool update, ImportFill fill,
                                               std::optional<std::int64_t> actor_id,
                                               const std::vector<LegacyGroupDef>& groups);

}  // namespace people_import
