// The user capacity: how many user positions the site may use, chosen from four sizes and fixed
// at 1,023 while an active H-series card machine is configured.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "base/json.h"

namespace devices {

inline constexpr std::array<std::uint32_t, 4> USER_CAPACITY_OPTIONS = {1023, 5000, 10000, 16000};
inline constexpr std::string_view kCapacityChoiceText = "請選擇 1,023、5,000、10,000 或 16,000";

// The stored size, 5000 when it is absent, unreadable or not one of the four.
std::uint32_t user_capacity_setting(db::Db& db);

// Names of the active H-series card machines, ascending.
db::Result<std::vector<std::string>> list_h_series_devices(db::Db& db);

// 1023 while an H-series card machine exists, else the setting.
std::uint32_t effective_user_capacity(db::Db& db);

// Checks the size against the allowed sizes, the H-series machines and the people above it,
// then stores it; a refusal or error text.
base::Outcome<void> save_user_capacity(db::Db& db, std::uint32_t size);

// People whose user position is above `limit`: how many, and the first five positions.
struct PeopleAbove {
  std::int64_t count = 0;
  std::vector<std::uint32_t> first;
};
db::Result<PeopleAbove> count_people_above_position(db::Db& db, std::uint32_t limit);

// The object of GET /api/settings/capacity.
db::Result<base::Document> user_capacity_status(db::Db& db);

// "用戶位置只能 1～<capacity>" with the reason: the H series when the capacity is theirs and one is
// in use, else the setting.
std::string user_position_range_text(db::Db& db, std::uint32_t capacity);

// A position above the effective capacity is refused with the range text.
base::Outcome<void> check_user_capacity(db::Db& db, std::uint32_t user_no);

}  // namespace devices
