// Delayed deletion of people: a request schedules positions for deletion 10 seconds later, the
// operator may take the whole request back with its token until then, and the deletion worker
// carries out what is due. A deletion retires the person's identity and leaves a pending clear
// for every card machine that may still hold the position; the position stays blocked until
// each of them is proven empty.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"

namespace jobs {

inline constexpr std::int64_t kDeleteDelaySeconds = 10;

struct ScheduledDeletion {
  std::string token;
  std::vector<std::uint32_t> accepted;  // in request order; unknown and already pending ones left out
};

// Schedules the positions in one transaction; a person with payroll data refuses the whole
// request (its text) and nothing is scheduled.
base::Outcome<ScheduledDeletion> request_person_delete(db::Db& db, const std::vector<std::uint32_t>& positions,
                                                       std::optional<std::int64_t> actor_id, std::string_view actor);

// Removes every pending row of the token; the number removed.
db::Result<int> cancel_pending_user_delete(db::Db& db, std::string_view token);

enum class DeleteOutcome {
  NotFound,   // no person at the position; nothing changed
  Deleted,
  Busy,       // a fingerprint transfer of the position is under way; nothing changed
  Cancelled,  // asked for a pending deletion whose row is gone (taken back); nothing changed
};

// Deletes the person now in one write-locking transaction: the identity is retired, a pending
// clear is left for every card machine that may hold the position (and for `device_keys` in any
// case), open requests are turned down, linked accounts are disabled (the last administrator
// stays enabled) and the person's rows go. With `only_while_pending` the deletion happens only
// while the position's pending row is still there. Any error leaves everything unchanged.
db::Result<DeleteOutcome> delete_person_now(db::Db& db, std::uint32_t user_no, const std::vector<std::string>& device_keys,
                                            bool only_while_pending = false);

// One pass over the due deletions, on the caller's connection. `before_delete` runs just before
// each due person is deleted (tests race an undo against the pass with it).
void run_due_deletions(db::Db& db, const std::function<void(std::uint32_t)>& before_delete = {});

// Starts the worker that runs the pass about once a second, for the life of the process.
void start_pending_deletion_worker(db::Connect connect);

}  // namespace jobs
