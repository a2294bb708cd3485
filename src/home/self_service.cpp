/*
 * Decides which self-service routes and settings fields an account may use, and reads and stores
 * the settings behind them. A settings form passes through two functions that do not call each
 * other: self_service_form_refusal judges the field names against the permissions, and
 * save_self_service_settings writes without looking at permissions, so the refusal has to be asked
 * for first. The route gate reads the same switches that the save writes.
 */
#include "home/self_service.h"

#include <algorithm>

#include "attendance/requests/approval_settings.h"
#include "auth/audit.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/settings.h"

namespace home {
namespace {

bool holds(const std::vector<std::string>& permissions, std::string_view name) {
  return std::find(permissions.begin(), permissions.end(), name) != permissions.end();
}

struct FieldPermission {
  std::string_view key;
  std::string_view permission;
  bool system_may = true;  // "system" stands in for the permission
};
// Fields are visited in this order, so the refusal names the missing permissions the same way
// every time.
constexpr FieldPermission kFieldPermissions[] = {
    {"photos", "people", false},        {"photo_upload", "people"},
    {"card_qr", "people"},              {"log", "attendance"},
    {"leave", "attendance"},            {"view", "attendance"},
    {"correction", "attendance"},       {"overtime", "attendance"},
    {"approval_levels", "attendance", false}, {"approval_overdue_days", "attendance", false},
};

constexpr std::string_view kNeedsPeopleText = "人員照片的開關需要人員權限";
constexpr std::string_view kNeedsAttendanceText = "員工自助與審核需要考勤權限";
constexpr std::string_view kSaveAction = "self_service_save";

}  // namespace

// A field name without a row in kFieldPermissions passes unjudged. Example: an account holding
// just "system" sends "photos" and "leave"; "leave" passes through system_may, "photos" does not,
// so the answer is the people text and the suffix.
std::optional<std::string> self_service_form_refusal(const std::vector<std::string>& permissions,
                                                     const std::vector<std::string>& given) {
  std::vector<std::string_view> missing;
  for (const auto& f : kFieldPermissions) {
    if (std::find(given.begin(), given.end(), f.key) == given.end() || holds(permissions, f.permission)) continue;
    if (f.system_may && holds(permissions, "system")) continue;
    // Several fields may lack the same permission; its text is still given once.
    if (std::find(missing.begin(), missing.end(), f.permission) == missing.end()) missing.push_back(f.permission);
  }
  if (missing.empty()) return std::nullopt;
  std::string message;
  for (std::string_view permission : missing) {
    if (!message.empty()) message += base::kListJoin;
    // Whatever is not "people" gets the attendance text, so a table row with a third permission
    // would need its own text here.
    message += permission == "people" ? kNeedsPeopleText : kNeedsAttendanceText;
  }
  return message += kNothingSavedSuffix;
}

base::Document self_service_settings_json(db::Db& db) {
  base::json::Object o;
  for (const auto& s : auth::SELF_SERVICE_SWITCHES) o[std::string(s.name)] = auth::self_service_enabled(db, s.name);
  o["approval_levels"] = static_cast<unsigned>(attendance::read_approval_levels(db));
  o["approval_overdue_days"] = attendance::read_approval_overdue_days(db);
  return base::answer_with_ok(true, std::move(o));
}

// A failure part-way leaves the earlier switches written on the connection, so the caller has to
// roll back. The audit row is written even when no name was known, then with an empty target;
// otherwise the target reads like "leave=1,log=0".
base::Outcome<void> save_self_service_settings(db::Db& db, std::int64_t account_id,
                                               const std::vector<std::pair<std::string_view, bool>>& pairs) {
  std::string target;
  for (const auto& [name, on] : pairs) {
    const auth::SelfServiceSwitch* s = auth::find_self_service_switch(name);
    if (!s) continue;
    if (auto w = db::upsert_app_setting(db, s->key, on ? "1" : "0"); !w)
      return base::refuse(base::RefusalKind::storage, w.error());
    if (!target.empty()) target += ',';
    target.append(s->name).append(on ? "=1" : "=0");
  }
  if (auto a = auth::write_audit(db, account_id, kSaveAction, target, auth::AuditWord::ok); !a)
    return db::refused(a.error());
  return {};
}

// An empty name means that no switch guards the route. Example with the switches off: a linked
// account holding just "people" passes for "log", where one permission of whatever kind is enough,
// but is refused for "leave", which asks for "attendance".
std::optional<std::string> self_service_route_gate(db::Db& db, bool linked_to_person,
                                                   const std::vector<std::string>& permissions, std::string_view name) {
  if (name.empty() || !linked_to_person) return std::nullopt;
  if (name == kOwnLogSwitch) {
    if (permissions.empty() && !auth::self_service_enabled(db, name)) return std::string(kOwnLogClosedText);
    return std::nullopt;
  }
  if (holds(permissions, "attendance") || auth::self_service_enabled(db, name)) return std::nullopt;
  const auth::SelfServiceSwitch* s = auth::find_self_service_switch(name);
  // Falls back to the switch's name when it has no label, and to the name asked for when no switch
  // matches.
  const std::string_view label = !s ? name : s->label.empty() ? s->name : s->label;
  return "員工自助的「" + std::string(label) + "」目前未開放，請洽管理者";
}

}  // namespace home
