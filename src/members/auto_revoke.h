// The members' share of every housekeeping pass: passes that end at a moment are revoked once
// that moment has passed and sent to the card machines, and members whose pass ended long ago
// lose their personal data, once a day.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "db/sqlite.h"
#include "members/validity.h"

namespace members {

inline constexpr std::string_view kAnonymizeLastKey = "member_anonymize_last";

// Members revoked automatically on `date` that some card machine does not hold in step yet.
db::Result<std::vector<std::uint32_t>> pending_auto_revocations(db::Db& db, base::Date date);

// Revokes every member whose `valid_until` has passed and starts one apply job for them (with,
// on minutes divisible by 5, those of today still out of step). Failures wait for the next pass.
void run_member_auto_revoke(db::Db& db, LocalDateTime now);

// At most once a local day: members whose end date lies `anonymize_days` back lose their
// personal data. A failure leaves the day open, so the next pass tries again.
void run_member_anonymizing(db::Db& db, base::Date today);

}  // namespace members
