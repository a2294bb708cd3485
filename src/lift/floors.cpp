#include "lift/floors.h"

#include <algorithm>

#include "devices/device_register.h"
#include "base/strings.h"

namespace lift {
namespace {

constexpr std::string_view kNoSuchFloorHead = "沒有「";
constexpr std::string_view kNoSuchFloorTail = "」這個受控樓層；請先到「門禁 → 電梯」設定";

std::vector<std::string_view> split_names(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(',', start);
    const std::string_view piece = base::trim_space(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace

std::expected<std::string, std::string> normalize_lift_floor_list(db::Db& db, std::string_view text) {
  std::vector<std::string_view> kept;
  for (std::string_view name : split_names(text)) {
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    auto known = db.query_int("SELECT EXISTS(SELECT 1 FROM lift_floors WHERE name=?1 AND relay IS NOT NULL)", name);
    if (!known) return std::unexpected(known.error().display());
    if (known->value_or(0) == 0)
      return std::unexpected(std::string(kNoSuchFloorHead) + std::string(name) + std::string(kNoSuchFloorTail));
    kept.push_back(name);
  }
  std::string joined;
  for (std::string_view name : kept) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  return joined;
}

db::Result<std::optional<LiftCar>> find_lift_car(db::Db& db, std::string_view device_key) {
  auto car = db.query_rows("SELECT id,name FROM lift_cars WHERE device_key=?1 ORDER BY id LIMIT 1", device_key);
  if (!car) return std::unexpected(car.error());
  if (car->empty()) return std::optional<LiftCar>{};
  LiftCar out;
  out.id = (*car)[0][0].i;
  out.name = (*car)[0][1].s;
  auto floors = db.query_rows("SELECT name,relay FROM lift_floors WHERE car_id=?1 ORDER BY seq", out.id);
  if (!floors) return std::unexpected(floors.error());
  for (auto& row : *floors) {
    Floor f{std::move(row[0].s), std::nullopt};
    if (row[1].type == db::Value::Type::Integer) f.relay = row[1].i;
    out.floors.push_back(std::move(f));
  }
  return std::optional<LiftCar>{std::move(out)};
}

bool device_has_h_lift(db::Db& db, std::string_view device_key) {
  auto bound = db.query_int("SELECT EXISTS(SELECT 1 FROM lift_cars WHERE device_key=?1)", device_key);
  return bound && bound->value_or(0) != 0 && devices::device_model(db, device_key) == "H";
}

std::uint32_t lift_floor_bits(std::string_view lift_floors, const std::map<std::string, std::int64_t>& relay_of) {
  std::uint32_t bits = 0;
  for (std::string_view name : split_names(lift_floors)) {
    auto it = relay_of.find(std::string(name));
    if (it != relay_of.end() && it->second >= 1 && it->second <= 32) bits |= std::uint32_t{1} << (it->second - 1);
  }
  return bits;
}

}  // namespace lift
