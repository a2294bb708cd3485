/*
 * Decides whether a session may use a route by testing the route's rule in a fixed order, where
 * the first test that settles the matter returns. Permission names are turned into bits first, so
 * that a rule's needs are plain mask tests. Denied items can close a route that a permission would
 * open, but not one already opened by the rule's opening or by self-service.
 */
#include "auth/route_rule.h"

#include <algorithm>

namespace auth {
namespace {

// The place in this list is the bit number, so the order must follow the constants in the header:
// "access" at index 3 gives 8, which is kAccess.
constexpr std::string_view kPermissionNames[] = {"system",  "people",  "attendance", "access",
                                                 "payroll", "devices", "remote",     "members"};

PermissionSet bit_of(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kPermissionNames); ++i)
    if (kPermissionNames[i] == name) return static_cast<PermissionSet>(1u << i);
  return 0;
}

bool is_denied(const AccountSession& s, std::string_view item) {
  return std::find(s.denied.begin(), s.denied.end(), item) != s.denied.end();
}

// Denied items take a route away only when every held item that covers it is denied.
bool closed_by_denied_items(const AccountSession& s, PermissionSet held_permissions, ItemSet items) {
  // With `people` held, a route covered by people.list and people.io stays open while only one of
  // them is denied and closes when both are. If no covering item belongs to a held permission,
  // `held` stays false and nothing is closed here.
  bool held = false;
  bool open = false;
  for (std::size_t i = 0; i < ITEM_PERMISSIONS.size(); ++i) {
    if (!(items & (ItemSet{1} << i))) continue;
    const std::string_view permission = ITEM_PERMISSIONS[i].permission;
    if (!(held_permissions & bit_of(permission))) continue;  // "log.all" belongs to no permission
    held = true;
    if (!is_denied(s, ITEM_PERMISSIONS[i].item)) open = true;
  }
  return held && !open;
}

}  // namespace

PermissionSet permission_set(const AccountSession& s) {
  PermissionSet set = 0;
  for (const auto& p : s.permissions) set |= bit_of(p);
  return set;
}

bool session_allows(const AccountSession& s, std::string_view method, const RouteRule& rule) {
  const bool get = method == "GET";
  const bool post = method == "POST";
  if (!get && !post && !rule.any_method) return false;

  // Tested before the other openings, so that a pending password change shuts even the always-open
  // routes.
  if (s.must_change_password) return rule.opening == Opening::even_pending;
  if (rule.opening == Opening::even_pending || rule.opening == Opening::always) return true;
  if (rule.opening == Opening::signed_in) return true;

  const bool employee = s.user_no.has_value();
  const bool self_service = s.is_manager || employee;
  const bool viewer = is_plain_viewer(s);
  if (get && rule.opening == Opening::log_reader && (self_service || !s.permissions.empty() || viewer)) return true;
  if ((rule.self_service & kManager) && s.is_manager) return true;
  if ((rule.self_service & kEmployee) && employee) return true;
  // A self-service principal without permissions has only its self-service routes.
  if (self_service && s.permissions.empty()) return false;

  const PermissionSet held = permission_set(s);
  if (!s.denied.empty() && rule.items && closed_by_denied_items(s, held, rule.items)) return false;
  if (held & rule.any) return true;
  // The first test matters: an empty `all` would equal its own mask and open the route to
  // everyone.
  if (rule.all && (held & rule.all) == rule.all) return true;
  if (viewer) return get && rule.viewer;
  return false;
}

bool allowed_without_attendance(bool attendance_on, const AccountSession& s, std::string_view method,
                                const RouteRule& rule) {
  return !attendance_on && method == "POST" && rule.all == (kPeople | kAttendance) &&
         (permission_set(s) & kPeople);
}

}  // namespace auth
