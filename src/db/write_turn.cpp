#include "db/write_turn.h"

#include <sqlite3.h>

#include <algorithm>

namespace db {
namespace {

// The connection's busy timeout, the time SQLite itself would wait for the lock.
std::chrono::milliseconds busy_timeout_of(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int ms = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA busy_timeout", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    ms = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return std::chrono::milliseconds(ms);
}

bool holds_write_lock(sqlite3* db) { return sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE; }

constexpr auto kWatchBeforeSleep = std::chrono::microseconds(500);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

bool WriteTurn::take(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (serving_ < issued_ && holder_ == std::this_thread::get_id()) return false;
  const std::uint64_t ticket = issued_++;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool watched = false;
  while (serving_ != ticket) {
    if (!watched && serving_ + 1 == ticket) {
      // The next in line watches for the turn a short while before it sleeps: a turn lasts about
      // a commit's sync, and waking a sleeper would leave the write lock unused for tens of
      // microseconds at every hand-off.
      watched = true;
      lock.unlock();
      const auto until = std::min(deadline, std::chrono::steady_clock::now() + kWatchBeforeSleep);
      while (serving_.load(std::memory_order_acquire) != ticket && std::chrono::steady_clock::now() < until) pause();
      while (!lock.try_lock()) pause();  // held for a moment by the one handing over
      continue;
    }
    auto mine = std::make_shared<std::condition_variable>();
    waiting_.emplace(ticket, mine);
    const bool woke =
        mine->wait_until(lock, deadline, [&] { return serving_ == ticket || (!watched && serving_ + 1 == ticket); });
    waiting_.erase(ticket);
    if (!woke) {
      gave_up_.insert(ticket);
      return false;
    }
  }
  holder_ = std::this_thread::get_id();
  return true;
}

void WriteTurn::give_back() {
  std::shared_ptr<std::condition_variable> wake[2];
  {
    std::lock_guard lock(mu_);
    holder_ = {};
    std::uint64_t next = serving_ + 1;
    while (gave_up_.erase(next)) ++next;
    serving_.store(next, std::memory_order_release);
    // The one whose turn it is, and the one now next in line, who starts watching for its own.
    for (int i = 0; i < 2; ++i)
      if (auto waiter = waiting_.find(next + i); waiter != waiting_.end()) wake[i] = waiter->second;
  }
  // Signalled after the lock is let go, so that the woken find it free.
  for (auto& w : wake)
    if (w) w->notify_one();
}

void TurnHold::before_write(sqlite3* db) {
  if (!turn || held || holds_write_lock(db)) return;
  const auto limit = busy_timeout_of(db);
  if (limit.count() <= 0) return;
  const auto start = std::chrono::steady_clock::now();
  held = turn->take(limit);
  if (held) return;
  // The time spent in line counts against the busy timeout: a writer that gives up waits no
  // longer than it would have in SQLite's busy handler alone.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (waited.count() == 0) return;
  sqlite3_busy_timeout(db, static_cast<int>(std::max<std::int64_t>(0, (limit - waited).count())));
  restore_timeout = limit;
}

void TurnHold::after(sqlite3* db) {
  if (restore_timeout.count() > 0) {
    sqlite3_busy_timeout(db, static_cast<int>(restore_timeout.count()));
    restore_timeout = {};
  }
  // The turn is kept exactly as long as the connection keeps SQLite's write lock.
  if (held && !holds_write_lock(db)) drop();
}

void TurnHold::drop() {
  if (!held) return;
  held = false;
  turn->give_back();
}

}  // namespace db
