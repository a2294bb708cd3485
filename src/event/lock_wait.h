// Waiting out another writer. Under load the connection's own busy wait can run out while other
// writers keep taking the lock in turn; the collector's writes that change nothing when they fail
// on the lock (an immediate transaction that could not begin, one conditional statement) are
// tried again until a patience has passed, instead of turning the contention into a hold.
#pragma once

#include <chrono>
#include <thread>

#include "event/collection_pause.h"
#include "event/queue_advance.h"
#include "platform/clock.h"

namespace event {

// Queue work's failure on the lock: the busy result, by the kind its code gave it.
inline bool is_lock_contention(const base::Refusal& why) { return base::is(why, kDatabaseBusy); }
// The busy result itself, by its code.
inline bool is_lock_contention(const db::Error& error) {
  constexpr int kSqliteBusy = 5;
  return error.kind == db::ErrorKind::Sqlite && (error.code & 0xff) == kSqliteBusy;
}

// Runs `op` (returning base::Outcome<T> or db::Result<T>) again while it fails on the lock, until
// `patience` has passed; the last result otherwise. Only for operations that are safe to repeat.
template <class Op>
auto wait_out_lock(std::chrono::milliseconds patience, Op&& op) -> decltype(op()) {
  constexpr std::chrono::milliseconds kBetweenTries{20};
  const auto give_up = platform::steady_now() + patience;
  for (;;) {
    auto r = op();
    if (r || !is_lock_contention(r.error()) || platform::steady_now() >= give_up) return r;
    std::this_thread::sleep_for(kBetweenTries);
  }
}

}  // namespace event
