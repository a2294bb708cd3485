#include "cli/legacy_records.h"

#include <fmt/format.h>

#include "legacy/legacy_fields.h"

namespace cli {
std::vector<people_import::UsrRecord> decode_user_file(std::string_view bytes) {
  std::vector<people_import::UsrRecord> users;
  const std::size_t records = bytes.size() / kUserRecordBytes;
  for (std::size_t k = 0; k < records; ++k) {
    people_import::UsrRecord r =
        people_import::decode_usr_record(bytes.substr(k * kUserRecordBytes, kUserRecordBytes), static_cast<std::uint32_t>(k));
    if (r.kept()) users.push_back(std::move(r));
  }
  return users;
}

std::vector<LegacyPunch> decode_punch_file(std::string_view bytes) {
  std::vector<LegacyPunch> punches;
  const std::size_t records = bytes.size() / kPunchRecordBytes;
  for (std::size_t k = 0; k < records; ++k) {
    std::string_view r = bytes.substr(k * kPunchRecordBytes, kPunchRecordBytes);
    for (std::size_t at = 28; at <= 42; at += 2) {
      std::uint16_t minute = legacy::read_u16_le(r, at);
      if (minute >= 1 && minute <= 1439)
        punches.push_back({static_cast<std::uint32_t>(k), fmt::format("{:02}:{:02}", minute / 60, minute % 60)});
    }
  }
  return punches;
}

}  // namespace cli
