// Placeholder of the apply queue until the device synchronisation jobs land and take it over.
#include "jobs/apply_queue.h"

namespace jobs {

namespace {
constexpr std::string_view kQueueNotBuiltText = "套用佇列尚未啟用";
}  // namespace

// Filled by the device synchronisation jobs: nothing is recorded yet, so no job is claimed.
CreatedJobResult create_people_apply_job(db::Db&, const PeopleApplyRequest&) {
  return std::unexpected(std::string(kQueueNotBuiltText));
}

// Filled by the device synchronisation jobs: no apply worker runs yet.
void apply_queue_supervisor(db::Connect) {}

}  // namespace jobs
