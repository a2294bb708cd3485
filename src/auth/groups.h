// Permission groups: the built-in super-administrator group and the stored account roles.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace auth {

// The eight permissions in their canonical order.
inline constexpr std::array<std::string_view, 8> PERMISSION_ORDER = {
    "system", "people", "attendance", "access", "payroll", "devices", "remote", "members"};

// Inserts a group with the given permissions; the new group id.
db::Result<std::int64_t> insert_auth_group(db::Db& db, std::string_view name, std::string_view description,
                                           std::string_view builtin, const std::vector<std::string>& permissions);

// Sets every account's role: 'admin' when one of its groups holds `system`, else 'viewer'.
db::Status sync_account_roles(db::Db& db);

// Puts the account into the super-administrator group (created when missing, given every
// permission and no denied item) as its only group, then syncs the roles. Runs in the
// caller's transaction.
db::Status ensure_super_admin_membership(db::Db& db, std::int64_t account_id);

}  // namespace auth
