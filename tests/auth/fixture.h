// A real database file with helpers that set up accounts, groups and people directly, one
// Argon2 hash shared by every test (hashing is slow under the sanitizers), and a clock that
// tests move by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "auth/groups.h"
#include "auth/password.h"
#include "schema/open.h"
#include "db/settings.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace auth_test {

// Every account made by add_account has this password, since they all store the hash below.
inline constexpr const char* kPassword = "correct horse battery";

// The static is initialised on the first call and kept for the life of the process, so later tests
// reuse the hash at no cost.
inline const std::string& shared_hash() {
  static const std::string hash = auth::hash_new_password(kPassword).value();
  return hash;
}

class AuthDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the clock is installed and the database opened, so anything that reads the time
    // while opening already sees this value.
    now_ = 1'900'000'000;
    // The lambda keeps a pointer to this fixture and reads now_ on each call, which is why
    // advance() takes effect at once.
    platform::set_wall_clock_for_tests([this] { return platform::WallTime(std::chrono::seconds(now_.load())); });
    auto opened = schema::open_db(tmp_.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = std::move(*opened);
  }
  // Removes the lambda before the fixture is destroyed; otherwise the process-wide clock would go
  // on reading a dead object.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  void advance(std::int64_t seconds) { now_ += seconds; }
  std::int64_t now() const { return now_; }

  // Inserts the row directly and with the role viewer. Another role appears only after a
  // membership is added and the roles are synced, as join() does.
  std::int64_t add_account(const std::string& name, bool enabled = true, const std::string& email = "") {
    auto r = db_.run(
        "INSERT INTO auth_accounts(username,password_hash,role,enabled,email,created_at) "
        "VALUES(?1,?2,'viewer',?3,?4,?5)",
        name, shared_hash(), enabled, email, db::utc_now_text());
    EXPECT_TRUE(r) << r.error().display();
    return db_.last_insert_rowid();
  }

  // Name and permissions go through create_auth_group, but the denied items are inserted directly,
  // without the checks that saving a group applies.
  std::int64_t add_group(const std::string& name, std::vector<std::string> permissions,
                         const std::vector<std::string>& denied = {}, const std::string& builtin = "") {
    auto id = auth::create_auth_group(db_, name, "", builtin, permissions);
    EXPECT_TRUE(id) << id.error().display();
    for (const auto& item : denied) run("INSERT INTO auth_group_denied(group_id,item) VALUES(?1,?2)", *id, item);
    return *id;
  }

  // The role column is derived from the groups, so it is synced after the insert; a bare insert
  // would leave the old role in place.
  void join(std::int64_t account, std::int64_t group) {
    run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account, group);
    EXPECT_TRUE(auth::sync_account_roles(db_));
  }

  void add_person(std::uint32_t user_no, const std::string& status = "active", const std::string& kind = "staff") {
    run("INSERT INTO users(user_no,name,employment_status,person_kind) VALUES(?1,?2,?3,?4)", user_no,
        "person " + std::to_string(user_no), status, kind);
  }

  // A failed statement marks the test as failed and shows its SQL, but the test carries on.
  template <class... A>
  void run(const std::string& sql, const A&... args) {
    auto r = db_.run(sql, args...);
    EXPECT_TRUE(r) << sql << ": " << r.error().display();
  }

  // Returns -1 both for an error and for a query without a value, so a missing row cannot pass for
  // a count of 0.
  template <class... A>
  std::int64_t count(const std::string& sql, const A&... args) {
    auto r = db_.query_int(sql, args...);
    EXPECT_TRUE(r) << sql << ": " << r.error().display();
    return r ? r->value_or(-1) : -1;
  }

  template <class... A>
  std::string text(const std::string& sql, const A&... args) {
    auto r = db_.query_text(sql, args...);
    EXPECT_TRUE(r) << sql << ": " << r.error().display();
    return r ? r->value_or("<none>") : "<error>";
  }

  // Declared before db_, so it is destroyed after it: the database closes before its temporary
  // files go.
  testing_support::TempDb tmp_;
  db::Db db_;
  std::atomic<std::int64_t> now_{0};
};

}  // namespace auth_test
