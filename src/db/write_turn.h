// Writers of one database file in this process take turns here before they take SQLite's write
// lock. Without it, a connection that finds the lock taken sleeps in SQLite's busy handler
// (retries 1, 2, 5, 10 ... ms apart) and the lock lies unused while it sleeps; here the next
// writer in line is woken the moment the last one is done. Other programs writing the same file
// still meet SQLite's lock and busy handler as before.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

struct sqlite3;

namespace db {

class WriteTurn {
 public:
  // Waits in line for the turn up to `limit`; false when it did not come (the caller goes on to
  // SQLite's lock as it would have without the line) or when this thread holds the turn already
  // (a second connection of the same thread must not wait for the first).
  bool take(std::chrono::milliseconds limit);
  void give_back();

 private:
  std::mutex mu_;
  std::uint64_t issued_ = 0;   // tickets handed out
  std::atomic<std::uint64_t> serving_{0};  // the ticket whose turn it is; written under mu_
  std::set<std::uint64_t> gave_up_;
  // Each waiter sleeps on a signal of its own, so a turn given back wakes the next in line
  // alone, not every waiter to find that it is not theirs.
  std::map<std::uint64_t, std::shared_ptr<std::condition_variable>> waiting_;
  std::thread::id holder_;
};

// A connection's place in its file's line: whether it holds the turn now. Statements of the
// connection keep a pointer to it; a connection outside a pool has none.
struct TurnHold {
  std::shared_ptr<WriteTurn> turn;
  bool held = false;
  // The full busy timeout, while the connection's timeout is shortened by a wait in line.
  std::chrono::milliseconds restore_timeout{0};
  // SQLite refused a write of this connection as read-only. A log opened in a moment when it
  // could not be written stays read-only on this connection even after the file is writable
  // again, while SQLite still calls the connection writable: only closing it mends that.
  bool write_refused = false;

  // Before SQLite's write lock is asked for (a writing statement, BEGIN IMMEDIATE): waits for the
  // turn, as long as the connection's busy timeout, unless the connection has the lock already.
  void before_write(sqlite3* db);
  // After a statement step or end, or a transaction end: gives the turn back once the connection
  // no longer holds the write lock.
  void after(sqlite3* db);
  void drop();
};

}  // namespace db
