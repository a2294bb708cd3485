/*
 * Turns four stored settings into one consistent profile, tells whether a module is open, and
 * stores a new choice. Payroll without attendance is corrected when read but refused when saved.
 * module_refusal judges the profile it is handed and reads nothing itself, so the caller reads the
 * profile first.
 */
#include "home/usage_profile.h"

#include <algorithm>
#include <array>

#include "db/settings.h"

namespace home {
namespace {

constexpr std::string_view kScenarioKey = "usage_scenario";
constexpr std::string_view kAttendanceKey = "module_attendance";
constexpr std::string_view kPayrollKey = "module_payroll";
constexpr std::string_view kMembersKey = "module_members";
constexpr std::array<std::string_view, 4> kScenarios = {"company", "community", "lodging", "member"};

// A failed read and an absent key both come back empty, which leaves the defaults of UsageProfile
// standing.
std::optional<std::string> stored(db::Db& db, std::string_view key) {
  auto v = db::read_app_setting(db, key);
  return v ? *v : std::nullopt;
}

std::string_view on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

UsageProfile read_usage_profile(db::Db& db) {
  UsageProfile p;
  // An unknown stored scenario is passed over and the default "company" stays.
  if (auto s = stored(db, kScenarioKey); s && (*s == "community" || *s == "lodging" || *s == "member")) p.scenario = *s;
  // Only the exact text "off" closes a module; other stored text leaves it on.
  if (auto a = stored(db, kAttendanceKey)) p.attendance = *a != "off";
  if (auto pay = stored(db, kPayrollKey)) p.payroll = *pay != "off";
  // Has to follow both reads: attendance "off" with payroll "on" gives payroll false.
  p.payroll = p.payroll && p.attendance;
  // A stored choice wins over the scenario and the people on file, so "off" holds even in the
  // "member" scenario.
  if (auto m = stored(db, kMembersKey)) {
    p.members = *m != "off";
  } else if (p.scenario == "member") {
    p.members = true;
  } else {
    // With no stored choice, one person of kind 'member' is enough to switch the module on.
    auto any = db.query_int_cached("SELECT EXISTS(SELECT 1 FROM users WHERE person_kind='member')");
    p.members = any && *any && **any != 0;
  }
  return p;
}

base::json::Value usage_profile_json(const UsageProfile& p) {
  base::json::Object o;
  o["attendance"] = p.attendance;
  o["members"] = p.members;
  o["payroll"] = p.payroll;
  o["scenario"] = p.scenario;
  return base::json::Value(std::move(o));
}

std::optional<std::string_view> module_refusal(const UsageProfile& p, Module module) {
  switch (module) {
    case Module::attendance: return p.attendance ? std::nullopt : std::optional(kAttendanceOffText);
    case Module::payroll: return p.payroll ? std::nullopt : std::optional(kPayrollOffText);
    case Module::members: return p.members ? std::nullopt : std::optional(kMembersOffText);
    case Module::none: break;
  }
  return std::nullopt;
}

base::Outcome<std::string> save_usage_profile(db::Db& db, std::string_view scenario, bool attendance,
                                              bool payroll, bool members) {
  if (std::find(kScenarios.begin(), kScenarios.end(), scenario) == kScenarios.end())
    return base::refuse(base::RefusalKind::invalid_input, kBadScenarioText);
  if (payroll && !attendance) return base::refuse(base::RefusalKind::invalid_input, kPayrollNeedsAttendanceText);
  // Read before the writes, since afterwards the old values would be gone from the detail text.
  const UsageProfile old = read_usage_profile(db);
  const std::pair<std::string_view, std::string_view> writes[] = {{kScenarioKey, scenario},
                                                                  {kAttendanceKey, on_off(attendance)},
                                                                  {kPayrollKey, on_off(payroll)},
                                                                  {kMembersKey, on_off(members)}};
  // This also stores the members key, so from then on the module no longer follows the scenario or
  // the people on file.
  for (const auto& [key, value] : writes)
    if (auto w = db::upsert_app_setting(db, key, value); !w) return base::refuse(base::RefusalKind::storage, w.error());
  // The left-hand values are the ones in effect, not the stored texts: payroll stored as "on"
  // under attendance "off" is reported as "payroll=off->...".
  std::string detail = "scenario=" + old.scenario + "->" + std::string(scenario);
  detail += "; attendance=" + std::string(on_off(old.attendance)) + "->" + std::string(on_off(attendance));
  detail += "; payroll=" + std::string(on_off(old.payroll)) + "->" + std::string(on_off(payroll));
  detail += "; members=" + std::string(on_off(old.members)) + "->" + std::string(on_off(members));
  return detail;
}

}  // namespace home
