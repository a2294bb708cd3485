#include "legacy/install_files.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/parse.h"
#include "base/strings.h"
#include "devices/endpoints.h"
#include "legacy/legacy_fields.h"
#include "platform/legacy_client_folder.h"
#include "platform/user_registry.h"

namespace legacy {
namespace {

using platform::user_registry::Hive;

constexpr std::string_view kTypeLine = "Type:";
constexpr std::string_view kDefaultControllerName = "701 卡機";
constexpr std::string_view kDisplayName = "{}-{}";
constexpr std::string_view kPortAreaValue = "PortArea{:02}";
constexpr std::uint16_t kDefaultPort = 1621;
constexpr std::string_view kHiveKeyPath = "{}\\{}";
constexpr std::size_t kFlagsChars = 256;
constexpr std::size_t kIdNameRecordBytes = 72;
constexpr std::size_t kGroupRecordBytes = 514;
constexpr std::size_t kGroupBitmapOffset = 2;
constexpr std::size_t kGroupBitmapBytes = 512;
constexpr std::size_t kGroupNameBytes = 256;
constexpr std::size_t kDoorNameBytes = 44;
constexpr std::size_t kUsrNameOffset = 56;
constexpr std::size_t kUsrNameBytes = 64;
constexpr std::size_t kUsrAliasOffset = 204;
constexpr std::size_t kUsrAliasBytes = 40;
constexpr std::size_t kLastUsrRecord = 65534;
constexpr std::size_t kAreaValueBytes = 520;
constexpr std::size_t kSubkeyNameUnits = 256;
constexpr std::uint32_t kMaxUserHives = 512;

// Characters of UTF-8 text, one string each.
std::vector<std::string_view> characters(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < text.size() && out.size() < limit;) {
    std::size_t len = 1;
    while (at + len < text.size() && (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80) ++len;
    out.push_back(text.substr(at, len));
    at += len;
  }
  return out;
}

bool is_placeholder_name(std::string_view t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return t.size() == 6 && digit(t[0]) && digit(t[1]) && t[2] == '.' && digit(t[3]) && digit(t[4]) && digit(t[5]);
}

// The registry text as the older server stores it: within 260 units, trailing NULs dropped, trimmed.
std::optional<std::string> area_text(Hive hive, std::string_view key, std::string_view value) {
  auto t = platform::user_registry::read_string_text(hive, key, value, kAreaValueBytes);
  if (!t) return std::nullopt;
  std::string trimmed(base::trim_space(*t));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::string default_client_dir() {
  auto folder = platform::legacy_client_folder();
  return folder ? folder->string() : std::string(kDefaultClientDir);
}

std::string default_server_dir() {
  auto folder = platform::legacy_server_folder();
  return folder ? folder->string() : std::string(kDefaultServerDir);
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> parse_polling_nodes(std::string_view bytes) {
  const std::string text = base::utf8_lossy(bytes);
  std::vector<std::string> lines;
  for (std::string_view line : base::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(base::trim_space(line));
  }
  std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
  for (std::size_t a = 0; a < kPollingAreas && 3 * a < lines.size(); ++a) {
    if (3 * a + 1 < lines.size() && lines[3 * a + 1] != kTypeLine) break;
    const auto chars = characters(lines[3 * a], kFlagsChars);
    for (std::size_t p = 1; p < chars.size() && p <= 254; ++p)
      if (chars[p] == "1") pairs.emplace_back(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(p));
  }
  return pairs;
}

std::string controller_display_name(const std::optional<std::string>& id_names, std::uint8_t area,
                                    std::uint8_t node) {
  const std::size_t at = (static_cast<std::size_t>(area) * 256 + node) * kIdNameRecordBytes;
  std::string name;
  if (id_names && id_names->size() >= at + kIdNameRecordBytes) name = read_text_field(*id_names, at, kIdNameRecordBytes);
  if (name.empty() || is_placeholder_name(name)) name = kDefaultControllerName;
  return fmt::format(kDisplayName, node, name);
}

std::optional<std::vector<LegacyDoorGroup>> decode_door_groups(std::string_view grp,
                                                               const std::optional<std::string>& dgn,
                                                               const std::optional<std::string>& dor) {
  if (grp.size() != kGroupFileBytes) return std::nullopt;
  std::vector<LegacyDoorGroup> groups;
  groups.reserve(255);
  for (std::size_t g = 1; g <= 255; ++g) {
    LegacyDoorGroup group;
    group.number = static_cast<std::uint8_t>(g);
    if (dgn && dgn->size() >= kGroupNameBytes * g + kGroupNameBytes)
      group.name = read_text_field(*dgn, kGroupNameBytes * g, kGroupNameBytes);
    const std::string_view bitmap = grp.substr(kGroupRecordBytes * g + kGroupBitmapOffset, kGroupBitmapBytes);
    for (std::size_t i = 0; i < kGroupBitmapBytes * 8; ++i) {
      if (((static_cast<unsigned char>(bitmap[i / 8]) >> (i % 8)) & 1) == 0) continue;
      LegacyDoor door{static_cast<std::uint16_t>(i), {}};
      if (dor && dor->size() >= kDoorNameBytes * (i + 1)) door.name = read_text_field(*dor, kDoorNameBytes * i, kDoorNameBytes);
      group.doors.push_back(std::move(door));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::map<std::uint16_t, std::string> decode_door_names(std::string_view dor) {
  std::map<std::uint16_t, std::string> names;
  for (std::size_t d = 1; d <= 255 && kDoorNameBytes * (d + 1) <= dor.size(); ++d) {
    std::string name = read_text_field(dor, kDoorNameBytes * d, kDoorNameBytes);
    if (!name.empty()) names.emplace(static_cast<std::uint16_t>(d), std::move(name));
  }
  return names;
}

std::map<std::uint16_t, std::string> decode_usr_aliases(std::string_view usr) {
  std::map<std::uint16_t, std::string> aliases;
  const std::size_t records = std::min(usr.size() / kUsrRecordBytes, kLastUsrRecord + 1);
  for (std::size_t n = 1; n < records; ++n) {
    const std::string_view r = usr.substr(n * kUsrRecordBytes, kUsrRecordBytes);
    if (!read_text_field(r, kUsrNameOffset, kUsrNameBytes).empty()) continue;
    if (std::all_of(r.begin(), r.end(), [](char c) { return c == '\0'; })) continue;
    aliases.emplace(static_cast<std::uint16_t>(n), read_text_field(r, kUsrAliasOffset, kUsrAliasBytes));
  }
  return aliases;
}

base::Outcome<std::string> legacy_port_endpoint(std::string_view connection, std::uint8_t node) {
  const std::string_view text = base::trim_space(connection);
  base::Outcome<devices::Endpoint> r;
  if (text.size() > 3 && base::iequals_ascii(text.substr(0, 3), "COM")) {
    r = devices::parse_com_endpoint(0, text, node);
  } else {
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos)
      r = devices::tcp_endpoint(text.substr(0, colon), base::parse_u16(base::trim_space(text.substr(colon + 1))), node);
    else
      r = devices::tcp_endpoint(text, kDefaultPort, node);
  }
  if (!r) return std::unexpected(r.error());
  return r->address;
}

std::optional<std::string> registry_area_connection(std::uint8_t area) {
  const std::string value = fmt::format(kPortAreaValue, area);
  if (auto t = area_text(Hive::current_user, kServerCommKey, value)) return t;
  for (std::uint32_t i = 0; i < kMaxUserHives; ++i) {
    auto hive = platform::user_registry::subkey_name(Hive::users, i, kSubkeyNameUnits);
    if (!hive) break;
    if (auto t = area_text(Hive::users, fmt::format(kHiveKeyPath, *hive, kServerCommKey), value)) return t;
  }
  return std::nullopt;
}

}  // namespace legacy
