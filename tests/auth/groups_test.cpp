/*
 * Tests the functions below group administration: creating a group, deriving roles and permissions
 * from memberships, and the check that a system administrator remains. Each test, and each case of
 * the table test, builds its own Accounts, a new database with two accounts and no groups.
 * Memberships are inserted directly, so roles change only when a test calls sync_account_roles.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/audit.h"
#include "auth/groups.h"
#include "schema/upgrade_support.h"
#include "support/temp_dir.h"

namespace {

using namespace upgrade_test;
using testing_support::TempDb;

// A file with accounts 1 (admin) and 2, and no groups.
struct Accounts {
  // Must stay above db: db is opened from its path in the initialiser list and has to be closed
  // before the files are removed.
  TempDb t;
  db::Db db;
  Accounts() : db(open(t.path())) {
    // Groups present in the opened file are cleared, which leaves ids 1 and 2 free. The stored
    // roles are the reverse of what the role test expects, so the sync has to change both rows.
    exec(db,
         "DELETE FROM auth_groups;"
         "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'boss','x','viewer'),(2,'clerk','x','admin');");
  }
};

TEST(AuthGroups, CreateWritesTheGroupAndItsPermissionsInOrder) {
  Accounts a;
  // The permissions are not in alphabetical order, so reading them back by rowid shows that the
  // order given was kept.
  auto id = auth::create_auth_group(a.db, "夜班", "夜間人員", "", {"people", "attendance"});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(rows(a.db, "SELECT name,description,builtin FROM auth_groups WHERE id=" + std::to_string(*id)), "夜班|夜間人員|");
  EXPECT_EQ(rows(a.db, "SELECT permission FROM auth_group_permissions ORDER BY rowid"), "people;attendance");

  // A taken name fails before any permission is written.
  EXPECT_FALSE(auth::create_auth_group(a.db, "夜班", "", "", {"payroll"}));
  // Still the two rows of the first group: the refused one left no payroll row behind.
  EXPECT_EQ(num(a.db, "SELECT COUNT(*) FROM auth_group_permissions"), 2);
}

TEST(AuthGroups, RolesAndPermissionsFollowTheGroups) {
  Accounts a;
  auto admins = auth::create_auth_group(a.db, "管理", "", "system", {"system", "people"});
  auto staff = auth::create_auth_group(a.db, "人事", "", "", {"people", "attendance", "payroll"});
  ASSERT_TRUE(admins && staff);
  // The columns are account, then group: boss joins both groups and clerk only the second, which
  // has no system permission.
  exec(a.db, "INSERT INTO auth_account_groups VALUES(1," + std::to_string(*admins) + "),(1," + std::to_string(*staff) + ")");
  exec(a.db, "INSERT INTO auth_account_groups VALUES(2," + std::to_string(*staff) + ")");
  ASSERT_TRUE(auth::sync_account_roles(a.db));
  EXPECT_EQ(rows(a.db, "SELECT id,role FROM auth_accounts ORDER BY id"), "1|admin;2|viewer");
  auto held = auth::account_group_permissions(a.db, 1);
  ASSERT_TRUE(held);
  // The union of both groups, sorted; people is held through each of them but appears once.
  EXPECT_EQ(*held, (std::vector<std::string>{"attendance", "payroll", "people", "system"}));
  // An unknown account gives an empty list, not an error.
  EXPECT_TRUE(auth::account_group_permissions(a.db, 99)->empty());
}

TEST(AuthGroups, AnEnabledSystemAccountMustRemain) {
  struct Case {
    const char* label;
    const char* setup;
    bool refused;
  };
  // Permissions add up across groups, but a denial in one group counts against the whole account.
  // With groups 1 and 2, denying system.accounts in group 2 cancels the system right from group 1,
  // while denying system.backup does not.
  const Case cases[] = {
      {"no accounts hold system", "", true},
      {"an enabled account holds system", "INSERT INTO auth_account_groups VALUES(1,1);", false},
      {"only a disabled one does", "INSERT INTO auth_account_groups VALUES(1,1); UPDATE auth_accounts SET enabled=0 WHERE id=1;",
       true},
      {"its other group denies account management",
       "INSERT INTO auth_account_groups VALUES(1,1),(1,2); INSERT INTO auth_group_denied VALUES(2,'system.accounts');", true},
      {"another item denied does not count",
       "INSERT INTO auth_account_groups VALUES(1,1),(1,2); INSERT INTO auth_group_denied VALUES(2,'system.backup');", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Accounts a;
    // Fixed ids, because the setup statements in the table refer to groups 1 and 2 by number.
    exec(a.db,
         "INSERT INTO auth_groups(id,name) VALUES(1,'全權'),(2,'受限');"
         "INSERT INTO auth_group_permissions VALUES(1,'system'),(2,'people');");
    exec(a.db, c.setup);
    // The answer has two layers: the outer one reports a database error, the inner optional is
    // empty when the change may stand and holds the refusal text when it may not.
    auto check = auth::check_system_admin_remains(a.db);
    ASSERT_TRUE(check) << check.error().display();
    EXPECT_EQ(check->has_value(), c.refused);
    if (check->has_value()) {
      EXPECT_EQ(**check, "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存");
    }
  }
}

TEST(AuthAudit, BackgroundWorkIsWrittenWithoutAnActor) {
  Accounts a;
  ASSERT_TRUE(auth::write_audit(a.db, std::nullopt, "account_offboarding_disable", "clerk", auth::AuditWord::ok));
  ASSERT_TRUE(auth::write_audit(a.db, 1, "result", "/api/people/save", base::AuditOutcome::sent_unconfirmed));
  // COALESCE makes a NULL actor visible as "none", so it cannot be confused with 0 or an empty
  // text.
  EXPECT_EQ(rows(a.db, "SELECT COALESCE(actor_id,'none'),action,target,outcome FROM auth_audit ORDER BY id"),
            "none|account_offboarding_disable|clerk|ok;1|result|/api/people/save|sent_unconfirmed");
}

}  // namespace
