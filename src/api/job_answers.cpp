#include "api/job_answers.h"

#include <fmt/format.h>

#include "http/answers.h"

namespace api {

std::string job_created_json(const jobs::CreatedJob& job, std::string_view message) {
  return fmt::format(R"({{"ok":true,"job":{},"queued":{},"offline":{},"unchanged":{},"msg":"{}"}})", job.job, job.queued,
                     job.offline, job.unchanged, base::json_escape(message));
}

}  // namespace api
