// Floor rights on an H-series lift controller: the 32-bit floor mask each user position should
// hold, the fingerprint of a controller's whole map, the 8-position memory blocks in which masks
// are read and written, and the record of masks that were read back equal.
//
// The mask of position n lies at 0x2500 + 4 × n, least significant byte first; a block holds the
// eight positions from a multiple of 8 and is 32 bytes long.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace lift {

inline constexpr std::uint32_t kLastLiftPosition = 1023;
inline constexpr std::uint16_t kLiftMemoryBase = 0x2500;
inline constexpr std::uint32_t kBlockPositions = 8;
inline constexpr std::size_t kBlockBytes = 32;

inline constexpr std::string_view kRangeTemplate = "範圍要在 1～{}";
inline constexpr std::string_view kNoCarText = "找不到這部電梯，請重新整理";
inline constexpr std::string_view kControllerGoneText = "電梯卡機已停用或不在設定內";
inline constexpr std::string_view kESeriesLiftText = "E 系列電梯樓層尚未真機驗證，不能寫入或讀回（設定已存電腦）";

// Position to mask, ascending.
using LiftMap = std::map<std::uint32_t, std::uint32_t>;
using LiftPair = std::pair<std::uint32_t, std::uint32_t>;
using LiftBlock = std::array<std::uint8_t, kBlockBytes>;

// Which positions an item covers: the whole controller, a range, or listed positions.
struct LiftScope {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
  std::optional<std::vector<std::uint32_t>> users;
  bool whole() const { return !range && !users; }
};

// Every person of positions 1 to 1023 with the mask of the floors the person may use on this
// controller (0 without access there), and 0 for managed positions whose person is gone. Empty
// when no car is bound to the controller.
db::Result<LiftMap> desired_lift_bits(db::Db& db, std::string_view device_key);

// "lift-v1|key|{1: 5, 2: 0}" of the desired map, as a short digest.
std::string lift_fingerprint_of(std::string_view device_key, const LiftMap& map);
db::Result<std::string> lift_fingerprint(db::Db& db, std::string_view device_key);

// The desired pairs inside the scope, ascending.
db::Result<std::vector<LiftPair>> lift_floor_plan(db::Db& db, std::string_view device_key, const LiftScope& scope);

// Ordered (from, to), or the range refusal; both ends 1 to 1023.
base::Outcome<std::pair<std::uint32_t, std::uint32_t>> lift_user_range(std::uint32_t a, std::uint32_t b);
// As lift_user_range, and the range is kept as the lift page's default.
base::Outcome<std::pair<std::uint32_t, std::uint32_t>> save_lift_range(db::Db& db, std::uint32_t a, std::uint32_t b);

std::uint16_t lift_block_address(std::uint32_t first_position);
// The pairs by block first position; positions above 1023 are left out.
std::map<std::uint32_t, std::vector<LiftPair>> group_lift_blocks(const std::vector<LiftPair>& pairs);
// The bytes read with each listed mask put in place; other positions keep what was read.
LiftBlock patch_lift_block(const LiftBlock& read, std::uint32_t first_position, const std::vector<LiftPair>& pairs);
bool lift_block_differs(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
// The eight masks of a block as read.
std::array<std::uint32_t, kBlockPositions> block_masks(std::span<const std::uint8_t> bytes);

// Records the masks as read back equal, then forgets cleared positions whose person is gone.
db::Status record_lift_applied(db::Db& db, std::string_view device_key, const std::vector<LiftPair>& pairs);

// The model letter of a configured controller in service ("E" when unset), or none.
db::Result<std::optional<std::string>> live_device_model(db::Db& db, std::string_view device_key);
// The key of the car's controller when it is an H-series controller in service, else the refusal.
base::Outcome<std::string> lift_car_device(db::Db& db, std::int64_t car_id);

}  // namespace lift
