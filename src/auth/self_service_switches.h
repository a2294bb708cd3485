// Employee self-service switches: eight `app_settings` keys that open or close what an account
// linked to a person may do for that person (own access log, requests, photos, QR card).
#pragma once

#include <array>
#include <string_view>

#include "db/sqlite.h"

namespace auth {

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

// The switch of that name, or none.
const SelfServiceSwitch* find_self_service_switch(std::string_view name);

// On only for the stored text "1"; an unknown name is off; a read failure gives the default.
bool self_service_enabled(db::Db& db, std::string_view name);

}  // namespace auth
