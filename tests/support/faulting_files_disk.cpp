/*
 * Keeps a model of what the disk would still hold if the power went out now. A call meets its
 * point first, where the plan may fault it, and then hands over what it is about to change: the
 * old bytes of a file, or an old file kept under a spare name. A sync drops the records it
 * settles, and a power cut plays the remaining ones backwards. One Disk object behind a mutex
 * holds the records, the plan and the counts for the whole process; two atomics mirror its main
 * flags for callers that only ask.
 */
#include "support/faulting_files_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace testing_support::fault_disk {
namespace {

namespace fs = std::filesystem;

// A lock another program holds for a while: more tries than a connection's busy time-out makes
// (ten seconds), so that at least one statement gives up, and few enough that a retry gets in.
constexpr int kLockedTries = 300;
constexpr off_t kSector = 512;
constexpr off_t kPage = 4096;

struct Write {
  bool truncate = false;
  off_t offset = 0;   // a truncation's new size
  std::string old;    // what it covered of the synced size, as it stood before it
  std::string bytes;  // what it wrote
};

// One file's writes since its last sync.
struct Unsynced {
  int fd = -1;  // the layer's own handle on the file, to read what a write covers and put it back
  off_t synced_size = 0;
  std::vector<Write> writes;  // oldest first
};

// A name made, removed or renamed since its folder's last sync.
struct NameChange {
  enum Kind { made, removed, renamed, made_folder, removed_folder } kind = made;
  std::string folder, path, from;
  std::string kept;  // the file the change took away, set aside: a removed one, or a rename's old target
};

// `mu` guards every field but the two atomics. A change of `tracking` or `lost` has to be followed
// by publish() under the same lock, or callers that ask without it see the old state.
struct Disk {
  std::mutex mu;
  bool tracking = false;
  FaultPlan plan;
  std::int64_t points = 0;
  std::vector<std::string> labels;  // one per point met
  std::vector<bool> corruptible;     // one per point met
  std::set<FileId> made_files;       // made since the scope was made
  bool fired = false;
  bool fired_then = false;
  WriteFault failing = WriteFault::io_error;
  bool lost = false;
  int locks_to_refuse = 0;
  bool lock_fault = false;
  int reads_to_fail = 0;
  std::int64_t page_reads = 0;
  std::optional<std::int64_t> points_at_damage;
  std::set<std::pair<FileId, off_t>> bad_pages;  // read back damaged until written again
  std::map<FileId, Unsynced> files;
  std::vector<NameChange> names;
  std::map<std::string, std::string> set_aside;  // by path, between before_* and its change
  std::uint64_t kept_count = 0;
  // `tracking` and `lost` for the calls that only ask, without the lock.
  std::atomic<bool> seen_tracking{false};
  std::atomic<bool> seen_lost{false};

  void publish() {
    seen_tracking.store(tracking);
    seen_lost.store(lost);
  }
};

Disk& disk() {
  static Disk* d = new Disk;  // left to the process end: detached threads may still write
  return *d;
}

bool read_at(int fd, std::string& out, off_t offset, off_t size) {
  out.assign(static_cast<std::size_t>(size), '\0');
  off_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, static_cast<std::size_t>(size - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  out.resize(static_cast<std::size_t>(done));
  return true;
}

void write_at(int fd, std::string_view bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

off_t size_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

// How much of each unsynced write a power cut of `kind` leaves: the whole of it, part of it, or
// nothing.
std::vector<std::size_t> kept_of(WriteFault kind, const std::vector<Write>& writes) {
  std::vector<std::size_t> kept(writes.size(), 0);
  if (writes.empty()) return kept;
  const auto whole = [](const Write& w) { return w.truncate ? std::size_t{1} : w.bytes.size(); };
  switch (kind) {
    case WriteFault::torn_sector:
    case WriteFault::torn_page: {
      const Write& last = writes.back();
      if (last.truncate) break;
      const off_t unit = kind == WriteFault::torn_sector ? kSector : kPage;
      const off_t half = static_cast<off_t>(last.bytes.size()) / 2;
      // Half the last write, rounded down to whole units. Of 4096 bytes, torn_sector keeps 2048
      // and torn_page keeps 0; of 8192, torn_page keeps 4096.
      kept.back() = static_cast<std::size_t>(half / unit * unit);
      break;
    }
    case WriteFault::some_kept:
      // Of five writes, the second and fourth survive; a lone write is lost.
      for (std::size_t i = 1; i < writes.size(); i += 2) kept[i] = whole(writes[i]);
      break;
    default: break;
  }
  return kept;
}

void put_back(WriteFault kind, Unsynced& u) {
  if (u.fd < 0) return;
  // Newest first, because `old` is what stood just before that write. If AAAA became BBBB and then
  // CCBB, this restores BB and then AAAA; oldest first would end in BBAA.
  for (auto it = u.writes.rbegin(); it != u.writes.rend(); ++it)
    if (!it->old.empty()) write_at(u.fd, it->old, it->offset);
  // Cuts off what was written past the synced size, which has no `old` bytes to restore. It must
  // come before the kept writes go in again, since those may make the file longer.
  if (::ftruncate(u.fd, u.synced_size) != 0) {
  }
  const auto kept = kept_of(kind, u.writes);
  for (std::size_t i = 0; i < u.writes.size(); ++i) {
    if (kept[i] == 0) continue;
    const Write& w = u.writes[i];
    if (w.truncate) {
      if (::ftruncate(u.fd, w.offset) != 0) {
      }
    } else {
      write_at(u.fd, std::string_view(w.bytes).substr(0, kept[i]), w.offset);
    }
  }
}

void drop_set_aside(const std::string& kept) {
  if (!kept.empty()) ::unlink(kept.c_str());
}

// What the folders held at their last sync comes back, newest change first.
void put_names_back(Disk& d) {
  // Say a.tmp was made and then renamed over a. The rename goes back first: a becomes a.tmp, the
  // kept file becomes a, and then a.tmp is removed. In the other order a.tmp would not be there to
  // remove yet, and would be left behind.
  for (auto it = d.names.rbegin(); it != d.names.rend(); ++it) {
    switch (it->kind) {
      case NameChange::made: ::unlink(it->path.c_str()); break;
      case NameChange::removed:
        if (!it->kept.empty()) (void)::rename(it->kept.c_str(), it->path.c_str());
        break;
      case NameChange::renamed:
        (void)::rename(it->path.c_str(), it->from.c_str());
        if (!it->kept.empty()) (void)::rename(it->kept.c_str(), it->path.c_str());
        break;
      case NameChange::made_folder: {
        // Whatever was made in it goes with it: its name never reached the disk.
        std::error_code ec;
        fs::remove_all(it->path, ec);
        break;
      }
      // Only an empty folder can have been removed, so making it again is enough; removals of its
      // files have earlier entries and come back after it.
      case NameChange::removed_folder: (void)::mkdir(it->path.c_str(), 0700); break;
    }
    it->kept.clear();
  }
  d.names.clear();
}

// Leaves the tracked files as they now stand, closes the handles and deletes the kept copies that
// nothing will bring back any more. The caller holds `mu`.
void forget_all(Disk& d) {
  for (auto& [id, u] : d.files)
    if (u.fd >= 0) ::close(u.fd);
  d.files.clear();
  for (const NameChange& n : d.names) drop_set_aside(n.kept);
  d.names.clear();
  for (const auto& [path, kept] : d.set_aside) drop_set_aside(kept);
  d.set_aside.clear();
}

void cut_power(Disk& d, WriteFault kind) {
  // Published first, so that other threads' calls are refused before the files start to change
  // back. Contents are restored before forget_all closes the handles they need; those handles also
  // reach files whose names are gone.
  d.lost = true;
  d.publish();
  for (auto& [id, u] : d.files) put_back(kind, u);
  put_names_back(d);
  forget_all(d);
}

Verdict apply(Disk& d, WriteFault fault) {
  switch (fault) {
    case WriteFault::io_error:
    case WriteFault::disk_full: d.failing = fault; return Verdict::fail;
    case WriteFault::busy:
      d.locks_to_refuse = 1;
      d.lock_fault = true;
      return Verdict::pass;
    case WriteFault::locked:
      d.locks_to_refuse = kLockedTries;
      d.lock_fault = true;
      return Verdict::pass;
    case WriteFault::read_error: d.reads_to_fail = 1; return Verdict::pass;
    case WriteFault::corrupt_page: return Verdict::pass;  // meet_point gives `corrupt` where it can
    case WriteFault::power_loss:
    case WriteFault::torn_sector:
    case WriteFault::torn_page:
    // The cut happens before the call at this point reaches the file, so the write that gets torn
    // is the last one recorded, not the one being asked about.
    case WriteFault::some_kept: cut_power(d, fault); return Verdict::lose_power;
  }
  return Verdict::pass;
}

// Sets the file at `path` aside under a name of the layer's own in its folder, to bring it back
// after a power cut; empty when there is no such file.
std::string set_aside(Disk& d, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // In the same folder, so on the same file system, which both the link and the later rename need.
  const std::string kept =
      folder_of(path) + "/.fault-kept-" + std::to_string(::getpid()) + "-" + std::to_string(++d.kept_count);
  // A hard link is still the same file, so put_back, working through its handle, restores the
  // contents of the kept one as well. The copy is the fallback where linking fails.
  if (::link(path.c_str(), kept.c_str()) == 0) return kept;
  std::error_code ec;
  if (fs::copy_file(path, kept, ec)) return kept;
  return {};
}

}  // namespace

void start_tracking(const FaultPlan& plan) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  forget_all(d);
  d.tracking = true;
  d.plan = plan;
  d.points = 0;
  d.labels.clear();
  d.corruptible.clear();
  d.made_files.clear();
  d.fired = d.fired_then = false;
  d.lost = false;
  d.locks_to_refuse = d.reads_to_fail = 0;
  d.lock_fault = false;
  d.page_reads = 0;
  d.points_at_damage.reset();
  d.bad_pages.clear();
  d.publish();
}

void stop_tracking() {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  forget_all(d);
  d.bad_pages.clear();
  d.tracking = false;
  d.lost = false;
  d.locks_to_refuse = d.reads_to_fail = 0;
  d.lock_fault = false;
  d.publish();
}

// The plan, the counts and `fired` go on from before the cut, so a `then` fault may still come due
// after it.
void power_back() {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  forget_all(d);
  d.lost = false;
  d.locks_to_refuse = d.reads_to_fail = 0;
  d.publish();
}

std::int64_t points() {
  std::lock_guard lock(disk().mu);
  return disk().points;
}

bool fired() {
  std::lock_guard lock(disk().mu);
  return disk().fired;
}

void cut_power_now(WriteFault kind) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (!d.lost && d.tracking) cut_power(d, kind);
}

void fault_next(WriteFault fault) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  // Points count from 1, so with 5 met this hits the sixth. The old plan is replaced whole, with
  // any second fault it had.
  d.plan = FaultPlan{d.points + 1, fault};
  d.fired = d.fired_then = false;
}

namespace {

// The file's name within its folder: enough to tell the database from its journal or a backup.
std::string_view leaf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Verdict meet_point(std::string_view what, std::string_view path, std::string_view detail, bool corruptible) {
  if (observing()) return Verdict::pass;
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (d.lost) return Verdict::dead;
  if (!d.tracking) return Verdict::pass;
  ++d.points;
  d.labels.push_back(std::string(what) + " " + std::string(leaf(path)));
  d.corruptible.push_back(corruptible);
  if (tracing())
    std::fprintf(stderr, "[ point %lld ] %s %s\n", static_cast<long long>(d.points), d.labels.back().c_str(),
                 std::string(detail).c_str());
  if (!d.fired && d.plan.at == d.points) {
    // Set even when the fault can't be applied: a corrupt_page at a point that isn't corruptible
    // goes through undamaged and isn't tried at a later one.
    d.fired = true;
    if (d.plan.fault == WriteFault::corrupt_page) return corruptible ? Verdict::corrupt : Verdict::pass;
    return apply(d, d.plan.fault);
  }
  // The point of the first fault has already returned above, so `then_at` has to be greater than
  // `at` to take effect.
  if (d.fired && !d.fired_then && d.plan.then_at == d.points) {
    d.fired_then = true;
    return apply(d, d.plan.then);
  }
  return Verdict::pass;
}

std::vector<std::string> point_labels() {
  std::lock_guard lock(disk().mu);
  return disk().labels;
}

// ORVI_FAULT_TRACE lists every point as it is met, to compare two runs that count differently.
bool tracing() {
  static const bool trace = std::getenv("ORVI_FAULT_TRACE") != nullptr;
  return trace;
}

std::vector<bool> point_corruptible() {
  std::lock_guard lock(disk().mu);
  return disk().corruptible;
}

bool made_here(const FileId& id) {
  std::lock_guard lock(disk().mu);
  return disk().tracking && disk().made_files.count(id) > 0;
}

bool damage_page(std::string& bytes, off_t offset, off_t page) {
  if (page <= 0) return false;
  // Rounds up to the next page start. A write of 4000 bytes at 100 gives 4096, which is byte 3996
  // of the buffer; a write of 200 bytes there holds no page start, so nothing is damaged.
  const off_t first = (offset + page - 1) / page * page;
  if (first >= offset + static_cast<off_t>(bytes.size())) return false;
  // A b-tree page's first byte says its kind; the first page's head comes after the file's.
  const off_t at = first - offset + (first == 0 ? 100 : 0);
  if (at >= static_cast<off_t>(bytes.size())) return false;
  bytes[static_cast<std::size_t>(at)] = '\x00';
  for (off_t i = at + 1; i < std::min<off_t>(at + 12, static_cast<off_t>(bytes.size())); ++i)
    bytes[static_cast<std::size_t>(i)] = '\xff';
  return true;
}

WriteFault planned_fault() {
  std::lock_guard lock(disk().mu);
  return disk().failing;
}

bool power_lost_now() { return disk().seen_lost.load(); }

bool power_out() { return power_lost_now() && !observing(); }

bool tracking() { return disk().seen_tracking.load() && !disk().seen_lost.load() && !observing(); }

namespace {
thread_local int t_observing = 0;
std::atomic<std::int64_t> g_still_ms{0};
}  // namespace


// A count of the sweeps that asked, so an inner one ending doesn't bring real flushes back.
std::atomic<int> g_modelled_syncs{0};

void model_syncs(bool on) { g_modelled_syncs += on ? 1 : -1; }
bool syncs_modelled() { return g_modelled_syncs.load() > 0; }

void set_still_time(std::int64_t unix_ms) { g_still_ms.store(unix_ms); }
std::int64_t still_time() { return g_still_ms.load(); }

void observe(bool on) { t_observing += on ? 1 : -1; }

bool observing() { return t_observing > 0; }

bool file_id_of(const std::string& path, FileId& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out = FileId{st.st_dev, st.st_ino};
  return true;
}

bool file_id_of_fd(int fd, FileId& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out = FileId{st.st_dev, st.st_ino};
  return true;
}

namespace {

// Must run before the write or truncation lands: a new record takes the current size as the synced
// one. Null when the file can't be opened for reading and writing; the change then goes
// unrecorded.
Unsynced* record_of(Disk& d, const FileId& id, const std::string& path) {
  auto it = d.files.find(id);
  if (it != d.files.end()) return &it->second;
  Unsynced u;
  u.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (u.fd < 0) return nullptr;
  u.synced_size = size_of(u.fd);
  return &d.files.emplace(id, std::move(u)).first->second;
}

}  // namespace

void before_write(const FileId& id, const std::string& path, off_t offset, std::string_view bytes) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (!d.tracking || d.lost) return;
  // A page written again reads back as written.
  std::erase_if(d.bad_pages, [&](const std::pair<FileId, off_t>& bad) {
    // FileId has no ==, so neither being less stands for equal. A write that starts inside a bad
    // page doesn't cover its start and leaves it bad.
    return !(bad.first < id) && !(id < bad.first) && bad.second >= offset &&
           bad.second < offset + static_cast<off_t>(bytes.size());
  });
  Unsynced* u = record_of(d, id, path);
  if (!u) return;
  Write w;
  w.offset = offset;
  w.bytes = std::string(bytes);
  // Only bytes within the synced size need keeping. With 8192 synced and 4096 bytes written at
  // 6144, `old` holds the 2048 up to 8192, and put_back's ftruncate takes away the rest.
  const off_t end = std::min<off_t>(offset + static_cast<off_t>(bytes.size()), u->synced_size);
  if (end > offset) read_at(u->fd, w.old, offset, end - offset);
  u->writes.push_back(std::move(w));
}

void before_truncate(const FileId& id, const std::string& path, off_t size) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (!d.tracking || d.lost) return;
  Unsynced* u = record_of(d, id, path);
  if (!u) return;
  Write w;
  w.truncate = true;
  w.offset = size;
  // The present size counts too: a tail cut by an earlier truncation is in that one's `old`.
  // Growing the file leaves `old` empty.
  const off_t end = std::min<off_t>(size_of(u->fd), u->synced_size);
  if (end > size) read_at(u->fd, w.old, size, end - size);
  u->writes.push_back(std::move(w));
}

void synced(const FileId& id) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  auto it = d.files.find(id);
  if (it == d.files.end()) return;
  if (it->second.fd >= 0) ::close(it->second.fd);
  d.files.erase(it);
}

namespace {

std::string canonical_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder may be named relatively or through a link in one call and by its resolved path in a
  // sync; both must give the same string for folder_synced to match them.
  fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) f = fs::absolute(folder, ec).lexically_normal();
  return f.string();
}

}  // namespace

std::string folder_of(const std::string& path) {
  std::error_code ec;
  return canonical_folder(fs::absolute(fs::path(path), ec).lexically_normal().parent_path());
}

void made(const std::string& path) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (!d.tracking || d.lost) return;
  d.names.push_back(NameChange{NameChange::made, folder_of(path), path, {}, {}});
  // The file has to exist by now. Its identity later lets writes to it be corrupted and keeps its
  // page reads from being counted or damaged.
  if (FileId id; file_id_of(path, id)) d.made_files.insert(id);
}

void made_folder(const std::string& path) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (!d.tracking || d.lost) return;
  d.names.push_back(NameChange{NameChange::made_folder, folder_of(path), path, {}, {}});
}

void removed_folder(const std::string& path) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (!d.tracking || d.lost) return;
  d.names.push_back(NameChange{NameChange::removed_folder, folder_of(path), path, {}, {}});
}

void before_remove(const std::string& path) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (!d.tracking || d.lost) return;
  d.set_aside[path] = set_aside(d, path);
}

void removed(const std::string& path, bool done) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  auto it = d.set_aside.find(path);
  if (it == d.set_aside.end()) return;
  std::string kept = std::move(it->second);
  d.set_aside.erase(it);
  if (!done || !d.tracking || d.lost) {
    drop_set_aside(kept);
    return;
  }
  d.names.push_back(NameChange{NameChange::removed, folder_of(path), path, {}, std::move(kept)});
}

void before_rename(const std::string& from, const std::string& to) {
  (void)from;
  // The target is what a rename can destroy; the source keeps its contents under the new name.
  before_remove(to);
}

void renamed(const std::string& from, const std::string& to, bool done) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  std::string kept;
  if (auto it = d.set_aside.find(to); it != d.set_aside.end()) {
    kept = std::move(it->second);
    d.set_aside.erase(it);
  }
  if (!done || !d.tracking || d.lost) {
    drop_set_aside(kept);
    return;
  }
  // Filed under the target's folder: a sync of that one settles the rename.
  d.names.push_back(NameChange{NameChange::renamed, folder_of(to), to, from, std::move(kept)});
}

void folder_synced(const std::string& folder) {
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  const std::string f = canonical_folder(fs::path(folder));
  // With the names on the disk no cut will undo them, so the kept files can go.
  std::erase_if(d.names, [&](NameChange& n) {
    if (n.folder != f) return false;
    drop_set_aside(n.kept);
    return true;
  });
}

bool page_read_damaged(const FileId& id, off_t offset, bool counted) {
  Disk& d = disk();
  // Doesn't use tracking(), which is false for observers and after a cut: a bad page must read
  // damaged for them as well.
  if (!d.seen_tracking.load()) return false;
  std::lock_guard lock(d.mu);
  if (!d.tracking || d.made_files.count(id) > 0) return false;
  // Counts from 1: with damaged_read_at 3, the third counted read marks its page. The page then
  // stays bad for later reads at that offset, counted or not, until before_write covers it.
  if (counted && !d.lost && ++d.page_reads == d.plan.damaged_read_at) {
    d.bad_pages.insert({id, offset});
    d.points_at_damage = d.points;
    if (tracing())
      std::fprintf(stderr, "[ damaged read %lld ] after write point %lld\n", static_cast<long long>(d.page_reads),
                   static_cast<long long>(d.points));
  }
  return d.bad_pages.count({id, offset}) > 0;
}

std::int64_t page_reads() {
  std::lock_guard lock(disk().mu);
  return disk().page_reads;
}

std::optional<std::int64_t> points_at_damaged_read() {
  std::lock_guard lock(disk().mu);
  return disk().points_at_damage;
}

bool lock_refused() {
  if (!tracking()) return false;
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (d.locks_to_refuse <= 0) return false;
  --d.locks_to_refuse;
  return true;
}

bool sleeps_skipped() {
  if (!tracking()) return false;
  std::lock_guard lock(disk().mu);
  // Stays true after the last refusal, until the scope ends or a new one starts.
  return disk().lock_fault;
}

bool read_fails() {
  if (!tracking()) return false;
  Disk& d = disk();
  std::lock_guard lock(d.mu);
  if (d.reads_to_fail <= 0) return false;
  --d.reads_to_fail;
  return true;
}

}  // namespace testing_support::fault_disk
