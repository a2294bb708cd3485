// A file layer for tests that fails writes on purpose and cuts the power as disks lose data. It
// lies under every file the program writes: SQLite's (the database, its write-ahead journal with
// the journal batch's own writer, a rollback journal, the shared-memory index, whose growth counts
// as a write) and every file written through the platform's file calls (backups, restore points,
// copies, settings and state files, spool files, exports, and the folders made for them). Every
// write, sync, truncate, create, rename and delete of a file or a folder is a numbered write point. Armed with a plan, the layer meets the plan's point
// with its fault:
// - an I/O error or a full disk: that one call fails, the ones after it go through;
// - a power cut: each file is put back as the disk holds it when the lights go out, and every
//   later call fails, as if the process had died with it, until the test has closed its
//   connections and calls restart(). What was not synced is lost: every write since the file's
//   last sync (or only part of them, as the kind says), and every name made, removed or renamed
//   since its folder's last sync (a folder made with all it holds);
// - another program holding the database's lock, once or for a while, and a read that fails:
//   the call at the point goes through, and the locks or the read after it are refused;
// - a damaged page: a write into a database file the operation made lands with a page whose
//   head is broken, so that the integrity check (or the first read of it) finds it;
// - a page of the live database (or of its write-ahead log) that reads back damaged: the plan's
//   damaged read, counted among the page reads of files the operation did not make, returns the
//   page with a broken head, and so does every later read of that page until it is written again,
//   as a bad place on a disk does.
// Counting starts when a FaultingFiles scope is made, and the files as they stand then are what
// the disk holds; the fixture a test builds before it is not counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace testing_support {

enum class WriteFault {
  io_error,
  disk_full,
  power_loss,   // every write since the file's last sync lost
  torn_sector,  // ... but the first sectors of each file's last write kept (a torn write)
  torn_page,    // ... the same, a page at a time
  some_kept,    // ... but every second one of them kept, the later ones without the earlier
  busy,         // the next lock is refused once (SQLITE_BUSY), as another writer holding it briefly
  locked,       // the database stays locked by another program for the next few hundred tries
  read_error,   // the next read fails
  // The write goes through, but a page of it reads back damaged: only a write into a database
  // file the operation made (a backup, a snapshot, a copy), which the program checks before it
  // counts on it.
  corrupt_page,
};

inline constexpr WriteFault kEveryWriteFault[] = {
    WriteFault::io_error,  WriteFault::disk_full, WriteFault::power_loss, WriteFault::torn_sector,
    WriteFault::torn_page, WriteFault::some_kept, WriteFault::busy,       WriteFault::locked,
    WriteFault::read_error, WriteFault::corrupt_page};

std::string write_fault_name(WriteFault fault);
bool loses_power(WriteFault fault);

struct FaultPlan {
  std::int64_t at = 0;  // the 1-based write point that faults; 0 only counts
  WriteFault fault = WriteFault::io_error;
  // A second fault later on, inside what the program does about the first (its rollback, the
  // clean-up delete, the temporary file's removal); 0 for none.
  std::int64_t then_at = 0;
  WriteFault then = WriteFault::io_error;
  // The 1-based page read of the live database that reads back damaged; 0 for none. Reads by a
  // checkpoint (which copies pages without reading them as pages) and the test's own reads do not
  // count, though they see a page damaged before them.
  std::int64_t damaged_read_at = 0;
};

// The layer under SQLite is in place for the whole test program (it forwards every call as it
// is while no FaultingFiles scope lives); a FaultingLayer only marks where a test relies on it.
class FaultingLayer {
 public:
  FaultingLayer();
};

class FaultingFiles {
 public:
  explicit FaultingFiles(FaultPlan plan = {});
  ~FaultingFiles();
  FaultingFiles(const FaultingFiles&) = delete;
  FaultingFiles& operator=(const FaultingFiles&) = delete;

  std::int64_t points() const;  // write points met since the scope was made
  // What each point met so far was, in order: "write agent.sqlite-wal", "rename to x.bak", ...
  std::vector<std::string> point_labels() const;
  // Whether each point met so far is a write a damaged page can reach (see corrupt_page).
  std::vector<bool> point_corruptible() const;
  bool fired() const;           // the plan's point was met
  std::int64_t page_reads() const;  // page reads of the live database counted since the scope was made
  // The write points met when the plan's damaged read was made; none before it is.
  std::optional<std::int64_t> points_at_damaged_read() const;
  bool power_lost() const;
  // Moves the plan to the next write point from now, with `fault`: for a test that picks its
  // moment by what the program is doing rather than by a number.
  void fault_next(WriteFault fault);
  // The lights go out now, between two write points, as `kind` (one of the power cuts) says.
  void cut_power(WriteFault kind);
  // Every connection and file of the dead process is closed: the files are what a restart finds,
  // and calls go through again (still counted, no longer faulted).
  void restart();
};

// Whether the armed plan's power loss has happened and no restart() followed: for a test whose
// worker threads must stop waiting for what a dead process will never do.
bool power_is_lost();

// While one lives, this thread's calls are the test's own look at the files (whether the
// operation has settled, say): they are not the operation's, so they are neither counted nor
// faulted, and they read the files as they stand even after a power cut. Only reads belong here.
class Observing {
 public:
  Observing();
  ~Observing();
  Observing(const Observing&) = delete;
  Observing& operator=(const Observing&) = delete;
};

// The points a sweep visits out of `total`: all of them, or an even sample of about `most`
// (the first and last always among them) where ORVI_FULL_FAULT_SWEEP is unset; only the point
// ORVI_FAULT_SWEEP_POINT names where that is set. ORVI_FAULT_SWEEP_SHARD="i/n" keeps every n-th
// point of a full sweep from the i-th on, for one of n processes sweeping side by side.
// ORVI_FAULT_SWEEP_KINDS="busy,corrupt_page" sweeps only those kinds; ORVI_FAULT_SWEEP_COUNT only
// counts (the undisturbed runs); ORVI_FAULT_TRACE lists every point as it is met;
// ORVI_FAULT_SWEEP_PHASES prints how long a sweep's runs took to prepare, operate, close and check.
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
  // Whether a second fault follows a first failure a few points on (see sweep_write_faults).
  bool second_faults = true;
  // How many write points two undisturbed runs may differ by: 0 but for an operation whose
  // background work is not yet in a fixed order.
  std::int64_t points_spread = 0;
  // The clock (the program's and SQLite's) stands at the sweep's first instant while each run
  // prepares and operates, for an operation whose writes depend on the time: a row rewritten
  // within the same second writes no page, one a second later does. A sweep that sets the clock
  // itself leaves this off.
  bool still_clock = false;
};

struct SweepTally {
  std::int64_t points = 0;      // write points of one undisturbed run
  std::int64_t faults = 0;      // runs with a fault injected
  std::int64_t violations = 0;  // runs whose check found a promise broken
};

// Runs the operation once to count its points (and checks that run), then once per visited point
// and fault, with a second fault a few points after a first failure, and with the power cut just
// after the operation answered (what it said was done must outlive that). Every visited point
// meets every kind of fault in a full sweep; the default suite's sample meets a few kinds at each
// point in turn. Prints one line with the tally and the time, for the record of what the sweep
// covered. A failure message names the point and the fault; an exception out of a run is one.
SweepTally sweep_write_faults(const SweepSteps& steps);

// One operation with each of its page reads of the live database in turn reading back damaged.
struct DamagedReadSteps {
  std::string name;
  std::function<void()> prepare;           // a fresh fixture, before counting starts
  std::function<std::string()> live_path;  // the live database of the run
  std::function<bool()> operate;           // the operation; true when it answered success
  std::function<std::string()> said;       // what it answered a person, for a refusal
  // After the run, once the disk no longer holds the damage (the file as a restore would leave
  // it): `met` says whether the program found the damage.
  std::function<void(bool met, const std::string& where)> check;
  std::int64_t most_points = 12;  // see sweep_points
};

struct DamagedReadTally {
  std::int64_t reads = 0;  // page reads of one undisturbed run
  std::int64_t runs = 0;   // runs with a damaged read
  std::int64_t met = 0;    // runs in which the program found it
  std::int64_t violations = 0;  // runs whose checks found a promise broken
};

// Counts the operation's page reads, then runs it once per visited read with that read damaged.
// Where the program found the damage, it wrote nothing more to the file (not one write point
// after the damaged read), its refusal is in words, and the file stays marked: a later write on
// a connection of its own is refused with the words and writes nothing either. A damaged read the
// program never read as a page (one only copied, say) ends without the mark and is left to the
// operation's own checks. Prints one line with the tally, in the form the full sweep's table reads.
DamagedReadTally sweep_damaged_reads(const DamagedReadSteps& steps);

// A fixture built once, handed to each run of a sweep as a copy: the source connection's journal
// is copied into its file first, so the file alone is the whole database.
void copy_database(db::Db& source, const std::string& source_path, const std::string& to_path);

// A fixture's folder made once, copied into a run's own (empty) folder before it: every file as it
// stands, outside the test file layer.
void copy_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// "ok", or what SQLite's integrity check found in the file.
std::string integrity_of(const std::string& path);

// Whether a refusal a person reads says what happened in words: not empty, and our own words
// before any text of the system's.
bool said_in_words(const std::string& message);

}  // namespace testing_support
