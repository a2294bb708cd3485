// What a people import would do, shared by its preview and its apply: the rows loaded with the
// "fill empty" rule, the plan of each row (create, update, skip or delete), the employee numbers
// and cards that would move from one stored person to another, and the departments that do not
// exist yet. Reads only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "people_import/people_table.h"
#include "people_import/stored_people.h"

namespace people_import {

// How blank cells treat people already stored: keep the stored value, clear it, or fill only
// stored values that are empty (and overwrite none).
enum class ImportFill { keep = 0, clear = 1, empty = 2 };

// The rows of the table; with fill empty, each stored person's row loses the values that the
// person already has.
TableOutcome<std::vector<PeopleImportRow>> load_people_import_rows(db::Db& db, const StoredPeople& stored,
                                                                   std::string_view text, ImportFill fill);

inline constexpr std::string_view kStateCreate = "新增";
inline constexpr std::string_view kStateUpdate = "更新";
inline constexpr std::string_view kStateSkip = "略過";
inline constexpr std::string_view kStateDelete = "刪除";

// The plan of one row; plans stand in the order of the rows they were made from, one per row.
struct ImportRowPlan {
  std::string_view state;  // one of the four states
  std::string message;
};

struct ImportPlan {
  std::vector<ImportRowPlan> plans;
  std::uint64_t create = 0;
  std::uint64_t update = 0;
  std::uint64_t skip = 0;  // a row planned for deletion counts in none of the three
};

// Fails on a position, employee number or card that the table holds twice, and on a new position
// above the user capacity.
TableOutcome<ImportPlan> plan_people_import(db::Db& db, const StoredPeople& stored,
                                            const std::vector<PeopleImportRow>& rows, bool update, ImportFill fill);

struct ImportTakeover {
  enum class Kind { emp_id, card } kind = Kind::emp_id;
  std::string value;  // the employee number, or the row's card text
  std::uint32_t holder = 0;
  std::string holder_name;
  std::uint64_t line = 0;
  std::optional<std::uint32_t> target;  // none: a new person at a position the system chooses
};

// Employee numbers and cards that rows give while another stored person holds them, unless the
// table also replaces or clears that person's own.
std::vector<ImportTakeover> find_import_takeovers(const StoredPeople& stored, const std::vector<PeopleImportRow>& rows,
                                                  bool update, ImportFill fill);

// The sentence the preview shows for a takeover.
std::string takeover_text(const ImportTakeover& t);

// Department names of the rows without an active department of that name (letter case aside),
// each once, in the order of the rows.
base::Outcome<std::vector<std::string>> find_new_departments(db::Db& db, const std::vector<PeopleImportRow>& rows);

}  // namespace people_import
