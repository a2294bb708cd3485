// The audit log of console actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite.h"

namespace auth {

// One `auth_audit` row; no actor means the system. Runs on the caller's connection.
db::Status write_audit(db::Db& db, std::optional<std::int64_t> actor, std::string_view action, std::string_view target,
                       std::string_view outcome);

}  // namespace auth
