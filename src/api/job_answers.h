// The answer of a request that created an apply job.
#pragma once

#include <string_view>

#include "base/answer.h"
#include "jobs/apply_queue.h"

namespace api {

// {"ok":true,"job":..,"queued":..,"offline":..,"unchanged":..,"msg":".."} in that order; "unchanged"
// counts the card machines with nothing to write.
base::Document job_created_json(const jobs::ApplyJobSummary& job, std::string_view message);

}  // namespace api
