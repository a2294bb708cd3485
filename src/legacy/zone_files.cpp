/*
 * Turns raw file bytes into zones and holidays, and refuses the whole input as soon as one part
 * does not fit. Both file decoders check the exact length before they index anything, because the
 * helpers test no bounds themselves. The zone decoder reads the same records twice, once per byte
 * order, and lets the time limit decide which reading holds.
 */
#include "legacy/zone_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

namespace legacy {
namespace {

constexpr std::string_view kHexLength = "Default.zon 資料長度無效";
constexpr std::string_view kHexDigits = "Default.zon 十六進位資料無效";
constexpr std::string_view kZoneLength = "Default.zon 長度應為 {} 位元組，實際為 {}；沒有套用時段";
constexpr std::string_view kZoneZeroDefined =
    "Default.zon 的 00 號時段含有設定；新系統將 00 保留為不限制時段，故已停止匯入以免改變通行規則";
constexpr std::string_view kZoneInvalid = "Default.zon 含有無效連結、等級或時間；未套用時段";
constexpr std::string_view kZoneAmbiguous = "Default.zon 時間欄位可能有不同位元組順序，無法無歧義解讀；未套用時段";
constexpr std::string_view kHolidayLength = "{} 長度應為 240 位元組（120 個月／日欄位），實際為 {}；沒有套用假日";
constexpr std::string_view kHolidayDate = "{} 含有無效日期 {:02}/{:02}；未套用假日";

constexpr std::size_t kMaxHexDigits = 4096;
constexpr std::uint8_t kMaxLevel = 63;
constexpr std::uint16_t kLastMinute = 1439;
// February has 29 days because an entry carries no year, so 2/29 has to pass.
constexpr std::array<std::uint8_t, 12> kMonthDays{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cast keeps bytes from 0x80 up positive where char is signed; the range checks depend on
// that.
std::uint8_t byte_at(std::string_view b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }

bool all_zero(std::string_view b) {
  return std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; });
}

// One reading of records 1 to 63 with the given byte order; none when a used record is invalid.
std::optional<std::vector<LegacyZone>> read_zone_records(std::string_view bytes, bool big_endian) {
  std::vector<LegacyZone> zones;
  // 1920 / 30 gives 64 records. Record 0 is left out here because decode_zone_file has already
  // required it to be all zero.
  for (std::size_t n = 1; n < kZoneFileBytes / kZoneRecordBytes; ++n) {
    const std::string_view r = bytes.substr(n * kZoneRecordBytes, kZoneRecordBytes);
    // An unused record leaves a gap in the numbers, so the position in the result is not the zone
    // number.
    if (all_zero(r)) continue;
    LegacyZone z;
    z.number = static_cast<std::uint8_t>(n);
    // One byte holds two values: 0x85 gives holiday_pass true and link 5.
    z.holiday_pass = (byte_at(r, 0) & 0x80) != 0;
    z.link = byte_at(r, 0) & 0x7F;
    z.level = byte_at(r, 1);
    if (z.level > kMaxLevel) return std::nullopt;
    for (std::size_t k = 0; k < z.periods.size(); ++k) {
      std::uint16_t v[2];
      for (std::size_t j = 0; j < 2; ++j) {
        // The last field, k = 6 and j = 1, starts at 2 + 24 + 2 = 28 and ends with byte 29, the
        // end of the record.
        const std::size_t at = 2 + 4 * k + 2 * j;
        const std::uint8_t lo = big_endian ? byte_at(r, at + 1) : byte_at(r, at);
        const std::uint8_t hi = big_endian ? byte_at(r, at) : byte_at(r, at + 1);
        v[j] = static_cast<std::uint16_t>(lo | (hi << 8));
        // This limit (23:59) also tells the byte orders apart: the bytes 1C 02 are 540 (09:00) in
        // little order but 7170 in big order, which fails that reading.
        if (v[j] > kLastMinute) return std::nullopt;
      }
      z.periods[k] = {v[0], v[1]};
    }
    zones.push_back(z);
  }
  return zones;
}

}  // namespace

base::Outcome<std::string> decode_hex_bytes(std::string_view text) {
  // 4,096 digits make 2,048 bytes, enough for a zone file of 1,920. Empty text passes and gives
  // empty bytes.
  if (text.size() % 2 != 0 || text.size() > kMaxHexDigits)
    return base::refuse(base::RefusalKind::invalid_input, kHexLength);
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return base::refuse(base::RefusalKind::invalid_input, kHexDigits);
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

base::Outcome<std::vector<LegacyZone>> decode_zone_file(std::string_view bytes) {
  if (bytes.empty()) return std::vector<LegacyZone>{};
  if (bytes.size() != kZoneFileBytes)
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kZoneLength, kZoneFileBytes, bytes.size()));
  if (!all_zero(bytes.substr(0, kZoneRecordBytes)))
    return base::refuse(base::RefusalKind::invalid_input, kZoneZeroDefined);
  auto little = read_zone_records(bytes, false);
  auto big = read_zone_records(bytes, true);
  if (!little && !big) return base::refuse(base::RefusalKind::invalid_input, kZoneInvalid);
  if (little && !big) return std::move(*little);
  if (big && !little) return std::move(*big);
  // Both readings can pass and still differ: 01 02 is 513 or 258, both valid minutes. They agree
  // when each time has two equal bytes, as 00 00 has.
  if (*little != *big) return base::refuse(base::RefusalKind::invalid_input, kZoneAmbiguous);
  return std::move(*little);
}

base::Outcome<std::vector<MonthDay>> decode_holiday_file(std::string_view bytes, std::string_view file_name) {
  if (bytes.empty()) return std::vector<MonthDay>{};
  if (bytes.size() != kHolidayFileBytes)
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kHolidayLength, file_name, bytes.size()));
  // The set both drops repeated entries and gives the sorted order.
  std::set<MonthDay> days;
  for (std::size_t at = 0; at < kHolidayFileBytes; at += 2) {
    const MonthDay d{byte_at(bytes, at), byte_at(bytes, at + 1)};
    // 0/0 is an empty slot and may stand between used ones, so the loop goes on.
    if (d.month == 0 && d.day == 0) continue;
    // The month is tested before it indexes kMonthDays; the order of these conditions keeps the
    // index within 0 to 11.
    if (d.month == 0 || d.month > 12 || d.day == 0 || d.day > kMonthDays[d.month - 1])
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kHolidayDate, file_name, d.month, d.day));
    days.insert(d);
  }
  return std::vector<MonthDay>(days.begin(), days.end());
}

}  // namespace legacy
