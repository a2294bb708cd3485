// Access time zones (command 0x2A) and the holiday table (0x2C) in a card machine, each write
// proven by reading back. The E series reads back with the same commands; the H series
// (AR-721H/727H) through its parameter memory: zone i at 0x2280 + 32 × i, holidays at 0x2400.
// The caller picks the E or H operation by the card machine's model.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "base/io_error.h"

namespace protocol {

inline constexpr std::uint8_t kCmdTimeZone = 0x2A;
inline constexpr std::uint8_t kCmdHolidays = 0x2C;
inline constexpr std::size_t kMaxHolidays = 120;
inline constexpr std::uint16_t kHZoneBase = 0x2280;
inline constexpr std::uint16_t kHHolidayBase = 0x2400;

// One time zone as written.
struct DeviceZone {
  struct Period {
    std::uint16_t start = 0;  // minutes of the day, 0-1440
    std::uint16_t end = 0;
    bool operator==(const Period&) const = default;
  };
  std::array<Period, 7> days{};  // in the day order of the time-zone register
  std::uint8_t link = 0;         // the zone that continues this one
  std::uint8_t level = 0;
  bool holiday_pass = false;
  bool operator==(const DeviceZone&) const = default;
};

// (month, day)
using HolidayDate = std::pair<std::uint8_t, std::uint8_t>;

// The 32-byte H-series block: the 30-byte zone record (link AND 0x7F) and two zero bytes.
std::array<std::uint8_t, 32> encode_time_zone_block(const DeviceZone& zone);
// The 240-byte H-series holiday image: the dates in order, two bytes each, the rest zero.
Bytes holiday_image_h(std::span<const HolidayDate> dates);

// Reads (3 tries, 80 ms apart). "Locked" ones take the endpoint's lock.
base::IoResult<DeviceZone> read_zone_record(std::string_view endpoint, std::uint8_t node, std::uint8_t index);
base::IoResult<DeviceZone> read_device_time_zone(std::string_view endpoint, std::uint8_t node, std::uint8_t index);  // locked
// The dates up to the first month byte 0x00 or 0xFF.
base::IoResult<std::vector<HolidayDate>> read_holiday_dates(std::string_view endpoint, std::uint8_t node, std::uint8_t count);
base::IoResult<std::vector<HolidayDate>> read_device_holidays(std::string_view endpoint, std::uint8_t node,
                                                        std::uint8_t count);  // locked

// Verified writes, locked. An error means an argument was refused and nothing was sent.
// E series: a link above 64 is sent, and compared, as 64.
WriteCheck write_time_zone_verified(std::string_view endpoint, std::uint8_t node, std::uint8_t index,
                                    const DeviceZone& zone);
// H series: zone index 1-11.
base::IoResult<WriteCheck> write_timezone_h(std::string_view endpoint, std::uint8_t node, std::uint8_t index,
                                      const DeviceZone& zone);
// E series: at most 120 dates, compared in month-day order.
base::IoResult<WriteCheck> write_device_holidays(std::string_view endpoint, std::uint8_t node,
                                           std::span<const HolidayDate> dates);
// H series: at most 120 dates, sent in 8 chunks 50 ms apart and proven by reading memory.
base::IoResult<WriteCheck> write_holiday_table(std::string_view endpoint, std::uint8_t node,
                                         std::span<const HolidayDate> dates);

}  // namespace protocol
