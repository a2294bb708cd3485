/*
 * Answers questions about permission names by exact text match, searching either the fixed item
 * table or the principal's own list.
 */
#include "auth/route_permissions.h"

#include <algorithm>

namespace auth {

std::optional<std::string_view> item_permission(std::string_view item) {
  for (const auto& e : ITEM_PERMISSIONS)
    if (e.item == item) return e.permission;
  return std::nullopt;
}

bool has_permission(const std::vector<std::string>& permissions, std::string_view name) {
  return std::find(permissions.begin(), permissions.end(), name) != permissions.end();
}

bool has_system_permission(const std::vector<std::string>& permissions) {
  return has_permission(permissions, "system");
}

// True means that a password alone is not enough from outside: the password step then wants a code
// or a remembered browser.
bool grants_management_permission(const std::vector<std::string>& permissions) {
  for (std::string_view p : {"access", "people", "system", "devices", "remote"})
    if (has_permission(permissions, p)) return true;
  return false;
}

bool is_plain_viewer(const AccountSession& s) {
  return s.role == "viewer" && s.permissions.empty() && !s.user_no && !s.is_manager;
}

}  // namespace auth
