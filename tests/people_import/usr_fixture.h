// Records of the older client's user file (576 bytes a position) built from their layout, for the
// tests of its conversion and of the takeover that reads it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "people_import/usr_records.h"

namespace usr_test {

using people_import::kUsrRecordBytes;

inline void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

inline void put_text(std::string& b, std::size_t at, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) put_u16(b, at + 2 * i, text[i]);
}

struct Date {
  std::uint16_t year = 0;
  std::uint8_t month = 0, day = 0;
};

struct Rec {
  std::uint16_t pin = 0, card_low = 0, card_high = 0;
  std::uint8_t flags = 0, door_group = 0, time_zone = 0, access_level = 0, attendance_group = 0, dept1 = 0, dept2 = 0,
               gender = 0;
  Date valid_from, valid_to, birthday;
  std::u16string emp, name, national_id, alias, phone, email, address, car_no;
};

inline std::string record(const Rec& r) {
  std::string b(kUsrRecordBytes, '\0');
  put_u16(b, 0, r.pin);
  put_u16(b, 2, r.card_low);
  b[5] = static_cast<char>(r.flags);
  b[6] = static_cast<char>(r.door_group);
  b[8] = static_cast<char>(r.valid_to.month);
  b[9] = static_cast<char>(r.valid_to.day);
  b[10] = static_cast<char>(r.time_zone);
  b[11] = static_cast<char>(r.access_level);
  put_u16(b, 12, r.card_high);
  put_u16(b, 14, r.valid_to.year);
  put_text(b, 16, r.emp);
  put_text(b, 56, r.name);
  if (r.name.size() < 32) {  // a longer name covers the codes, as in a real file
    b[121] = static_cast<char>(r.attendance_group);
    b[129] = static_cast<char>(r.dept1);
    b[130] = static_cast<char>(r.dept2);
    b[131] = static_cast<char>(r.gender);
  }
  put_u16(b, 140, r.valid_from.year);
  b[142] = static_cast<char>(r.valid_from.month);
  b[143] = static_cast<char>(r.valid_from.day);
  put_u16(b, 144, r.birthday.year);
  b[146] = static_cast<char>(r.birthday.month);
  b[147] = static_cast<char>(r.birthday.day);
  put_text(b, 164, r.national_id);
  put_text(b, 204, r.alias);
  put_text(b, 244, r.phone);
  put_text(b, 324, r.email);
  put_text(b, 404, r.address);
  put_text(b, 544, r.car_no);
  return b;
}

// A file of record 0 followed by the given records.
inline std::string usr(std::initializer_list<Rec> records) {
  std::string b(kUsrRecordBytes, '\0');
  for (const Rec& r : records) b += record(r);
  return b;
}

}  // namespace usr_test
