// The preview of a people import: the whole check and plan of the table, written as the document
// the console shows (counts, new departments, takeovers and the first 100 rows). Writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "db/sqlite.h"
#include "people_import/import_plan.h"
#include "people_import/people_table.h"

namespace people_import {

inline constexpr std::size_t kPreviewRows = 100;

// Runs in one read transaction of its own unless the caller's transaction is open. The preview is
// the document the console shows, or the first refusal with the row it is about.
TableOutcome<base::json::Value> preview_people_import(db::Db& db, std::string_view text, bool update, ImportFill fill);

}  // namespace people_import
