// A file layer for tests that fails writes on purpose. Every write, sync and truncate of a
// database, its write-ahead journal and its shared-memory index (each growth of the index counts
// as its write) is a numbered write point, and so is every file the program writes through the
// platform's file writes (backups, restore points, spool files, exports). Armed with a plan, the
// layer meets the plan's point with its fault:
// - an I/O error or a full disk: that one call fails, the ones after it go through;
// - a power loss: each file is put back as the disk would hold it after the lights went out (every
//   write since that file's last completed sync dropped, a new file left empty, a rename or delete
//   not done), and every later call fails, as if the process had died with it, until the test has
//   closed its connections and calls restart().
// Counting starts when the scope is made; the fixture a test builds before it is not counted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace testing_support {

enum class WriteFault { io_error, disk_full, power_loss };

inline constexpr WriteFault kEveryWriteFault[] = {WriteFault::io_error, WriteFault::disk_full,
                                                  WriteFault::power_loss};

std::string write_fault_name(WriteFault fault);

struct FaultPlan {
  std::int64_t at = 0;  // the 1-based write point that faults; 0 only counts
  WriteFault fault = WriteFault::io_error;
};

// One armed plan at a time in a process; the layer sits above the program's own journal layer.
// While one lives, every connection opened goes through the layer (and keeps it after); the
// other tests of the process open theirs as the program does.
class FaultingLayer {
 public:
  FaultingLayer();
  ~FaultingLayer();
  FaultingLayer(const FaultingLayer&) = delete;
  FaultingLayer& operator=(const FaultingLayer&) = delete;
};

class FaultingFiles {
 public:
  explicit FaultingFiles(FaultPlan plan = {});
  ~FaultingFiles();
  FaultingFiles(const FaultingFiles&) = delete;
  FaultingFiles& operator=(const FaultingFiles&) = delete;

  std::int64_t points() const;  // write points met since the scope was made
  bool fired() const;           // the plan's point was met
  bool power_lost() const;
  // Moves the plan to the next write point from now, with `fault`: for a test that picks its
  // moment by what the program is doing rather than by a number.
  void fault_next(WriteFault fault);
  // Every connection and file of the dead process is closed: the files are what a restart finds,
  // and calls go through again (still counted, no longer faulted).
  void restart();

 private:
  FaultingLayer layer_;
};

// Whether the armed plan's power loss has happened and no restart() followed: for a test whose
// worker threads must stop waiting for what a dead process will never do.
bool power_is_lost();

// The points a sweep visits out of `total`: all of them, or an even sample of about `most`
// (the first and last always among them) where ORVI_FULL_FAULT_SWEEP is unset; only the point
// ORVI_FAULT_SWEEP_POINT names where that is set.
std::vector<std::int64_t> sweep_points(std::int64_t total, std::int64_t most);

// One operation under every write fault in turn.
struct SweepSteps {
  std::string name;
  std::function<void()> prepare;    // a fresh fixture, before counting starts
  std::function<bool()> operate;    // the operation; true when it answered success
  std::function<void()> close_all;  // drops every connection and file the fixture holds
  // Reopens as the service starts and checks the operation's promise; `answered_ok` is what the
  // operation answered, `where` names the fault for the failure messages.
  std::function<void(bool answered_ok, const std::string& where)> check;
  std::int64_t most_points = 24;  // see sweep_points
};

struct SweepTally {
  std::int64_t points = 0;  // write points of one undisturbed run
  std::int64_t faults = 0;  // runs with a fault injected
};

// Runs the operation once to count its points (and checks that run), then once per visited point
// and fault. Prints one line with the tally, for the record of what the sweep covered.
SweepTally sweep_write_faults(const SweepSteps& steps);

// A fixture built once, handed to each run of a sweep as a copy: the source connection's journal
// is copied into its file first, so the file alone is the whole database.
void copy_database(db::Db& source, const std::string& source_path, const std::string& to_path);

// "ok", or what SQLite's integrity check found in the file.
std::string integrity_of(const std::string& path);

}  // namespace testing_support
