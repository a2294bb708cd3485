#include "auth/groups.h"

namespace auth {
namespace {

constexpr const char* kSuperAdminName = "超級管理員";
constexpr const char* kSuperAdminRecoveryName = "超級管理員（復原）";
constexpr const char* kSuperAdminDescription = "全部功能；權限不可取消";
constexpr const char* kSystemHolder =
    "EXISTS(SELECT 1 FROM auth_account_groups ag JOIN auth_group_permissions gp ON gp.group_id=ag.group_id WHERE "
    "ag.account_id=a.id AND gp.permission='system')";

}  // namespace

db::Result<std::int64_t> insert_auth_group(db::Db& db, std::string_view name, std::string_view description,
                                           std::string_view builtin, const std::vector<std::string>& permissions) {
  if (auto r = db.run("INSERT INTO auth_groups(name,description,builtin) VALUES(?1,?2,?3)", name, description, builtin);
      !r)
    return std::unexpected(r.error());
  const std::int64_t id = db.last_insert_rowid();
  for (const auto& p : permissions)
    if (auto r = db.run("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", id, p); !r)
      return std::unexpected(r.error());
  return id;
}

db::Status sync_account_roles(db::Db& db) {
  std::string sql = "UPDATE auth_accounts AS a SET role=CASE WHEN ";
  sql += kSystemHolder;
  sql += " THEN 'admin' ELSE 'viewer' END";
  return db.exec(sql);
}

db::Status ensure_super_admin_membership(db::Db& db, std::int64_t account_id) {
  auto found = db.query_int("SELECT id FROM auth_groups WHERE builtin='system' ORDER BY id LIMIT 1");
  if (!found) return std::unexpected(found.error());
  std::int64_t group_id;
  if (found->has_value()) {
    group_id = **found;
  } else {
    auto taken = db.query_int("SELECT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1)", kSuperAdminName);
    if (!taken) return std::unexpected(taken.error());
    auto created = insert_auth_group(db, taken->value_or(0) ? kSuperAdminRecoveryName : kSuperAdminName,
                                     kSuperAdminDescription, "system", {});
    if (!created) return std::unexpected(created.error());
    group_id = *created;
  }
  for (auto p : PERMISSION_ORDER)
    if (auto r = db.run("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group_id, p);
        !r)
      return std::unexpected(r.error());
  if (auto r = db.run("DELETE FROM auth_group_denied WHERE group_id=?1", group_id); !r) return std::unexpected(r.error());
  if (auto r = db.run("DELETE FROM auth_account_groups WHERE account_id=?1", account_id); !r)
    return std::unexpected(r.error());
  if (auto r = db.run("INSERT OR IGNORE INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account_id,
                      group_id);
      !r)
    return std::unexpected(r.error());
  return sync_account_roles(db);
}

}  // namespace auth
