/*
 * Reads a SQLite table's shape from the database itself and changes it through generated SQL.
 * table_columns is the probe the rest lean on: add_column_if_missing consults it before an ALTER,
 * and rebuild_table calls it on the old and the new table so that common_columns can pick what to
 * copy. The first database error ends a function and is handed to its caller.
 */
#include "schema/table_ops.h"

#include <algorithm>

#include <fmt/format.h>

namespace schema {

db::Result<std::vector<std::string>> table_columns(db::Db& db, std::string_view table) {
  auto st = db.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> names;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // Column 1 of table_info is the name; column 0 is the position. A missing table gives no rows,
    // so the result is then an empty list, not an error.
    names.push_back(st->text(1));
  }
  return names;
}

db::Result<std::string> table_sql(db::Db& db, std::string_view table) {
  auto st = db.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, db::Value(table)); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, ""});
  return st->text(0);
}

db::Status add_column_if_missing(db::Db& db, std::string_view table, std::string_view column, std::string_view declaration) {
  auto cols = table_columns(db, table);
  if (!cols) return std::unexpected(cols.error());
  if (std::find(cols->begin(), cols->end(), column) != cols->end()) return {};
  return db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration));
}

db::Status add_person_id_column(db::Db& db, std::string_view table) {
  return add_column_if_missing(db, table, "person_id", "INTEGER");
}

db::Result<int> tolerate_duplicate_column(db::Result<int> result) {
  if (result) return result;
  const db::Error& e = result.error();
  // The kind alone covers other SQLite failures too, so the message text decides.
  if (e.kind == db::ErrorKind::Sqlite && e.message.find("duplicate column name") != std::string::npos) return 0;
  return result;
}

std::string_view table_definition_body(std::string_view create_sql) {
  // Searching for the last ")" keeps nested ones: "CREATE TABLE t(a CHECK(a>0))" yields "a
  // CHECK(a>0)". The result is a view into create_sql, which must outlive it.
  auto open = create_sql.find('(');
  auto close = create_sql.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return {};
  return create_sql.substr(open + 1, close - open - 1);
}

std::string common_columns(const std::vector<std::string>& wanted, const std::vector<std::string>& present) {
  std::string out;
  for (const auto& c : wanted) {
    if (std::find(present.begin(), present.end(), c) == present.end()) continue;
    if (!out.empty()) out += ',';
    out += c;
  }
  return out;
}

db::Status rebuild_table(db::Db& db, std::string_view table, std::string_view definition, std::string_view index_sql) {
  auto old_cols = table_columns(db, table);
  if (!old_cols) return std::unexpected(old_cols.error());
  const std::string fresh = fmt::format("{}_new", table);
  // The view and trigger dropped here are not re-created by this function; refresh_live_views and
  // create_person_bind_triggers do that. A leftover {table}_new is dropped first so that the
  // CREATE can succeed.
  if (auto s = db.exec(fmt::format("DROP VIEW IF EXISTS live_{0};\n        DROP TRIGGER IF EXISTS {0}_bind_person;\n"
                                   "        DROP TABLE IF EXISTS {1};\n        CREATE TABLE {1} ({2});",
                                   table, fresh, definition));
      !s)
    return s;
  auto new_cols = table_columns(db, fresh);
  if (!new_cols) return std::unexpected(new_cols.error());
  const std::string list = common_columns(*new_cols, *old_cols);
  return db.exec(fmt::format("INSERT INTO {0}({1}) SELECT {1} FROM {2};\n        DROP TABLE {2};\n"
                             "        ALTER TABLE {0} RENAME TO {2};\n        {3}",
                             fresh, list, table, index_sql));
}

}  // namespace schema
