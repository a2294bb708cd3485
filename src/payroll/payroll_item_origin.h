// Where a one-off payroll item of undecided origin came from. An item whose origin is "unknown"
// blocks its month until someone says whether it was brought in from the older attendance trial
// ("legacy_import", kept for reference only) or entered by hand ("manual", paid as it stands).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

// POST /api/payroll/item/origin, inside the caller's transaction: `origin` exactly as sent.
base::Outcome<std::string> set_payroll_item_origin(db::Db& db, std::int64_t id, std::string_view origin, std::int64_t actor);

}  // namespace payroll
