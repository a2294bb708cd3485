// A database file as a place on disk, and what a connection holds of it: what kept figures are
// keyed by, so that a file put in place of another at the same path (a restore, a switch) is
// never served what was kept for the one it replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace db {

struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  // The birth time where the file system keeps one, else 0: an inode number may be given again
  // to a new file (seen on tmpfs), its birth time then differs.
  std::int64_t born_sec = 0;
  std::uint32_t born_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
  std::string text() const;
};

std::optional<FileIdentity> file_identity(const std::string& path);

// The identity of the connection's main file; none for a database without a file.
std::optional<FileIdentity> main_file_identity(const Db& db);

// Whether the database file at `path`, its write-ahead log and its shared-memory file may be written now, by the calling
// thread's own rights: SQLite opens a file it may not write read-only (and says nothing), and a
// read-only folder or mount fails the writes of connections opened before.
bool file_writable(const std::string& path);
// Whether anything can be written through the connection now: not opened read-only, and its main
// file writable as above. True for a database without a file.
bool can_write(const Db& db);

// Whether the connection holds writes it has not committed: rows it may still roll back, whose
// ids may be given again, so nothing read through it is kept for others.
bool holds_uncommitted_writes(const Db& db);

}  // namespace db
