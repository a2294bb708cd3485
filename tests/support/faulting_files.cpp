#include "faulting_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "db/sqlite.h"
#include "platform/file_writes.h"

namespace testing_support {
namespace {

// What a power loss must put back in one file: the bytes its unsynced writes covered, and its
// size at its last sync.
struct Unsynced {
  bool dirty = false;
  sqlite3_int64 synced_size = 0;
  std::vector<std::pair<sqlite3_int64, std::string>> overwritten;  // oldest first
};

enum class Point { write, sync, truncate, shm_grow, file_call };

struct State {
  std::mutex mutex;
  bool armed = false;
  FaultPlan plan;
  std::int64_t points = 0;
  bool fired = false;
  bool lost = false;
  std::map<std::string, Unsynced> files;  // by path
};

State& state() {
  static State s;
  return s;
}

// What the call at the next point must do.
enum class Verdict { pass, fail, lose_power, dead };

Verdict next_point(State& s) {
  if (s.lost) return Verdict::dead;
  if (!s.armed) return Verdict::pass;
  ++s.points;
  if (s.fired || s.plan.at != s.points) return Verdict::pass;
  s.fired = true;
  if (s.plan.fault == WriteFault::power_loss) return Verdict::lose_power;
  return Verdict::fail;
}

// Puts every file back as it stood at its last sync, with the system's own calls: SQLite's
// handles are dead from here on.
void lose_power(State& s) {
  s.lost = true;
  for (auto& [path, u] : s.files) {
    if (!u.dirty) continue;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;  // removed since: nothing to put back
    for (auto it = u.overwritten.rbegin(); it != u.overwritten.rend(); ++it)
      if (::pwrite(fd, it->second.data(), it->second.size(), it->first) < 0) break;
    if (::ftruncate(fd, u.synced_size) != 0) {
    }
    ::close(fd);
    u = Unsynced{};
  }
}

// ---- the SQLite layer ----

struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
  Unsynced* unsynced;  // null for files that are not counted (temporary files)
  std::string* path;
};

sqlite3_vfs g_layer;
sqlite3_vfs* g_below = nullptr;
sqlite3_io_methods g_methods;

FaultFile* ff(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return ff(f)->real; }
std::size_t real_offset() { return (sizeof(FaultFile) + 7) & ~std::size_t{7}; }

int failure_code(Point p, WriteFault fault) {
  if (fault == WriteFault::disk_full && (p == Point::write || p == Point::truncate)) return SQLITE_FULL;
  switch (p) {
    case Point::write: return SQLITE_IOERR_WRITE;
    case Point::sync: return SQLITE_IOERR_FSYNC;
    case Point::truncate: return SQLITE_IOERR_TRUNCATE;
    case Point::shm_grow: return SQLITE_IOERR_SHMSIZE;
    case Point::file_call: break;
  }
  return SQLITE_IOERR;
}

// Meets one point of a counted file: SQLITE_OK to go on, or the code to answer.
int meet(sqlite3_file* f, Point p) {
  if (!ff(f)->unsynced) return SQLITE_OK;
  State& s = state();
  std::lock_guard lock(s.mutex);
  switch (next_point(s)) {
    case Verdict::pass: return SQLITE_OK;
    case Verdict::fail: return failure_code(p, s.plan.fault);
    case Verdict::lose_power: lose_power(s); return SQLITE_IOERR;
    case Verdict::dead: return SQLITE_IOERR;
  }
  return SQLITE_OK;
}

bool dead() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.lost;
}

// Before a write or truncate reaches the file: keep what it overwrites since the last sync.
void remember_overwritten(sqlite3_file* f, sqlite3_int64 offset, sqlite3_int64 amount) {
  Unsynced* u = ff(f)->unsynced;
  if (!u) return;
  std::lock_guard lock(state().mutex);
  if (!u->dirty) {
    sqlite3_int64 size = 0;
    if (real(f)->pMethods->xFileSize(real(f), &size) != SQLITE_OK) size = 0;
    u->dirty = true;
    u->synced_size = size;
  }
  const sqlite3_int64 end = std::min(offset + amount, u->synced_size);
  if (end <= offset) return;
  std::string old(static_cast<std::size_t>(end - offset), '\0');
  if (real(f)->pMethods->xRead(real(f), old.data(), static_cast<int>(old.size()), offset) == SQLITE_OK)
    u->overwritten.emplace_back(offset, std::move(old));
}

int f_close(sqlite3_file* f) {
  const int rc = real(f)->pMethods->xClose(real(f));
  delete ff(f)->path;
  return rc;
}
int f_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  if (dead()) return SQLITE_IOERR_READ;
  return real(f)->pMethods->xRead(real(f), out, amount, offset);
}
int f_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (const int rc = meet(f, Point::write); rc != SQLITE_OK) return rc;
  if (dead()) return SQLITE_IOERR_WRITE;
  remember_overwritten(f, offset, amount);
  return real(f)->pMethods->xWrite(real(f), data, amount, offset);
}
int f_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = meet(f, Point::truncate); rc != SQLITE_OK) return rc;
  if (dead()) return SQLITE_IOERR_TRUNCATE;
  if (ff(f)->unsynced) {
    sqlite3_int64 now = 0;
    if (real(f)->pMethods->xFileSize(real(f), &now) == SQLITE_OK && now > size) remember_overwritten(f, size, now - size);
    else remember_overwritten(f, size, 0);
  }
  return real(f)->pMethods->xTruncate(real(f), size);
}
int f_sync(sqlite3_file* f, int flags) {
  if (const int rc = meet(f, Point::sync); rc != SQLITE_OK) return rc;
  if (dead()) return SQLITE_IOERR_FSYNC;
  const int rc = real(f)->pMethods->xSync(real(f), flags);
  if (rc == SQLITE_OK && ff(f)->unsynced) {
    std::lock_guard lock(state().mutex);
    *ff(f)->unsynced = Unsynced{};
  }
  return rc;
}
int f_file_size(sqlite3_file* f, sqlite3_int64* size) {
  if (dead()) return SQLITE_IOERR_FSTAT;
  return real(f)->pMethods->xFileSize(real(f), size);
}
int f_lock(sqlite3_file* f, int level) {
  if (dead()) return SQLITE_IOERR_LOCK;
  return real(f)->pMethods->xLock(real(f), level);
}
int f_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int f_check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int f_file_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int f_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int f_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int f_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (extend) {
    if (const int rc = meet(f, Point::shm_grow); rc != SQLITE_OK) return rc;
  }
  if (dead()) return SQLITE_IOERR_SHMMAP;
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int f_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  if (dead() && !(flags & SQLITE_SHM_UNLOCK)) return SQLITE_IOERR_SHMLOCK;
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void f_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int f_shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }
int f_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;  // every read goes through f_read, where a dead process is refused
  (void)f;
  (void)offset;
  (void)amount;
  return SQLITE_OK;
}
int f_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

constexpr int kCountedFiles = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL;

int layer_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  FaultFile* file = ff(f);
  file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + real_offset());
  file->real->pMethods = nullptr;
  file->unsynced = nullptr;
  file->path = nullptr;
  if (dead()) {
    file->base.pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  const int rc = g_below->xOpen(g_below, name, file->real, flags, out_flags);
  if (!file->real->pMethods) {
    file->base.pMethods = nullptr;
    return rc;
  }
  file->base.pMethods = &g_methods;
  file->path = new std::string(name ? name : "");
  if (name && (flags & kCountedFiles)) {
    std::lock_guard lock(state().mutex);
    file->unsynced = &state().files[*file->path];
  }
  return rc;
}

int layer_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.lost) return SQLITE_IOERR_DELETE;
    if (auto it = s.files.find(name); it != s.files.end()) it->second = Unsynced{};
  }
  return g_below->xDelete(g_below, name, sync_dir);
}
int layer_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_below->xAccess(g_below, name, flags, out);
}
int layer_full_path(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_below->xFullPathname(g_below, name, size, out);
}
void* layer_dl_open(sqlite3_vfs*, const char* name) { return g_below->xDlOpen(g_below, name); }
void layer_dl_error(sqlite3_vfs*, int size, char* out) { g_below->xDlError(g_below, size, out); }
void (*layer_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_below->xDlSym(g_below, handle, symbol);
}
void layer_dl_close(sqlite3_vfs*, void* handle) { g_below->xDlClose(g_below, handle); }
int layer_randomness(sqlite3_vfs*, int size, char* out) { return g_below->xRandomness(g_below, size, out); }
int layer_sleep(sqlite3_vfs*, int micros) { return g_below->xSleep(g_below, micros); }
int layer_current_time(sqlite3_vfs*, double* out) { return g_below->xCurrentTime(g_below, out); }
int layer_last_error(sqlite3_vfs*, int size, char* out) { return g_below->xGetLastError(g_below, size, out); }
int layer_current_time64(sqlite3_vfs*, sqlite3_int64* out) { return g_below->xCurrentTimeInt64(g_below, out); }

void install_layer() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The program's own layer goes in with its first connection; this one goes above it.
    (void)db::Db::open_raw(":memory:", db::open_flags_read_write_create(), 0);
    g_below = sqlite3_vfs_find(nullptr);
    if (!g_below || g_below->iVersion < 2) throw std::runtime_error("no file layer to wrap");
    g_methods = sqlite3_io_methods{3,          f_close,        f_read,         f_write,        f_truncate,
                                   f_sync,     f_file_size,    f_lock,         f_unlock,       f_check_reserved,
                                   f_file_control, f_sector_size, f_device,   f_shm_map,      f_shm_lock,
                                   f_shm_barrier, f_shm_unmap, f_fetch,        f_unfetch};
    g_layer = sqlite3_vfs{};
    g_layer.iVersion = 2;
    g_layer.szOsFile = static_cast<int>(real_offset()) + g_below->szOsFile;
    g_layer.mxPathname = g_below->mxPathname;
    g_layer.zName = "orvi-test-faults";
    g_layer.xOpen = layer_open;
    g_layer.xDelete = layer_delete;
    g_layer.xAccess = layer_access;
    g_layer.xFullPathname = layer_full_path;
    g_layer.xDlOpen = layer_dl_open;
    g_layer.xDlError = layer_dl_error;
    g_layer.xDlSym = layer_dl_sym;
    g_layer.xDlClose = layer_dl_close;
    g_layer.xRandomness = layer_randomness;
    g_layer.xSleep = layer_sleep;
    g_layer.xCurrentTime = layer_current_time;
    g_layer.xGetLastError = layer_last_error;
    g_layer.xCurrentTimeInt64 = layer_current_time64;
    sqlite3_vfs_register(&g_layer, 0);  // the default only while a FaultingLayer lives
  });
}

// ---- the platform's file writes ----

platform::FileFault fault_for(WriteFault fault) {
  const int code = fault == WriteFault::disk_full ? ENOSPC : EIO;
  return platform::FileFault{code, std::strerror(code)};
}

class FaultingWrites : public platform::FileWrites {
 public:
  std::expected<void, platform::NewFileFault> write_new_file(const std::string& path, std::string_view bytes) override {
    return new_file([&](std::string_view b) { return FileWrites::write_new_file(path, b); }, bytes);
  }
  std::expected<void, platform::NewFileFault> write_new_private_file(const std::string& path,
                                                                     std::string_view bytes) override {
    return new_file([&](std::string_view b) { return FileWrites::write_new_private_file(path, b); }, bytes);
  }
  std::expected<void, platform::NewFileFault> copy_new_private_file(const std::string& path,
                                                                    const std::string& from) override {
    const WriteFault fault = state().plan.fault;
    switch (meet_file_point()) {
      case Verdict::pass: return FileWrites::copy_new_private_file(path, from);
      case Verdict::fail: return std::unexpected(platform::NewFileFault{platform::NewFileStep::write, fault_for(fault)});
      case Verdict::lose_power: (void)FileWrites::write_new_private_file(path, ""); [[fallthrough]];
      case Verdict::dead: break;
    }
    return std::unexpected(platform::NewFileFault{platform::NewFileStep::create, fault_for(WriteFault::io_error)});
  }
  platform::FileStatus replace_file(const std::string& from, const std::string& to) override {
    return plain_call([&] { return FileWrites::replace_file(from, to); });
  }
  platform::FileStatus remove_file(const std::string& path) override {
    return plain_call([&] { return FileWrites::remove_file(path); });
  }

 private:
  static Verdict meet_file_point() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Verdict v = next_point(s);
    if (v == Verdict::lose_power) lose_power(s);
    return v;
  }
  template <class Write>
  static std::expected<void, platform::NewFileFault> new_file(Write write, std::string_view bytes) {
    const WriteFault fault = state().plan.fault;
    switch (meet_file_point()) {
      case Verdict::pass: return write(bytes);
      case Verdict::fail: {
        (void)write(std::string_view{});  // created, then its write failed: the caller deletes it
        return std::unexpected(platform::NewFileFault{platform::NewFileStep::write, fault_for(fault)});
      }
      case Verdict::lose_power: (void)write(std::string_view{}); [[fallthrough]];  // created, nothing kept
      case Verdict::dead: break;
    }
    return std::unexpected(platform::NewFileFault{platform::NewFileStep::create, fault_for(WriteFault::io_error)});
  }
  template <class Call>
  static platform::FileStatus plain_call(Call call) {
    const WriteFault fault = state().plan.fault;
    switch (meet_file_point()) {
      case Verdict::pass: return call();
      case Verdict::fail: return std::unexpected(fault_for(fault));
      case Verdict::lose_power:
      case Verdict::dead: break;
    }
    return std::unexpected(fault_for(WriteFault::io_error));
  }
};

FaultingWrites g_writes;

}  // namespace

std::mutex g_users_mutex;
int g_users = 0;

FaultingLayer::FaultingLayer() {
  install_layer();
  std::lock_guard lock(g_users_mutex);
  if (g_users++ == 0) sqlite3_vfs_register(&g_layer, 1);
}

FaultingLayer::~FaultingLayer() {
  std::lock_guard lock(g_users_mutex);
  if (--g_users == 0) sqlite3_vfs_register(g_below, 1);
}

std::string write_fault_name(WriteFault fault) {
  switch (fault) {
    case WriteFault::io_error: return "io_error";
    case WriteFault::disk_full: return "disk_full";
    case WriteFault::power_loss: return "power_loss";
  }
  return "?";
}

FaultingFiles::FaultingFiles(FaultPlan plan) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.armed = true;
    s.plan = plan;
    s.points = 0;
    s.fired = false;
    s.lost = false;  // what files hold unsynced stays known: a power loss drops it whenever it came
  }
  platform::set_file_writes_for_tests(&g_writes);
}

FaultingFiles::~FaultingFiles() {
  platform::set_file_writes_for_tests(nullptr);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.armed = false;
  s.lost = false;
}

std::int64_t FaultingFiles::points() const {
  std::lock_guard lock(state().mutex);
  return state().points;
}

bool FaultingFiles::fired() const {
  std::lock_guard lock(state().mutex);
  return state().fired;
}

bool FaultingFiles::power_lost() const {
  std::lock_guard lock(state().mutex);
  return state().lost;
}

void FaultingFiles::fault_next(WriteFault fault) {
  std::lock_guard lock(state().mutex);
  state().plan = FaultPlan{state().points + 1, fault};
  state().fired = false;
}

bool power_is_lost() {
  std::lock_guard lock(state().mutex);
  return state().lost;
}

void FaultingFiles::restart() {
  std::lock_guard lock(state().mutex);
  state().lost = false;
  for (auto& [path, u] : state().files) u = Unsynced{};
}

std::vector<std::int64_t> sweep_points(std::int64_t total, std::int64_t most) {
  std::vector<std::int64_t> out;
  if (total <= 0) return out;
  // One point to look at again, as a failure message names it.
  if (const char* one = std::getenv("ORVI_FAULT_SWEEP_POINT")) {
    out.push_back(std::min<std::int64_t>(std::max<std::int64_t>(std::atoll(one), 1), total));
    return out;
  }
  const bool all = std::getenv("ORVI_FULL_FAULT_SWEEP") != nullptr;
  if (all || most <= 1 || total <= most) {
    for (std::int64_t p = 1; p <= total; ++p) out.push_back(p);
    return out;
  }
  for (std::int64_t i = 0; i < most; ++i) {
    const std::int64_t p = 1 + (i * (total - 1)) / (most - 1);
    if (out.empty() || out.back() != p) out.push_back(p);
  }
  return out;
}

SweepTally sweep_write_faults(const SweepSteps& steps) {
  SweepTally tally;
  FaultingLayer layer;  // under the fixture's connections too, which open before counting starts
  steps.prepare();
  bool ok = false;
  {
    FaultingFiles counting;
    ok = steps.operate();
    tally.points = counting.points();
  }
  steps.close_all();
  if (!ok || tally.points == 0)
    throw std::runtime_error(steps.name + " fails or writes nothing without a fault: nothing to sweep");
  steps.check(ok, steps.name + " without a fault");
  for (const std::int64_t point : sweep_points(tally.points, steps.most_points)) {
    for (const WriteFault fault : kEveryWriteFault) {
      steps.prepare();
      {
        FaultingFiles armed({point, fault});
        ok = steps.operate();
        if (armed.power_lost()) {
          steps.close_all();
          armed.restart();
        }
      }
      steps.close_all();
      ++tally.faults;
      steps.check(ok, steps.name + ": " + write_fault_name(fault) + " at write point " + std::to_string(point) +
                          " of " + std::to_string(tally.points));
    }
  }
  std::printf("[ write faults ] %s: %lld write points, %lld faults injected\n", steps.name.c_str(),
              static_cast<long long>(tally.points), static_cast<long long>(tally.faults));
  return tally;
}

void copy_database(db::Db& source, const std::string& source_path, const std::string& to_path) {
  if (!source.exec("PRAGMA wal_checkpoint(TRUNCATE)")) throw std::runtime_error("checkpoint failed");
  std::filesystem::copy_file(source_path, to_path, std::filesystem::copy_options::overwrite_existing);
}

std::string integrity_of(const std::string& path) {
  auto opened = db::Db::open_raw(path, db::open_flags_read_write(), 1000);
  if (!opened) return "cannot open: " + opened.error().display();
  auto found = opened->query_text("PRAGMA integrity_check");
  if (!found) return "cannot check: " + found.error().display();
  return found->value_or("nothing");
}

}  // namespace testing_support
