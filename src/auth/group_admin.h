// Console administration of account groups (save, delete, list), and the rights a principal
// receives from groups: the vendor remote-support principal and the module switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/principal.h"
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

// Empty without a support group, else its name, or kSupportGroupMissing when it was deleted.
db::Result<std::string> group_name_or_missing(db::Db& db);

// The principal of a vendor remote-support session: all permissions without a support group,
// else those of the group (none when it no longer exists).
db::Result<AccountSession> support_principal(db::Db& db, std::int64_t negated_session_id, std::string_view operator_name,
                                             std::string_view csrf);

// GET /api/auth/groups: {"groups":[...],"ok":true}, every object's keys in byte order.
db::Result<std::string> list_auth_groups(db::Db& db);

}  // namespace auth
