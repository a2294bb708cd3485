// Table operations the schema sequence is built from: column probes, additions and rebuilds.
// Table names are formatted into SQL, so they must come from the program's own constants.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace schema {

// The table's column names in declaration order ("PRAGMA table_info(t)").
db::Result<std::vector<std::string>> table_columns(db::Db& db, std::string_view table);

// The table's stored CREATE text; a missing table is a NoRows error.
db::Result<std::string> table_sql(db::Db& db, std::string_view table);

// Adds the column with its declaration when the table has no column of exactly that name.
db::Status add_column_if_missing(db::Db& db, std::string_view table, std::string_view column, std::string_view declaration);

// Adds "person_id INTEGER" when missing.
db::Status add_person_id_column(db::Db& db, std::string_view table);

// An ALTER that found its column already there counts as success (0 rows); any other failure
// passes through.
db::Result<int> tolerate_duplicate_column(db::Result<int> result);

// Rebuilds `table` under `definition` (the column list inside CREATE TABLE's parentheses),
// copying the columns both shapes share, then runs `index_sql` (may be empty).
db::Status rebuild_table(db::Db& db, std::string_view table, std::string_view definition, std::string_view index_sql);

// The text between the first "(" and the last ")" of a CREATE TABLE statement.
std::string_view table_definition_body(std::string_view create_sql);

// Names joined with ",", keeping only those of `wanted` (in its order) found in `present`.
std::string common_columns(const std::vector<std::string>& wanted, const std::vector<std::string>& present);

}  // namespace schema
