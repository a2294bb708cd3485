// The disk behind the test file layer (faulting_files.h): which write point the plan faults, what
// each file holds since its last sync and which names each folder holds since its last sync, and
// what a power cut leaves of them. The SQLite layer and the platform's file calls both stand on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/faulting_files.h"

namespace platform {
class FileCalls;
}

namespace testing_support::fault_disk {

// The layer under SQLite went in before the first connection opened.
bool sqlite_layer_in_place();
// In a full sweep's processes, SQLite's memory comes from blocks kept for reuse (see
// faulting_files_memory.cpp); before SQLite starts. True when it does.
bool keep_sqlite_blocks();
// The platform's file calls on this disk.
platform::FileCalls& disk_calls();

// What the call at a write point must do.
enum class Verdict {
  pass,        // go through
  fail,        // fail with the plan's fault (an I/O error or a full disk)
  lose_power,  // the lights went out at this call: it fails, and so does every later one
  dead,        // the power is out: fail
  corrupt,     // go through, but what lands reads back damaged
};

// A FaultingFiles scope: counting from 0 under `plan`, with the files as they stand on the disk.
void start_tracking(const FaultPlan& plan);
void stop_tracking();
// After a power cut, once the test has closed every file of the dead process: calls go through.
void power_back();
std::int64_t points();
bool fired();
void fault_next(WriteFault fault);
void cut_power_now(WriteFault kind);

// One write, sync, truncate, create, rename or delete (`what`) of the file at `path` is about to
// reach the disk. Each point keeps its label, so that a failure can say which call it faulted;
// `detail` (the page a journal frame carries, say) only goes to the trace.
// `corruptible`: a write into a database file made since the scope was made, which a damaged
// page may reach (the verdict `corrupt` is only ever given to one).
Verdict meet_point(std::string_view what, std::string_view path, std::string_view detail = {},
                   bool corruptible = false);
// The labels of the points met since the scope was made, in order, and which were corruptible.
std::vector<std::string> point_labels();
std::vector<bool> point_corruptible();
// Whether ORVI_FAULT_TRACE asks for every point to be listed as it is met.
bool tracing();
// The fault of the verdict `fail`.
WriteFault planned_fault();
// Whether the power is out for this thread's calls: never for a test's own look at the files.
bool power_out();
// Whether the power is out, whoever asks.
bool power_lost_now();
// This thread's calls are the test's own look at the files while the operation runs: they go
// through as they are, neither counted nor faulted (see Observing).
void observe(bool on);
bool observing();

// Whether the calls are counted and their files followed (a FaultingFiles scope lives).
bool tracking();

// While a sweep runs, a sync is what the layer makes of it and no more: what a power cut keeps
// is the layer's own model, so the system's flush to the real disk would only cost time.
void model_syncs(bool on);
bool syncs_modelled();

// SQLite's clock stands at `unix_ms` (0: the system's clock again).
void set_still_time(std::int64_t unix_ms);
std::int64_t still_time();

// The file with identity (dev, ino), opened as `path`, is about to be written or truncated from
// `offset` over `size` bytes (to `offset` for a truncation): what it held there is kept, so that a
// power cut can put it back. Then `landed` says what the write left there.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
bool file_id_of(const std::string& path, FileId& out);
// Whether the file was made since the scope was made.
bool made_here(const FileId& id);
// Breaks the head of the first page that starts within the write of `bytes` at `offset` of a
// database file (`page` bytes a page): true when one does.
bool damage_page(std::string& bytes, off_t offset, off_t page);
bool file_id_of_fd(int fd, FileId& out);
void before_write(const FileId& id, const std::string& path, off_t offset, std::string_view bytes);
void before_truncate(const FileId& id, const std::string& path, off_t size);
// Everything the file holds is on the disk.
void synced(const FileId& id);

// Names: a file made, removed or renamed. A removal or a rename over an existing file keeps the
// old file aside (before the call), so that a power cut can bring it back.
void made(const std::string& path);
void before_remove(const std::string& path);
void removed(const std::string& path, bool done);
void before_rename(const std::string& from, const std::string& to);
void renamed(const std::string& from, const std::string& to, bool done);
// A folder made or removed (an empty one): a power cut before its parent's sync takes it back,
// a made one with all it holds.
void made_folder(const std::string& path);
void removed_folder(const std::string& path);
// The folder's names are on the disk.
void folder_synced(const std::string& folder);
std::string folder_of(const std::string& path);

// A page read of `size` bytes at `offset` of a file the operation did not make (`counted`: one of
// the operation's own reads, not a checkpoint's or the test's): true when what it read must come
// back damaged.
bool page_read_damaged(const FileId& id, off_t offset, bool counted);
std::int64_t page_reads();
std::optional<std::int64_t> points_at_damaged_read();

// Locks and reads after the plan's point: SQLITE_BUSY for a lock that another program holds,
// and a read that fails once.
bool lock_refused();
bool sleeps_skipped();
bool read_fails();

}  // namespace testing_support::fault_disk
