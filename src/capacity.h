// The user capacity: how many user positions the installation may use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace capacity {

inline constexpr std::array<std::uint32_t, 4> USER_CAPACITY_OPTIONS = {1023, 5000, 10000, 16000};
inline constexpr std::uint32_t kDefaultUserCapacity = 5000;
// What an H-series card machine (AR-721H) can store.
inline constexpr std::uint32_t kHSeriesUserCapacity = 1023;

// The `user_capacity` setting when it is one of the options, else the default. Never fails.
std::uint32_t user_capacity_setting(db::Db& db);

// Names of the H-series card machines in current use, ascending.
db::Result<std::vector<std::string>> list_h_series_devices(db::Db& db);

// The highest user position allowed: fixed at 1023 while an H-series card machine is in use
// (a failed listing counts as none), else the setting. Never fails.
std::uint32_t effective_user_capacity(db::Db& db);

}  // namespace capacity
