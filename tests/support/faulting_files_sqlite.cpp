// The test file layer's SQLite side: a file layer between the program's journal layer and the
// system's, so that it meets every write that reaches a file, the journal batch's writer thread's
// included. While no FaultingFiles scope lives it forwards every call as it is.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "db/journal_batch.h"
#include "support/faulting_files_disk.h"

namespace testing_support::fault_disk {
namespace {

struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool counted;    // the database, its journal or a rollback journal; not SQLite's temporary files
  bool dir_sync;   // made with its folder synced at its first sync, as the system's layer does
  bool main_db;    // a database file, not a journal
  bool wal;        // a write-ahead log
  FileId id;
  std::string* path;
};

sqlite3_vfs g_layer;
sqlite3_vfs* g_below = nullptr;
sqlite3_io_methods g_methods;
std::atomic<bool> g_in_place{false};

FaultFile* ff(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return ff(f)->real; }
std::size_t real_offset() { return (sizeof(FaultFile) + 7) & ~std::size_t{7}; }

enum class Point { write, sync, truncate, shm_grow, remove, make };

int failure_code(Point p, WriteFault fault) {
  if (fault == WriteFault::disk_full && (p == Point::write || p == Point::truncate || p == Point::make))
    return SQLITE_FULL;
  switch (p) {
    case Point::write: return SQLITE_IOERR_WRITE;
    case Point::sync: return SQLITE_IOERR_FSYNC;
    case Point::truncate: return SQLITE_IOERR_TRUNCATE;
    case Point::shm_grow: return SQLITE_IOERR_SHMSIZE;
    case Point::remove: return SQLITE_IOERR_DELETE;
    case Point::make: return SQLITE_CANTOPEN;
  }
  return SQLITE_IOERR;
}

const char* point_name(Point p) {
  switch (p) {
    case Point::write: return "write";
    case Point::sync: return "sync";
    case Point::truncate: return "truncate";
    case Point::shm_grow: return "growth of";
    case Point::remove: return "removal of";
    case Point::make: return "creation of";
  }
  return "call on";
}

// What a point's verdict answers: SQLITE_OK to go on, or the code to answer.
int answer(Point p, Verdict verdict) {
  switch (verdict) {
    case Verdict::pass:
    case Verdict::corrupt: return SQLITE_OK;
    case Verdict::fail: return failure_code(p, planned_fault());
    case Verdict::lose_power:
    case Verdict::dead: return p == Point::make ? SQLITE_CANTOPEN : SQLITE_IOERR;
  }
  return SQLITE_OK;
}

// Meets one point.
int meet(Point p, std::string_view path) { return answer(p, meet_point(point_name(p), path)); }

constexpr int kCheckpointerSlot = 1;  // after the writer's, slot 0

bool counted(sqlite3_file* f) { return ff(f)->counted && tracking(); }

int f_close(sqlite3_file* f) {
  const int rc = real(f)->pMethods->xClose(real(f));
  delete ff(f)->path;
  return rc;
}
// This thread holds a log's checkpoint lock: what it reads is copied, not read as a page.
thread_local int t_checkpointing = 0;

constexpr int kWalFrameHeader = 24;

bool is_page_size(int amount) { return amount >= 512 && amount <= 65536 && (amount & (amount - 1)) == 0; }

// Breaks the head of a page as it is read: a b-tree page's kind, the next page of an overflow
// chain or a free-list trunk; on the first page, the b-tree head after the file's own.
void damage_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  bool first_page = ff(f)->main_db && offset == 0;
  if (ff(f)->wal && offset >= kWalFrameHeader) {
    unsigned char head[4] = {};
    if (real(f)->pMethods->xRead(real(f), head, 4, offset - kWalFrameHeader) == SQLITE_OK)
      first_page = ((head[0] << 24) | (head[1] << 16) | (head[2] << 8) | head[3]) == 1;
  }
  auto* b = static_cast<unsigned char*>(out);
  const int at = first_page ? 100 : 0;
  b[at] = 0x00;
  for (int i = at + 1; i < at + 12 && i < amount; ++i) b[i] = 0xff;
}

int f_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  if (power_out()) return SQLITE_IOERR_READ;
  if (ff(f)->counted && read_fails()) return SQLITE_IOERR_READ;
  const int rc = real(f)->pMethods->xRead(real(f), out, amount, offset);
  if (rc == SQLITE_OK && ff(f)->counted && (ff(f)->main_db || ff(f)->wal) && is_page_size(amount) &&
      page_read_damaged(ff(f)->id, offset, !observing() && t_checkpointing == 0))
    damage_read(f, out, amount, offset);
  return rc;
}
int f_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (power_out()) return SQLITE_IOERR_WRITE;
  if (!counted(f)) return real(f)->pMethods->xWrite(real(f), data, amount, offset);
  // A journal frame's head names its page, for the trace.
  std::string detail;
  if (tracing()) {
    const auto* b = static_cast<const unsigned char*>(data);
    detail = amount == 24 && offset >= 32
                 ? "page " + std::to_string((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]) + " commit " +
                       std::to_string((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7])
                 : "at " + std::to_string(offset) + " size " + std::to_string(amount);
  }
  // SQLite writes a database file a whole page at a time, at the page's place.
  const bool corruptible = ff(f)->main_db && amount >= 512 && (amount & (amount - 1)) == 0 && made_here(ff(f)->id);
  const Verdict verdict = meet_point("write", *ff(f)->path, detail, corruptible);
  if (verdict == Verdict::corrupt) {
    std::string damaged(static_cast<const char*>(data), static_cast<std::size_t>(amount));
    damage_page(damaged, offset, amount);
    before_write(ff(f)->id, *ff(f)->path, offset, damaged);
    return real(f)->pMethods->xWrite(real(f), damaged.data(), amount, offset);
  }
  if (const int rc = answer(Point::write, verdict); rc != SQLITE_OK) return rc;
  before_write(ff(f)->id, *ff(f)->path, offset,
               std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(amount)));
  return real(f)->pMethods->xWrite(real(f), data, amount, offset);
}
int f_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (power_out()) return SQLITE_IOERR_TRUNCATE;
  if (!counted(f)) return real(f)->pMethods->xTruncate(real(f), size);
  if (const int rc = meet(Point::truncate, *ff(f)->path); rc != SQLITE_OK) return rc;
  before_truncate(ff(f)->id, *ff(f)->path, size);
  return real(f)->pMethods->xTruncate(real(f), size);
}
int f_sync(sqlite3_file* f, int flags) {
  if (power_out()) return SQLITE_IOERR_FSYNC;
  if (!counted(f)) return syncs_modelled() ? SQLITE_OK : real(f)->pMethods->xSync(real(f), flags);
  if (const int rc = meet(Point::sync, *ff(f)->path); rc != SQLITE_OK) return rc;
  const int rc = syncs_modelled() ? SQLITE_OK : real(f)->pMethods->xSync(real(f), flags);
  if (rc == SQLITE_OK) {
    synced(ff(f)->id);
    if (ff(f)->dir_sync) {
      ff(f)->dir_sync = false;
      folder_synced(folder_of(*ff(f)->path));
    }
  }
  return rc;
}
int f_file_size(sqlite3_file* f, sqlite3_int64* size) {
  if (power_out()) return SQLITE_IOERR_FSTAT;
  return real(f)->pMethods->xFileSize(real(f), size);
}
int f_lock(sqlite3_file* f, int level) {
  if (power_out()) return SQLITE_IOERR_LOCK;
  if (ff(f)->counted && level >= SQLITE_LOCK_RESERVED && lock_refused()) return SQLITE_BUSY;
  return real(f)->pMethods->xLock(real(f), level);
}
int f_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int f_check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int f_file_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int f_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int f_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int f_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (power_out()) return SQLITE_IOERR_SHMMAP;
  if (extend && counted(f)) {
    if (const int rc = meet(Point::shm_grow, *ff(f)->path + "-shm"); rc != SQLITE_OK) return rc;
  }
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int f_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  const bool checkpointer = offset <= kCheckpointerSlot && kCheckpointerSlot < offset + n && (flags & SQLITE_SHM_EXCLUSIVE);
  if (checkpointer && (flags & SQLITE_SHM_UNLOCK) && t_checkpointing > 0) --t_checkpointing;
  if (!(flags & SQLITE_SHM_UNLOCK)) {
    if (power_out()) return SQLITE_IOERR_SHMLOCK;
    // The writer's and the checkpointer's locks; a reader's try for a read mark is no writer's.
    if (ff(f)->counted && (flags & SQLITE_SHM_EXCLUSIVE) && offset <= kCheckpointerSlot && lock_refused())
      return SQLITE_BUSY;
  }
  const int rc = real(f)->pMethods->xShmLock(real(f), offset, n, flags);
  if (checkpointer && !(flags & SQLITE_SHM_UNLOCK) && rc == SQLITE_OK) ++t_checkpointing;
  return rc;
}
void f_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int f_shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }
int f_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  // While faults are armed every read goes through f_read, where a dead process is refused.
  if (tracking() || power_out()) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int f_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

constexpr int kCountedFiles = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL;
constexpr int kDirSyncFiles = SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL;

bool exists(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0;
}

int layer_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  FaultFile* file = ff(f);
  file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + real_offset());
  file->real->pMethods = nullptr;
  file->base.pMethods = nullptr;
  file->counted = name && (flags & kCountedFiles);
  file->dir_sync = (flags & SQLITE_OPEN_CREATE) && (flags & kDirSyncFiles);
  file->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  file->wal = (flags & SQLITE_OPEN_WAL) != 0;
  file->id = FileId{};
  file->path = nullptr;
  if (power_out()) return SQLITE_CANTOPEN;
  const bool making = file->counted && (flags & SQLITE_OPEN_CREATE) && !exists(name) && tracking();
  if (making) {
    if (const int rc = meet(Point::make, name); rc != SQLITE_OK) return rc;
  }
  const int rc = g_below->xOpen(g_below, name, file->real, flags, out_flags);
  if (!file->real->pMethods) return rc;
  file->base.pMethods = &g_methods;
  file->path = new std::string(name ? name : "");
  if (name && !file_id_of(name, file->id)) file->counted = false;
  if (rc == SQLITE_OK && making) made(name);
  return rc;
}

int layer_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  if (power_out()) return SQLITE_IOERR_DELETE;
  if (!tracking()) return g_below->xDelete(g_below, name, sync_dir);
  if (const int rc = meet(Point::remove, name); rc != SQLITE_OK) return rc;
  before_remove(name);
  const int rc = g_below->xDelete(g_below, name, sync_dir);
  removed(name, rc == SQLITE_OK);
  if (rc == SQLITE_OK && sync_dir) folder_synced(folder_of(name));
  return rc;
}
int layer_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (power_out()) return SQLITE_IOERR_ACCESS;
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
// A busy connection's waits for a lock another program holds cost no time: SQLite counts its
// busy time-out in the waits it asks for, so it gives up after as many tries.
int layer_sleep(sqlite3_vfs*, int micros) { return sleeps_skipped() ? micros : g_below->xSleep(g_below, micros); }
// SQLite's clock, in milliseconds of the Julian day count, stands with the program's when a sweep
// stops it.
constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000LL;
int layer_current_time(sqlite3_vfs*, double* out) {
  if (const std::int64_t still = still_time()) {
    *out = static_cast<double>(still + kUnixEpochJulianMs) / 86400000.0;
    return SQLITE_OK;
  }
  return g_below->xCurrentTime(g_below, out);
}
int layer_last_error(sqlite3_vfs*, int size, char* out) { return g_below->xGetLastError(g_below, size, out); }
int layer_current_time64(sqlite3_vfs*, sqlite3_int64* out) {
  if (const std::int64_t still = still_time()) {
    *out = still + kUnixEpochJulianMs;
    return SQLITE_OK;
  }
  return g_below->xCurrentTimeInt64(g_below, out);
}
int layer_set_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return g_below->xSetSystemCall(g_below, name, call);
}
sqlite3_syscall_ptr layer_get_call(sqlite3_vfs*, const char* name) { return g_below->xGetSystemCall(g_below, name); }
const char* layer_next_call(sqlite3_vfs*, const char* name) { return g_below->xNextSystemCall(g_below, name); }

sqlite3_vfs* make_layer(sqlite3_vfs* system) {
  g_below = system;
  if (!g_below || g_below->iVersion < 3) return system;
  g_methods = sqlite3_io_methods{3,          f_close,        f_read,         f_write,        f_truncate,
                                 f_sync,     f_file_size,    f_lock,         f_unlock,       f_check_reserved,
                                 f_file_control, f_sector_size, f_device,   f_shm_map,      f_shm_lock,
                                 f_shm_barrier, f_shm_unmap, f_fetch,        f_unfetch};
  g_layer = *g_below;
  g_layer.zName = "orvi-test-faults";
  g_layer.pAppData = nullptr;
  g_layer.pNext = nullptr;
  g_layer.szOsFile = static_cast<int>(real_offset()) + g_below->szOsFile;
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
  g_layer.xSetSystemCall = layer_set_call;
  g_layer.xGetSystemCall = layer_get_call;
  g_layer.xNextSystemCall = layer_next_call;
  sqlite3_vfs_register(&g_layer, 0);
  g_in_place = true;
  return &g_layer;
}

// Before main, so before the first connection opens and the journal layer is put over the system's.
const bool g_asked = (keep_sqlite_blocks(), db::set_lower_file_layer_for_tests(&make_layer), true);

}  // namespace

bool sqlite_layer_in_place() { return g_asked && g_in_place.load(); }

}  // namespace testing_support::fault_disk
