// The door auto-open table of an E-series card machine (96 bytes, 16 entries) and the six
// automatic-opening switches of its option block: decoding, the change of one entry or of the
// switches, and the hexadecimal tokens that prove an edit starts from what the card machine holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace machine_console {

inline constexpr std::size_t kAutoOpenTableBytes = 96;

struct AutoOpenRow {
  std::uint16_t start = 0;  // minutes after midnight
  std::uint16_t stop = 0;
  std::uint8_t ports = 0;   // 0 off, 1 main door, 2 WG door, 3 both
  std::uint8_t days = 0;    // bit 0 holidays, bit 1 Sunday ... bit 7 Saturday
};

// The table's 192 lowercase hexadecimal digits.
std::string auto_open_token(std::span<const std::uint8_t> table);
// Entry 0-15 of a 96-byte table.
AutoOpenRow auto_open_row(std::span<const std::uint8_t> table, std::size_t entry);
// Entry 0-15 written into the table; the card machine's own high bits of the ports byte stay.
void set_auto_open_row(std::span<std::uint8_t> table, std::size_t entry, const AutoOpenRow& row);

using AutoOpenFlags = std::array<bool, 6>;
// The six switches from the option block's content (after the station byte): main door on,
// main door opens at period start, main door period 62 disarms, then the same for the WG door.
// None for fewer than 35 bytes.
std::optional<AutoOpenFlags> auto_open_flags(std::span<const std::uint8_t> options);
// Content bytes 31 to 34 as 8 hexadecimal digits; none for fewer than 35 bytes.
std::optional<std::string> auto_open_flag_token(std::span<const std::uint8_t> options);
// The switches written into a copy of at least 35 content bytes, every other bit as it was.
void set_auto_open_flags(std::span<std::uint8_t> options, const AutoOpenFlags& flags);

}  // namespace machine_console
