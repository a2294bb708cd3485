#include "api/job_answers.h"

#include "base/json.h"

namespace api {

std::string job_created_json(const jobs::ApplyJobSummary& job, std::string_view message) {
  return base::json::dump(base::json::ordered({{"ok", true},
                                               {"job", job.id},
                                               {"queued", job.queued},
                                               {"offline", job.offline},
                                               {"unchanged", job.nothing},
                                               {"msg", message}}));
}

}  // namespace api
