// Employee self-service switches (eight `app_settings` keys) and the gate that keeps an
// employee's self-service routes closed while their switch is off.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace home {

struct SelfServiceSwitch {
  std::string_view name;
  std::string_view key;
  bool default_on;
  std::string_view label;  // empty for the photo switches
};

inline constexpr std::array<SelfServiceSwitch, 8> SELF_SERVICE_SWITCHES = {{
    {"log", "self_service_log", true, "我的進出紀錄"},
    {"leave", "self_service_leave", true, "請假"},
    {"view", "self_service_view", true, "查看打卡紀錄"},
    {"correction", "self_service_correction", false, "補登"},
    {"overtime", "self_service_overtime", false, "加班"},
    {"photos", "photos_enabled", false, ""},
    {"photo_upload", "self_service_photo_upload", false, ""},
    {"card_qr", "self_service_card_qr", false, "我的 QR Code"},
}};

inline constexpr std::string_view kOwnLogClosedText = "員工的「我的進出紀錄」目前未開放，請洽管理者";

// On only for the stored text "1"; an unknown name is off; a read failure gives the default.
bool self_service_enabled(db::Db& db, std::string_view name);

// The switch that guards the employees' own access log: it closes the log to a linked account
// without any permission. Every other switch closes its route to a linked account without
// `attendance`.
inline constexpr std::string_view kOwnLogSwitch = "log";

// For an account linked to a person: the refusal of a route guarded by the self-service switch
// `name` (named in the route's row) while the switch is off.
std::optional<std::string> self_service_route_gate(db::Db& db, bool linked_to_person,
                                                   const std::vector<std::string>& permissions, std::string_view name);

}  // namespace home
