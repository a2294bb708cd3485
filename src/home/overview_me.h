// The signed-in account's own section of the home page: its linked person's day, month, leave
// balances and requests, a manager's team queue, and small status blocks for the permissions it
// holds. Every block that cannot be read is left out; the section never fails.
#pragma once

#include <functional>

#include "auth/principal.h"
#include "base/json.h"
#include "db/sqlite.h"

namespace home {

// The system block ({backup, update}) of a holder of `system`: backups and updates are folders
// above the home page, so the caller hands the reader in (todos::home_system_status).
using SystemStatus = std::function<base::json::Value(db::Db& db)>;

base::json::Object overview_me_section(db::Db& db, const auth::AccountSession& session,
                                       const SystemStatus& system_status);

}  // namespace home
