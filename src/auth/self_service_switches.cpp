/*
 * Finds a switch by name in the fixed table and reads its stored setting, using the table's
 * default when the setting is missing or unreadable.
 */
#include "auth/self_service_switches.h"

#include "db/settings.h"

namespace auth {

const SelfServiceSwitch* find_self_service_switch(std::string_view name) {
  for (const auto& s : SELF_SERVICE_SWITCHES)
    if (s.name == name) return &s;
  return nullptr;
}

bool self_service_enabled(db::Db& db, std::string_view name) {
  const SelfServiceSwitch* s = find_self_service_switch(name);
  if (!s) return false;
  auto v = db::read_app_setting(db, s->key);
  if (!v || !*v) return s->default_on;
  return **v == "1";
}

}  // namespace auth
