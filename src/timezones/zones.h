// Access time zones 1 to 63: the record, its stored text form and the loaders that every writer
// to card machines and the console's zone list use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace timezones {

inline constexpr std::uint8_t kFirstZone = 1;
inline constexpr std::uint8_t kLastZone = 63;
// Stored as `link` when a zone has no continuation.
inline constexpr std::uint8_t kNoContinuation = 127;
// The last minute a day's period may end on when saved as a single zone.
inline constexpr std::uint16_t kMaxMinute = 1440;

// The refusal of a zone number outside 1 to 63 in a form.
inline constexpr std::string_view kZoneIndexText = "時段索引須為 1~63";

// (start, end) minutes of the day, inclusive; (0, 0) is a closed day.
using DayPeriod = std::pair<std::uint16_t, std::uint16_t>;

struct Zone {
  std::uint8_t idx = 0;
  std::string name;
  bool holiday_pass = false;
  std::uint8_t link = 0;  // 1-63 the continuing zone, 0 free continuation, 64 and above the end
  std::uint8_t level = 0;
  std::array<DayPeriod, 7> days{};  // Sunday first
};

// "s0,e0,s1,e1,...,s6,e6" in decimal, no spaces: the only form ever stored.
std::string days_text(const std::array<DayPeriod, 7>& days);

// The comma-separated pieces that read as unsigned 16-bit decimal numbers (each trimmed, a
// leading "+" allowed), in order; the others are passed over.
std::vector<std::uint16_t> read_minute_values(std::string_view text);

// Lenient: pieces that do not read as unsigned 16-bit numbers are passed over, a missing pair
// is a closed day and values after the fourteenth are ignored, so a damaged row still loads.
std::array<DayPeriod, 7> parse_days_text(std::string_view text);

// Inserts or replaces zone `idx`; every writer of a zone goes through here.
db::Status upsert_time_zone(db::Db& db, std::uint8_t idx, std::string_view name, const Zone& zone);

// The console's list form: [{"idx":..,"name":"..","holiday_pass":..,"link":..,"level":..,
// "days":".."},...] in ascending number, the stored `days` text unchanged.
db::Result<std::string> list_time_zones(db::Db& db);

// Every stored zone in ascending number, names left empty.
db::Result<std::vector<Zone>> load_time_zones(db::Db& db);

}  // namespace timezones
