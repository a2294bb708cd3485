// The member steps of every housekeeping pass: anonymising once a day, and the automatic
// revocation of members whose validity ended, which reaches the card machines.
#pragma once

#include "db/connect.h"

namespace housekeeping {

// Once per local day: members whose access expiry lies `anonymize_days` days back lose their
// personal data. A failure leaves the day open, so the next pass tries again.
void anonymize_expired_members(const db::Connect& connect);

// Revokes every member whose `valid_until` has passed and queues them for the card machines
// (with those revoked earlier today, on minutes divisible by 5).
void revoke_ended_members(const db::Connect& connect);

}  // namespace housekeeping
