// The card machine's clock: the 7-byte date-time record, the set-clock request (0x23) and the
// clock read (0x24). Card machines hold the years 2000 to 2099.
//
// On the wire both the clock reply (after its source node) and the set-clock data run second,
// minute, hour, weekday, day, month, year - 2000.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "base/io_error.h"

namespace protocol {

inline constexpr std::uint8_t kCmdSetClock = 0x23;
inline constexpr std::uint8_t kCmdReadClock = 0x24;

// [0] year - 2000, [1] month, [2] day, [3] hour, [4] minute, [5] second, [6] weekday 1 (Sunday)
// to 7 (Saturday).
using ClockRecord = std::array<std::uint8_t, 7>;

struct DeviceTime {
  std::chrono::year_month_day date;
  std::uint32_t seconds_of_day = 0;  // 0 to 86,399
  bool operator==(const DeviceTime&) const = default;
};

// None when the year is outside 2000-2099 (or the date or second is not valid). The weekday is
// worked out from the date.
std::optional<ClockRecord> encode_device_clock(std::chrono::year_month_day date, std::uint32_t seconds_of_day);

// None when year + 2000, month and day are no valid date, the hour is above 23 or the minute or
// second above 59. The weekday byte is not looked at.
std::optional<DeviceTime> parse_device_time(const ClockRecord& record);

// Command 0x23 with the record in wire order. The caller exchanges it, tests the acknowledgement
// and reads the clock back to prove it.
Bytes encode_set_clock(std::uint8_t node, const ClockRecord& record);

// Command 0x24; the reply's data (source node first) once it is a data reply from this node with
// at least 8 data bytes. Up to 3 tries, 80 ms apart. The caller holds the endpoint's lock.
base::IoResult<Bytes> read_clock_reply(std::string_view endpoint, std::uint8_t node);

// read_clock_reply turned into a record. The caller holds the endpoint's lock.
base::IoResult<ClockRecord> fetch_device_clock(std::string_view endpoint, std::uint8_t node);

// fetch_device_clock under the endpoint's lock.
base::IoResult<ClockRecord> read_device_clock(std::string_view endpoint, std::uint8_t node);

// The one verified clock write. Under one hold of the endpoint's lock: the clock is read once
// more, the host's local time is sent with the set-clock command and the clock is read back.
// Verified only when the read-back carries the weekday written and lies 0 to 5 s after the time
// written. Nothing is sent when the host's year is outside 2000-2099.
struct ClockWrite {
  bool host_out_of_range = false;      // nothing sent
  std::optional<ClockRecord> before;   // the clock as read first, when that read succeeded
  WriteCheck check = WriteCheck::NoAck;
  std::optional<ClockRecord> written;
  std::optional<ClockRecord> read_back;  // when the read-back succeeded
};
inline constexpr std::int64_t kClockSetToleranceSeconds = 5;
ClockWrite write_device_clock_verified(std::string_view endpoint, std::uint8_t node);

// Seconds from the first record to the second; none when either is no valid date and time.
std::optional<std::int64_t> clock_seconds_between(const ClockRecord& from, const ClockRecord& to);

// The record as the device clock table keeps it: "20YY-MM-DD HH:MM:SS", digits as held.
std::string clock_record_text(const ClockRecord& record);

}  // namespace protocol
