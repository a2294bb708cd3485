/*
 * Reads the table names from sqlite_master, then each table's rows, and joins them into one text
 * that two calls can compare. Cells are written so that their types stay visible. Errors go into
 * the text instead of ending the test, so a table that stops being readable also changes the dump.
 */
#include "support/db_dump.h"

#include <fmt/format.h>

#include <cstdint>
#include <span>

#include "base/strings.h"

namespace testing_support {
namespace {

constexpr const char* kTables = "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name";
// A table with a single column has no second term to sort by and SQLite rejects this query;
// dump_database then retries with kRowsByOne.
constexpr const char* kRowsByTwo = "SELECT * FROM \"{}\" ORDER BY 1,2";
constexpr const char* kRowsByOne = "SELECT * FROM \"{}\" ORDER BY 1";
constexpr std::string_view kSequenceTable = "sqlite_sequence";

std::string cell(const db::Value& v) {
  switch (v.type) {
    case db::Value::Type::Null: return "NULL";
    case db::Value::Type::Integer: return std::to_string(v.i);
    case db::Value::Type::Real: return fmt::format("{}", v.r);
    // The quotes keep the text 'NULL' apart from a null and the text '1' apart from the integer 1.
    case db::Value::Type::Text: return "'" + v.s + "'";
    case db::Value::Type::Blob:
      return "x" + base::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(v.s.data()), v.s.size()));
  }
  return {};
}

}  // namespace

std::string dump_database(db::Db& db, const std::set<std::string>& left_out) {
  auto tables = db.query_rows(kTables);
  if (!tables) return tables.error().display();
  std::string out;
  for (const auto& t : *tables) {
    const std::string& name = t[0].s;
    if (left_out.contains(name)) continue;
    auto rows = db.query_rows(fmt::format(kRowsByTwo, name));
    if (!rows) rows = db.query_rows(fmt::format(kRowsByOne, name));
    out += name + "\n";
    if (!rows) {
      out += rows.error().display() + "\n";
      continue;
    }
    for (const auto& r : *rows) {
      // The counters of the tables left out go with them.
      if (name == kSequenceTable && !r.empty() && left_out.contains(r[0].s)) continue;
      for (const auto& v : r) out += cell(v) + "|";
      out += "\n";
    }
  }
  return out;
}

}  // namespace testing_support
