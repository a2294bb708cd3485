// Database files that a backup check must refuse, each built from a real schema with one fault:
// a missing table, broken foreign keys, a corrupt page, bytes that are no database, a newer
// schema version. Each builder writes a standalone file (journal mode DELETE) at `path`.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db/sqlite.h"
#include "schema/open.h"

namespace backup_fixtures {

// A database of this system with the full schema, standalone, with `extra_sql` run on it.
inline void make_database(const std::string& path, const std::string& extra_sql = "") {
  { ASSERT_TRUE(schema::open_db(path)); }
  auto db = db::Db::open_raw(path, db::open_flags_read_write(), 5000);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=DELETE"));
  ASSERT_TRUE(db->exec("PRAGMA foreign_keys=OFF"));
  if (!extra_sql.empty()) {
    ASSERT_TRUE(db->exec(extra_sql)) << extra_sql;
  }
}

inline void without_auth_accounts(const std::string& path) { make_database(path, "DROP TABLE auth_accounts"); }

inline void without_users_and_accounts(const std::string& path) {
  make_database(path, "DROP TABLE auth_accounts; DROP TABLE users");
}

inline void three_broken_foreign_keys(const std::string& path) {
  make_database(path, "INSERT INTO legacy_user_profiles(user_no) VALUES(901),(902),(903)");
}

inline void newer_schema_version(const std::string& path) {
  make_database(path, "PRAGMA user_version=" + std::to_string(schema::SCHEMA_VERSION + 1));
}

inline void not_sqlite(const std::string& path) {
  std::ofstream(path, std::ios::binary) << std::string(8192, 'x');
}

// Rows spread over many pages, then one page in the middle of the table overwritten with noise
// that still leaves the file readable as SQLite.
inline void corrupt_page(const std::string& path) {
  make_database(path,
                "CREATE TABLE filler(id INTEGER PRIMARY KEY, data TEXT); "
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                "INSERT INTO filler(data) SELECT printf('%0200d', i) FROM n");
  std::int64_t page_size = 0, pages = 0;
  {
    auto db = db::Db::open_raw(path, db::open_flags_read_only(), 5000);
    ASSERT_TRUE(db);
    page_size = db->query_int("PRAGMA page_size")->value_or(0);
    pages = db->query_int("PRAGMA page_count")->value_or(0);
  }
  ASSERT_GT(pages, 10);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  // Inside the last page's cells, past its header: the b-tree structure breaks, the header stays.
  f.seekp((pages - 1) * page_size + page_size / 2);
  f << std::string(static_cast<std::size_t>(page_size / 4), '\xff');
}

}  // namespace backup_fixtures
