// The signed-in account's own section of the home page: its linked person's day, month, leave
// balances and requests, a manager's team queue, and small status blocks for the permissions it
// holds. Every block that cannot be read is left out; the section never fails.
#pragma once

#include "auth/principal.h"
#include "base/json.h"
#include "db/sqlite.h"

namespace home {

base::json::Object overview_me_section(db::Db& db, const auth::AccountSession& session);

}  // namespace home
