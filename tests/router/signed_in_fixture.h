// A console server whose first administrator is signed in, with accounts made on demand that hold
// one permission: the fixture of the route tests that ask as several principals.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "auth/groups.h"
#include "auth/sessions.h"
#include "router_fixture.h"
#include "schema/open.h"

namespace router_test {

// The session cookie and CSRF header of a new account in the database at `db_path`, whose one
// group grants `permission`.
inline std::string new_account_session(const std::string& db_path, const std::string& name,
                                       const std::string& permission) {
  auto db = schema::open_db(db_path);
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->run("INSERT INTO auth_accounts(username,password_hash,role,email) VALUES(?1,'x','viewer',?2)", name,
                      name + "@example.com"));
  const std::int64_t id = db->last_insert_rowid();
  auto group = auth::create_auth_group(*db, "g" + name, "", "", {permission});
  EXPECT_TRUE(group);
  EXPECT_TRUE(db->run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, *group));
  EXPECT_TRUE(auth::sync_account_roles(*db));
  auto login = auth::create_local_session(*db, id, name, "viewer");
  EXPECT_TRUE(login);
  return "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\nX-CSRF-Token: " + login->principal.csrf +
         "\r\n";
}

class SignedInServer : public RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    session = set_up_first_admin();
    ASSERT_FALSE(session.cookie.empty());
  }
  // The administrator's session cookie and CSRF header.
  std::string headers() const { return "Cookie: " + session.cookie + "\r\nX-CSRF-Token: " + session.csrf + "\r\n"; }
  // The session cookie and CSRF header of a new account whose one group grants `permission`.
  std::string account_with(const std::string& name, const std::string& permission) {
    return new_account_session(temp.path(), name, permission);
  }
  Session session;
};

}  // namespace router_test
