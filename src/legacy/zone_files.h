// The older client's time-zone file (Default.zon: 64 records of 30 bytes) and holiday files
// (Default.hol, SpecialHoliday.hol: 120 month/day entries), and the hexadecimal text in which
// the console may send such a file. Decoders only: a refused file yields nothing of itself.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/refusal.h"

namespace legacy {

inline constexpr std::size_t kZoneFileBytes = 1920;
inline constexpr std::size_t kZoneRecordBytes = 30;
inline constexpr std::size_t kHolidayFileBytes = 240;

struct LegacyZone {
  std::uint8_t number = 0;  // 1 to 63
  std::array<std::pair<std::uint16_t, std::uint16_t>, 7> periods{};  // (start, end) minutes
  std::uint8_t link = 0;
  std::uint8_t level = 0;
  bool holiday_pass = false;
  bool operator==(const LegacyZone&) const = default;
};

struct MonthDay {
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  auto operator<=>(const MonthDay&) const = default;
};

// Even length, at most 4,096 hexadecimal digits of either case.
base::Outcome<std::string> decode_hex_bytes(std::string_view text);

// Zones in ascending number; empty bytes give none. Byte order is found out per file.
base::Outcome<std::vector<LegacyZone>> decode_zone_file(std::string_view bytes);

// Distinct entries sorted by month, then day; `file_name` opens every message.
base::Outcome<std::vector<MonthDay>> decode_holiday_file(std::string_view bytes, std::string_view file_name);

}  // namespace legacy
