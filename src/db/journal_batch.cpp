#include "db/journal_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/damaged_file.h"
#include "db/journal_writer.h"

namespace db {

// What a batch keeps while it is on.
struct JournalBatch::Gathered {
  std::vector<char> bytes;
  sqlite3_int64 start = 0;
  bool commit_frame_next = false;  // the header just gathered closes a commit: its page is last
  int disk_fd = -1;                // the journal opened again, for the writer's syncs
  std::unique_ptr<JournalWriter> writer;
  std::size_t database_unsynced = 0;  // written to the database file since its last sync

  // The transaction ended without a commit: nothing of it may reach the file any more, where
  // the next writer's frames will be.
  void drop_uncommitted() {
    bytes.clear();
    commit_frame_next = false;
    if (writer) writer->drop_queued();
  }

  ~Gathered() {
    writer.reset();  // its last writes finish before the file they go to is closed
    if (disk_fd >= 0) ::close(disk_fd);
  }
};

namespace {

using Gathered = JournalBatch::Gathered;

constexpr std::size_t kGatherBytes = 1 << 20;
// A checkpoint copies the tens of megabytes of a large commit into the database file and syncs
// it once; every other writer's sync meanwhile waits for all of it to be kept. Synced every few
// megabytes, the copy leaves them only the last stretch to wait for.
constexpr std::size_t kDatabaseSyncEveryBytes = 4 << 20;
constexpr int kFrameHeaderBytes = 24;  // a journal frame's header, written before its page

// SQLite's room for one open file: this record, the journal's name, then the system layer's
// own record on an 8-byte boundary.
struct LayerFile {
  sqlite3_file base;   // pMethods: the layer's methods
  sqlite3_file* real;  // the file as the system's layer opened it
  bool journal;        // the write-ahead journal
  Gathered* gathered;  // non-null while a batch is on
  // On a database file: the batch on its journal, told when the journal's write lock is let go.
  Gathered* journal_batch;
  // The database file this one belongs to (itself, or the database of a journal): once that is
  // found damaged, nothing more is written to either.
  bool guarded;
  FileIdentity database;
};

constexpr int kWriteLockSlot = 0;  // the journal's write lock among the shared-memory locks

sqlite3_vfs g_layer;
sqlite3_vfs* g_below = nullptr;
sqlite3_io_methods g_methods;
std::atomic<LowerFileLayer> g_lower_for_tests{nullptr};

LayerFile* layer(sqlite3_file* f) { return reinterpret_cast<LayerFile*>(f); }

std::size_t path_room() { return static_cast<std::size_t>(g_below->mxPathname) + 1; }
char* path_of(sqlite3_file* f) { return reinterpret_cast<char*>(f) + sizeof(LayerFile); }
std::size_t real_offset() { return (sizeof(LayerFile) + path_room() + 7) & ~std::size_t{7}; }
sqlite3_file* below(sqlite3_file* f) { return layer(f)->real; }

// The system layer takes writes of less than 128 KiB (it never meets a larger page).
constexpr std::size_t kPieceBytes = 64 << 10;

int write_pieces(sqlite3_file* real, const char* data, std::size_t size, sqlite3_int64 offset) {
  for (std::size_t done = 0; done < size; done += kPieceBytes) {
    const std::size_t n = std::min(kPieceBytes, size - done);
    if (const int rc = real->pMethods->xWrite(real, data + done, static_cast<int>(n), offset + done); rc != SQLITE_OK)
      return rc;
  }
  return SQLITE_OK;
}

// Hands what is gathered to the writer, or writes it here when there is none.
int write_gathered(LayerFile* f) {
  Gathered& g = *f->gathered;
  if (g.bytes.empty()) return SQLITE_OK;
  const auto size = static_cast<sqlite3_int64>(g.bytes.size());
  int rc = SQLITE_OK;
  if (g.writer) {
    g.writer->hand_over(std::exchange(g.bytes, g.writer->take_buffer()), g.start);
    g.bytes.reserve(kGatherBytes);
  } else {
    rc = write_pieces(f->real, g.bytes.data(), g.bytes.size(), g.start);
    g.bytes.clear();
  }
  g.start += size;
  return rc;
}

// Everything gathered or handed over is in the file.
int write_all(LayerFile* f) {
  const int rc = write_gathered(f);
  const int written = f->gathered->writer ? f->gathered->writer->wait_written() : SQLITE_OK;
  return rc != SQLITE_OK ? rc : written;
}

// Any other use of the journal while a batch is on sees what was written before it.
int flushed(sqlite3_file* f) { return layer(f)->gathered ? write_all(layer(f)) : SQLITE_OK; }

bool header_closes_commit(const void* data, int amount) {
  if (amount != kFrameHeaderBytes) return false;
  const auto* b = static_cast<const unsigned char*>(data);
  return (b[4] | b[5] | b[6] | b[7]) != 0;  // the database size after a commit; zero otherwise
}

// A write to the database file, which its connection makes only when it copies the journal.
int paced_database_write(LayerFile* lf, const void* data, int amount, sqlite3_int64 offset) {
  const int rc = lf->real->pMethods->xWrite(lf->real, data, amount, offset);
  Gathered& g = *lf->journal_batch;
  if (rc != SQLITE_OK || (g.database_unsynced += static_cast<std::size_t>(amount)) < kDatabaseSyncEveryBytes)
    return rc;
  g.database_unsynced = 0;
  return lf->real->pMethods->xSync(lf->real, SQLITE_SYNC_NORMAL);
}

bool refused_for_damage(const LayerFile* lf) {
  return any_damaged_file() && lf->guarded && writes_refused_to(lf->database);
}

int layer_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  LayerFile* lf = layer(f);
  if (refused_for_damage(lf)) return SQLITE_IOERR_WRITE;
  if (lf->journal_batch) return paced_database_write(lf, data, amount, offset);
  if (!lf->gathered) return lf->real->pMethods->xWrite(lf->real, data, amount, offset);
  Gathered& g = *lf->gathered;
  const auto size = static_cast<sqlite3_int64>(g.bytes.size());
  const auto end = offset + amount;
  if (!g.bytes.empty() && offset >= g.start && end <= g.start + size) {
    std::memcpy(g.bytes.data() + (offset - g.start), data, static_cast<std::size_t>(amount));  // a page written again
    return SQLITE_OK;
  }
  if (g.bytes.empty() || offset != g.start + size || g.bytes.size() + amount > kGatherBytes) {
    if (const int rc = write_gathered(lf); rc != SQLITE_OK) return rc;
    g.start = offset;
  }
  if (static_cast<std::size_t>(amount) >= kGatherBytes) {
    g.start = end;
    if (const int rc = write_all(lf); rc != SQLITE_OK) return rc;  // after what came before it
    return write_pieces(lf->real, static_cast<const char*>(data), static_cast<std::size_t>(amount), offset);
  }
  const bool last_of_commit = g.commit_frame_next;
  g.commit_frame_next = header_closes_commit(data, amount);
  g.bytes.insert(g.bytes.end(), static_cast<const char*>(data), static_cast<const char*>(data) + amount);
  // The commit's frames must be in the file before SQLite tells the other connections of them.
  return last_of_commit ? write_all(lf) : SQLITE_OK;
}

int layer_close(sqlite3_file* f) {
  LayerFile* lf = layer(f);
  // The batch's own, which ends it. Nothing of a commit is left to write by now; what is still
  // queued belongs to a transaction that did not commit, and must not follow the file's close.
  if (lf->gathered && lf->gathered->writer) lf->gathered->writer->drop_queued();
  lf->gathered = nullptr;
  return lf->real->pMethods->xClose(lf->real);
}
int layer_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return below(f)->pMethods->xRead(below(f), out, amount, offset);
}
int layer_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (refused_for_damage(layer(f))) return SQLITE_IOERR_TRUNCATE;
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return below(f)->pMethods->xTruncate(below(f), size);
}
int layer_sync(sqlite3_file* f, int flags) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return below(f)->pMethods->xSync(below(f), flags);
}
int layer_file_size(sqlite3_file* f, sqlite3_int64* size) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return below(f)->pMethods->xFileSize(below(f), size);
}
int layer_lock(sqlite3_file* f, int level) { return below(f)->pMethods->xLock(below(f), level); }
int layer_unlock(sqlite3_file* f, int level) { return below(f)->pMethods->xUnlock(below(f), level); }
int layer_check_reserved(sqlite3_file* f, int* out) { return below(f)->pMethods->xCheckReservedLock(below(f), out); }
int layer_file_control(sqlite3_file* f, int op, void* arg) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return below(f)->pMethods->xFileControl(below(f), op, arg);
}
int layer_sector_size(sqlite3_file* f) { return below(f)->pMethods->xSectorSize(below(f)); }
int layer_device(sqlite3_file* f) { return below(f)->pMethods->xDeviceCharacteristics(below(f)); }
int layer_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return below(f)->pMethods->xShmMap(below(f), page, size, extend, out);
}
int layer_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  // A commit has written everything by now; a rollback (asked for, or SQLite's own after a
  // failure) lets the next writer in, and what is still queued of it must not follow.
  if (LayerFile* lf = layer(f); lf->journal_batch && (flags & SQLITE_SHM_UNLOCK) && offset <= kWriteLockSlot &&
                                kWriteLockSlot < offset + n)
    lf->journal_batch->drop_uncommitted();
  return below(f)->pMethods->xShmLock(below(f), offset, n, flags);
}
void layer_shm_barrier(sqlite3_file* f) { below(f)->pMethods->xShmBarrier(below(f)); }
int layer_shm_unmap(sqlite3_file* f, int remove) { return below(f)->pMethods->xShmUnmap(below(f), remove); }
int layer_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return below(f)->pMethods->xFetch(below(f), offset, amount, out);
}
int layer_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return below(f)->pMethods->xUnfetch(below(f), offset, page);
}

int layer_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  LayerFile* lf = layer(f);
  lf->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + real_offset());
  lf->real->pMethods = nullptr;
  lf->journal = (flags & SQLITE_OPEN_WAL) != 0;
  lf->gathered = nullptr;
  lf->journal_batch = nullptr;
  lf->guarded = false;
  lf->database = FileIdentity{};
  char* path = path_of(f);
  path[0] = '\0';
  if (lf->journal && name) {
    std::strncpy(path, name, path_room() - 1);
    path[path_room() - 1] = '\0';
  }
  const int rc = g_below->xOpen(g_below, name, lf->real, flags, out_flags);
  if (rc == SQLITE_OK && name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL))) {
    std::string_view file(name);
    for (std::string_view suffix : {"-wal", "-journal"})
      if (!(flags & SQLITE_OPEN_MAIN_DB) && file.ends_with(suffix)) file.remove_suffix(suffix.size());
    if (auto id = file_identity(std::string(file))) {
      lf->guarded = true;
      lf->database = *id;
    }
  }
  // Without the file's own methods SQLite must not call the layer's either.
  lf->base.pMethods = lf->real->pMethods ? &g_methods : nullptr;
  return rc;
}

int layer_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_below->xDelete(g_below, name, sync_dir); }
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
int layer_set_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return g_below->xSetSystemCall(g_below, name, call);
}
sqlite3_syscall_ptr layer_get_call(sqlite3_vfs*, const char* name) { return g_below->xGetSystemCall(g_below, name); }
const char* layer_next_call(sqlite3_vfs*, const char* name) { return g_below->xNextSystemCall(g_below, name); }

}  // namespace

void set_lower_file_layer_for_tests(LowerFileLayer make) { g_lower_for_tests.store(make); }

void install_journal_layer() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_below = sqlite3_vfs_find(nullptr);
    if (const LowerFileLayer make = g_lower_for_tests.load(); make && g_below) g_below = make(g_below);
    // A system layer older than the one these methods follow is left alone.
    if (!g_below || g_below->iVersion < 3) return;
    g_methods = sqlite3_io_methods{3,
                                   layer_close,
                                   layer_read,
                                   layer_write,
                                   layer_truncate,
                                   layer_sync,
                                   layer_file_size,
                                   layer_lock,
                                   layer_unlock,
                                   layer_check_reserved,
                                   layer_file_control,
                                   layer_sector_size,
                                   layer_device,
                                   layer_shm_map,
                                   layer_shm_lock,
                                   layer_shm_barrier,
                                   layer_shm_unmap,
                                   layer_fetch,
                                   layer_unfetch};
    g_layer = *g_below;
    g_layer.zName = "orvi-journal-batch";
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
    sqlite3_vfs_register(&g_layer, 1);
  });
}

namespace {

// The connection's open journal, whichever layer opened it.
sqlite3_file* journal_of(sqlite3* db) {
  sqlite3_file* journal = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK) return nullptr;
  return journal && journal->pMethods ? journal : nullptr;
}

// The connection's database file, when it is open through the layer.
LayerFile* database_file(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return nullptr;
  return file && file->pMethods == &g_methods ? layer(file) : nullptr;
}

// The journal the connection has open through the layer, if any.
LayerFile* open_journal(sqlite3* db) {
  sqlite3_file* journal = journal_of(db);
  if (!journal || journal->pMethods != &g_methods || !layer(journal)->journal) return nullptr;
  return layer(journal);
}

}  // namespace

bool sync_journal(Db& db) {
  sqlite3_file* journal = journal_of(db.handle());
  return journal && journal->pMethods->xSync(journal, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

JournalBatch::JournalBatch(Db& db) {
  LayerFile* lf = open_journal(db.handle());
  if (!lf || lf->gathered) return;
  gathered_ = std::make_unique<Gathered>();
  gathered_->bytes.reserve(kGatherBytes);
  if (const char* path = path_of(&lf->base); path[0]) gathered_->disk_fd = ::open(path, O_WRONLY | O_CLOEXEC);
  // The pieces go through the layer below, as SQLite's own writes do; the journal opened again
  // only serves the syncs now and then.
  if (gathered_->disk_fd >= 0) {
    sqlite3_file* real = lf->real;
    gathered_->writer = std::make_unique<JournalWriter>(
        [real](const char* data, std::size_t size, sqlite3_int64 offset) { return write_pieces(real, data, size, offset); },
        gathered_->disk_fd);
  }
  lf->gathered = gathered_.get();
  db_ = db.handle();
  if (LayerFile* file = database_file(db_)) file->journal_batch = gathered_.get();
}

JournalBatch::~JournalBatch() {
  if (!gathered_) return;
  // Whatever is still gathered belongs to a transaction that did not commit. The journal is
  // looked up again: SQLite may have closed it meanwhile, which takes the batch off it.
  if (LayerFile* lf = open_journal(db_); lf && lf->gathered == gathered_.get()) lf->gathered = nullptr;
  if (LayerFile* file = database_file(db_); file && file->journal_batch == gathered_.get()) file->journal_batch = nullptr;
}

}  // namespace db
