// Enrollment at readers: the swipes a card machine saw since a cursor, the user positions with
// their people, the blocked, reserved and recently seen unknown cards, and the rename of a person
// with an optimistic check. The batch card change that queues card-machine work is in
// jobs/enroll_cards.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "people/identity.h"

namespace people {

inline constexpr std::size_t kSwipesPerCall = 200;

// The highest access-event id, 0 when there is none.
db::Result<std::int64_t> newest_event_id(db::Db& db);

// The card objects of the swipes at the card machine after the cursor, oldest first, at most
// kSwipesPerCall; members in their fixed order.
db::Result<base::json::Array> read_swipes(db::Db& db, std::string_view device_key, std::int64_t since);

// GET /api/enroll/positions, /api/enroll/reserved and /api/enroll/unregistered: the answer text.
db::Result<base::Document> enroll_positions(db::Db& db);
db::Result<base::Document> enroll_reserved(db::Db& db);
db::Result<base::Document> handle_enroll_unregistered(db::Db& db);

// Renames the person when the position still holds `person_id` named `expected`; the status after.
base::Outcome<PositionStatus> handle_enroll_name(db::Db& db, std::optional<std::int64_t> actor, std::uint32_t user_no,
                                                 std::int64_t person_id, std::string_view expected,
                                                 std::string_view name);

}  // namespace people
