// Placeholder of the sync states until the device synchronisation jobs land and take them over.
#include "jobs/sync_state.h"

namespace jobs {

db::Result<std::vector<people::PersonSyncStates>> load_person_sync_states(db::Db&, const std::vector<std::uint32_t>*) {
  return std::vector<people::PersonSyncStates>{};
}

}  // namespace jobs
