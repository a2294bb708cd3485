// Who may call a route: the rule each row of the route table carries, and the gate that applies
// it to the signed-in principal. Pure: no storage, no locks.
#pragma once

#include <cstdint>
#include <string_view>

#include "auth/principal.h"
#include "auth/route_permissions.h"

namespace auth {

// The eight permissions as bits, so that a rule can name several.
using PermissionSet = std::uint16_t;
inline constexpr PermissionSet kSystem = 1 << 0;
inline constexpr PermissionSet kPeople = 1 << 1;
inline constexpr PermissionSet kAttendance = 1 << 2;
inline constexpr PermissionSet kAccess = 1 << 3;
inline constexpr PermissionSet kPayroll = 1 << 4;
inline constexpr PermissionSet kDevices = 1 << 5;
inline constexpr PermissionSet kRemote = 1 << 6;
inline constexpr PermissionSet kMembers = 1 << 7;

// The denied items (ITEM_PERMISSIONS) as bits, by their place in that table.
using ItemSet = std::uint32_t;
consteval ItemSet item(std::string_view name) {
  for (std::size_t i = 0; i < ITEM_PERMISSIONS.size(); ++i)
    if (ITEM_PERMISSIONS[i].item == name) return ItemSet{1} << i;
  throw "not a denied item";  // a row that names an unknown item does not compile
}

// Self-service principals a route is open to without any permission.
using SelfServiceSet = std::uint8_t;
inline constexpr SelfServiceSet kManager = 1 << 0;  // an account marked as manager
inline constexpr SelfServiceSet kEmployee = 1 << 1;  // an account linked to a person

enum class Opening : std::uint8_t {
  by_rule,       // only what the rest of the rule names opens the route
  signed_in,     // every session whose password change is not pending (the view preferences)
  log_reader,    // a principal with any permission, a self-service principal or a viewer
  always,        // every session whose password change is not pending, before anything else
  even_pending,  // every session, also one that must change its password first
};

struct RouteRule {
  PermissionSet any = 0;  // holding one of these opens the route
  PermissionSet all = 0;  // holding every one of these opens it too (routes that need two)
  ItemSet items = 0;      // the denied items that cover the route
  SelfServiceSet self_service = 0;
  Opening opening = Opening::by_rule;
  bool viewer = false;  // a plain viewer may GET it
  // Every method, not only GET and POST, is judged by the rest of the rule: a family whose own
  // dispatcher answers the methods it does not serve.
  bool any_method = false;
};

// Whether the principal may make a `method` request to a route with this rule: the pending
// password change, the always-open routes, the view preferences and the access log, the
// self-service routes of managers and employees, the denied items, the permissions, the viewer.
bool session_allows(const AccountSession& s, std::string_view method, const RouteRule& rule);

// The router's second chance after a refusal: with the attendance module off, a `people` holder
// may still POST a route that otherwise needs `people` and `attendance` together.
bool allowed_without_attendance(bool attendance_on, const AccountSession& s, std::string_view method,
                                const RouteRule& rule);

// The permission set of a principal's permission names (unknown names are ignored).
PermissionSet permission_set(const AccountSession& s);

}  // namespace auth
