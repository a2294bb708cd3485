// A fresh database for attendance tests, with the few writes that most of them need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/sqlite.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace attendance_test {

// The refusal text of a result, empty when it succeeded.
template <class Result>
std::string refusal_of(const Result& r) {
  if (r) return std::string();
  if constexpr (requires { r.error().text; })
    return r.error().text;
  else
    return std::string(r.error());
}

class AttendanceDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }

  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql << ": " << db.last_error().display(); }
  std::int64_t num(const std::string& sql) {
    auto v = db.query_int(sql);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : -1;
  }

  // A person with a live identity; returns the identity id.
  std::int64_t add_person(std::uint32_t user_no, const std::string& name = "員工",
                          const std::string& status = "active") {
    EXPECT_TRUE(db.run("INSERT INTO users(user_no,name,employment_status) VALUES(?1,?2,?3)", user_no, name, status));
    EXPECT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2000-01-01 00:00:00')", user_no));
    return db.last_insert_rowid();
  }
  // The position's occupant leaves and a new one takes the position; returns the new identity id.
  std::int64_t reuse_position(std::uint32_t user_no) {
    EXPECT_TRUE(db.run("UPDATE person_identity SET retired_at='2000-01-02 00:00:00' WHERE user_no=?1 AND "
                       "retired_at IS NULL",
                       user_no));
    EXPECT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2000-01-03 00:00:00')", user_no));
    return db.last_insert_rowid();
  }

  testing_support::TempDb temp;
  db::Db db;
};

}  // namespace attendance_test
