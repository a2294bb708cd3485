// Read-only views of the apply queue for the console: the jobs that need attention and the newest,
// one job's progress card machine by card machine, and every item of one job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "db/sqlite.h"

namespace jobs {

inline constexpr std::string_view kJobNotFoundText = "找不到這次套用";

// One job's items by state, as the job list counts them.
struct JobTally {
  std::int64_t queued = 0, running = 0, verified = 0, failed = 0, review = 0, skipped = 0, cancelled = 0, total = 0,
               paused = 0, offline_wait = 0, resolved = 0, unfinished = 0;
  // Of failed and of skipped: never written, as the card machine could not be read first.
  std::int64_t unsent_failed = 0, unsent_skipped = 0;
  // Of failed: person writes the card machine refused, so never written either.
  std::int64_t refused_failed = 0;
  // Card machines the job could not reach when it was made and that no later job has reached,
  // and what waits there (its people, time zones and holidays, lift floors): none of it an item.
  std::int64_t unreached_devices = 0, unreached = 0;
  void add(std::string_view state, bool offline_message, bool never_written, bool refused);
};

struct ListedJob {
  std::int64_t id = 0;
  std::string label, created_at;  // empty when not text
  JobTally tally;
};

// The jobs of the list, newest first: every one with work left and the newest others.
db::Result<std::vector<ListedJob>> listed_apply_jobs(db::Db& db);

// {"ok":true,"jobs":[…]} of listed_apply_jobs.
db::Result<base::Document> list_apply_jobs(db::Db& db);

// {"ok":true,"job":…,"label":…,"created_at":…,"devices":[…]}, or none when there is no such job.
db::Result<std::optional<base::Document>> apply_job_progress_json(db::Db& db, std::int64_t job_id);

// {"ok":true,"items":[…]} by person number, then device key; empty for a job that does not exist.
db::Result<base::Document> list_job_items(db::Db& db, std::int64_t job_id);

}  // namespace jobs
