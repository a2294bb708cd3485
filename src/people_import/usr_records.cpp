#include "people_import/usr_records.h"

#include <fmt/format.h>

#include "legacy/legacy_fields.h"

namespace people_import {
namespace {

std::uint8_t u8_at(std::string_view r, std::size_t at) { return static_cast<std::uint8_t>(r[at]); }

std::uint16_t u16_at(std::string_view r, std::size_t at) { return legacy::read_u16_le(r, at); }

std::string text_at(std::string_view r, std::size_t at, std::size_t width) {
  return legacy::read_text_field(r, at, width);
}

}  // namespace

std::string UsrRecord::card_text() const { return fmt::format("{}:{:05}", card_high, card_low); }

bool UsrRecord::kept() const { return has_card() || !name.empty() || ((flags & 0x80) != 0 && pin != 0); }

UsrRecord decode_usr_record(std::string_view r, std::uint32_t position) {
  UsrRecord u;
  u.position = position;
  u.pin = u16_at(r, 0);
  u.card_low = u16_at(r, 2);
  u.flags = u8_at(r, 5);
  u.door_group = u8_at(r, 6);
  u.valid_to = {u16_at(r, 14), u8_at(r, 8), u8_at(r, 9)};
  u.time_zone = u8_at(r, 10);
  u.access_level = u8_at(r, 11);
  u.card_high = u16_at(r, 12);
  u.emp_id = text_at(r, 16, 40);
  // The name's area also covers the one-byte codes at 121 and 129 to 131, which a well-formed
  // record keeps behind the name's 0 unit.
  u.name = text_at(r, 56, 76);
  u.attendance_group = u8_at(r, 121);
  u.department1 = u8_at(r, 129);
  u.department2 = u8_at(r, 130);
  u.gender = u8_at(r, 131);
  u.valid_from = {u16_at(r, 140), u8_at(r, 142), u8_at(r, 143)};
  u.birthday = {u16_at(r, 144), u8_at(r, 146), u8_at(r, 147)};
  u.national_id = text_at(r, 164, 40);
  u.alias = text_at(r, 204, 76);
  u.phone = text_at(r, 244, 80);
  u.email = text_at(r, 324, 80);
  u.address = text_at(r, 404, 140);
  u.car_no = text_at(r, 544, 32);
  return u;
}

}  // namespace people_import
