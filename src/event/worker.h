// The event-collection worker of one connection endpoint. It drains the event queue of every
// card machine on the endpoint, one event per machine per pass: it observes the oldest event,
// stores the raw frame as a receipt and turns it into an access event, journals the removal and
// only then removes the event through the queue-advance protocol. Whatever cannot be proven
// holds that machine's queue instead of being retried. It also keeps the transport health, a
// probe of held machines and each machine's clock drift fresh for the console.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connect.h"
#include "db/sqlite.h"
#include "event/held_queue.h"
#include "event/queue_advance.h"

namespace event {

// The pauses and rates of a worker; tests shorten them.
struct WorkerTiming {
  std::chrono::milliseconds db_retry{2000};
  std::chrono::milliseconds clock_read_every{600000};
  HeldQueueTiming held;
  std::optional<int> busy_timeout_ms;  // else the connection's own (10,000 ms)
  // How long journal and hold writes wait out other writers past the busy wait.
  std::chrono::milliseconds lock_patience = kLockPatience;
  // Takes every pause between passes; false ends the worker. None sleeps.
  std::function<bool(std::chrono::milliseconds)> pause;
  // Checked before every pass; set ends the worker.
  const std::atomic<bool>* stop = nullptr;
};

// Runs passes until the endpoint has no active card machine (or its list cannot be read).
void collect_device_events(const db::Connect& connect, const std::string& endpoint);
void collect_device_events_with(const db::Connect& connect, const std::string& endpoint, const WorkerTiming& timing);

// The pause after a pass without progress: the idle setting (the branch one for a branch
// endpoint; 1500 ms when it cannot be read), or 1500 x 2^min(n, 6) ms, at most 60,000, after n
// passes in a row that reached no card machine.
std::chrono::milliseconds idle_pause(db::Db& db, std::string_view endpoint, std::uint32_t unreached_passes);

// "資料庫檔案無法寫入：{file}" for a connection through which nothing can be written now (it was
// opened read-only, or its file may not be written: permissions, a read-only folder or mount),
// else none.
std::optional<std::string> unwritable_database(db::Db& db);

// "E-local-<pid>-<UTC yyyymmddhhmmss.mmm>" (or "H-..."): a new queue epoch.
std::string new_queue_epoch(std::string_view model_letter);

// Journals the removal of the observed head in one immediate transaction: the new `prepared`
// advance's id, or the failure word / the database's refusal. An unsent `prepared` advance of the
// machine left without its hold (the hold's write failed) is taken up again when it is this very
// event at this position of this session; any other is abandoned, nothing of it having been sent.
base::Outcome<std::int64_t> prepare_removal(db::Db& db, std::int64_t session_id,
                                                      const event::QueueObservation& observation,
                                                      std::int64_t receipt_id);

}  // namespace event
