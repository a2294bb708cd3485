// Reads that prove what a card machine holds, shared by the item handlers and the console's
// read-back checks: an emptied position, the holiday table and one time zone. None of them writes,
// except clear_and_verify_slot, which empties a position and proves it empty. Each device read
// takes the endpoint's lock inside; a failed read is refused as unavailable with the read's own text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "protocol/timezones_cmd.h"
#include "timezones/holidays.h"
#include "timezones/zones.h"

namespace jobs {

inline constexpr std::string_view kClearReadCountText = "移除讀回筆數不符";

// Whether the position reads back empty (H: all eight record bytes zero; E: card 0, PIN 0, a
// mode byte below 64 and a blank name).
base::Outcome<bool> verify_slot_cleared(bool h_series, std::string_view address, std::uint8_t node,
                                        std::uint16_t position);

// Writes an empty person at the position and reads it back; true only when proven empty.
bool clear_and_verify_slot(bool h_series, std::string_view address, std::uint8_t node, std::uint16_t position);

// H: the 240 bytes at 0x2400 equal the dates in the given order; E: the table's dates, unused
// entries left out, equal the expected ones in any order.
base::Outcome<bool> holidays_match_device(std::string_view address, std::uint8_t node, bool h_series,
                                          const std::vector<timezones::MonthDay>& expected);

// The zone as the card machine would hold it (H: its 32-byte memory block; E: the zone read with a
// link above 64 taken as 64).
base::Outcome<bool> zone_matches_device(std::string_view address, std::uint8_t node, bool h_series,
                                        std::uint8_t zone_number, const timezones::Zone& expected);

// The zone record a card machine receives for a stored zone.
protocol::DeviceZone device_zone_of(const timezones::Zone& zone);

}  // namespace jobs
