// The answer of a request that created an apply job.
#pragma once

#include <string>
#include <string_view>

#include "jobs/apply_queue.h"

namespace api {

// {"ok":true,"job":..,"queued":..,"offline":..,"unchanged":..,"msg":".."} in that order; "unchanged"
// counts the card machines with nothing to write.
std::string job_created_json(const jobs::ApplyJobSummary& job, std::string_view message);

}  // namespace api
