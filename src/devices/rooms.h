// The console's device list, and the live rooms board of the H-series power savers: each power
// saver in service with its floor, room, occupancy, occupant, since-when and link state, ordered
// by the rooms layout the staff arrange, with totals and the live-change sequence for long polls.
//
// A power saver is a `configured_devices` row in service with power_saver 1 and model "H"; its
// floor is the `area` column and its room number the `door_name` column. Occupancy is never
// stored: it is the newest function-code-49 event of the machine at each read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "db/sqlite.h"
#include "base/json.h"
#include "base/refusal.h"

namespace devices {

// The floor shown for a power saver without one.
inline constexpr std::string_view kUnassignedFloor = "未分樓層";

// The answer of GET /api/devices: every configured card machine and the serial ports of this PC.
db::Result<base::Document> device_list_json(db::Db& db);

// How many power savers the board shows, and how many of them in each state.
struct RoomsCounts {
  std::int64_t none = 0, occupied = 0, offline = 0, vacant = 0;
  std::uint64_t total = 0;
};

// The board as records: the rooms as the board shows them, in the layout's order.
struct RoomsBoard {
  RoomsCounts counts;
  std::vector<std::string> floors;
  base::json::Array rooms;
  std::uint64_t seq = 0;
};
base::Outcome<RoomsBoard> read_rooms_board(db::Db& db);

// {"none","occupied","offline","total","vacant"}.
base::json::Value rooms_counts_json(const RoomsCounts& counts);

// The board: {"counts":{…},"floors":[…],"ok":true,"rooms":[…],"seq":N}, or the error text.
base::Outcome<base::Document> list_rooms_live(db::Db& db);

// The request parameters of the rooms save; none when the parameter was not sent.
struct RoomsSave {
  std::optional<std::string> key, floor, room, layout;
};

// One power saver's floor and room and/or the whole layout, in one immediate transaction; then
// the board with "msg". Any refusal leaves everything unchanged.
base::Outcome<base::Document> save_rooms_layout(db::Db& db, const RoomsSave& request);

// Trimmed, at most 60 characters; "未分樓層" is stored as the empty text.
base::Outcome<std::string> normalize_floor_name(std::string_view text);
// Trimmed, at most 60 characters.
base::Outcome<std::string> normalize_room_number(std::string_view text);

// The stored layout as read: floor names and device keys in board order.
struct RoomsLayout {
  std::vector<std::string> floors;
  std::vector<std::string> rooms;
};
// Missing members are empty, unknown members are ignored, [floors, rooms] is accepted too;
// anything else is no layout.
std::optional<RoomsLayout> parse_rooms_layout(std::string_view text);

}  // namespace devices
