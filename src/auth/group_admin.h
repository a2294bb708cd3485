// Console administration of account groups (save, delete, list), and the rights a principal
// receives from groups: the vendor remote-support principal and the module switches.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/account_texts.h"
#include "auth/principal.h"
#include "base/answer.h"
#include "db/sqlite.h"

namespace auth {

inline constexpr std::string_view kSupportUserPrefix = "廠商遠端協助：";
inline constexpr std::string_view kSupportGroupMissing = "（群組已刪除，沒有任何權限）";

// The module switches of the usage profile that narrow a principal's permissions.
struct ModuleSwitches {
  bool attendance = true;
  bool payroll = true;
  bool members = false;
};

// Attendance off removes `attendance` and the manager flag, payroll off `payroll`, members off
// `members`; a viewer left with no permission becomes "restricted".
AccountSession apply_module_gates(AccountSession principal, const ModuleSwitches& modules);

// The setting `support_group` as a signed 64-bit number; none when absent or unparsable.
db::Result<std::optional<std::int64_t>> read_support_group(db::Db& db);

// Whether support sessions may come from the LAN: only the exact setting "1".
db::Result<bool> support_lan_enabled(db::Db& db);

// Empty without a support group, else its name, or kSupportGroupMissing when it was deleted.
db::Result<std::string> group_name_or_missing(db::Db& db);

// The principal of a vendor remote-support session: all permissions without a support group,
// else those of the group (none when it no longer exists).
db::Result<AccountSession> support_principal(db::Db& db, std::int64_t negated_session_id,
                                             std::string_view operator_name, std::string_view csrf);

inline constexpr std::string_view kGroupSaved = "群組已儲存；成員的權限立即生效";
inline constexpr std::string_view kGroupDeleted = "群組已刪除；原成員失去此群組的權限";

// POST /api/auth/group/save: creates (no id) or changes a group in one transaction; the group
// id or a refusal. The super-administrator group always keeps every permission and no denied
// item; denied items of permissions the group does not hold are dropped.
base::Outcome<std::int64_t> save_auth_group(db::Db& db, const AccountSession& session,
                                            std::optional<std::int64_t> id, std::string_view name,
                                            std::string_view description,
                                            const std::vector<std::string>& permissions,
                                            const std::vector<std::string>& denied);

// POST /api/auth/group/delete: refused for the super-administrator and the support group.
base::Outcome<void> delete_auth_group(db::Db& db, const AccountSession& session, std::int64_t id);

// GET /api/auth/groups: {"groups":[...],"ok":true}, every object's keys in byte order.
db::Result<base::Document> list_auth_groups(db::Db& db);

}  // namespace auth
