/*
 * Checks what saving one login account stores, refuses and takes back. A test builds a request
 * from general(), changes the fields it is about, and saves it as the administrator prepared by
 * the fixture; it then reads the tables to see the effect. The kind of account decides which links
 * to a person, reviewed staff and groups are allowed. A save describes the whole account, so
 * groups or scope left out of the request are removed, while a missing password or address keeps
 * the stored one. Refused requests must leave the tables as they were.
 */
#include "auth/accounts.h"

#include "auth/password.h"
#include "auth/sessions.h"
#include "fixture.h"

namespace {

using auth::AccountSaveRequest;
using auth_test::kPassword;

constexpr const char* kGuard = "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存";

class Accounts : public auth_test::AuthDb {
 protected:
  // Root becomes the one member of the built-in system group, so a change that takes root out of
  // it or disables it meets the guard.
  void SetUp() override {
    AuthDb::SetUp();
    root_ = add_account("root");
    ASSERT_TRUE(auth::ensure_super_admin_membership(db_, root_));
    super_ = count("SELECT id FROM auth_groups WHERE builtin='system'");
    admin_.id = root_;
    admin_.username = "root";
    admin_.permissions = {"system"};
  }
  // The smallest request that is valid for an existing account. Without an id it asks for a new
  // account and then also needs a password; with an id the name must match the stored one. Groups
  // are empty, so saving it unchanged removes the account from its group.
  AccountSaveRequest general(const std::string& name, std::optional<std::int64_t> id = std::nullopt) {
    AccountSaveRequest r;
    r.id = id;
    r.username = name;
    r.role = "general";
    r.enabled = true;
    return r;
  }
  base::Outcome<std::string> save(const AccountSaveRequest& r) {
    return auth::save_auth_account(db_, admin_, r);
  }
  // The session is still valid for 100 seconds, so if it is gone after a save, the save ended it.
  void open_session(std::int64_t account) {
    run("INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(randomblob(32),?1,'c',?2)", account,
        now() + 100);
  }
  std::int64_t sessions(std::int64_t account) {
    return count("SELECT COUNT(*) FROM auth_sessions WHERE account_id=?1", account);
  }

  std::int64_t root_ = 0, super_ = 0;
  auth::AccountSession admin_;
};

TEST_F(Accounts, NewAccountIsStoredNormalisedAndMustChangeItsPassword) {
  const auto clerks = add_group("Clerks", {"attendance"});
  auto r = general("  NewUser ");
  r.password = kPassword;
  // The same group twice counts as one and gives one membership; two different groups are refused
  // in the next test.
  r.groups = {clerks, clerks};
  auto made = save(r);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, "帳號已建立");
  const auto id = count("SELECT id FROM auth_accounts WHERE username='newuser'");
  EXPECT_EQ(count("SELECT must_change_password FROM auth_accounts WHERE id=?1", id), 1);
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=?1", id), "viewer");
  EXPECT_EQ(count("SELECT group_id FROM auth_account_groups WHERE account_id=?1", id), clerks);
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='account_save'"),
            "newuser;person=none;departments=0;team=0;exclude=0;groups=Clerks");
  // The request still has no id, so it asks for a second account with the same name.
  EXPECT_EQ(save(r).error().text, "帳號已存在");
  r.username = "NEWUSER";
  EXPECT_EQ(save(r).error().text, "帳號已存在") << "names compare without case";

  auto no_password = general("other");
  EXPECT_EQ(save(no_password).error().text, "登入密碼至少 12 個字元，最多 128 bytes");

  // Saving again without a password keeps the hash and the pending change, and ends sessions.
  const std::string hash = text("SELECT password_hash FROM auth_accounts WHERE id=?1", id);
  open_session(id);
  // The capitals do not make this a rename, since the name is compared in its stored form,
  // newuser.
  auto again = general("NewUser", id);
  again.enabled = false;
  again.groups = {};
  // The account stays disabled, but the reason is cleared: an ordinary save replaces whatever had
  // disabled it.
  run("UPDATE auth_accounts SET disabled_reason='offboarding' WHERE id=?1", id);
  ASSERT_EQ(save(again).value(), "帳號已儲存；既有登入已撤銷");
  EXPECT_EQ(text("SELECT password_hash FROM auth_accounts WHERE id=?1", id), hash);
  EXPECT_EQ(count("SELECT must_change_password FROM auth_accounts WHERE id=?1", id), 1);
  EXPECT_EQ(count("SELECT enabled FROM auth_accounts WHERE id=?1", id), 0);
  EXPECT_EQ(text("SELECT COALESCE(disabled_reason,'null') FROM auth_accounts WHERE id=?1", id), "null");
  EXPECT_EQ(sessions(id), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_account_groups WHERE account_id=?1", id), 0);
  EXPECT_EQ(save(general("renamed", id)).error().text, "既有登入帳號不可重新命名");
}

TEST_F(Accounts, RequestsBreakingTheKindRulesAreRefusedBeforeAnyWrite) {
  const auto a = add_group("A", {});
  const auto b = add_group("B", {});
  add_person(5);
  add_person(6, "leave_pending");
  const auto existing = add_account("existing");
  // Starts from a request that would be accepted, so the one change a case makes is what gets it
  // refused.
  auto base = [&](const std::string& role) {
    auto r = general("existing", existing);
    r.role = role;
    return r;
  };
  struct Case {
    const char* what;
    AccountSaveRequest r;
    const char* message;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change, const char* message) {
    Case c{what, base("general"), message};
    change(c.r);
    cases.push_back(std::move(c));
  };
  // This case must stay first: the loop gives index 0 an empty session, and its unchanged request
  // would be accepted from an administrator.
  add(
      "needs system", [](auto&) {}, "需要管理者權限");
  add(
      "bad name", [](auto& r) { r.username = "two words"; },
      "登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）");
  add(
      "bad kind", [](auto& r) { r.role = "boss"; }, "帳號類型無效");
  add(
      "general with person", [](auto& r) { r.person_user_no = 5; }, "一般帳號不可綁定員工或主管範圍");
  add(
      "general with team", [](auto& r) { r.manager_user_nos = {5}; }, "一般帳號不可綁定員工或主管範圍");
  // Exclusions alone are refused with the message about binding the manager, not with the one for
  // general accounts used by the two cases above.
  add(
      "general with exclude", [](auto& r) { r.scope_exclude = {5}; }, "負責人員的帳號必須綁定主管本人");
  add(
      "employee with team", [](auto& r) { r.role = "employee", r.person_user_no = 5, r.manager_user_nos = {6}; },
      "員工自助帳號不可設定主管範圍");
  add(
      "employee without person", [](auto& r) { r.role = "employee"; }, "員工自助帳號請選擇一位在職人員");
  add(
      "manager without person", [](auto& r) { r.role = "manager"; }, "主管帳號請綁定主管本人");
  add(
      "manager reviews himself", [](auto& r) { r.role = "manager", r.person_user_no = 5, r.manager_user_nos = {5}; },
      "主管不可把自己列入覆核範圍");
  add(
      "two groups",
      [&](auto& r) {
        r.groups = {a, b};
      },
      "一個帳號只能屬於一個群組");
  add(
      "group gone", [](auto& r) { r.groups = {4242}; }, "選取的群組已不存在，請重新整理");
  add(
      "bad email", [](auto& r) { r.email = "x@"; }, "Email 格式不正確");
  // User 6 is awaiting leave and cannot be linked to an account, though the same state is accepted
  // among the people a manager reviews.
  add(
      "person on leave", [](auto& r) { r.role = "employee", r.person_user_no = 6; }, "只能綁定在職人員");
  add(
      "unknown person", [](auto& r) { r.role = "employee", r.person_user_no = 77; }, "只能綁定在職人員");
  add(
      "duplicate in team",
      [](auto& r) {
        r.role = "manager", r.person_user_no = 5, r.manager_user_nos = {6, 6};
      },
      "主管範圍有重複人員");
  // Departments are not set through this request; the message sends the user to the page where
  // they are.
  add(
      "departments",
      [](auto& r) {
        r.role = "manager", r.person_user_no = 5, r.scope_departments = {3, 3};
      },
      "負責部門請到「人員 → 部門與職務」設定部門主管或共同審核人");
  add(
      "include and exclude",
      [](auto& r) { r.role = "manager", r.person_user_no = 5, r.manager_user_nos = {6}, r.scope_exclude = {6}; },
      "同一位人員不能同時加入與排除");
  add(
      "scope outside staff", [](auto& r) { r.role = "manager", r.person_user_no = 5, r.manager_user_nos = {99}; },
      "負責範圍只能包含在職人員");
  // The request edits the account existing, so naming it as approver would make it review its own
  // person.
  add(
      "approver is himself",
      [&](auto& r) { r.role = "employee", r.person_user_no = 5, r.approver_override = existing; },
      "指定的審核人帳號不存在、已停用，或就是本人");
  // An unknown id comes back with the text of the failed query, not with a message written for the
  // form.
  add(
      "missing account", [](auto& r) { r.id = 4242, r.username = "ghost"; }, "Query returned no rows");

  // Compared with the count taken here, so audit rows written earlier do not matter.
  const auto before = count("SELECT COUNT(*) FROM auth_audit");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auth::AccountSession who = i == 0 ? auth::AccountSession{} : admin_;
    auto r = auth::save_auth_account(db_, who, cases[i].r);
    // Stops the test at the first request that is accepted, because error() below needs a refusal.
    ASSERT_FALSE(r) << cases[i].what;
    EXPECT_EQ(r.error().text, cases[i].message) << cases[i].what;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_account_people"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_people"), 0);
}

TEST_F(Accounts, ManagementGroupsNeedAnAddressWhichALoginNameCanBe) {
  const auto remote = add_group("Remote", {"remote"});
  const auto plain = add_account("plain");
  auto r = general("plain", plain);
  // The remote permission makes an address necessary; the account has none and its login name is
  // not one.
  r.groups = {remote};
  EXPECT_EQ(save(r).error().text, "這個群組需要 Email（外網登入驗證碼、忘記密碼都寄到這裡），請填 Email");
  r.email = " Plain@Example.com ";
  ASSERT_TRUE(save(r));
  EXPECT_EQ(text("SELECT email FROM auth_accounts WHERE id=?1", plain), "plain@example.com");
  // A field that is not sent differs from an empty one: the stored address stays and also meets
  // the group's need.
  r.email.reset();
  ASSERT_TRUE(save(r)) << "the stored address is kept when the field is not sent";
  EXPECT_EQ(text("SELECT email FROM auth_accounts WHERE id=?1", plain), "plain@example.com");

  const auto mailname = add_account("ops@example.com");
  auto m = general("ops@example.com", mailname);
  m.groups = {remote};
  // No address was sent, so the login name is copied into the email column.
  ASSERT_TRUE(save(m));
  EXPECT_EQ(text("SELECT email FROM auth_accounts WHERE id=?1", mailname), "ops@example.com");

  add_account("off@example.com", /*enabled=*/false);
  const auto twin = add_account("twin");
  run("UPDATE auth_accounts SET email='OPS@example.com' WHERE id=?1", twin);
  join(twin, remote);
  auto recipients = auth::management_email_recipients(db_).value();
  EXPECT_EQ(recipients, (std::vector<std::string>{"plain@example.com", "ops@example.com"}))
      << "root has no address; disabled and repeated addresses are left out";
}

TEST_F(Accounts, ManagerScopeOverrideAndPersonLinkFollowTheKind) {
  for (std::uint32_t n : {5u, 6u, 7u}) add_person(n);
  add_person(8, "leave_pending");
  const auto boss = add_account("boss");
  const auto approver = add_account("approver");
  auto r = general("boss", boss);
  r.role = "manager";
  r.person_user_no = 5;
  // User 8 is awaiting leave and is still accepted as someone to review.
  r.manager_user_nos = {7, 8};
  // A repeated exclusion is folded into one, as exclude=1 in the audit row shows; a repeat among
  // the reviewed people is refused.
  r.scope_exclude = {6, 6};
  r.approver_override = approver;
  ASSERT_TRUE(save(r));
  EXPECT_EQ(count("SELECT user_no FROM auth_account_people WHERE account_id=?1", boss), 5);
  EXPECT_EQ(count("SELECT person_id FROM auth_account_people WHERE account_id=?1", boss),
            count("SELECT id FROM person_identity WHERE user_no=5 AND retired_at IS NULL"));
  // Reading by rowid shows the order of writing: the included people in the order sent, then the
  // excluded one.
  EXPECT_EQ(text("SELECT group_concat(user_no||mode,',') FROM (SELECT * FROM approval_people WHERE account_id=?1 "
                 "ORDER BY rowid)",
                 boss),
            "7include,8include,6exclude");
  // The override belongs to the linked person, user 5, not to the account, so it has to go when
  // the link goes.
  EXPECT_EQ(count("SELECT account_id FROM approval_overrides WHERE user_no=5"), approver);
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='account_save'"),
            "boss;person=5;departments=0;team=2;exclude=1;groups=");

  // Back to a general account: link, scope and the former person's override go.
  ASSERT_TRUE(save(general("boss", boss)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_account_people"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_people"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_overrides"), 0);

  // A person linked elsewhere cannot be linked twice.
  auto e = general("approver", approver);
  e.role = "employee";
  e.person_user_no = 6;
  ASSERT_TRUE(save(e));
  auto second = general("boss", boss);
  second.role = "employee";
  second.person_user_no = 6;
  EXPECT_EQ(save(second).error().text, "這位人員已綁定其他登入帳號");
}

TEST_F(Accounts, APositionAwaitingClearingTakesNoNewLink) {
  add_person(9);
  // The person is active and would be accepted; the pending row for the same user number alone
  // blocks the link.
  run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,9,'COM1@1','pending')");
  const auto id = add_account("worker");
  auto r = general("worker", id);
  r.role = "employee";
  r.person_user_no = 9;
  EXPECT_EQ(save(r).error().text, "用戶位置仍有設備待清除，不能重用");
}

TEST_F(Accounts, OwnPasswordNeedsTheCurrentOneAndEndsOwnSessions) {
  open_session(root_);
  auto r = general("root", root_);
  // Both are needed to reach the password check's success: without the group the guard would
  // refuse the save, and without an address the system group would.
  r.groups = {super_};
  r.email = "root@example.com";
  r.password = "brand new password";
  r.current_password = "not the password";
  EXPECT_EQ(save(r).error().text, "修改自己的登入密碼需驗證目前密碼");
  r.current_password = kPassword;
  ASSERT_TRUE(save(r));
  EXPECT_TRUE(
      auth::verify_password("brand new password", text("SELECT password_hash FROM auth_accounts WHERE id=?1", root_)));
  // Having just proved the old password and chosen the new one, the account need not change it
  // again, but its own session ends all the same.
  EXPECT_EQ(count("SELECT must_change_password FROM auth_accounts WHERE id=?1", root_), 0);
  EXPECT_EQ(sessions(root_), 0);

  // Another administrator setting this account's password forces a change at next login.
  const auto other = add_account("other");
  // No current password is sent: it is asked for just when the account being saved is the one
  // signed in.
  auto o = general("other", other);
  o.password = "set by the admin";
  ASSERT_TRUE(save(o));
  EXPECT_EQ(count("SELECT must_change_password FROM auth_accounts WHERE id=?1", other), 1);
}

TEST_F(Accounts, SavingAwayTheLastSystemAdministratorChangesNothing) {
  const auto clerks = add_group("Clerks", {"attendance"});
  auto r = general("root", root_);
  r.groups = {clerks};
  EXPECT_EQ(save(r).error().text, kGuard);
  r.groups = {super_};
  // With the group back and an address given, disabling is the one thing left to refuse. The
  // address column is still empty afterwards, so nothing of the refused request was kept.
  r.email = "root@example.com";
  r.enabled = false;
  EXPECT_EQ(save(r).error().text, kGuard);
  EXPECT_EQ(count("SELECT enabled FROM auth_accounts WHERE id=?1", root_), 1);
  EXPECT_EQ(count("SELECT group_id FROM auth_account_groups WHERE account_id=?1", root_), super_);
  EXPECT_EQ(text("SELECT email FROM auth_accounts WHERE id=?1", root_), "");
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=?1", root_), "admin");
}

}  // namespace
