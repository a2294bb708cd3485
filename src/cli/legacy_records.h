// Record files of the older client software that the command line imports: the user file
// (576-byte records, record k is user position k) and the daily punch files (48-byte records).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "people_import/usr_records.h"

namespace cli {

inline constexpr std::size_t kUserRecordBytes = people_import::kUsrRecordBytes;
inline constexpr std::size_t kPunchRecordBytes = 48;

// The records worth importing, in file order: those with a site code or card number, a name,
// or a PIN in use (flag bit 7). Bytes after the last whole record are ignored.
std::vector<people_import::UsrRecord> decode_user_file(std::string_view bytes);

struct LegacyPunch {
  std::uint32_t position = 0;
  std::string time;  // "HH:MM"
};

// Every punch slot holding a minute 1 to 1439, record by record and slot by slot.
std::vector<LegacyPunch> decode_punch_file(std::string_view bytes);

}  // namespace cli
