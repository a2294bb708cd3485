// The two phases of the apply-queue supervisor, apart so that a start can be replayed: the
// restart recovery that settles whatever an interrupted run left behind, and one pass of the loop
// that starts a worker per endpoint with queued items.
#pragma once

#include <functional>
#include <string>

#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"
#include "workers/workers.h"

namespace jobs {

// In order, each statement committed by itself: unknown outcomes to review, running items settled
// (a clear failed, any other item to review), attempts left pending finished unverified, paused
// items skipped or released by the read-back reconciliation, failed reads before a write back to
// failed. The first failure stops it.
base::Outcome<void> recover_apply_queue(db::Db& db);

// The endpoint of a device key: the text before the first "@".
std::string endpoint_of(const std::string& device_key);

// One pass: every endpoint with a queued item that has no worker gets one.
void supervise_apply_queue_once(const db::Connect& connect, workers::RunningSet& running,
                                const std::function<void(const std::string& endpoint)>& start_worker);

}  // namespace jobs
