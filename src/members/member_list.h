// The members page's reads: every member with its status, last visit and visits this month, the
// people who came in today and the filter counters; and the visit report over a date range.
#pragma once

#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace members {

// {"counts","members","ok","today","today_visitors"}; the counters never depend on the filter. A
// member's `revoke_pending` says its pass was revoked automatically today and a card machine has
// not taken that yet (counted in `counts.revoke_pending`).
db::Result<base::Document> list_members(db::Db& db, std::string_view filter, std::string_view search,
                                           base::Date today);

// {"from","members","ok","to","visit_days","visited"} over 1 to 367 days, or the refusal text.
base::Outcome<base::Document> member_visits(db::Db& db, base::Date from, base::Date to);

}  // namespace members
