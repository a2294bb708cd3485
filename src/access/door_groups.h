// Door groups: named sets of doors on card machines, and the built-in group that stands for
// every door of every card machine in current use. Every person belongs to one group.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace access_rights {

// The built-in group: `builtin` = kAllGroupBuiltin, named kAllGroupName, never has rows in
// `access_group_devices`.
inline constexpr std::string_view kAllGroupName = "全部門（ALL）";
inline constexpr std::string_view kAllGroupBuiltin = "all";
// Door bitmap: bit k is door k+1; every one of the 16 doors.
inline constexpr std::uint16_t kAllDoors = 65535;

inline constexpr std::string_view kBuiltinGroupText =
    "「全部門（ALL）」是系統內建門組，永遠包含所有卡機的所有門，不能改名、改門或刪除";
inline constexpr std::string_view kGroupAlreadyDeletedText = "找不到這個門組，可能已經刪除";

// The built-in group's id; no row is the database layer's no-row error.
db::Result<std::int64_t> all_access_group_id(db::Db& db);

// A person's door bitmap on a card machine: every door for the built-in group, else the
// group's row for that card machine; none when the card machine is no target of the group.
db::Result<std::optional<std::uint16_t>> group_door_bits(db::Db& db, std::int64_t group_id,
                                                         std::string_view device_key);

struct GroupDoors {
  std::string device_key;
  std::uint16_t door_bits = kAllDoors;
};

// A whole group as the console saves it; `doors` replaces every card machine of the group.
struct GroupSave {
  std::optional<std::int64_t> id;  // none creates a group
  std::string name;
  std::vector<GroupDoors> doors;  // distinct keys, ascending
};

// Stores the group in one transaction; the group's id. Refuses the built-in group (a conflict);
// changing a group that is gone is not found, with the no-row error's text.
base::Outcome<std::int64_t> store_access_group(db::Db& db, const GroupSave& group);

// Whether the group exists and the card machine is configured and in current use.
db::Result<bool> group_and_device_exist(db::Db& db, std::int64_t group_id, std::string_view device_key);

// Makes the card machine a target of the group: a new row opens every door, a row with doors
// keeps them, a row with no door is opened to every door.
db::Status add_device_to_group(db::Db& db, std::int64_t group_id, std::string_view device_key);

// The group's name; none when it is gone.
db::Result<std::optional<std::string>> access_group_name(db::Db& db, std::int64_t group_id);

// User positions of the registered people in the group, ascending.
db::Result<std::vector<std::uint32_t>> access_group_members(db::Db& db, std::int64_t group_id);

// Deletes the group in one transaction and moves its people to the built-in group; the user
// positions moved, ascending. Refuses the built-in group (a conflict) and a group that is gone
// (not found).
base::Outcome<std::vector<std::uint32_t>> delete_access_group(db::Db& db, std::int64_t group_id);

}  // namespace access_rights
