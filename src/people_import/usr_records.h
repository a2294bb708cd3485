// The records of the older client's user file `Default.usr`: 576 bytes each, record n for user
// position n, numbers unsigned 16-bit little-endian, texts UTF-16LE ending at their first 0 unit
// or their field's end. The one decoder of the file, for the import table and the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace people_import {

inline constexpr std::size_t kUsrRecordBytes = 576;

struct UsrDate {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
};

struct UsrRecord {
  std::uint32_t position = 0;
  std::uint16_t pin = 0;
  std::uint16_t card_low = 0;
  std::uint16_t card_high = 0;
  std::uint8_t flags = 0;  // byte 5: bits 7 and 6 the access mode, bit 2 the expiry date in force
  std::uint8_t door_group = 0;
  std::uint8_t time_zone = 0;
  std::uint8_t access_level = 0;
  std::uint8_t attendance_group = 0;
  std::uint8_t department1 = 0;
  std::uint8_t department2 = 0;
  std::uint8_t gender = 0;
  UsrDate valid_from, valid_to, birthday;
  // Trimmed; unpaired surrogates are U+FFFD.
  std::string emp_id, name, national_id, alias, phone, email, address, car_no;

  std::uint8_t access_mode() const { return static_cast<std::uint8_t>(flags >> 6); }
  bool expiry_enabled() const { return (flags & 0x04) != 0; }
  bool has_card() const { return card_high != 0 || card_low != 0; }
  std::uint32_t card_tag() const { return static_cast<std::uint32_t>(card_high) * 65536u + card_low; }
  // High part, ":" and the low part in five digits (12:00345).
  std::string card_text() const;
  // A person: a card, a name, or a PIN in use (access mode 2 or 3 with a PIN).
  bool kept() const;
};

// Decodes one whole record (kUsrRecordBytes bytes).
UsrRecord decode_usr_record(std::string_view record, std::uint32_t position);

}  // namespace people_import
