/*
 * Stores groups and derives the rights of accounts from them. The group tables are the source, and
 * the role column is a copy that stays stale until sync_account_roles runs after a change of
 * grants or memberships. No function here opens a transaction, so a series of writes is
 * all-or-nothing only inside one of the caller's.
 */
#include "auth/groups.h"

#include <fmt/format.h>

namespace auth {
namespace {

// Refers to the outer query's account as a, so a statement that embeds it must give auth_accounts
// that alias. It ignores denied items.
constexpr std::string_view kHoldsSystem =
    "EXISTS(SELECT 1 FROM auth_account_groups ag JOIN auth_group_permissions gp ON gp.group_id=ag.group_id "
    "WHERE ag.account_id=a.id AND gp.permission='system')";

}  // namespace

db::Result<std::int64_t> create_auth_group(db::Db& db, std::string_view name, std::string_view description,
                                           std::string_view builtin, const std::vector<std::string>& permissions) {
  if (auto r = db.run("INSERT INTO auth_groups(name,description,builtin) VALUES(?1,?2,?3)", name, description, builtin); !r)
    return std::unexpected(r.error());
  // Read before the grants go in, because their inserts can change the connection's last rowid.
  const std::int64_t id = db.last_insert_rowid();
  auto grant = db.prepare("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)");
  if (!grant) return std::unexpected(grant.error());
  for (const auto& permission : permissions) {
    // One statement serves all names. SQLite refuses new bindings on a stepped statement until it
    // is reset, hence the reset at the end of each round.
    if (auto b = grant->bind_all(id, permission); !b) return std::unexpected(b.error());
    if (auto s = grant->step(); !s) return std::unexpected(s.error());
    (void)grant->reset();
  }
  return id;
}

db::Status sync_account_roles(db::Db& db) {
  // Covers all accounts, disabled ones too, so the caller need not know whom its change affected.
  return db.exec(fmt::format("UPDATE auth_accounts AS a SET role=CASE WHEN {} THEN 'admin' ELSE 'viewer' END", kHoldsSystem));
}

db::Result<std::vector<std::string>> account_group_permissions(db::Db& db, std::int64_t account_id) {
  // DISTINCT matters when two groups of the account grant the same permission. Denied items are
  // not subtracted.
  auto rows = db.query_rows(
      "SELECT DISTINCT gp.permission FROM auth_account_groups ag JOIN auth_group_permissions gp ON gp.group_id=ag.group_id "
      "WHERE ag.account_id=?1 ORDER BY gp.permission",
      account_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  for (auto& row : *rows) out.push_back(std::move(row[0].s));
  return out;
}

db::Result<std::optional<std::string>> check_system_admin_remains(db::Db& db) {
  // A denial in any one group is enough to exclude an account: one group granting system and
  // another denying system.accounts does not count as an administrator.
  auto n = db.query_int(fmt::format(
      "SELECT COUNT(*) FROM auth_accounts a WHERE a.enabled=1 AND {} AND NOT EXISTS(SELECT 1 FROM auth_account_groups ag "
      "JOIN auth_group_denied d ON d.group_id=ag.group_id WHERE ag.account_id=a.id AND d.item='system.accounts')",
      kHoldsSystem));
  if (!n) return std::unexpected(n.error());
  if (n->value_or(0) > 0) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(kSystemAdminMustRemain)};
}

db::Status ensure_super_admin_membership(db::Db& db, std::int64_t account_id) {
  auto found = db.query_int("SELECT id FROM auth_groups WHERE builtin='system' ORDER BY id LIMIT 1");
  if (!found) return std::unexpected(found.error());
  std::int64_t group_id;
  if (found->has_value()) {
    group_id = **found;
  } else {
    auto taken = db.query_int("SELECT EXISTS(SELECT 1 FROM auth_groups WHERE name=?1)", kSuperAdminGroupName);
    if (!taken) return std::unexpected(taken.error());
    // If an ordinary group already has the usual name, it is left alone and the recovery name is
    // used. The permission list is empty because the loop below grants everything to a found or a
    // new group alike.
    auto created = create_auth_group(db, taken->value_or(0) ? kSuperAdminRecoveryName : kSuperAdminGroupName,
                                     kSuperAdminDescription, "system", {});
    if (!created) return std::unexpected(created.error());
    group_id = *created;
  }
  for (auto p : PERMISSION_ORDER)
    if (auto r = db.run("INSERT OR IGNORE INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group_id, p); !r)
      return std::unexpected(r.error());
  if (auto r = db.run("DELETE FROM auth_group_denied WHERE group_id=?1", group_id); !r) return std::unexpected(r.error());
  // The other memberships have to go as well, since a denial of system.accounts in one of them
  // would keep the account from counting as an administrator.
  if (auto r = db.run("DELETE FROM auth_account_groups WHERE account_id=?1", account_id); !r) return std::unexpected(r.error());
  if (auto r = db.run("INSERT OR IGNORE INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account_id, group_id); !r)
    return std::unexpected(r.error());
  return sync_account_roles(db);
}

}  // namespace auth
