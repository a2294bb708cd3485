// The event-collection thread: it waits out the probation of a freshly installed update, sets
// the collection hold, repairs the queue tables the previous run left, starts its companion
// threads, and then supervises: every 2 s it re-parses receipts still waiting to be parsed and
// makes sure that exactly one collection worker runs for each endpoint with an active card
// machine.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "db/connect.h"
#include "workers/workers.h"

namespace event {

inline constexpr int kDefaultDevicePort = 1621;

// The address unchanged when it has a colon, else with ":1621".
std::string with_default_port(std::string_view address);

// Blocks, 1 s at a time, while `update_probation_until` (Unix seconds) lies in the future; a
// missing, unreadable or non-numeric value, or a database that cannot be opened, ends the wait.
void wait_out_update_probation(const db::Connect& connect,
                               const std::function<void(std::chrono::milliseconds)>& sleep);

// The start-up repair, in one immediate transaction: unsent prepared removals are abandoned,
// settled receipts that produced nothing are purged with their frames, and sessions with nothing
// left to settle are closed. The database's refusal when it fails (nothing applied), of the kind
// `database_fault` gives it.
base::Outcome<void> recover_queue_tables(db::Db& db);

// Sets the collection hold from the stored hold (true when it cannot be read or the database
// cannot be opened) and runs the start-up repair. The reason when the database could not be used
// (not opened, not writable, or the repair failed): the repair has not run then, and collection
// must not start before it has. Its kind says whether the database could not be written.
std::optional<base::Refusal> apply_hold_and_recover(const db::Connect& connect);

// The start-up repair as the event-collection thread runs it: tried at start and again every 2 s
// while the database cannot be used, with one line when it has to wait and one when it has run;
// the companion threads and the supervisor start only then. True once it has run.
struct StartRepair {
  bool done = false;
  bool waiting = false;  // the waiting line has been written
};
bool run_start_repair(const db::Connect& connect, StartRepair& state);

// One supervisor pass: re-parses up to 100 waiting receipts, lowest id first, then starts a
// worker (through `start_worker`) for every endpoint with an active card machine that is not in
// `running` yet; the endpoint is inserted first.
void supervise_once(const db::Connect& connect, workers::RunningSet& running,
                    const std::function<void(const std::string& endpoint)>& start_worker);

// The body of a thread that starts with event collection once the start-up repair has run.
using Companion = void (*)(db::Connect);

// Thread body: restart recovery of event collection, then its companion threads (the program
// hands them in: apply queue, fingerprint jobs, scheduler, punch export), in their order, then
// the supervisor passes that start the collection workers.
void recover_queue_at_start(db::Connect connect, const std::vector<Companion>& companions);

}  // namespace event
