// The roster workbook a planner downloads for one month: a row per staff member employed in the
// month on the first sheet, the shift codes and the arrangement options on the second. The
// import reads the same columns back (roster_import.h).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::size_t kTemplateMaxRows = 15'500;

struct RosterTemplate {
  std::string filename;  // "排班範本-<month>.xlsx", the month as sent
  std::string workbook;  // the .xlsx bytes
};

// Reads only; a month that does not read or a failed read is the refusal text.
base::Outcome<RosterTemplate> roster_import_template(db::Db& db, std::string_view month);

}  // namespace attendance
