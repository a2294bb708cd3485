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

}  // namespace

bool WriteTurn::take(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (serving_ < issued_ && holder_ == std::this_thread::get_id()) return false;
  const std::uint64_t ticket = issued_++;
  if (serving_ != ticket) {
    std::condition_variable mine;
    waiting_.emplace(ticket, &mine);
    const bool came = mine.wait_until(lock, std::chrono::steady_clock::now() + limit, [&] { return serving_ == ticket; });
    waiting_.erase(ticket);
    if (!came) {
      gave_up_.insert(ticket);
      return false;
    }
  }
  holder_ = std::this_thread::get_id();
  return true;
}

void WriteTurn::give_back() {
  std::lock_guard lock(mu_);
  holder_ = {};
  ++serving_;
  while (gave_up_.erase(serving_)) ++serving_;
  // Signalled under the lock: the signal lives with its waiter, which leaves only under it.
  if (auto next = waiting_.find(serving_); next != waiting_.end()) next->second->notify_one();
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
