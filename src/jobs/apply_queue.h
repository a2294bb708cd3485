// The apply queue as the console handlers reach it: creating apply jobs that write people to
// card machines. The queue itself (its tables, workers and read-back) sits behind this header.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connect.h"
#include "db/sqlite.h"

namespace jobs {

// A created job and how its card machines were counted.
struct CreatedJob {
  std::int64_t job = 0;
  std::int64_t queued = 0;
  std::int64_t offline = 0;  // not 0 when the card machine is offline
  std::int64_t unchanged = 0;
};

struct PeopleApplyRequest {
  std::optional<std::int64_t> actor;  // the signed-in account
  std::string device_key;             // the one card machine to write
  std::vector<std::uint32_t> users;   // user positions
  std::string label;                  // the job's label
};

// The job, or a refusal text (such as "沒有要套用的人員").
using CreatedJobResult = std::expected<CreatedJob, std::string>;

// One person item per position for that card machine, with the job's `apply_jobs` and
// `apply_run_devices` rows.
CreatedJobResult create_people_apply_job(db::Db& db, const PeopleApplyRequest& request);

// What a handler calls to create such a job: create_people_apply_job, or a stand-in in tests.
using PeopleApplyJobFn = std::function<CreatedJobResult(db::Db&, const PeopleApplyRequest&)>;

// Thread body, started by event collection: restart recovery of apply items, then one apply
// worker per endpoint with work.
void apply_queue_supervisor(db::Connect connect);

}  // namespace jobs
