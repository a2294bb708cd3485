// Saving a lift car from the lift page in one transaction: its name, controller, floor boards and
// floors with their relays, the renames of floors carried into people's floor texts, and the
// floors of this car that the request gives some people. Deleting a car removes it and its
// floors. Only the database changes; people's floors reach the controllers through a write.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace lift {

// The car id (new or updated), or the refusal or database error text; a refusal stores nothing.
base::Outcome<std::int64_t> save_lift_car(db::Db& db, const base::json::Value& document);

// Nothing, or the refusal or database error text.
base::Outcome<void> handle_lift_delete(db::Db& db, std::int64_t car_id);

}  // namespace lift
