/*
 * Turns the summary of a created apply job into its success document; the answer's `unchanged` is
 * the summary's `nothing` count, and the message is supplied by the caller.
 */
#include "api/job_answers.h"

#include "base/json.h"

namespace api {

base::Document job_created_json(const jobs::ApplyJobSummary& job, std::string_view message) {
  return base::answer_with_ok(true, base::json::ordered({{"job", job.id},
                                                         {"queued", job.queued},
                                                         {"offline", job.offline},
                                                         {"unchanged", job.nothing},
                                                         {"msg", message}}));
}

}  // namespace api
