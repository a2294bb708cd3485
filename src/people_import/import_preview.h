// The preview of a people import: the whole check and plan of the table, written as the document
// the console shows (counts, new departments, takeovers and the first 100 rows). Writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "people_import/import_plan.h"

namespace people_import {

inline constexpr std::size_t kPreviewRows = 100;

struct PeoplePreview {
  bool accepted = false;
  std::string document;  // the preview, or the error document {"ok":false,"msg":…} with the first refusal
  std::string refusal;   // the first refusal's text when not accepted
  std::optional<RefusedRow> refused_row;  // the row that refusal is about, when it is about one
};

// Runs in one read transaction of its own unless the caller's transaction is open.
PeoplePreview preview_people_import(db::Db& db, std::string_view text, bool update, ImportFill fill);

}  // namespace people_import
