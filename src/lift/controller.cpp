#include "lift/controller.h"

#include <algorithm>

#include <fmt/format.h>

#include "crypto/sha256.h"
#include "lift/floors.h"

namespace lift {
namespace {

constexpr std::string_view kAllGroup = "all";
constexpr std::string_view kFingerprintTemplate = "lift-v1|{}|{{{}}}";
constexpr std::string_view kEntryTemplate = "{}: {}";
constexpr std::string_view kEntrySeparator = ", ";
constexpr std::string_view kRangeSettingTemplate = "{}-{}";

}  // namespace

db::Result<LiftMap> desired_lift_bits(db::Db& db, std::string_view device_key) {
  LiftMap out;
  auto car = find_lift_car(db, device_key);
  if (!car) return std::unexpected(car.error());
  if (!*car) return out;
  const RelayMap relays = relay_map(**car);
  auto people = db.query_rows(
      "SELECT u.user_no,COALESCE(u.lift_floors,''),COALESCE(a.mode,0),COALESCE(g.builtin,''),"
      "(SELECT door_bits FROM access_group_devices WHERE group_id=a.group_id AND device_key=?1) "
      "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no LEFT JOIN access_groups g ON g.id=a.group_id "
      "WHERE u.user_no BETWEEN 1 AND ?2 ORDER BY u.user_no",
      device_key, kLastLiftPosition);
  if (!people) return std::unexpected(people.error());
  for (const auto& r : *people) {
    const bool doors = r[4].type == db::Value::Type::Integer && r[4].i != 0;
    const bool may = r[2].i != 0 && (r[3].s == kAllGroup || doors);
    out[static_cast<std::uint32_t>(r[0].i)] = may ? lift_floor_bits(r[1].s, relays) : 0;
  }
  auto managed = db.query_rows("SELECT user_no FROM lift_applied WHERE device_key=?1", device_key);
  if (!managed) return std::unexpected(managed.error());
  for (const auto& r : *managed)
    if (r[0].i >= 1 && r[0].i <= kLastLiftPosition) out.try_emplace(static_cast<std::uint32_t>(r[0].i), 0);
  return out;
}

std::string lift_fingerprint_of(std::string_view device_key, const LiftMap& map) {
  std::string entries;
  for (const auto& [position, mask] : map) {
    if (!entries.empty()) entries += kEntrySeparator;
    entries += fmt::format(kEntryTemplate, position, mask);
  }
  return crypto::sha256_short_hex(fmt::format(kFingerprintTemplate, device_key, entries));
}

db::Result<std::string> lift_fingerprint(db::Db& db, std::string_view device_key) {
  auto map = desired_lift_bits(db, device_key);
  if (!map) return std::unexpected(map.error());
  return lift_fingerprint_of(device_key, *map);
}

db::Result<std::vector<LiftPair>> lift_floor_plan(db::Db& db, std::string_view device_key, const LiftScope& scope) {
  auto map = desired_lift_bits(db, device_key);
  if (!map) return std::unexpected(map.error());
  std::vector<LiftPair> out;
  if (scope.users) {
    for (std::uint32_t n : *scope.users)
      if (auto it = map->find(n); it != map->end()) out.emplace_back(*it);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  for (const auto& pair : *map)
    if (!scope.range || (pair.first >= scope.range->first && pair.first <= scope.range->second)) out.emplace_back(pair);
  return out;
}

base::Outcome<std::pair<std::uint32_t, std::uint32_t>> lift_user_range(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t from = std::min(a, b), to = std::max(a, b);
  if (from < 1 || to > kLastLiftPosition)
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kRangeTemplate, kLastLiftPosition));
  return std::pair{from, to};
}

base::Outcome<std::pair<std::uint32_t, std::uint32_t>> save_lift_range(db::Db& db, std::uint32_t a, std::uint32_t b) {
  auto range = lift_user_range(a, b);
  if (!range) return range;
  auto saved = db.run(
      "INSERT INTO app_settings(key,value) VALUES('lift_range',?1) ON CONFLICT(key) DO UPDATE SET value=?1",
      fmt::format(kRangeSettingTemplate, range->first, range->second));
  if (!saved) return db::refused(saved.error());
  return range;
}

std::uint16_t lift_block_address(std::uint32_t first_position) {
  return static_cast<std::uint16_t>(kLiftMemoryBase + 4 * first_position);
}

std::map<std::uint32_t, std::vector<LiftPair>> group_lift_blocks(const std::vector<LiftPair>& pairs) {
  std::map<std::uint32_t, std::vector<LiftPair>> out;
  for (const LiftPair& p : pairs)
    if (p.first <= kLastLiftPosition) out[p.first - p.first % kBlockPositions].push_back(p);
  return out;
}

LiftBlock patch_lift_block(const LiftBlock& read, std::uint32_t first_position, const std::vector<LiftPair>& pairs) {
  LiftBlock out = read;
  for (const auto& [position, mask] : pairs) {
    if (position < first_position || position >= first_position + kBlockPositions) continue;
    const std::size_t at = 4 * (position - first_position);
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(mask >> (8 * i));
  }
  return out;
}

bool lift_block_differs(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return !std::ranges::equal(a, b);
}

std::array<std::uint32_t, kBlockPositions> block_masks(std::span<const std::uint8_t> bytes) {
  std::array<std::uint32_t, kBlockPositions> out{};
  for (std::size_t i = 0; i < kBlockPositions && 4 * i + 3 < bytes.size(); ++i)
    for (std::size_t b = 0; b < 4; ++b) out[i] |= std::uint32_t{bytes[4 * i + b]} << (8 * b);
  return out;
}

db::Status record_lift_applied(db::Db& db, std::string_view device_key, const std::vector<LiftPair>& pairs) {
  // One commit for the block's rows (synchronous FULL makes each commit a disk flush).
  std::optional<db::Tx> tx;
  if (!db.in_transaction()) {
    auto begun = db::Tx::immediate(db);
    if (!begun) return std::unexpected(begun.error());
    tx.emplace(std::move(*begun));
  }
  for (const auto& [position, mask] : pairs) {
    auto up = db.run_cached(
        "INSERT INTO lift_applied(device_key,user_no,bits) VALUES(?1,?2,?3) "
        "ON CONFLICT(device_key,user_no) DO UPDATE SET bits=excluded.bits",
        device_key, position, mask);
    if (!up) return std::unexpected(up.error());
  }
  auto gone = db.run_cached(
      "DELETE FROM lift_applied WHERE device_key=?1 AND bits=0 AND user_no NOT IN (SELECT user_no FROM users)",
      device_key);
  if (!gone) return std::unexpected(gone.error());
  if (tx) return tx->commit();
  return {};
}

db::Result<std::optional<std::string>> live_device_model(db::Db& db, std::string_view device_key) {
  return db.query_text("SELECT COALESCE(model,'E') FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL",
                       device_key);
}

base::Outcome<std::string> lift_car_device(db::Db& db, std::int64_t car_id) {
  auto key = db.query_text("SELECT device_key FROM lift_cars WHERE id=?1", car_id);
  if (!key) return db::refused(key.error());
  if (!*key) return base::refuse(base::RefusalKind::not_found, kNoCarText);
  auto model = live_device_model(db, **key);
  if (!model) return db::refused(model.error());
  if (!*model) return base::refuse(base::RefusalKind::not_found, kControllerGoneText);
  if (**model != "H") return base::refuse(base::RefusalKind::conflict, kESeriesLiftText);
  return std::move(**key);
}

}  // namespace lift
