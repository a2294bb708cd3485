// The import plan of a takeover fitted to the register: time-zone links checked, work numbers,
// cards and PINs that another person keeps taken out of the people table, rows that the people
// import refuses dropped one by one, and the punch text checked. Both the preview and the apply
// build it from the same request, so an apply carries out what its preview showed. Reads only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "legacy_migration/legacy_scan.h"

namespace legacy_migration {

// The scan, then the four fitting steps. The only error is the scan's own.
base::Outcome<LegacyImportPlan> build_legacy_import_plan(db::Db& db, const LegacyScanRequest& request,
                                                         bool update);

// The same with the polling areas' connection texts from `read_area` (tests, the catch-up).
base::Outcome<LegacyImportPlan> build_legacy_import_plan(db::Db& db, const LegacyScanRequest& request,
                                                         bool update,
                                                         const legacy::AreaConnectionReader& read_area);

// The fitting steps alone on a scanned plan.
void fit_plan_to_register(db::Db& db, LegacyImportPlan& plan, bool update);

// The column of the user position in a header row: the leftmost cell that, trimmed and with
// ASCII letters lowered, is one of its header texts.
bool is_user_position_header(std::string_view cell);

// The highest user position of a people table's rows (0 when none reads); none when the table
// does not parse, has no rows or no user-position column.
std::optional<std::uint32_t> max_user_position(std::string_view people_text);

}  // namespace legacy_migration
