// Read-only views of the apply queue for the console: the jobs that need attention and the newest,
// one job's progress card machine by card machine, and every item of one job.
#pragma once

#include <cstdint>
#include <string>

#include "db/sqlite.h"

namespace jobs {

inline constexpr std::string_view kJobNotFoundBody = R"({"ok":false,"msg":"找不到這次套用"})";

// {"ok":true,"jobs":[…]}, newest first.
db::Result<std::string> list_apply_jobs(db::Db& db);

// {"ok":true,"job":…,"label":…,"created_at":…,"devices":[…]}, or kJobNotFoundBody.
db::Result<std::string> apply_job_progress_json(db::Db& db, std::int64_t job_id);

// {"ok":true,"items":[…]} by person number, then device key; empty for a job that does not exist.
db::Result<std::string> list_job_items(db::Db& db, std::int64_t job_id);

}  // namespace jobs
