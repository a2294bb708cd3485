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

}  // namespace

bool self_service_enabled(db::Db& db, std::string_view name) {
  const SelfServiceSwitch* s = find_switch(name);
  if (!s) return false;
  auto v = db::read_app_setting(db, s->key);
  if (!v || !*v) return s->default_on;
  return **v == "1";
}

std::optional<std::string> self_service_route_gate(db::Db& db, bool linked_to_person,
                                                   const std::vector<std::string>& permissions, std::string_view name) {
  if (name.empty() || !linked_to_person) return std::nullopt;
  if (name == kOwnLogSwitch) {
    if (permissions.empty() && !self_service_enabled(db, name)) return std::string(kOwnLogClosedText);
    return std::nullopt;
  }
  if (holds(permissions, "attendance") || self_service_enabled(db, name)) return std::nullopt;
  const SelfServiceSwitch* s = find_switch(name);
  const std::string_view label = !s ? name : s->label.empty() ? s->name : s->label;
  return "員工自助的「" + std::string(label) + "」目前未開放，請洽管理者";
}

}  // namespace home
