// The append-only record of person writes to card machines: an attempt is opened "pending" just
// before a person's record is sent and finished once, after the read-back, as "verified" or
// "unverified". The person pages, the access explanation and the sync state read it to tell
// whether a card machine verifiably holds a person's current settings.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/sqlite.h"
#include "people/device_user_record.h"

namespace jobs {

// A "pending" write attempt of the plan's entry, with the position's live identity and the item
// fingerprint; nothing is written when the position has no live identity (its no-row error).
db::Result<std::int64_t> insert_upload_attempt(db::Db& db, const people::DeviceUserPlan& plan, const people::DeviceUserEntry& entry);

// "verified" or "unverified" with the finish time, only while the attempt is still "pending";
// an attempt that changes no row is the no-row error and keeps its first verdict.
db::Status finish_upload_attempt(db::Db& db, std::int64_t attempt_id, bool verified);

// A position proven empty on a card machine: a verified read-back attempt of its live occupant
// (none when the position has no live identity), then none of the position's retired time-zone
// numbers is held there any more.
db::Status record_verified_clear(db::Db& db, std::string_view device_key, std::uint32_t user_no);

}  // namespace jobs
