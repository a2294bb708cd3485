// Builders of the older software's files, each written from its record layout, and a helper to
// put them in a folder. Nothing here comes from the maker's own files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/history_records.h"

namespace legacy_test {

inline void put_u16_le(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// ASCII or BMP text (UTF-8 in) as UTF-16LE units written at `at`.
inline void put_utf16(std::string& b, std::size_t at, std::u16string_view text) {
  for (char16_t u : text) {
    put_u16_le(b, at, static_cast<std::uint16_t>(u));
    at += 2;
  }
}

struct ZoneRecord {
  std::uint8_t number = 1;
  std::uint8_t byte0 = 0;  // holiday pass in bit 7, link below
  std::uint8_t level = 0;
  std::array<std::uint16_t, 14> times{};  // start, end of each of the seven periods
};

inline std::string zone_file(const std::vector<ZoneRecord>& records, bool big_endian = false) {
  std::string b(1920, '\0');
  for (const auto& r : records) {
    const std::size_t at = 30 * r.number;
    b[at] = static_cast<char>(r.byte0);
    b[at + 1] = static_cast<char>(r.level);
    for (std::size_t k = 0; k < r.times.size(); ++k) {
      const std::uint16_t v = r.times[k];
      b[at + 2 + 2 * k] = static_cast<char>(big_endian ? v >> 8 : v & 0xFF);
      b[at + 3 + 2 * k] = static_cast<char>(big_endian ? v & 0xFF : v >> 8);
    }
  }
  return b;
}

inline std::string holiday_file(const std::vector<std::pair<int, int>>& entries) {
  std::string b(240, '\0');
  std::size_t at = 0;
  for (auto [m, d] : entries) {
    b[at++] = static_cast<char>(m);
    b[at++] = static_cast<char>(d);
  }
  return b;
}

inline std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

inline legacy::HistoryEvent sample_event() {
  legacy::HistoryEvent e;
  e.node = 5;
  e.func_code = 11;
  e.year = 2024;
  e.month = 1;
  e.day = 5;
  e.hour = 8;
  e.minute = 3;
  e.second = 7;
  e.port = 1;
  e.user_no = 12;
  e.card = 123456;
  return e;
}

// One written history record as bytes, with an optional receipt time in its bytes 79 to 85.
inline std::string history_record(const legacy::HistoryEvent& e, const std::array<int, 6>& receipt = {}) {
  const auto r = legacy::encode_history_record(e);
  std::string b(reinterpret_cast<const char*>(r.data()), r.size());
  if (receipt[1] != 0) {  // {year-2000, month, day, hour, minute, second}
    b[85] = static_cast<char>(receipt[0]);
    b[84] = static_cast<char>(receipt[1]);
    b[83] = static_cast<char>(receipt[2]);
    b[81] = static_cast<char>(receipt[3]);
    b[80] = static_cast<char>(receipt[4]);
    b[79] = static_cast<char>(receipt[5]);
  }
  return b;
}

// Rewrites the XOR and SUM bytes of a record after its frame bytes were changed.
inline void reseal_record(std::string& r) {
  const std::size_t length = static_cast<unsigned char>(r[0]);
  std::uint8_t x = 0xFF ^ 0x00;
  std::uint8_t sum = 0x00;
  for (std::size_t i = 1; i + 2 < length; ++i) {
    x ^= static_cast<std::uint8_t>(r[i]);
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(r[i]));
  }
  r[length - 2] = static_cast<char>(x);
  r[length - 1] = static_cast<char>(sum + x);
}

// A punch file of `records` records with the given (position, slot, minute) values.
struct PunchSlot {
  std::size_t position;
  std::size_t slot;
  std::uint16_t minute;
};
inline std::string punch_file(std::size_t records, const std::vector<PunchSlot>& slots) {
  std::string b(48 * records, '\0');
  for (const auto& s : slots) put_u16_le(b, 48 * s.position + 28 + 2 * s.slot, s.minute);
  return b;
}

inline std::string door_group_file(const std::vector<std::pair<std::size_t, std::vector<std::size_t>>>& groups,
                                   std::size_t size = 131584) {
  std::string b(size, '\0');
  for (const auto& [g, doors] : groups)
    for (std::size_t d : doors) b[514 * g + 2 + d / 8] = static_cast<char>(b[514 * g + 2 + d / 8] | (1 << (d % 8)));
  return b;
}

// A file of `record_bytes`-byte text records, record k holding names[k].
inline std::string name_records(std::size_t record_bytes, const std::vector<std::u16string>& names) {
  std::string b(record_bytes * names.size(), '\0');
  for (std::size_t k = 0; k < names.size(); ++k) put_utf16(b, record_bytes * k, names[k]);
  return b;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace legacy_test
