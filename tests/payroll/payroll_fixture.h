// A fresh database for the payroll tests, with quick ways to add people, payroll runs and
// official rate-table versions by SQL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/sha256.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace payroll_test {

class PayrollDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }

  // A person at the position with a live identity; returns the identity id.
  std::int64_t person(std::uint32_t user_no, const std::string& name) {
    EXPECT_TRUE(db.run("INSERT OR IGNORE INTO users(user_no,name) VALUES(?1,?2)", user_no, name));
    EXPECT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", user_no));
    return db.last_insert_rowid();
  }

  void retire(std::int64_t identity) {
    EXPECT_TRUE(db.run("UPDATE person_identity SET retired_at='2024-06-01 00:00:00' WHERE id=?1", identity));
  }

  void run_of(const std::string& month, const std::string& status, int version = 1) {
    EXPECT_TRUE(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                       "VALUES(?1,?2,?3,'{}','',1)",
                       month, version, status));
  }

  // A version of an official table; `reviewed_at` empty stores NULL. Returns its id.
  std::int64_t version(const std::string& key, const std::string& status, const std::string& applicable_from,
                       bool reviewed, const std::string& reviewed_at = "2026-01-01 09:00:00",
                       std::optional<std::string> digest = std::nullopt, const std::string& payload = "[]") {
    EXPECT_TRUE(db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,"
                       "record_count,applicable_from,status,reviewed_by,reviewed_at) VALUES(?1,'t','u',?2,?3,1,?4,?5,?6,?7)",
                       key, payload, digest.value_or(crypto::sha256_hex(payload)), applicable_from, status,
                       reviewed ? db::Value(1) : db::Value(), reviewed_at.empty() ? db::Value() : db::Value(reviewed_at)));
    return db.last_insert_rowid();
  }

  std::int64_t count(const std::string& sql) { return db.query_int(sql)->value_or(-1); }

  testing_support::TempDb t;
  db::Db db;
};

}  // namespace payroll_test
