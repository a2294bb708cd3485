// Helpers of the upgrade tests: files of older shapes are written with plain SQL on a raw
// connection (no schema work, no foreign keys, as an older program or a tool would), then
// opened with open_db.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "schema/open.h"
#include "db/sqlite.h"

namespace upgrade_test {

inline db::Db raw(const std::string& path) {
  auto db = db::Db::open_raw(path, db::open_flags_read_write_create(), 10000);
  EXPECT_TRUE(db) << db.error().display();
  return std::move(*db);
}

inline void exec(db::Db& db, std::string_view sql) {
  auto s = db.exec(sql);
  ASSERT_TRUE(s) << s.error().display() << "\n" << sql;
}

inline void exec(const std::string& path, std::string_view sql) {
  auto db = raw(path);
  exec(db, sql);
}

inline std::int64_t num(db::Db& db, std::string_view sql) {
  auto v = db.query_int(sql);
  EXPECT_TRUE(v) << v.error().display() << "\n" << sql;
  return v ? v->value_or(-1) : -1;
}

// NULL reads as "NULL".
inline std::string text(db::Db& db, std::string_view sql) {
  auto v = db.query_text(sql);
  EXPECT_TRUE(v) << v.error().display() << "\n" << sql;
  return v && v->has_value() ? **v : "NULL";
}

// Rows joined as "a|b;c|d" in query order, NULL as "NULL".
inline std::string rows(db::Db& db, std::string_view sql) {
  auto r = db.query_rows(sql);
  EXPECT_TRUE(r) << r.error().display() << "\n" << sql;
  std::string out;
  if (!r) return out;
  for (const auto& row : *r) {
    if (!out.empty()) out += ';';
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += '|';
      const auto& v = row[i];
      out += v.is_null() ? std::string("NULL")
             : v.type == db::Value::Type::Integer ? std::to_string(v.i)
             : v.type == db::Value::Type::Real   ? std::to_string(v.r)
                                                 : v.s;
    }
  }
  return out;
}

inline db::Db open(const std::string& path) {
  auto db = schema::open_db(path);
  EXPECT_TRUE(db) << db.error().display();
  return db ? std::move(*db) : db::Db();
}

}  // namespace upgrade_test
