#include "lift/floors.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"

namespace lift {
namespace {

constexpr std::string_view kNoSuchFloorTemplate = "沒有「{}」這個受控樓層；請先到「門禁 → 電梯」設定";
constexpr std::string_view kColumnRangeText = "欄位值超出 0～255";

db::Result<std::uint8_t> byte_column(const db::Value& v) {
  if (v.type != db::Value::Type::Integer || v.i < 0 || v.i > 255)
    return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, std::string(kColumnRangeText)});
  return static_cast<std::uint8_t>(v.i);
}

}  // namespace

RelayMap relay_map(const LiftCar& car) {
  RelayMap out;
  for (const LiftFloor& f : car.floors)
    if (f.relay) out.emplace(f.name, *f.relay);
  return out;
}

db::Result<std::vector<LiftCar>> load_lift_cars(db::Db& db) {
  auto cars = db.query_rows("SELECT id,name,device_key,boards FROM lift_cars ORDER BY id");
  if (!cars) return std::unexpected(cars.error());
  std::vector<LiftCar> out;
  for (auto& row : *cars) {
    LiftCar car;
    car.id = row[0].i;
    car.name = std::move(row[1].s);
    car.device_key = std::move(row[2].s);
    auto boards = byte_column(row[3]);
    if (!boards) return std::unexpected(boards.error());
    car.boards = *boards;
    auto floors = db.query_rows("SELECT name,relay FROM lift_floors WHERE car_id=?1 ORDER BY seq", car.id);
    if (!floors) return std::unexpected(floors.error());
    for (auto& f : *floors) {
      LiftFloor floor{std::move(f[0].s), std::nullopt};
      if (!f[1].is_null()) {
        auto relay = byte_column(f[1]);
        if (!relay) return std::unexpected(relay.error());
        floor.relay = *relay;
      }
      car.floors.push_back(std::move(floor));
    }
    out.push_back(std::move(car));
  }
  return out;
}

db::Result<std::vector<std::string>> lift_floor_names(db::Db& db) {
  auto rows = db.query_rows("SELECT name FROM lift_floors WHERE relay IS NOT NULL GROUP BY name ORDER BY MIN(seq),name");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  for (auto& r : *rows) out.push_back(std::move(r[0].s));
  return out;
}

std::vector<std::string_view> floor_text_names(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view piece : base::split(text, ',')) {
    piece = base::trim_space(piece);
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

std::string join_in_configured_order(const std::vector<std::string>& configured, const std::vector<std::string>& wanted) {
  const std::set<std::string> keep(wanted.begin(), wanted.end());
  std::string out;
  for (const std::string& name : configured) {
    if (!keep.contains(name)) continue;
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

std::expected<std::string, std::string> normalize_lift_floor_list(db::Db& db, std::string_view text) {
  auto configured = lift_floor_names(db);
  if (!configured) return std::unexpected(configured.error().display());
  std::vector<std::string> accepted;
  for (std::string_view name : floor_text_names(text)) {
    if (std::find(configured->begin(), configured->end(), name) == configured->end())
      return std::unexpected(fmt::format(kNoSuchFloorTemplate, name));
    accepted.emplace_back(name);
  }
  return join_in_configured_order(*configured, accepted);
}

db::Result<std::optional<LiftCar>> find_lift_car(db::Db& db, std::string_view device_key) {
  auto cars = load_lift_cars(db);
  if (!cars) return std::unexpected(cars.error());
  for (LiftCar& car : *cars)
    if (car.device_key == device_key) return std::optional<LiftCar>{std::move(car)};
  return std::optional<LiftCar>{};
}

bool device_has_h_lift(db::Db& db, std::string_view device_key) {
  auto bound = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM lift_cars c JOIN configured_devices d ON d.device_key=c.device_key "
      "WHERE c.device_key=?1 AND COALESCE(d.model,'E')='H')",
      device_key);
  return bound && bound->value_or(0) != 0;
}

std::uint32_t lift_floor_bits(std::string_view lift_floors, const RelayMap& relay_of) {
  std::uint32_t bits = 0;
  for (std::string_view name : floor_text_names(lift_floors)) {
    auto it = relay_of.find(std::string(name));
    if (it != relay_of.end() && it->second >= 1 && it->second <= 32) bits |= std::uint32_t{1} << (it->second - 1);
  }
  return bits;
}

}  // namespace lift
