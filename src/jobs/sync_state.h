// The card-machine sync state of people as the device synchronisation jobs know it, read by the
// people lists for their reminders and the "not yet synced" filter.
#pragma once

#include <cstdint>
#include <vector>

#include "db/sqlite.h"
#include "people/people_list.h"

namespace jobs {

// The states of the given people, or of everybody when `user_nos` is null.
db::Result<std::vector<people::PersonSyncStates>> load_person_sync_states(db::Db& db,
                                                                         const std::vector<std::uint32_t>* user_nos);

}  // namespace jobs
