// The account list route with the approvers that the approval rule gives.
#include <gtest/gtest.h>

#include "api/account_routes.h"
#include "attendance/attendance_fixture.h"
#include "base/json.h"
#include "support/api_call.h"

namespace {

// Rows are written through the fixture's own connection and then read back by handlers that an
// ApiCaller runs on the same temp.path(), so a handler sees just what the test stored. One test
// follows the department tree to an approver, and the other takes a needed table away and checks
// the refusal.
class AccountListRoute : public attendance_test::AttendanceDb {};

TEST_F(AccountListRoute, PeopleShowTheirApproversFromTheDepartmentTree) {
  const auto worker = add_person(5);
  add_person(9, "組長");
  // Department 1 names position 9 as its manager. With the assignment below, the chain runs from
  // account 20 to position 5, department 1, position 9 and so to account 21, the one approver
  // expected.
  exec("INSERT INTO hr_departments(id,name,manager_user_no) VALUES(1,'門市',9)");
  // The assignment is keyed by the person id that add_person returned, not by position number 5,
  // while the account links below use the position.
  ASSERT_TRUE(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(?1,1,'2024-01-01')",
                     worker));
  exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(20,'worker','x','viewer'),(21,'lead','x','viewer')");
  exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(20,5),(21,9)");

  const auto r = testing_support::ApiCaller(temp.path()).get(api::list_accounts, "/api/auth/accounts");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  auto doc = base::json::parse(r.body);
  ASSERT_TRUE(doc) << r.body;
  for (const auto& a : doc->find("accounts")->array) {
    if (a.find("username")->text != "worker") continue;
    EXPECT_EQ(base::json::dump(*a.find("approvers")), R"([{"id":21,"username":"lead"}])");
    // Leaving here means the row was found and checked; running out of the loop reaches the
    // failure below, so a missing account cannot pass unnoticed.
    return;
  }
  ADD_FAILURE() << "no worker account: " << r.body;
}

// The console page cannot say what happened without an answer: a list that cannot be read is
// answered as a failed read.
TEST_F(AccountListRoute, AListThatCannotBeReadIsAnsweredAsAFailedRead) {
  exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(20,'worker','x','viewer')");
  const struct {
    api::Handler handler;
    const char* target;
    const char* dropped;  // the table the read needs
  } cases[] = {{api::list_accounts, "/api/auth/accounts", "auth_group_permissions"},
               {api::list_accounts, "/api/auth/accounts", "hr_person_assignments"},  // the approvers
               {api::list_groups, "/api/auth/groups", "auth_group_permissions"}};
  for (const auto& c : cases) {
    testing_support::ApiCaller caller(temp.path());
    // An ASSERT inside a lambda leaves only the lambda, so the request still runs after a failed
    // drop and the checks below report on it.
    caller.before_call = [&](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec(std::string("DROP TABLE ") + c.dropped)); };
    const auto r = caller.get(c.handler, c.target);
    EXPECT_EQ(r.status, "500 Internal Server Error") << c.target << " without " << c.dropped;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})") << c.target << " without " << c.dropped;
  }
}

}  // namespace
