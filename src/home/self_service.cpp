#include "home/self_service.h"

#include <algorithm>

#include "db/settings.h"

namespace home {
namespace {

const SelfServiceSwitch* find_switch(std::string_view name) {
  for (const auto& s : SELF_SERVICE_SWITCHES)
    if (s.name == name) return &s;
  return nullptr;
}

bool holds(const std::vector<std::string>& permissions, std::string_view name) {
  return std::find(permissions.begin(), permissions.end(), name) != permissions.end();
}

// The switch that guards an employee's request, if any.
std::string_view switch_of(std::string_view method, std::string_view path) {
  if (method == "POST") {
    if (path == "/api/attendance/leave/create") return "leave";
    if (path == "/api/attendance/overtime/create") return "overtime";
    if (path == "/api/attendance/correction/create") return "correction";
  } else if (method == "GET") {
    if (path == "/api/attendance/self" || path == "/api/attendance/self/month" ||
        path == "/api/attendance/self/exceptions")
      return "view";
    if (path == "/api/self/card-qr") return "card_qr";
  }
  return {};
}

}  // namespace

bool self_service_enabled(db::Db& db, std::string_view name) {
  const SelfServiceSwitch* s = find_switch(name);
  if (!s) return false;
  auto v = db::read_app_setting(db, s->key);
  if (!v || !*v) return s->default_on;
  return **v == "1";
}

std::optional<std::string> self_service_route_gate(db::Db& db, bool linked_to_person,
                                                   const std::vector<std::string>& permissions,
                                                   std::string_view method, std::string_view path) {
  if (method == "GET" && (path == "/api/access/log" || path == "/api/access/log/xlsx" || path == "/api/access/log/options")) {
    if (linked_to_person && permissions.empty() && !self_service_enabled(db, "log")) return std::string(kOwnLogClosedText);
    return std::nullopt;
  }
  if (!linked_to_person || holds(permissions, "attendance")) return std::nullopt;
  const std::string_view name = switch_of(method, path);
  if (name.empty() || self_service_enabled(db, name)) return std::nullopt;
  const SelfServiceSwitch* s = find_switch(name);
  const std::string_view label = s->label.empty() ? s->name : s->label;
  return "員工自助的「" + std::string(label) + "」目前未開放，請洽管理者";
}

}  // namespace home
