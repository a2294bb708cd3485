// Lift cars and their floors as stored: each car is bound to the card machine that controls it and
// lists its floors in order, each with the relay that releases its button (16 relays a floor
// board). People carry the names of the floors they may select in `users.lift_floors`; a name
// counts in every car that has a relayed floor of that name.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace lift {

inline constexpr int kRelaysPerBoard = 16;

struct LiftFloor {
  std::string name;
  std::optional<std::uint8_t> relay;  // none: the floor has no relay
};

struct LiftCar {
  std::int64_t id = 0;
  std::string name;
  std::string device_key;
  std::uint8_t boards = 1;
  std::vector<LiftFloor> floors;  // in `seq` order
};

// Floor name to relay, of the floors that have one.
using RelayMap = std::map<std::string, std::int64_t>;
RelayMap relay_map(const LiftCar& car);

// Every car by id with its floors; a `boards` or `relay` outside 0 to 255 fails the whole load.
db::Result<std::vector<LiftCar>> load_lift_cars(db::Db& db);

// The distinct names of relayed floors over all cars, by the smallest position at which a name
// stands in any car, then by name.
db::Result<std::vector<std::string>> lift_floor_names(db::Db& db);

// The names of the text (split at ",", trimmed, empty pieces skipped) that all must be configured
// floor names, given back in the configured order without repeats; else the refusal sentence.
std::expected<std::string, std::string> normalize_lift_floor_list(db::Db& db, std::string_view text);

// The names of a floor text, split at ",", trimmed, empty pieces skipped, in their order.
std::vector<std::string_view> floor_text_names(std::string_view text);

// The configured names that are in `wanted`, in configured order, joined with ",".
std::string join_in_configured_order(const std::vector<std::string>& configured, const std::vector<std::string>& wanted);

// The car bound to the card machine, with its floors; none when no car is bound.
db::Result<std::optional<LiftCar>> find_lift_car(db::Db& db, std::string_view device_key);

// A car is bound to the card machine and the card machine is of the H series (E when its model is
// unknown). A failed read counts as false.
bool device_has_h_lift(db::Db& db, std::string_view device_key);

// Bit r-1 for every listed name (split at ",", trimmed) whose relay r is 1 to 32.
std::uint32_t lift_floor_bits(std::string_view lift_floors, const RelayMap& relay_of);

}  // namespace lift
