/*
 * Turns the fixed-size zone image into zone records and back, carried as hexadecimal text in JSON.
 * An import converts the digits to bytes, settles the byte order and answers a snapshot with an
 * empty editor list, without touching the database. An export loads the stored state and encodes
 * its zones. Both directions run check_zone_list, the encoder before placing a record and the
 * decoder once its list is built.
 */
#include "timezones/zon_file.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "timezones/editor.h"
#include "timezones/zone_records.h"

namespace timezones {
namespace {

namespace json = base::json;

constexpr std::string_view kOpText = "檔案操作無效";
constexpr std::string_view kLengthText = ".ZON 長度應為 1920 位元組（64 × 30），請選原廠時段檔";
constexpr std::string_view kHexDigitText = "invalid digit found in string";
constexpr std::string_view kZoneZeroText = "00 號時段含設定，本系統保留 00 為不限制時段；未匯入";
constexpr std::string_view kByteOrderText = "檔案位元組順序不明，請依來源版本指定，不會猜測套用";
constexpr std::string_view kImportedNameTemplate = "701 時段 {:02}";
constexpr std::uint8_t kHolidayBit = 0x80;
constexpr std::uint8_t kLinkBits = 0x7F;
constexpr std::uint8_t kEndLink = 64;

// The high byte goes first when big is set, last otherwise. Minute 480 is 0x01E0, stored as 01 E0
// or E0 01; reading the second form as big-endian would give 57345.
void put16(std::uint8_t* at, std::uint16_t v, bool big) {
  at[big ? 0 : 1] = static_cast<std::uint8_t>(v >> 8);
  at[big ? 1 : 0] = static_cast<std::uint8_t>(v);
}

std::uint16_t get16(const std::uint8_t* at, bool big) {
  return big ? static_cast<std::uint16_t>(at[0] << 8 | at[1]) : static_cast<std::uint16_t>(at[1] << 8 | at[0]);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares the two byte-order readings of one image. The size test has to come first, since this
// form of std::equal takes no end for b and would read past a shorter list.
bool same_zones(const std::vector<Zone>& a, const std::vector<Zone>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Zone& x, const Zone& y) {
           return x.idx == y.idx && x.name == y.name && x.holiday_pass == y.holiday_pass && x.link == y.link &&
                  x.level == y.level && x.days == y.days;
         });
}

base::Outcome<base::Document> import_file(const json::Value& request) {
  const json::Value* hex = request.find("hex");
  if (!hex || !hex->is_string() || hex->text.size() != 2 * kZonFileBytes) return base::refuse(base::RefusalKind::invalid_input, kLengthText);
  std::vector<std::uint8_t> bytes(kZonFileBytes);
  for (std::size_t i = 0; i < kZonFileBytes; ++i) {
    const int hi = hex_value(hex->text[2 * i]);
    const int lo = hex_value(hex->text[2 * i + 1]);
    if (hi < 0 || lo < 0) return base::refuse(base::RefusalKind::invalid_input, kHexDigitText);
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // One non-zero byte in the first record refuses the whole import. Even a record filled with FF
  // counts, though the decoder skips that pattern in the records it visits.
  if (std::any_of(bytes.begin(), bytes.begin() + kZonRecordBytes, [](std::uint8_t b) { return b != 0; }))
    return base::refuse(base::RefusalKind::invalid_input, kZoneZeroText);

  const json::Value* endian_value = request.find("endian");
  // A missing or non-string endian counts as auto, and so does any text other than little or big,
  // because the last branch below takes everything else.
  const std::string_view endian =
      endian_value && endian_value->is_string() ? std::string_view(endian_value->text) : std::string_view("auto");
  base::Outcome<std::vector<Zone>> zones;
  if (endian == "little") zones = decode_zon_file(bytes, false);
  else if (endian == "big") zones = decode_zon_file(bytes, true);
  else {
    auto little = decode_zon_file(bytes, false);
    auto big = decode_zon_file(bytes, true);
    // If neither order passes the checks, the little-endian refusal is reported; if one passes, it
    // wins. If both pass, they must agree: bytes 01 01 read as 257 either way, but 01 00 reads as
    // 1 or 256, and that conflict is refused.
    if (!little && !big) zones = std::move(little);
    else if (!little) zones = std::move(big);
    else if (!big || same_zones(*little, *big)) zones = std::move(little);
    else return base::refuse(base::RefusalKind::invalid_input, kByteOrderText);
  }
  if (!zones) return std::unexpected(zones.error());
  return base::answer_with_ok(
      true, json::Object{{"snapshot", snapshot_json(Snapshot{std::move(*zones), {}}, MemberOrder::sorted)}});
}

base::Outcome<base::Document> export_file(db::Db& db, const json::Value& request) {
  auto state = load_timezone_state(db);
  if (!state) return std::unexpected(state.error());
  const json::Value* endian_value = request.find("endian");
  const std::string_view endian =
      endian_value && endian_value->is_string() ? std::string_view(endian_value->text) : std::string_view("little");
  auto hex = encode_zon_hex(state->zones, endian);
  if (!hex) return std::unexpected(hex.error());
  return base::answer_with_ok(true, json::Object{{"hex", std::move(*hex)}});
}

}  // namespace

base::Outcome<std::string> encode_zon_hex(const std::vector<Zone>& zones, std::string_view endian) {
  // Has to precede the loop, which uses idx as an offset into the image with no bound check of its
  // own.
  if (auto checked = check_zone_list(zones); !checked) return std::unexpected(checked.error());
  const bool big = endian == "big";
  std::array<std::uint8_t, kZonFileBytes> image{};
  for (const Zone& z : zones) {
    std::uint8_t* r = image.data() + kZonRecordBytes * z.idx;
    // Bit 7 carries the holiday pass and the bits below it the link, capped at 64. Link 5 with a
    // pass gives 128 + 5 = 0x85.
    r[0] = static_cast<std::uint8_t>((z.holiday_pass ? kHolidayBit : 0) + (z.link < kEndLink ? z.link : kEndLink));
    r[1] = z.level;
    for (std::size_t d = 0; d < z.days.size(); ++d) {
      // Each day takes four bytes after the two leading ones: day 0 fills bytes 2 to 5, and day 6
      // fills 26 to 29, the end of the record.
      put16(r + 2 + 4 * d, z.days[d].first, big);
      put16(r + 4 + 4 * d, z.days[d].second, big);
    }
  }
  std::string hex;
  hex.reserve(2 * kZonFileBytes);
  for (std::uint8_t b : image) hex += fmt::format("{:02x}", b);
  return hex;
}

// The caller must pass a full image, as the length is not checked here.
base::Outcome<std::vector<Zone>> decode_zon_file(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::vector<Zone> zones;
  for (std::uint8_t i = kFirstZone; i <= kLastZone; ++i) {
    const std::uint8_t* r = bytes.data() + kZonRecordBytes * i;
    const bool zeros = std::all_of(r, r + kZonRecordBytes, [](std::uint8_t b) { return b == 0x00; });
    const bool ones = std::all_of(r, r + kZonRecordBytes, [](std::uint8_t b) { return b == 0xFF; });
    if (zeros || ones) continue;
    Zone z;
    z.idx = i;
    // The image holds no names, so one is built from the zone number, padded to two digits.
    z.name = fmt::format(kImportedNameTemplate, i);
    z.holiday_pass = (r[0] & kHolidayBit) != 0;
    z.link = r[0] & kLinkBits;
    z.level = r[1];
    for (std::size_t d = 0; d < z.days.size(); ++d)
      z.days[d] = {get16(r + 2 + 4 * d, big_endian), get16(r + 4 + 4 * d, big_endian)};
    zones.push_back(std::move(z));
  }
  if (auto checked = check_zone_list(zones); !checked) return std::unexpected(checked.error());
  return zones;
}

base::Outcome<base::Document> timezones_file(db::Db& db, const json::Value& request) {
  const json::Value* op = request.find("op");
  if (op && op->is_string() && op->text == "import") return import_file(request);
  if (op && op->is_string() && op->text == "export") return export_file(db, request);
  return base::refuse(base::RefusalKind::invalid_input, kOpText);
}

}  // namespace timezones
