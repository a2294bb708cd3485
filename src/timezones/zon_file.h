// The older client software's time-zone file: 1920 bytes, one 30-byte record for each zone number
// 0 to 63 (holiday pass and link, level, seven start and end minutes), with no header and no
// marker of byte order. Zone 00 is the unrestricted zone and stays all zero.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "db/sqlite.h"
#include "timezones/zones.h"

namespace timezones {

inline constexpr std::size_t kZonFileBytes = 1920;
inline constexpr std::size_t kZonRecordBytes = 30;

// The image as 3840 lowercase hexadecimal digits, big-endian when `endian` is "big", else
// little-endian; or the refusal of the zone checks.
base::Outcome<std::string> encode_zon_hex(const std::vector<Zone>& zones, std::string_view endian);

// The zones of the image in ascending number, or the refusal of the zone checks.
base::Outcome<std::vector<Zone>> decode_zon_file(std::span<const std::uint8_t> bytes, bool big_endian);

// POST /api/timezones/file: `op` "import" (`hex`, `endian`) answers the file's zones without
// storing them; "export" (`endian`) answers the current zones as `hex`.
base::Outcome<base::Document> timezones_file(db::Db& db, const base::json::Value& request);

}  // namespace timezones
