#include "cli/legacy_records.h"

#include "text/utf8.h"

#include <fmt/format.h>

namespace cli {
namespace {

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

std::string LegacyUser::card_display() const { return fmt::format("{}:{:05}", site, card); }

std::string utf16le_field(std::string_view field) {
  std::string out;
  const std::size_t units = field.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint16_t u = u16_at(field, 2 * i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF) {
      std::uint16_t next = i + 1 < units ? u16_at(field, 2 * (i + 1)) : 0;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (next - 0xDC00));
        ++i;
      } else {
        text::append_utf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      text::append_utf8(out, kReplacement);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

std::vector<LegacyUser> decode_user_file(std::string_view bytes) {
  std::vector<LegacyUser> users;
  const std::size_t records = bytes.size() / kUserRecordBytes;
  for (std::size_t k = 0; k < records; ++k) {
    std::string_view r = bytes.substr(k * kUserRecordBytes, kUserRecordBytes);
    LegacyUser u;
    u.position = static_cast<std::uint32_t>(k);
    u.pin = u16_at(r, 0);
    u.card = u16_at(r, 2);
    u.flags = static_cast<std::uint8_t>(r[5]);
    u.site = u16_at(r, 12);
    u.emp_id = utf16le_field(r.substr(16, 40));
    u.name = utf16le_field(r.substr(56, 76));
    u.dept1 = static_cast<std::uint8_t>(r[129]);
    u.dept2 = static_cast<std::uint8_t>(r[130]);
    u.alias = utf16le_field(r.substr(204, 76));
    const bool pin_in_use = u.pin != 0 && (u.flags & 0x80) != 0;
    if (u.site != 0 || u.card != 0 || !u.name.empty() || pin_in_use) users.push_back(std::move(u));
  }
  return users;
}

std::vector<LegacyPunch> decode_punch_file(std::string_view bytes) {
  std::vector<LegacyPunch> punches;
  const std::size_t records = bytes.size() / kPunchRecordBytes;
  for (std::size_t k = 0; k < records; ++k) {
    std::string_view r = bytes.substr(k * kPunchRecordBytes, kPunchRecordBytes);
    for (std::size_t at = 28; at <= 42; at += 2) {
      std::uint16_t minute = u16_at(r, at);
      if (minute >= 1 && minute <= 1439)
        punches.push_back({static_cast<std::uint32_t>(k), fmt::format("{:02}:{:02}", minute / 60, minute % 60)});
    }
  }
  return punches;
}

}  // namespace cli
