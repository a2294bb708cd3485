// The apply queue as the rest of the program reaches it: the job builders that queue people and
// position clears for card machines, the reachability rule every builder and item obeys, and the
// supervisor thread that works the queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"
#include "jobs/apply_model.h"

namespace jobs {

struct PeopleApplyRequest {
  std::optional<std::int64_t> actor;  // the signed-in account
  std::string device_key;             // the one card machine to write
  std::vector<std::uint32_t> users;   // user positions
  std::string label;                  // the job's label
};

// The job, or the refusal.

// One person item per chosen person who needs one on that card machine, in one immediate
// transaction with the job and its run row. Exactly one of the summary's counts is 1.
base::Outcome<ApplyJobSummary> create_people_apply_job(db::Db& db, const PeopleApplyRequest& request);

// A deleted person's position emptied on every card machine that may still hold it: one clear
// item per reachable card machine (unless one is open), a run row per card machine.
base::Outcome<ApplyJobSummary> enqueue_slot_clear_job(db::Db& db, std::optional<std::int64_t> actor, std::uint32_t user_no,
                                      std::string_view name);

// None when a job may talk to the card machine now, else the sentence that explains the skip.
db::Result<std::optional<std::string>> job_device_reachability(db::Db& db, std::string_view device_key);

// Whether an item of the kind for the person (0 for card-machine-wide kinds) is queued or running.
db::Result<bool> device_has_open_apply_items(db::Db& db, std::string_view device_key, std::string_view kind,
                                             std::uint32_t user_no);

// Thread body, started by event collection: restart recovery of apply items, then for the life of
// the process one apply worker per endpoint with queued items.
void apply_queue_supervisor(db::Connect connect);

}  // namespace jobs
