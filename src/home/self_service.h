// Employee self-service: the gate that keeps an employee's self-service routes closed while their
// switch (auth/self_service_switches.h) is off, and the settings form that edits the switches.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/self_service_switches.h"
#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace home {

inline constexpr std::string_view kOwnLogClosedText = "員工的「我的進出紀錄」目前未開放，請洽管理者";

// The switch that guards the employees' own access log: it closes the log to a linked account
// without any permission. Every other switch closes its route to a linked account without
// `attendance`.
inline constexpr std::string_view kOwnLogSwitch = "log";
// The switch of the employees' own attendance views.
inline constexpr std::string_view kOwnDayViewSwitch = "view";
// The switch of the employees' own QR card.
inline constexpr std::string_view kOwnCardSwitch = "card_qr";
// The switches of the employees' own leave, overtime and correction requests.
inline constexpr std::string_view kOwnLeaveSwitch = "leave";
inline constexpr std::string_view kOwnOvertimeSwitch = "overtime";
inline constexpr std::string_view kOwnCorrectionSwitch = "correction";

// For an account linked to a person: the refusal of a route guarded by the self-service switch
// `name` (named in the route's row) while the switch is off.
std::optional<std::string> self_service_route_gate(db::Db& db, bool linked_to_person,
                                                   const std::vector<std::string>& permissions, std::string_view name);

inline constexpr std::string_view kNothingSavedSuffix = "；這次沒有儲存任何設定";

// The refusal of a settings form whose field names `given` hold one whose permission the account
// lacks ("system" stands in for "people" and "attendance" except for `photos` and the approval
// flow): the missing permissions' texts joined with "、", then "；這次沒有儲存任何設定". None when
// every field may be changed.
std::optional<std::string> self_service_form_refusal(const std::vector<std::string>& permissions,
                                                     const std::vector<std::string>& given);

// GET /api/self-service: the eight switches, "approval_levels", "approval_overdue_days" and
// "ok", names in byte order.
base::Document self_service_settings_json(db::Db& db);

// Stores each (switch name, on) pair ("1" or "0"; unknown names are skipped) and the audit row
// "self_service_save" on the caller's connection, inside the caller's transaction.
base::Outcome<void> save_self_service_settings(db::Db& db, std::int64_t account_id,
                                               const std::vector<std::pair<std::string_view, bool>>& pairs);

}  // namespace home
