// The import of an older installation: the whole takeover between two verified backups, and the
// smaller import of a people table and a punch text. Everything of one run is written in one
// transaction or not at all; no card machine is sent anything.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "legacy_migration/legacy_events.h"
#include "legacy_migration/legacy_scan.h"

namespace legacy_migration {

inline constexpr std::string_view kNothingToImportText = "沒有可匯入的資料，請先選擇來源資料夾並掃描";

// The enrichment tables moved out of the plan.
EventEnrichment take_event_enrichment(LegacyImportPlan& plan);

// The transaction of one run: the summary, or the failure after everything was rolled back.
// Holidays land in the twelve months that begin with the month of `today`.
base::Outcome<std::string> apply_legacy_plan(db::Db& db, const LegacyImportPlan& plan,
                                             const EventEnrichment& enrichment, bool update,
                                             std::optional<std::int64_t> actor, base::Date today);

// A people table and a punch text alone.
base::Outcome<std::string> apply_legacy_folder(db::Db& db, std::string_view people_text,
                                               std::string_view punch_text, bool update,
                                               std::optional<std::int64_t> actor);

// The whole takeover: the plan built again, the fingerprint of its preview checked, a backup, the
// run, the switch source record, and a second backup. The message of the finished import, or the
// failure.
base::Outcome<std::string> switchover_whole_import(db::Db& db, const LegacyScanRequest& request,
                                                   std::string_view fingerprint, bool update,
                                                   std::optional<std::int64_t> actor);

// The same with the polling areas' connection texts from `read_area`.
base::Outcome<std::string> switchover_whole_import(db::Db& db, const LegacyScanRequest& request,
                                                   std::string_view fingerprint, bool update,
                                                   std::optional<std::int64_t> actor,
                                                   const legacy::AreaConnectionReader& read_area);

}  // namespace legacy_migration
