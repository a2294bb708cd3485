// Account upgrades: the e-mail backfill, the old per-account permission tables and their move
// to groups, the built-in groups, approval scopes, and the offboarding of accounts whose person
// left.
#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auth/audit.h"
#include "auth/email.h"
#include "auth/groups.h"
#include "schema/accounts_tables.h"
#include "schema/table_ops.h"
#include "db/settings.h"
#include "schema/upgrade.h"
#include "schema/upgrade_markers.h"

namespace schema {
namespace {


// The order inside these lists does not matter to groups_from_account_permissions, which compares
// them with an account's permissions as sets and leaves 'remote' out on both sides.
constexpr std::string_view kAccessPermissions[] = {"access", "remote", "devices", "people"};
constexpr std::string_view kHrPermissions[] = {"people", "attendance", "payroll"};
constexpr std::string_view kInstallerPermissions[] = {"devices", "access", "people", "remote"};

struct BuiltinGroup {
  std::string_view key;
  std::string_view name;
  std::string_view description;
  // Borrowed, not owned: the entries below point at constants that last as long as the program.
  std::span<const std::string_view> permissions;
};

// The system group must stay first, because settle_builtin_groups takes its new name from
// kBuiltinGroups[0]. The keys are the values stored in auth_groups.builtin, and groups already in
// a file are found by them.
constexpr BuiltinGroup kBuiltinGroups[] = {
    {"system", auth::kSuperAdminGroupName, auth::kSuperAdminDescription, auth::PERMISSION_ORDER},
    {"access", "門禁管理員", "門禁全部功能與人員", kAccessPermissions},
    {"hr", "人事主管", "人員、考勤、薪資；審核請假、加班、補登", kHrPermissions},
};

constexpr std::string_view kOldSystemGroupName = "系統管理員";
constexpr std::string_view kInstallerGroupName = "裝機商";
constexpr std::string_view kInstallerGroupDescription = "卡機與門設定、控制器參數；可看人員以便協助";
// Format patterns for custom_group_name: the first takes the user name, the second the user name
// and then the account id.
constexpr std::string_view kCustomGroupName = "自訂：{}";
constexpr std::string_view kCustomGroupNameWithId = "自訂：{}（{}）";
constexpr std::string_view kFromOldPermissions = "由舊版帳號權限轉入";
constexpr std::string_view kMergedGroups = "由多個群組合併";

constexpr std::string_view kAuditOffboardingDisable = "account_offboarding_disable";
constexpr std::string_view kAuditOffboardingEnable = "account_offboarding_enable";

std::vector<std::string> to_strings(std::span<const std::string_view> names) {
  return {names.begin(), names.end()};
}

// Drops the row count, so an UPDATE or DELETE that matched nothing still counts as success.
db::Status as_status(const db::Result<int>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<std::vector<db::Row>> rows(db::Db& db, std::string_view sql) { return db.query_rows(sql); }

// "自訂：" and the user name, or with the account id when that name is taken.
db::Result<std::string> custom_group_name(db::Db& db, std::string_view username, std::int64_t account_id) {
  // For user amy with account id 7 the name is "自訂：amy", or "自訂：amy（7）" when a group already has
  // the first. The second form is not checked again. A clash can come from an earlier migration,
  // since both groups_from_account_permissions and settle_builtin_groups take their names from
  // here.
  std::string name = fmt::format(kCustomGroupName, username);
  auto taken = db.query_int("SELECT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1)", name);
  if (!taken) return std::unexpected(taken.error());
  if (taken->value_or(0) != 0) name = fmt::format(kCustomGroupNameWithId, username, account_id);
  return name;
}

db::Status join_group(db::Db& db, std::int64_t account_id, std::int64_t group_id) {
  // OR IGNORE turns joining a group the account is already in into a no-op.
  return as_status(db.run("INSERT OR IGNORE INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account_id, group_id));
}

// ---- step 15 bodies ----

db::Status compat_admin_permissions(db::Db& db) {
  // The cross join makes four candidate rows for each admin, one for each listed permission; rows
  // that are already there stay as they are. column1 is SQLite's own name for the first column of
  // a VALUES list.
  return db.exec(
      "INSERT OR IGNORE INTO auth_account_permissions(account_id,permission) SELECT a.id,p.column1 FROM auth_accounts a "
      "CROSS JOIN (VALUES('system'),('people'),('attendance'),('access')) p WHERE a.role='admin'");
}

db::Status default_admin_payroll(db::Db& db) {
  return db.exec(
      "INSERT OR IGNORE INTO auth_account_permissions(account_id,permission) SELECT id,'payroll' FROM auth_accounts "
      "WHERE role='admin'");
}

// Older files cannot store 'devices', 'remote' or 'members'; the account migrations need them.
db::Status rebuild_group_permissions_if_old(db::Db& db) {
  auto sql = table_sql(db, "auth_group_permissions");
  // The stored CREATE text shows whether the table's rule already knows 'members'; the quotes are
  // part of the search. A missing table arrives as a NoRows error and also means there is nothing
  // to rebuild.
  if (!sql || sql->find("'members'") != std::string::npos) return {};
  // The rule is part of the table's definition, so the rows move to a new table that then takes
  // the old name. Only the body of the current CREATE statement is used, because the statement
  // itself names the final table, not the _v4 one.
  return db.exec(fmt::format(
      "CREATE TABLE auth_group_permissions_v4({});\n"
      "INSERT INTO auth_group_permissions_v4(group_id,permission) SELECT group_id,permission FROM auth_group_permissions;\n"
      "DROP TABLE auth_group_permissions;\n"
      "ALTER TABLE auth_group_permissions_v4 RENAME TO auth_group_permissions;",
      table_definition_body(schema::auth_group_permissions_table)));
}

std::vector<std::string> without_remote(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (n != "remote") out.push_back(n);
  return out;
}

// Turns per-account permissions into group memberships. It first makes sure each built-in group
// exists, then puts every account that holds permissions into the built-in group with the same
// set, or into a new group of its own. It reads auth_account_permissions, so the steps that add
// admin rows there have to run before it.
db::Status groups_from_account_permissions(db::Db& db) {
  struct Known {
    std::int64_t id;
    std::vector<std::string> permissions;
  };
  std::vector<Known> builtin;
  for (const auto& g : kBuiltinGroups) {
    // Looked up by name, so an existing group of that name is reused as it stands. Its stored
    // permissions are not read: matching below goes by the constant list.
    auto id = db.query_int("SELECT id FROM auth_groups WHERE name=?1", g.name);
    if (!id) return std::unexpected(id.error());
    std::int64_t group_id = id->value_or(0);
    if (!id->has_value()) {
      auto created = auth::create_auth_group(db, g.name, g.description, g.key, to_strings(g.permissions));
      if (!created) return std::unexpected(created.error());
      group_id = *created;
    }
    builtin.push_back({group_id, to_strings(g.permissions)});
  }

  auto accounts = rows(db,
                       "SELECT a.id,a.username,a.role,"
                       "EXISTS(SELECT 1 FROM auth_account_people p WHERE p.account_id=a.id),"
                       "EXISTS(SELECT 1 FROM auth_account_team t WHERE t.account_id=a.id) "
                       "FROM auth_accounts a ORDER BY a.id");
  if (!accounts) return std::unexpected(accounts.error());
  for (const auto& a : *accounts) {
    const std::int64_t account_id = a[0].i;
    const std::string& username = a[1].s;
    const std::string& role = a[2].s;
    auto held = db.query_rows("SELECT permission FROM auth_account_permissions WHERE account_id=?1", account_id);
    if (!held) return std::unexpected(held.error());
    std::set<std::string> set;
    for (const auto& r : *held) set.insert(r[0].s);
    // An admin without stored rows is treated as holding every permission in PERMISSION_ORDER, the
    // same list the system group has, so the account lands in that group.
    if (set.empty() && role == "admin") set.insert(auth::PERMISSION_ORDER.begin(), auth::PERMISSION_ORDER.end());
    // A viewer linked to a person or a team gets no group here, even when it holds permissions.
    // Columns 3 and 4 are the two EXISTS results, each 0 or 1.
    if (role == "viewer" && (a[3].i != 0 || a[4].i != 0)) continue;
    if (set.empty()) continue;

    // 'remote' is ignored when matching. An account with access, devices and people therefore
    // matches the access group, whose list without 'remote' is the same three names.
    const std::vector<std::string> wanted = without_remote({set.begin(), set.end()});
    const Known* match = nullptr;
    for (const auto& g : builtin) {
      const auto list = without_remote(g.permissions);
      // Equal size plus every group permission being held means the sets are equal. Without the
      // size test, an account holding more than the group would match it and lose the extra
      // permissions.
      if (list.size() == wanted.size() && std::all_of(list.begin(), list.end(), [&](const auto& p) { return set.count(p) > 0; })) {
        match = &g;
        break;
      }
    }
    std::int64_t group_id = 0;
    if (match) {
      group_id = match->id;
    } else {
      auto name = custom_group_name(db, username, account_id);
      if (!name) return std::unexpected(name.error());
      // The new group gets the account's full set, 'remote' included if held; only the comparison
      // left it out.
      auto created = auth::create_auth_group(db, *name, kFromOldPermissions, "", {set.begin(), set.end()});
      if (!created) return std::unexpected(created.error());
      group_id = *created;
    }
    if (auto s = join_group(db, account_id, group_id); !s) return s;
  }
  // Comes after the loop so that the roles are synced against the finished memberships.
  return auth::sync_account_roles(db);
}

// A retired group that still grants something becomes an ordinary group and keeps its members. One
// without permissions is deleted, its memberships before the group row.
db::Status retire_employee_and_manager_groups(db::Db& db) {
  auto groups = rows(db,
                     "SELECT g.id,EXISTS(SELECT 1 FROM auth_group_permissions p WHERE p.group_id=g.id) FROM auth_groups g "
                     "WHERE g.builtin IN ('employee','manager')");
  if (!groups) return std::unexpected(groups.error());
  for (const auto& g : *groups) {
    const std::int64_t id = g[0].i;
    if (g[1].i != 0) {
      if (auto s = as_status(db.run("UPDATE auth_groups SET builtin='' WHERE id=?1", id)); !s) return s;
      continue;
    }
    if (auto s = as_status(db.run("DELETE FROM auth_account_groups WHERE group_id=?1", id)); !s) return s;
    if (auto s = as_status(db.run("DELETE FROM auth_groups WHERE id=?1", id)); !s) return s;
  }
  return auth::sync_account_roles(db);
}

db::Status grant_devices_and_installer_group(db::Db& db) {
  // Each group with 'access' also gets 'devices'. OR IGNORE skips the groups that have it already.
  if (auto s = db.exec("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) "
                       "SELECT group_id,'devices' FROM auth_group_permissions WHERE permission='access'");
      !s)
    return s;
  // Either the name or the key is enough, so a renamed built-in installer group, or an ordinary
  // group that already uses the name, prevents a second one.
  auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1 OR builtin=?2)", kInstallerGroupName,
                             "installer");
  if (!exists) return std::unexpected(exists.error());
  if (exists->value_or(0) != 0) return {};
  auto created = auth::create_auth_group(db, kInstallerGroupName, kInstallerGroupDescription, "installer",
                                         to_strings(kInstallerPermissions));
  if (!created) return std::unexpected(created.error());
  return {};
}

db::Status grant_remote(db::Db& db) {
  return db.exec("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) "
                 "SELECT group_id,'remote' FROM auth_group_permissions WHERE permission='access'");
}

// Brings the groups to their final form in four stages: rename the system group, reset the
// built-in groups to the constants, dissolve the installer group, and reduce each account to one
// group. The reset precedes the reduction, so merged permissions are worked out from the settled
// groups.
db::Status settle_builtin_groups(db::Db& db) {
  // Renames only a system group that still has the old default name, so a name chosen by a user
  // survives. The NOT EXISTS test leaves the old name in place when another group already uses the
  // new one.
  if (auto s = as_status(db.run("UPDATE auth_groups SET name=?1 WHERE builtin='system' AND name=?2 AND "
                                "NOT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1)",
                                kBuiltinGroups[0].name, kOldSystemGroupName));
      !s)
    return s;

  for (const auto& g : kBuiltinGroups) {
    // Goes by key, not name. Nothing is created here: a key without a group gives an empty list
    // and is passed over.
    auto ids = db.query_rows("SELECT id FROM auth_groups WHERE builtin=?1", g.key);
    if (!ids) return std::unexpected(ids.error());
    for (const auto& row : *ids) {
      const std::int64_t id = row[0].i;
      if (auto s = as_status(db.run("UPDATE auth_groups SET description=?1 WHERE id=?2", g.description, id)); !s) return s;
      // Stored permissions and denials are cleared before the constant list is written, so manual
      // changes to a built-in group do not survive this step.
      if (auto s = as_status(db.run("DELETE FROM auth_group_permissions WHERE group_id=?1", id)); !s) return s;
      if (auto s = as_status(db.run("DELETE FROM auth_group_denied WHERE group_id=?1", id)); !s) return s;
      for (auto permission : g.permissions)
        if (auto s = as_status(db.run("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", id,
                                      permission));
            !s)
          return s;
    }
  }

  auto installers = rows(db,
                         "SELECT g.id,EXISTS(SELECT 1 FROM auth_account_groups ag WHERE ag.group_id=g.id) FROM auth_groups g "
                         "WHERE g.builtin='installer'");
  if (!installers) return std::unexpected(installers.error());
  for (const auto& g : *installers) {
    const std::int64_t id = g[0].i;
    // An installer group with members stays as an ordinary group, so those accounts keep their
    // permissions. One without members is removed, which is also what happens to a group that
    // grant_devices_and_installer_group has just created and nobody has joined.
    if (g[1].i != 0) {
      if (auto s = as_status(db.run("UPDATE auth_groups SET builtin='' WHERE id=?1", id)); !s) return s;
      continue;
    }
    if (auto s = as_status(db.run("DELETE FROM auth_group_permissions WHERE group_id=?1", id)); !s) return s;
    if (auto s = as_status(db.run("DELETE FROM auth_groups WHERE id=?1", id)); !s) return s;
  }

  // Every account ends in exactly one group.
  auto crowded = rows(db, "SELECT account_id FROM auth_account_groups GROUP BY account_id HAVING COUNT(*)>1 ORDER BY account_id");
  if (!crowded) return std::unexpected(crowded.error());
  for (const auto& a : *crowded) {
    const std::int64_t account_id = a[0].i;
    auto system = db.query_int(
        "SELECT g.id FROM auth_account_groups ag JOIN auth_groups g ON g.id=ag.group_id "
        "WHERE ag.account_id=?1 AND g.builtin='system' ORDER BY g.id LIMIT 1",
        account_id);
    if (!system) return std::unexpected(system.error());
    std::int64_t group_id = system->value_or(0);
    // Membership of the system group wins and the others are dropped. Otherwise a new group takes
    // the combined permissions: an account in both the access and hr groups ends in one custom
    // group. The permissions must be read before the DELETE below removes the memberships they
    // come from.
    if (!system->has_value()) {
      auto permissions = auth::account_group_permissions(db, account_id);
      if (!permissions) return std::unexpected(permissions.error());
      auto username = db.query_text("SELECT username FROM auth_accounts WHERE id=?1", account_id);
      if (!username) return std::unexpected(username.error());
      auto name = custom_group_name(db, username->value_or(""), account_id);
      if (!name) return std::unexpected(name.error());
      auto created = auth::create_auth_group(db, *name, kMergedGroups, "", *permissions);
      if (!created) return std::unexpected(created.error());
      group_id = *created;
    }
    if (auto s = as_status(db.run("DELETE FROM auth_account_groups WHERE account_id=?1", account_id)); !s) return s;
    if (auto s = as_status(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account_id, group_id)); !s)
      return s;
  }
  return auth::sync_account_roles(db);
}

db::Status put_seq_first_in_access_log_columns(db::Db& db) {
  // Puts seq in front of a saved column list that lacks it: "time,name" becomes "seq,time,name",
  // while "time,seq" is left alone. The commas added around the value make the search match whole
  // names only, so a column such as "seqno" does not count as seq. An empty value stays empty.
  return db.exec(
      "UPDATE auth_account_prefs SET value='seq,'||value WHERE key='access_log_columns' AND value<>'' "
      "AND instr(','||value||',',',seq,')=0");
}

// ---- step 20 bodies ----

db::Status team_to_approval_people(db::Db& db) {
  return db.exec("INSERT OR IGNORE INTO approval_people(account_id,user_no,mode) "
                 "SELECT account_id,user_no,'include' FROM auth_account_team");
}

// The first person in a department's scope becomes its manager if it has none; the others become
// approvers. With accounts 5 and 8 linked to users 10 and 20, user 10 becomes manager and user 20
// approver. A manager already set is kept. Scopes of accounts without a linked person drop out of
// the join.
db::Status scopes_to_department_managers(db::Db& db) {
  auto pairs = rows(db,
                    "SELECT s.department_id,p.user_no FROM approval_scopes s JOIN auth_account_people p ON "
                    "p.account_id=s.account_id ORDER BY s.department_id,s.account_id");
  if (!pairs) return std::unexpected(pairs.error());
  for (const auto& pair : *pairs) {
    const std::int64_t department = pair[0].i;
    const std::int64_t user_no = pair[1].i;
    // Read again for every pair, because the previous pair may have just filled in the manager.
    auto manager = db.query_int("SELECT manager_user_no FROM hr_departments WHERE id=?1", department);
    if (!manager) return std::unexpected(manager.error());
    if (!manager->has_value()) {
      if (auto s = as_status(db.run("UPDATE hr_departments SET manager_user_no=?1 WHERE id=?2", user_no, department)); !s)
        return s;
    } else if (**manager != user_no) {
      if (auto s = as_status(db.run("INSERT OR IGNORE INTO hr_department_approvers(department_id,user_no) VALUES(?1,?2)",
                                    department, user_no));
          !s)
        return s;
    }
  }
  return {};
}

// ---- step 36 ----

struct AccountRef {
  std::int64_t id;
  std::string username;
};

// The query must select the id first and the username second.
db::Result<std::vector<AccountRef>> account_list(db::Db& db, std::string_view sql) {
  auto found = db.query_rows(sql);
  if (!found) return std::unexpected(found.error());
  std::vector<AccountRef> out;
  for (auto& r : *found) out.push_back({r[0].i, std::move(r[1].s)});
  return out;
}

}  // namespace

db::Status backfill_account_emails(db::Db& db) {
  // The left joins keep accounts that have no linked person or profile; their profile address is
  // then an empty string, and the username is the other candidate.
  auto accounts = rows(db,
                       "SELECT a.id,a.username,COALESCE(l.email,'') FROM auth_accounts a "
                       "LEFT JOIN auth_account_people p ON p.account_id=a.id "
                       "LEFT JOIN legacy_user_profiles l ON l.user_no=p.user_no");
  if (!accounts) return std::unexpected(accounts.error());
  for (const auto& a : *accounts) {
    auto email = auth::pick_valid_email(a[2].s, a[1].s);
    // With no valid address to pick, the account's email is left untouched.
    if (!email) continue;
    if (auto s = as_status(db.run("UPDATE auth_accounts SET email=?1 WHERE id=?2", *email, a[0].i)); !s) return s;
  }
  return {};
}

// Creates the old tables only while at least one migration that reads them is still to run. The
// first marker that is not "applied" creates the whole set and ends the loop; when all five are
// applied, nothing is created. This has to come before run_account_migrations and
// run_approval_migrations.
db::Status create_old_permission_tables(db::Db& db) {
  for (auto key : {kAuthPermissionsCompatV1, kAuthAdminPayrollDefaultV1, kAuthGroupsV1,
                   kApprovalV1, kApprovalV2}) {
    // An unreadable marker counts as not applied.
    auto value = db::read_app_setting(db, key);
    if (value && value->has_value() && **value == "applied") continue;
    for (auto sql : {schema::auth_account_team_table, schema::auth_account_team_user_index,
                     schema::auth_account_permissions_table, schema::auth_account_permissions_permission_index,
                     schema::approval_scopes_table})
      if (auto s = db.exec(sql); !s) return s;
    return {};
  }
  return {};
}

// The order matters. Admin permission rows are filled in before groups are built from them, and
// auth_group_permissions is rebuilt before any group is given a permission the old table would
// refuse. settle_builtin_groups follows the other group steps because it overwrites the built-in
// groups and dissolves the installer group.
db::Status run_account_migrations(db::Db& db, const OpenContext& ctx) {
  using enum MarkerForm;
  if (auto s = run_once(db, kAuthPermissionsCompatV1, PendingThenApplied, true, [&] { return compat_admin_permissions(db); }); !s)
    return s;
  if (auto s = run_once(db, kAuthAdminPayrollDefaultV1, PendingThenApplied, true, [&] { return default_admin_payroll(db); }); !s)
    return s;
  // Has no marker: the function inspects the table itself and does nothing once it is current.
  if (auto s = rebuild_group_permissions_if_old(db); !s) return s;
  if (auto s = run_once(db, kAuthGroupsV1, PendingThenApplied, true, [&] { return groups_from_account_permissions(db); }); !s)
    return s;
  if (auto s = run_once(db, kAuthGroupsV2, PendingThenApplied, true, [&] { return retire_employee_and_manager_groups(db); }); !s)
    return s;
  if (auto s = run_once(db, kAuthDevicesV1, PendingThenApplied, ctx.existing_database,
                        [&] { return grant_devices_and_installer_group(db); });
      !s)
    return s;
  if (auto s = run_once(db, kAuthRemoteV1, PendingThenApplied, ctx.existing_database, [&] { return grant_remote(db); }); !s)
    return s;
  if (auto s = run_once(db, kAuthGroupsV3, PendingThenApplied, true, [&] { return settle_builtin_groups(db); }); !s)
    return s;
  return run_once(db, kAccessLogSeqV1, AppliedFirst, true, [&] { return put_seq_first_in_access_log_columns(db); });
}

db::Status run_approval_migrations(db::Db& db) {
  using enum MarkerForm;
  // Both steps read old tables, auth_account_team here and approval_scopes next, which
  // create_old_permission_tables provides while either marker is pending.
  if (auto s = run_once(db, kApprovalV1, PendingThenApplied, true, [&] { return team_to_approval_people(db); }); !s)
    return s;
  return run_once(db, kApprovalV2, PendingThenApplied, true, [&] { return scopes_to_department_managers(db); });
}

// Disables accounts whose person has left and re-enables those whose person is back. Both lists
// are read before the transaction starts, so an open with nothing to do never begins one.
db::Status offboard_departed_accounts(db::Db& db) {
  auto to_disable = account_list(
      db,
      "SELECT a.id,a.username FROM auth_accounts a JOIN auth_account_people p ON p.account_id=a.id "
      "LEFT JOIN users u ON u.user_no=p.user_no WHERE a.enabled=1 AND (u.user_no IS NULL OR u.employment_status='inactive' "
      "OR (p.person_id IS NOT NULL AND EXISTS(SELECT 1 FROM person_identity i WHERE i.id=p.person_id AND i.retired_at IS NOT NULL))) "
      "ORDER BY a.id");
  // An account is listed when its user row is gone, is inactive, or its own identity is retired.
  // The last test covers a reused position: if user 12 is active again but with a new person, an
  // account bound to the former one is still disabled.
  if (!to_disable) return std::unexpected(to_disable.error());
  // Accounts first, whatever the statistics say: run on every open, a plan that walks the people
  // instead cost 11 ms an open at 65,535 people, where the accounts are always few.
  auto to_enable = account_list(
      db,
      "SELECT a.id,a.username FROM auth_accounts a CROSS JOIN auth_account_people p ON p.account_id=a.id "
      "CROSS JOIN users u ON u.user_no=p.user_no WHERE a.enabled=0 AND a.disabled_reason='offboarding' "
      "AND u.employment_status<>'inactive' AND EXISTS(SELECT 1 FROM person_identity i WHERE i.id=p.person_id "
      "AND i.user_no=p.user_no AND i.retired_at IS NULL) ORDER BY a.id");
  // Only accounts disabled for 'offboarding' come back, so one disabled for another reason stays
  // disabled. The identity must be unretired and belong to the same position; an account without a
  // person_id matches none and is not re-enabled.
  if (!to_enable) return std::unexpected(to_enable.error());
  if (to_disable->empty() && to_enable->empty()) return {};

  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  for (const auto& a : *to_disable) {
    if (auto s = as_status(db.run("UPDATE auth_accounts SET enabled=0,disabled_reason='offboarding' WHERE id=?1", a.id)); !s)
      return s;
    // The check runs after the UPDATE because it has to see the state without this account. If two
    // system administrators leave together and no other remains, the one with the lower id is
    // disabled and the other is put back.
    auto refusal = auth::check_system_admin_remains(db);
    if (!refusal) return std::unexpected(refusal.error());
    if (refusal->has_value()) {
      // The last system administrator stays enabled, sessions and all.
      if (auto s = as_status(db.run("UPDATE auth_accounts SET enabled=1,disabled_reason=NULL WHERE id=?1", a.id)); !s) return s;
      continue;
    }
    // Sessions are deleted only once the disabling stands, so an account that was put back keeps
    // its logins.
    if (auto s = as_status(db.run("DELETE FROM auth_sessions WHERE account_id=?1", a.id)); !s) return s;
    (void)auth::write_audit(db, std::nullopt, kAuditOffboardingDisable, a.username, auth::AuditWord::ok);
  }
  for (const auto& a : *to_enable) {
    if (auto s = as_status(db.run("UPDATE auth_accounts SET enabled=1,disabled_reason=NULL WHERE id=?1", a.id)); !s) return s;
    (void)auth::write_audit(db, std::nullopt, kAuditOffboardingEnable, a.username, auth::AuditWord::ok);
  }
  // The early error returns above skip this commit.
  return tx->commit();
}

}  // namespace schema
