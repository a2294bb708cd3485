#include "schema/open.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "db/damaged_file.h"
#include "db/file_identity.h"
#include "platform/private_file.h"
#include "schema/open_pool.h"
#include "schema/open_steps.h"
#include "schema/upgrade.h"
#include "schema/upgrade_markers.h"

namespace schema {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr const char* kNewerVersionRefusal = "資料庫版本 {} 高於程式支援版本 {}";
constexpr int kSqliteBusy = 5;
constexpr std::size_t kMaxSettledShapes = 8;
constexpr const char* kDatabaseMissingText = "資料庫檔案不存在：{}";

// The whole schema as the catalogue stores it, with the counter SQLite moves on every change.
struct SchemaShape {
  std::int64_t cookie = 0;
  std::string text;
};

db::Result<SchemaShape> read_shape(db::Db& db) {
  SchemaShape shape;
  auto cookie = db.query_int("PRAGMA schema_version");
  if (!cookie) return std::unexpected(cookie.error());
  shape.cookie = cookie->value_or(0);
  auto st = db.prepare("SELECT type,name,tbl_name,sql FROM sqlite_master ORDER BY rowid");
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    for (int c = 0; c < 4; ++c) {
      shape.text += st->text(c);
      shape.text += '\x1f';
    }
    shape.text += '\x1e';
  }
  return shape;
}

// Schema shapes on which this process saw the whole sequence change nothing. On a file of such
// a shape every table, column, index, trigger and view statement of the sequence is a no-op
// (they depend on the schema alone), so an open runs only the connection pragmas and the data
// steps. Any change to the schema gives another shape and the full sequence again.
class SettledShapes {
 public:
  bool contains(const std::string& text) {
    std::lock_guard lock(mu_);
    return std::find(shapes_.begin(), shapes_.end(), text) != shapes_.end();
  }
  void add(std::string text) {
    std::lock_guard lock(mu_);
    if (std::find(shapes_.begin(), shapes_.end(), text) != shapes_.end()) return;
    if (shapes_.size() == kMaxSettledShapes) shapes_.erase(shapes_.begin());
    shapes_.push_back(std::move(text));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> shapes_;
};

SettledShapes& settled_shapes() {
  static SettledShapes* shapes = new SettledShapes;  // left to the process end, see opened_files
  return *shapes;
}

// A file on which this process saw a settled shape, as it is known without reading the schema:
// its identity on disk (a file replaced under its name has another) and its schema counter,
// which moves with every schema change, by whatever connection or program.
// A file at a schema counter.
struct FileAtCookie {
  db::FileIdentity file;
  std::int64_t cookie = 0;
  bool operator==(const FileAtCookie&) const = default;
};

std::optional<FileAtCookie> file_identity(const std::string& path) {
  auto file = db::file_identity(path);
  if (!file) return std::nullopt;
  return FileAtCookie{*file, 0};
}

class SettledFiles {
 public:
  bool contains(const FileAtCookie& f) {
    std::lock_guard lock(mu_);
    return std::find(files_.begin(), files_.end(), f) != files_.end();
  }
  void add(const FileAtCookie& f) {
    std::lock_guard lock(mu_);
    if (std::find(files_.begin(), files_.end(), f) != files_.end()) return;
    if (files_.size() == kMaxSettledShapes) files_.erase(files_.begin());
    files_.push_back(f);
  }

 private:
  std::mutex mu_;
  std::vector<FileAtCookie> files_;
};

SettledFiles& settled_files() {
  static SettledFiles* files = new SettledFiles;  // left to the process end, see opened_files
  return *files;
}

bool is_busy(const db::Error& e) { return e.kind == db::ErrorKind::Sqlite && (e.code & 0xff) == kSqliteBusy; }

// The migration transaction. It begins as a read: when nothing is due, no step writes and the
// open never takes the write lock. When a step must write and another connection holds the lock
// (or has committed since this read began), the steps run again under BEGIN IMMEDIATE, which
// waits its turn and then finds the other open's work already done.
template <class Steps>
db::Status in_migration_transaction(db::Db& db, Steps&& steps) {
  {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    db::Status s = steps();
    if (s) s = tx->commit();
    if (s || !is_busy(s.error())) return s;
  }
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto s = steps(); !s) return s;
  return tx->commit();
}

db::Status run_full_sequence(db::Db& db, const OpenContext& ctx) {
  auto before = read_shape(db);
  if (!before) return std::unexpected(before.error());
  if (auto s = schema_steps_autocommit(db, ctx); !s) return s;
  if (auto s = in_migration_transaction(db, [&] { return schema_steps_migration(db, ctx); }); !s) return s;
  auto after = read_shape(db);
  if (!after) return std::unexpected(after.error());
  if (after->text == before->text) settled_shapes().add(std::move(after->text));
  return {};
}

// True when the file has a settled shape and every one-shot marker: then steps 1 to 33 reduce
// to the pragmas and the data steps. `cookie` receives the schema counter read with the shape.
// The shape is compared in full only the first time this process meets the file at a schema
// counter (at start, after a replacement or a schema change); after that the counter says it.
db::Result<bool> is_settled(db::Db& db, const OpenContext& ctx, const std::string& path, std::int64_t& cookie) {
  if (ctx.found_version != SCHEMA_VERSION) return false;
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto known = file_identity(path);
  if (known) {
    auto now = db.query_int("PRAGMA schema_version");
    if (!now) return std::unexpected(now.error());
    known->cookie = now->value_or(0);
    if (settled_files().contains(*known)) {
      auto markers = all_markers_present(db);
      if (!markers) return std::unexpected(markers.error());
      cookie = known->cookie;
      return *markers;
    }
  }
  auto shape = read_shape(db);
  if (!shape) return std::unexpected(shape.error());
  if (!settled_shapes().contains(shape->text)) return false;
  auto markers = all_markers_present(db);
  if (!markers) return std::unexpected(markers.error());
  cookie = shape->cookie;
  if (*markers && known && known->cookie == shape->cookie) settled_files().add(*known);
  return *markers;
}

// Steps 1 to 34 on a settled file. False in `ran` when the schema changed since it was read;
// the caller then runs the full sequence.
db::Status run_settled_sequence(db::Db& db, const OpenContext& ctx, std::int64_t cookie, bool& ran) {
  ran = false;
  if (auto s = connection_pragmas(db); !s) return s;   // step 1
  if (auto s = ensure_builtin_access_group(db); !s) return s;  // step 7
  return in_migration_transaction(db, [&]() -> db::Status {
    auto now = db.query_int("PRAGMA schema_version");
    if (!now) return std::unexpected(now.error());
    if (now->value_or(0) != cookie) return {};
    ran = true;
    return every_open_data_steps(db, ctx);
  });
}

db::Status run_schema_sequence(db::Db& db, const OpenContext& ctx, const std::string& path) {
  std::int64_t cookie = 0;
  auto settled = is_settled(db, ctx, path, cookie);
  if (!settled) return std::unexpected(settled.error());
  bool ran = false;
  if (*settled)
    if (auto s = run_settled_sequence(db, ctx, cookie, ran); !s) return s;
  if (!ran)
    if (auto s = run_full_sequence(db, ctx); !s) return s;
  return schema_steps_after_commit(db, ctx);
}

// The database files this process has opened, and those of them found missing since.
class OpenedFiles {
 public:
  static std::string key_of(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
  }
  bool opened(const std::string& key) {
    std::lock_guard lock(mu_);
    return opened_.contains(key);
  }
  void opened_now(const std::string& key) {
    std::lock_guard lock(mu_);
    opened_.insert(key);
    missing_.erase(key);
  }
  // True only the first time in a row.
  bool found_missing(const std::string& key) {
    std::lock_guard lock(mu_);
    return missing_.insert(key).second;
  }

 private:
  std::mutex mu_;
  std::set<std::string> opened_;
  std::set<std::string> missing_;
};

OpenedFiles& opened_files() {
  // Left to the process end: a detached worker may still open the database while the process
  // exits, after destructors of ordinary statics have run.
  static OpenedFiles* files = new OpenedFiles;
  return *files;
}

// The database holds every PIN, password hash and payroll figure, and SQLite gives its log, its
// shared memory and its journal the access of the file itself: the file is kept to the service's
// account alone. A new one is made so before SQLite opens it (an empty file is a new database to
// SQLite); one an earlier version made readable to all loses that, with its companions. Where
// that cannot be done the open goes on and SQLite reports what stops it.
void keep_database_private(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;  // no file of that name
  if (platform::create_new_private_file(path)) return;
  for (const char* companion : {"", "-wal", "-shm", "-journal"}) (void)platform::restrict_file_to_owner(path + companion);
}

// The file was there when this process first opened it: a missing file now was removed under
// the running program, and is reported rather than created again empty.
db::Result<db::Db> open_read_write(const std::string& path) {
  const std::string key = OpenedFiles::key_of(path);
  const bool known = opened_files().opened(key);
  if (!known) keep_database_private(path);
  auto db = db::Db::open_raw(path, known ? db::open_flags_read_write() : db::open_flags_read_write_create(), kBusyTimeoutMs);
  if (db) {
    opened_files().opened_now(key);
    return db;
  }
  std::error_code ec;
  if (!known || std::filesystem::exists(path, ec)) return db;
  db::Error missing = db.error();
  missing.message = fmt::format(kDatabaseMissingText, path);
  if (opened_files().found_missing(key)) {
    std::fputs((missing.message + "\n").c_str(), stderr);
    std::fflush(stderr);
  }
  return std::unexpected(missing);
}

std::mutex& maker_mutex() {
  static std::mutex* mu = new std::mutex;  // left to the process end, see opened_files
  return *mu;
}

NewFileMaker& new_file_maker() {
  static NewFileMaker* maker = new NewFileMaker;  // left to the process end, see opened_files
  return *maker;
}

void place_new_file(const std::string& path) {
  NewFileMaker maker;
  {
    std::lock_guard lock(maker_mutex());
    maker = new_file_maker();
  }
  if (!maker || opened_files().opened(OpenedFiles::key_of(path))) return;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) maker(path);
}

}  // namespace

void set_new_file_maker_for_tests(NewFileMaker maker) {
  std::lock_guard lock(maker_mutex());
  new_file_maker() = std::move(maker);
}

db::Result<db::Db> open_plain(const std::string& path, bool read_only) {
  auto db = read_only ? db::Db::open_raw(path, db::open_flags_read_only(), kBusyTimeoutMs) : open_read_write(path);
  if (!db) return db;
  if (auto s = db->exec("PRAGMA foreign_keys=ON"); !s) return std::unexpected(s.error());
  return db;
}

db::Result<db::Db> open_db(const std::string& path) {
  place_new_file(path);
  auto db = open_plain(path, false);
  if (!db) return db;
  db::watch_for_damage(db->main_file_name().value_or(path));

  auto found = db->query_int("PRAGMA user_version");
  if (!found) return std::unexpected(found.error());
  const int found_version = static_cast<int>(found->value_or(0));
  if (found_version > SCHEMA_VERSION)
    return std::unexpected(
        db::Error{db::ErrorKind::NewerFile, 0, fmt::format(kNewerVersionRefusal, found_version, SCHEMA_VERSION)});
  // A file written no more is read as it stands (the schema sequence would write): sign-in and
  // the routes that put another database in place still reach it.
  if (db::stop_of(path)) return db;

  auto had_tables = db->query_int(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name IN ('users','access_events','configured_devices'))");
  if (!had_tables) return std::unexpected(had_tables.error());
  OpenContext ctx{found_version, found_version != 0 || had_tables->value_or(0) != 0};

  if (auto s = run_schema_sequence(*db, ctx, path); !s) return std::unexpected(s.error());

  for (int v = found_version + 1; v <= SCHEMA_VERSION; ++v)
    if (auto s = db->exec(fmt::format("PRAGMA user_version={}", v)); !s) return std::unexpected(s.error());
  return db;
}

db::Result<bool> rerun_every_open_fixes(db::Db& db) {
  const OpenContext ctx{SCHEMA_VERSION, true};
  auto markers = all_markers_present(db);
  if (!markers) return std::unexpected(markers.error());
  if (!*markers) return false;  // a one-shot step is due again: only the full sequence runs it
  if (auto s = ensure_builtin_access_group(db); !s) return std::unexpected(s.error());  // step 7
  if (auto s = in_migration_transaction(db, [&] { return every_open_data_steps(db, ctx); }); !s)
    return std::unexpected(s.error());
  if (auto s = schema_steps_after_commit(db, ctx); !s) return std::unexpected(s.error());
  return true;
}

db::Connect connector(std::string path) {
  return [path = std::move(path)] { return open_db(path); };
}

}  // namespace schema
