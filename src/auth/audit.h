// The audit log of console accounts: one `auth_audit` row per security-relevant action.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite.h"

namespace auth {

// Writes one audit row on the caller's connection (inside its transaction, if any). Background
// work has no actor, stored as NULL. While the connection's file is written no more (found
// damaged, or moved under the program), the row is held in memory instead (auth/held_writes.h).
db::Status write_audit(db::Db& db, std::optional<std::int64_t> actor_id, std::string_view action,
                       std::string_view target, std::string_view outcome);

}  // namespace auth
