// The usage profile: what the installation is used for and which optional modules (attendance,
// payroll, members) are switched on. Four keys of `app_settings`, read afresh on every request.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "base/json.h"

namespace home {

struct UsageProfile {
  std::string scenario = "company";  // "company", "community", "lodging" or "member"
  bool attendance = true;
  bool payroll = true;  // never true while attendance is off
  bool members = false;
};

inline constexpr std::string_view kAttendanceOffText = "考勤功能未啟用；請到「設定 → 使用情境與功能」開啟";
inline constexpr std::string_view kPayrollOffText = "薪資功能未啟用；請到「設定 → 使用情境與功能」開啟";
inline constexpr std::string_view kMembersOffText = "會員功能未啟用；請到「設定 → 一般與外觀」開啟";
inline constexpr std::string_view kBadScenarioText = "使用情境只能是公司、社區大樓、旅宿或會員";
inline constexpr std::string_view kPayrollNeedsAttendanceText = "薪資需要考勤資料；請先開啟考勤，再開啟薪資";

// Never fails: an unreadable key counts as absent, a failed member query as no member.
UsageProfile read_usage_profile(db::Db& db);

// {"attendance":…,"members":…,"payroll":…,"scenario":…}
base::json::Value usage_profile_json(const UsageProfile& p);

// The optional module a route belongs to (named in the route's row).
enum class Module { none, attendance, payroll, members };

// The refusal text when the route's module is switched off.
std::optional<std::string_view> module_refusal(const UsageProfile& p, Module module);

// Validates and stores the four keys on the caller's connection, inside the caller's
// transaction; the audit detail text, or the refusal or database error text.
base::Outcome<std::string> save_usage_profile(db::Db& db, std::string_view scenario, bool attendance,
                                              bool payroll, bool members);

}  // namespace home
