// Account groups: a group holds permissions (and denied items); an account holds what its
// groups hold. The account's `role` mirrors whether one of its groups holds `system`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace auth {

// The eight permissions in their canonical order.
inline constexpr std::array<std::string_view, 8> PERMISSION_ORDER = {
    "system", "people", "attendance", "access", "payroll", "devices", "remote", "members"};

// The built-in super-administrator group (builtin key "system").
inline constexpr std::string_view kSuperAdminGroupName = "超級管理員";
inline constexpr std::string_view kSuperAdminRecoveryName = "超級管理員（復原）";
inline constexpr std::string_view kSuperAdminDescription = "全部功能；權限不可取消";

inline constexpr std::string_view kSystemAdminMustRemain =
    "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存";

// Inserts the group and one permission row per name, in list order; the first failure is
// returned and nothing further is written. An empty `builtin` marks an ordinary group.
db::Result<std::int64_t> create_auth_group(db::Db& db, std::string_view name, std::string_view description,
                                           std::string_view builtin, const std::vector<std::string>& permissions);

// Every account whose groups hold `system` becomes 'admin', every other account 'viewer'.
db::Status sync_account_roles(db::Db& db);

// The distinct permissions the account holds through its groups, in ascending order.
db::Result<std::vector<std::string>> account_group_permissions(db::Db& db, std::int64_t account_id);

// None while at least one enabled account holds `system` through its groups and has no group
// denying 'system.accounts'; otherwise the refusal text. Only reads.
db::Result<std::optional<std::string>> check_system_admin_remains(db::Db& db);

// Puts the account into the super-administrator group (created when missing, given every
// permission and no denied item) as its only group, then syncs the roles. Runs in the
// caller's transaction.
db::Status ensure_super_admin_membership(db::Db& db, std::int64_t account_id);

}  // namespace auth
