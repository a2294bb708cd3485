// Lift floors as people carry them: the person's `lift_floors` list of floor names, the lift car
// bound to a card machine with its floors and relays, and the floor bits a lift controller gets.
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

struct Floor {
  std::string name;
  std::optional<std::int64_t> relay;  // none: the floor has no relay
};

struct LiftCar {
  std::int64_t id = 0;
  std::string name;
  std::vector<Floor> floors;  // in `seq` order
};

// Splits at ",", trims, skips empty names, keeps the first of repeated names and joins the rest
// with ","; a name that is no floor with a relay (of any car) is refused with its sentence.
std::expected<std::string, std::string> normalize_lift_floor_list(db::Db& db, std::string_view text);

// The first car (by id) bound to the card machine, with its floors; none when no car is bound.
db::Result<std::optional<LiftCar>> find_lift_car(db::Db& db, std::string_view device_key);

// A car is bound to the card machine and the card machine is of the H series (E when its model is
// unknown). A failed read counts as false.
bool device_has_h_lift(db::Db& db, std::string_view device_key);

// Bit r-1 for every listed name (split at ",", trimmed) whose relay r is 1 to 32.
std::uint32_t lift_floor_bits(std::string_view lift_floors, const std::map<std::string, std::int64_t>& relay_of);

}  // namespace lift
