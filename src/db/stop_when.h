// Stopping a connection's running statement from a condition looked at while it runs: while a
// StopWhen is alive, a statement of its connection ends with SQLite's interruption (an error of
// its step) once `stop` has answered true. `stop` runs on the statement's own thread, every few
// thousand virtual-machine steps, so it must be cheap and must not use the connection.
#pragma once

#include <functional>

#include "db/sqlite.h"

namespace db {

class StopWhen {
 public:
  StopWhen(Db& db, std::function<bool()> stop);
  // Leaves the connection without the check, as it goes back to its pool.
  ~StopWhen();
  StopWhen(const StopWhen&) = delete;
  StopWhen& operator=(const StopWhen&) = delete;

  // True once `stop` answered true.
  bool stopped() const { return stopped_; }

 private:
  static int check(void* self);
  sqlite3* db_ = nullptr;
  std::function<bool()> stop_;
  bool stopped_ = false;
};

}  // namespace db
