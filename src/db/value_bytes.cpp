/*
 * Copies a byte range through a SQLite blob handle that lives within one call: opened read-only,
 * its length bounds the requested range, and it is closed before each return.
 */
#include "db/value_bytes.h"

#include <climits>

#include <sqlite3.h>

namespace db {
namespace {

// The connection's own message is used only while its error code still equals rc; otherwise the
// text is the generic one for rc.
Error sqlite_error(sqlite3* handle, int rc) {
  return Error{ErrorKind::Sqlite, rc, handle && sqlite3_errcode(handle) == rc ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)};
}

}  // namespace

Result<std::string> read_value_bytes(Db& db, std::string_view table, std::string_view column, std::int64_t rowid,
                                     std::size_t offset, std::size_t size) {
  const std::string t(table), c(column);
  sqlite3_blob* blob = nullptr;
  const int opened = sqlite3_blob_open(db.handle(), "main", t.c_str(), c.c_str(), rowid, 0, &blob);
  if (opened != SQLITE_OK) {
    Error e = sqlite_error(db.handle(), opened);
    sqlite3_blob_close(blob);
    return std::unexpected(std::move(e));
  }
  const auto length = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
  // Comparing size with length - offset avoids the wrap of offset + size: with length 10 and
  // offset 8, size 3 is refused since 3 > 2, while offset 10 with size 0 passes.
  if (offset > length || size > length - offset || size > static_cast<std::size_t>(INT_MAX)) {
    sqlite3_blob_close(blob);
    return std::unexpected(Error{ErrorKind::Sqlite, SQLITE_RANGE, sqlite3_errstr(SQLITE_RANGE)});
  }
  std::string out(size, '\0');
  const int read =
      size == 0 ? SQLITE_OK : sqlite3_blob_read(blob, out.data(), static_cast<int>(size), static_cast<int>(offset));
  // Built before the close, which may replace the connection's error.
  Error e = read == SQLITE_OK ? Error{} : sqlite_error(db.handle(), read);
  sqlite3_blob_close(blob);
  if (read != SQLITE_OK) return std::unexpected(std::move(e));
  return out;
}

}  // namespace db
