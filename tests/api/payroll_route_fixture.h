// The payroll routes behind the real router: a fresh database, accounts with chosen
// permissions and denied items, and form POSTs with the session's CSRF value.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "auth/sessions.h"
#include "base/json.h"
#include "router/router_fixture.h"
#include "schema/open.h"

namespace payroll_routes_test {

// Runs HTTP requests against a started server and checks the results through a direct database
// handle. SetUp opens the database at temp.path() before start(), then signs in `manager`, whose
// group holds `payroll`. sign_in writes the account and group rows itself, and the header lines it
// returns are what get_as and post_as send to act as that account. The remaining helpers read
// stored rows back or insert the people and runs a test needs.
struct Signed {
  std::int64_t account = 0;
  std::string headers;  // Cookie and X-CSRF-Token lines
};

class PayrollRoutes : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    start();
    manager = sign_in("pay", {"payroll"});
  }

  // A signed-in account whose one group holds `permissions` and denies `denied`.
  Signed sign_in(const std::string& name, const std::vector<std::string>& permissions,
                 const std::vector<std::string>& denied = {}) {
    // Every account gets the role `viewer`, so accounts differ only in their group's permissions
    // and denied items.
    EXPECT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES(?1,'x','viewer')", name));
    // Read before the next INSERT, which would replace the last rowid with its own.
    const std::int64_t id = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO auth_groups(name) VALUES(?1)", "g-" + name));
    const std::int64_t group = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, group));
    for (const auto& p : permissions)
      EXPECT_TRUE(db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group, p));
    for (const auto& d : denied)
      EXPECT_TRUE(db.run("INSERT INTO auth_group_denied(group_id,item) VALUES(?1,?2)", group, d));
    auto login = auth::create_local_session(db, id, name, "viewer");
    EXPECT_TRUE(login) << login.error().text;
    // Only the part before the first ';' goes back, as "a=b; Path=/" gives "a=b". Both lines end
    // in CRLF, so a test can append another header line.
    return Signed{id, "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\nX-CSRF-Token: " +
                          login->principal.csrf + "\r\n"};
  }

  testing_support::HttpReply get_as(const Signed& who, const std::string& target,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return get(target, who.headers, timeout);
  }
  testing_support::HttpReply post_as(const Signed& who, const std::string& path, const std::string& body,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return post(path, body, who.headers, timeout);
  }
  testing_support::HttpReply get_payroll(const std::string& target) { return get_as(manager, target); }
  testing_support::HttpReply post_payroll(const std::string& path, const std::string& body) {
    return post_as(manager, path, body);
  }

  // -1 stands for a query without a value, which keeps it apart from a real count of 0.
  std::int64_t count(const std::string& sql) { return db.query_int(sql)->value_or(-1); }
  std::int64_t audits(const std::string& action) {
    return db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action=?1", action)->value_or(-1);
  }
  std::string setting(const std::string& key) {
    return db.query_text("SELECT value FROM app_settings WHERE key=?1", key)->value_or("<none>");
  }

  // A person at the position with a live identity; returns the identity id.
  std::int64_t person(std::uint32_t user_no, const std::string& name) {
    // An existing user row with this number is kept, name included.
    EXPECT_TRUE(db.run("INSERT OR IGNORE INTO users(user_no,name) VALUES(?1,?2)", user_no, name));
    EXPECT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", user_no));
    return db.last_insert_rowid();
  }
  // The version is the month's row count plus one: with two runs stored, the next gets 3.
  void approved_run(const std::string& month) {
    EXPECT_TRUE(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                       "VALUES(?1,(SELECT COUNT(*)+1 FROM payroll_runs WHERE month=?1),'approved','{}','',1)",
                       month));
  }

  db::Db db;
  Signed manager;
};

// The reply's status code and text after "HTTP/1.1 ".
inline std::string status(const testing_support::HttpReply& r) {
  // The prefix is 9 characters, so "HTTP/1.1 200 OK" gives "200 OK". A shorter line comes back
  // whole, which also keeps substr within range.
  return r.status_line.size() > 9 ? r.status_line.substr(9) : r.status_line;
}
// Without a `msg` member the body itself is returned, so a failed comparison prints what the
// server sent.
inline std::string msg(const testing_support::HttpReply& r) {
  auto v = base::json::parse(r.body);
  const base::json::Value* m = v ? v->find("msg") : nullptr;
  return m ? m->text : "<no msg: " + r.body + ">";
}

}  // namespace payroll_routes_test
