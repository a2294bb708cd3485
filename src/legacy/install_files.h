// The older software's installation files as far as the migration reads them itself: the polled
// controllers (PollingNode.txt, Default.IDName, the registry's polling areas), the door groups
// (Default.grp, Default.dgn, Default.dor) and the aliases of unnamed positions in Default.usr.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/refusal.h"

namespace legacy {

inline constexpr std::string_view kDefaultClientDir = "C:\\Program Files (x86)\\701Client";
inline constexpr std::string_view kDefaultServerDir = "C:\\Program Files (x86)\\701Server";
inline constexpr std::string_view kServerCommKey = "Software\\SOYAL\\701Server\\Comm";
inline constexpr std::size_t kGroupFileBytes = 131584;
inline constexpr std::size_t kUsrRecordBytes = 576;
inline constexpr std::uint8_t kPollingAreas = 16;

struct LegacyDoor {
  std::uint16_t number = 0;  // bit index 0 to 4,095
  std::string name;
  bool operator==(const LegacyDoor&) const = default;
};

struct LegacyDoorGroup {
  std::uint8_t number = 0;  // 1 to 255
  std::string name;
  std::vector<LegacyDoor> doors;
  bool operator==(const LegacyDoorGroup&) const = default;
};

struct LegacyController {
  std::string address;  // endpoint text, empty when the area has no connection
  std::string name;
  std::uint8_t area = 0;
  std::uint8_t node = 0;
  bool operator==(const LegacyController&) const = default;
};

// The folders a takeover reads when the request names none: this host's install folders (on a
// host without them, the folders its environment names), else the Windows defaults as text.
std::string default_client_dir();
std::string default_server_dir();

// (area, node) pairs in the order read: by area, then by position in the flags line.
std::vector<std::pair<std::uint8_t, std::uint8_t>> parse_polling_nodes(std::string_view bytes);

// "node-name", the name from record area × 256 + node of Default.IDName (none when the file is
// missing), or "701 卡機" for a missing, empty or placeholder ("01.002") record.
std::string controller_display_name(const std::optional<std::string>& id_names, std::uint8_t area,
                                    std::uint8_t node);

// Groups 1 to 255 of a Default.grp of the exact length, named from Default.dgn and their doors
// from Default.dor (either may be missing); none for another length.
std::optional<std::vector<LegacyDoorGroup>> decode_door_groups(std::string_view grp,
                                                               const std::optional<std::string>& dgn,
                                                               const std::optional<std::string>& dor);

// Doors 1 to 255 of Default.dor that have a name.
std::map<std::uint16_t, std::string> decode_door_names(std::string_view dor);

// The alias of every Default.usr record (1 to 65,534) that holds data but no name.
std::map<std::uint16_t, std::string> decode_usr_aliases(std::string_view usr);

// The endpoint of a polling area's connection text for one node (a serial port, or an IP
// address with an optional port, 1621 by default), or the refusal (invalid input).
base::Outcome<std::string> legacy_port_endpoint(std::string_view connection, std::uint8_t node);

// The connection text of a polling area, or none; the scan takes it from here or from a test's stand-in.
using AreaConnectionReader = std::function<std::optional<std::string>(std::uint8_t area)>;

// Reads "PortArea" and the area in two digits under HKEY_CURRENT_USER, then each user hive.
std::optional<std::string> registry_area_connection(std::uint8_t area);

}  // namespace legacy
