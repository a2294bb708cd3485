// Record files of the older client software that the command line imports: the user file
// (576-byte records, record k is user position k) and the daily punch files (48-byte records).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

inline constexpr std::size_t kUserRecordBytes = 576;
inline constexpr std::size_t kPunchRecordBytes = 48;

struct LegacyUser {
  std::uint32_t position = 0;
  std::uint16_t pin = 0;
  std::uint16_t card = 0;
  std::uint8_t flags = 0;
  std::uint16_t site = 0;
  std::string emp_id, name, alias;
  std::uint8_t dept1 = 0, dept2 = 0;

  std::uint32_t card_tag() const { return static_cast<std::uint32_t>(site) * 65536u + card; }
  // Site in decimal, ':' and the card zero-padded to five digits (12:00345).
  std::string card_display() const;
};

// The records worth importing, in file order: those with a site code or card number, a name,
// or a PIN in use (flag bit 7). Bytes after the last whole record are ignored.
std::vector<LegacyUser> decode_user_file(std::string_view bytes);

struct LegacyPunch {
  std::uint32_t position = 0;
  std::string time;  // "HH:MM"
};

// Every punch slot holding a minute 1 to 1439, record by record and slot by slot.
std::vector<LegacyPunch> decode_punch_file(std::string_view bytes);

// UTF-16LE text up to its first 0 unit or the field's end; invalid units become U+FFFD.
std::string utf16le_field(std::string_view field);

}  // namespace cli
