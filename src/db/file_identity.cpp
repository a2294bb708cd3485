/*
 * Asks the system afresh on each call which file stands at a path and whether it may be written.
 * The connection forms pass SQLite's main file name to the path forms, so they describe what is at
 * that name now.
 */
#include "db/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <sqlite3.h>

namespace db {

std::string FileIdentity::text() const { return fmt::format("{}:{}:{}:{}", dev, ino, born_sec, born_nsec); }

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  FileIdentity f;
  // Major 8, minor 1 gives 0x800000001.
  f.dev = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  f.ino = st.stx_ino;
  // Without this bit the file system gave no birth time, and both fields stay 0.
  if (st.stx_mask & STATX_BTIME) {
    f.born_sec = st.stx_btime.tv_sec;
    f.born_nsec = st.stx_btime.tv_nsec;
  }
  return f;
}

bool file_writable(const std::string& path) {
  // The shared-memory file too: SQLite maps one it may not write read-only, and no connection of
  // the process can write while that mapping lives.
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    // A file that does not exist passes, the database itself included; AT_EACCESS checks the
    // effective ids, as an open would.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return false;
  }
  return true;
}

bool can_write(const Db& db) {
  if (db.read_only()) return false;
  auto file = db.main_file_name();
  return !file || file->empty() || file_writable(*file);
}

std::optional<FileIdentity> main_file_identity(const Db& db) {
  const auto name = db.main_file_name();
  if (!name || name->empty()) return std::nullopt;
  return file_identity(*name);
}

// A transaction that has only read gives false.
bool holds_uncommitted_writes(const Db& db) { return sqlite3_txn_state(db.handle(), "main") == SQLITE_TXN_WRITE; }

}  // namespace db
