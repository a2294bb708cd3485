// The indexes beside device_upload_attempts that the sync state reads it by. The open sequence
// makes them, on a file that already holds many attempts only after the start (see
// schema/deferred_indexes.h); until they are there the reads take their plain form.
#pragma once

#include <string_view>

#include "db/sqlite.h"

namespace jobs {

// An identity's attempts ("person_id"): the sync state of the people of one page.
inline constexpr std::string_view kAttemptsByPersonIndex = "device_upload_attempts_person";
// The attempts still waiting for their verdict ("state='pending'"): what a kept sync state of
// everybody reads again after a change.
inline constexpr std::string_view kPendingAttemptsIndex = "device_upload_attempts_pending";

// Whether both are in the connection's file.
db::Result<bool> attempt_indexes_present(db::Db& db);

}  // namespace jobs
