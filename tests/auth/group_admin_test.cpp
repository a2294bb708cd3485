/*
 * Drives the group administration calls (save, delete, list, support principal) as a signed-in
 * administrator and checks stored rows, refusal texts and audit entries. Each Groups test starts
 * with one account, root, in the built-in super-administrator group. The save() helper acts
 * through a session that holds the system permission, while setup steps write to the tables
 * directly through the fixture. A separate test covers the module switches, which work on a
 * session alone and need no database.
 */
#include "auth/group_admin.h"

#include "fixture.h"
#include "http/answers.h"

namespace {

// Compared as a whole with the refusal text, so a change of wording has to be made here too.
constexpr const char* kGuard = "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存";

class Groups : public auth_test::AuthDb {
 protected:
  void SetUp() override {
    // Has to come first, because it opens db_, which every later step uses.
    AuthDb::SetUp();
    admin_id_ = add_account("root");
    // Puts root into the built-in group; the next line then looks up that group's id by its
    // builtin mark, not by its name, which can change.
    ASSERT_TRUE(auth::ensure_super_admin_membership(db_, admin_id_));
    super_id_ = count("SELECT id FROM auth_groups WHERE builtin='system'");
    // The session is filled in by hand instead of by a login, so it keeps the system permission
    // even when a test changes root's groups.
    admin_.id = admin_id_;
    admin_.permissions = {"system"};
  }
  // Passes the description with spaces around it each time, so a stored "about" shows that it was
  // trimmed.
  base::Outcome<std::int64_t> save(std::optional<std::int64_t> id, const std::string& name,
                                   std::vector<std::string> permissions, std::vector<std::string> denied = {}) {
    return auth::save_auth_group(db_, admin_, id, name, " about ", permissions, denied);
  }
  // The inner SELECT sorts the rows, so the result does not depend on the order of saving;
  // COALESCE turns the NULL of a group without rows into an empty string.
  std::string permissions_of(std::int64_t group) {
    return text(
        "SELECT COALESCE(group_concat(permission,','),'') FROM (SELECT permission FROM auth_group_permissions "
        "WHERE group_id=?1 ORDER BY permission)",
        group);
  }
  std::string denied_of(std::int64_t group) {
    return text(
        "SELECT COALESCE(group_concat(item,','),'') FROM (SELECT item FROM auth_group_denied WHERE group_id=?1 "
        "ORDER BY item)",
        group);
  }

  std::int64_t admin_id_ = 0, super_id_ = 0;
  auth::AccountSession admin_;
};

TEST_F(Groups, DeniedItemsOfPermissionsNotHeldAreDroppedAndTheChangeAudited) {
  // The repeated people is stored once. payroll.profiles is dropped because payroll is not held,
  // while log.all stays although no permission of that name was given.
  auto id = save(std::nullopt, "  Clerks ", {"people", "people"}, {"people.list", "payroll.profiles", "log.all"});
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(text("SELECT name||'|'||description FROM auth_groups WHERE id=?1", *id), "Clerks|about");
  EXPECT_EQ(permissions_of(*id), "people");
  EXPECT_EQ(denied_of(*id), "log.all,people.list");
  // The audit target holds the cleaned values: the trimmed name, the single permission and the
  // reduced list of denied items.
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='group_save' AND actor_id=?1", admin_id_),
            "Clerks;permissions=people;off=log.all,people.list");
}

TEST_F(Groups, SuperAdministratorGroupKeepsEveryPermissionButMayBeRenamed) {
  // The save succeeds but only the name takes effect: for this group the permissions and denied
  // items passed in are ignored.
  ASSERT_TRUE(save(super_id_, "Owners", {"people"}, {"people.list"}));
  EXPECT_EQ(permissions_of(super_id_), "access,attendance,devices,members,payroll,people,remote,system");
  EXPECT_EQ(denied_of(super_id_), "");
  EXPECT_EQ(text("SELECT name FROM auth_groups WHERE id=?1", super_id_), "Owners");
  EXPECT_EQ(auth::delete_auth_group(db_, admin_, super_id_).error().text, "超級管理員群組不能刪除");
}

TEST_F(Groups, NamesAndEntriesAreChecked) {
  // Each of these characters takes three bytes in UTF-8, so forty of them are 120 bytes. That the
  // name is accepted shows the limit counts characters.
  std::string forty, forty_one;
  for (int i = 0; i < 40; ++i) forty += "群";
  forty_one = forty + "群";
  EXPECT_TRUE(save(std::nullopt, forty, {}));
  EXPECT_EQ(save(std::nullopt, forty_one, {}).error().text, "請填寫群組名稱（最多 40 字）");
  // Blank after trimming, so it gets the same answer as a name that is too long.
  EXPECT_EQ(save(std::nullopt, "   ", {}).error().text, "請填寫群組名稱（最多 40 字）");
  ASSERT_TRUE(save(std::nullopt, "Clerks", {}));
  // Names are compared without regard to case, whereas permission names are case-sensitive, as the
  // next check shows.
  EXPECT_EQ(save(std::nullopt, "CLERKS", {}).error().text, "群組名稱已存在");
  EXPECT_EQ(save(std::nullopt, "Other", {"People"}).error().text, "權限設定包含無效項目");
  // An unknown item is refused, unlike a known item of a permission not held, which is quietly
  // dropped.
  EXPECT_EQ(save(std::nullopt, "Other", {"people"}, {"people.everything"}).error().text, "權限設定包含無效項目");
  EXPECT_EQ(save(9999, "Other", {}).error().text, "群組已不存在，請重新整理");
  // A default session holds no permissions, so the caller is turned away.
  EXPECT_EQ(auth::save_auth_group(db_, {}, std::nullopt, "X", "", {}, {}).error().text, "需要管理者權限");
  EXPECT_EQ(auth::save_auth_group(db_, admin_, std::nullopt, "X", std::string(201, 'd'), {}, {}).error().text,
            "群組說明最多 200 字");
}

TEST_F(Groups, TheLastSystemAdministratorCannotBeTakenAwayThroughGroups) {
  // Move the only administrator from the super-administrator group into an ordinary one.
  auto ops = save(std::nullopt, "Ops", {"system"});
  ASSERT_TRUE(ops);
  // Removed directly, as a setup step; join() then syncs the roles, so root is an administrator
  // through Ops alone.
  run("DELETE FROM auth_account_groups WHERE account_id=?1", admin_id_);
  join(admin_id_, *ops);
  // Counted after the setup, because saving Ops has already written a row of its own.
  const auto audits = count("SELECT COUNT(*) FROM auth_audit");

  // Three ways to lose the last administrator: dropping system, denying system.accounts while
  // keeping system, and deleting the group.
  EXPECT_EQ(save(*ops, "Ops", {"people"}).error().text, kGuard);
  EXPECT_EQ(save(*ops, "Ops", {"system"}, {"system.accounts"}).error().text, kGuard);
  EXPECT_EQ(auth::delete_auth_group(db_, admin_, *ops).error().text, kGuard);
  EXPECT_EQ(permissions_of(*ops), "system");
  EXPECT_EQ(denied_of(*ops), "");
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=?1", admin_id_), "admin");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), audits) << "refused changes leave no audit row";

  // With a second administrator in place the same change goes through.
  join(add_account("second"), super_id_);
  // No separate sync follows, so the role checked next shows that saving a group updates the roles
  // of its members.
  ASSERT_TRUE(save(*ops, "Ops", {"people"}));
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=?1", admin_id_), "viewer");
}

TEST_F(Groups, TheSupportGroupCannotBeDeletedWhileInUse) {
  auto g = save(std::nullopt, "Vendor", {"devices"});
  ASSERT_TRUE(g);
  const auto member = add_account("member");
  join(member, *g);
  // The setting holds the group's id as text; this reference alone is what blocks the deletion.
  run("INSERT INTO app_settings(key,value) VALUES('support_group',?1)", std::to_string(*g));
  EXPECT_EQ(auth::delete_auth_group(db_, admin_, *g).error().text,
            "這個群組正用在「廠商遠端協助」的權限，請先到「系統設定 → 雲端服務」改選其他群組");
  EXPECT_EQ(auth::group_name_or_missing(db_).value(), "Vendor");
  // An empty value counts as no support group, and the same deletion now goes through.
  run("UPDATE app_settings SET value='' WHERE key='support_group'");
  ASSERT_TRUE(auth::delete_auth_group(db_, admin_, *g));
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_account_groups WHERE account_id=?1", member), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_accounts WHERE id=?1", member), 1) << "members keep their accounts";
  // The target is the group's name, so the entry can still be read once the group is gone.
  EXPECT_EQ(text("SELECT target||'/'||outcome FROM auth_audit WHERE action='group_delete'"), "Vendor/ok");
  EXPECT_EQ(auth::delete_auth_group(db_, admin_, *g).error().text, "群組已不存在，請重新整理");
}

TEST_F(Groups, SupportPrincipalTakesTheSupportGroupsRightsInAscendingOrder) {
  // Given in neither alphabetical nor canonical order, so the ascending result below has to come
  // from sorting.
  auto g = save(std::nullopt, "Vendor", {"remote", "devices", "access"}, {"access.sync"});
  ASSERT_TRUE(g);
  run("INSERT INTO app_settings(key,value) VALUES('support_group',?1)", std::to_string(*g));
  // There is no account -5: the rights come from the group in the setting, and the id is passed
  // through unchanged.
  auto p = auth::support_principal(db_, -5, "Amy", "c").value();
  EXPECT_EQ(p.permissions, (std::vector<std::string>{"access", "devices", "remote"}));
  EXPECT_EQ(p.denied, (std::vector<std::string>{"access.sync"}));
  EXPECT_EQ(p.role, "viewer");
  EXPECT_EQ(p.id, -5);
}

TEST_F(Groups, ListWritesKeysInByteOrderAndPermissionsInTheirCanonicalOrder) {
  auto g = save(std::nullopt, "Clerks", {"payroll", "people"}, {"people.list"});
  ASSERT_TRUE(g);
  // zed is added first and gets the lower id, yet amy is listed first, so members are ordered by
  // username. The expected text relies on the ids following root's directly.
  join(add_account("zed", false), *g);
  join(add_account("amy"), *g);
  const std::string list = http::document_text(auth::list_auth_groups(db_).value());
  // The permissions were saved as payroll, people and come back as people, payroll. That is the
  // canonical order; sorting by name would put payroll first.
  const std::string expected_clerks =
      "{\"builtin\":\"\",\"denied\":[\"people.list\"],\"description\":\"about\",\"id\":" + std::to_string(*g) +
      ",\"members\":[{\"enabled\":true,\"id\":" + std::to_string(admin_id_ + 2) +
      ",\"username\":\"amy\"},{\"enabled\":false,\"id\":" + std::to_string(admin_id_ + 1) +
      ",\"username\":\"zed\"}],\"name\":\"Clerks\",\"permissions\":[\"people\",\"payroll\"]}";
  EXPECT_NE(list.find(expected_clerks), std::string::npos) << list;
  EXPECT_TRUE(list.starts_with("{\"groups\":[{\"builtin\":\"system\"")) << list;
  EXPECT_TRUE(list.ends_with("],\"ok\":true}"));
  EXPECT_NE(list.find("\"permissions\":[\"system\",\"people\",\"attendance\",\"access\",\"payroll\",\"devices\","
                      "\"remote\",\"members\"]"),
            std::string::npos);
}

TEST(ModuleGates, SwitchedOffModulesRemoveTheirPermissions) {
  auth::AccountSession p;
  p.role = "viewer";
  p.permissions = {"attendance", "members", "payroll", "people"};
  p.is_manager = true;
  // The three switches are turned off together and only people is left, which is enough to keep
  // the role viewer.
  auto gated = auth::apply_module_gates(p, {.attendance = false, .payroll = false, .members = false});
  EXPECT_EQ(gated.permissions, (std::vector<std::string>{"people"}));
  EXPECT_FALSE(gated.is_manager);
  EXPECT_EQ(gated.role, "viewer");
  p.permissions = {"payroll"};
  // Losing the last permission turns a viewer into restricted; the role admin, tried next, stays
  // even then.
  EXPECT_EQ(auth::apply_module_gates(p, {.payroll = false}).role, "restricted");
  p.role = "admin";
  EXPECT_EQ(auth::apply_module_gates(p, {.payroll = false}).role, "admin");
}

}  // namespace
