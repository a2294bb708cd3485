// Connections kept open between units of work. A unit takes one with `checkout`, works on it as
// on a fresh one, and gives it back; the pool hands it out again only after the owner's check
// has brought it up to date, and takes it back only when it carries nothing of its last user (no
// open transaction or running statement, no temporary object, no changed connection setting).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace db {

// What the owner's check saw of a connection when it last handed it out; it compares the file
// with it at the next checkout.
struct PoolStamp {
  std::uint64_t file_dev = 0;
  std::uint64_t file_ino = 0;
  std::int64_t schema_cookie = 0;
  std::int64_t user_version = 0;
  // Set by the open when the file, its log or its shared-memory file could not be written as the
  // connection opened: SQLite may then hold the file's shared memory read-only, for this
  // connection and for every one opened while it lives, and none of them may write.
  bool opened_unwritable = false;
};

// What becomes of an idle connection at checkout.
enum class Reuse {
  ready,        // handed out
  reopen,       // closed; a fresh one is opened in its place
  reopen_all,   // the file itself changed: every idle connection is closed
};

struct PoolHooks {
  // A fresh connection, fully opened and checked; the stamp may take what is read before.
  std::function<Result<Db>(PoolStamp& stamp)> open;
  // Fills the stamp of a fresh connection (`fresh`), or brings an idle one up to date and
  // refreshes its stamp.
  std::function<Result<Reuse>(Db& db, PoolStamp& stamp, bool fresh)> check;
};

// Held by a shared pointer, a pool is the home of what it hands out: a connection dropped by its
// user comes back by itself. Otherwise (or once the pool is gone) only `give_back` keeps one.
class Pool : public Home, public std::enable_shared_from_this<Pool> {
 public:
  Pool(PoolHooks hooks, std::size_t max_idle);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection the open found unwritable (`opened_unwritable`), or one opened while such a one
  // still lives, is handed out but never kept: the file's shared memory stays read-only in this
  // process while any of them is open, and a kept one would hold it so for good.
  Result<Db> checkout();
  // Keeps a connection of this pool for the next checkout when it is clean and there is room;
  // closes it otherwise (and any connection that did not come from this pool).
  void give_back(Db db);
  void take_back(Db db) override { give_back(std::move(db)); }
  // Closes every idle connection.
  void clear();
  // Lets go of the pages the idle connections keep in memory; they read them from the file again.
  void release_memory();
  std::size_t idle_count();

 private:
  PoolHooks hooks_;
  std::size_t max_idle_;
  std::mutex mu_;
  std::vector<Db> idle_;
  // The file's writers in this process take turns, so that none sleeps in SQLite's busy handler
  // while the write lock is free.
  std::shared_ptr<WriteTurn> turn_;
  // The connections handed out unkept for doubt of their shared memory, still open.
  std::shared_ptr<std::atomic<int>> doubtful_;
};

// The connection settings a clean connection must still have when it comes back, as one text.
Result<std::string> connection_settings(Db& db);

}  // namespace db
