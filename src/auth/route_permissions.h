// The permission vocabulary of the route gate: the permission names, the denied items that groups
// may hold with the permission each narrows, and the viewer. Pure: no storage, no locks.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/principal.h"

namespace auth {

// The refusal of a request or change that needs the `system` permission.
inline constexpr std::string_view kNeedsAdmin = "需要管理者權限";

// A denied item and the permission it narrows ("" for none).
struct ItemPermission {
  std::string_view item;
  std::string_view permission;
};

// The 29 denied items that groups may hold, in their fixed order.
inline constexpr std::array<ItemPermission, 29> ITEM_PERMISSIONS = {{
    {"log.all", ""},
    {"people.list", "people"},
    {"people.enroll", "people"},
    {"people.io", "people"},
    {"people.org", "people"},
    {"people.settings", "people"},
    {"access.groups", "access"},
    {"access.times", "access"},
    {"access.holidays", "access"},
    {"access.lifts", "access"},
    {"access.fingerprints", "access"},
    {"access.sync", "access"},
    {"attendance.daily", "attendance"},
    {"attendance.review", "attendance"},
    {"attendance.schedule", "attendance"},
    {"attendance.close", "attendance"},
    {"attendance.reports", "attendance"},
    {"attendance.settings", "attendance"},
    {"payroll.profiles", "payroll"},
    {"payroll.calculate", "payroll"},
    {"payroll.settings", "payroll"},
    {"system.accounts", "system"},
    {"system.modules", "system"},
    {"system.lan", "system"},
    {"system.cloud", "system"},
    {"system.backup", "system"},
    {"system.audit", "system"},
    {"system.updates", "system"},
    {"system.migration", "system"},
}};

// The permission a denied item belongs to ("" for "log.all"); none when the text is no item.
std::optional<std::string_view> item_permission(std::string_view item);

bool has_permission(const std::vector<std::string>& permissions, std::string_view name);
bool has_system_permission(const std::vector<std::string>& permissions);
// Any of `access`, `people`, `system`, `devices`, `remote`: the account needs an e-mail address.
bool grants_management_permission(const std::vector<std::string>& permissions);

// Role `viewer`, no permission, no linked person, not a manager.
bool is_plain_viewer(const AccountSession& s);

}  // namespace auth
