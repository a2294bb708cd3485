#include "schema/open_pool.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/clock.h"
#include "schema/open.h"

namespace schema {
namespace {

struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string key_of(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

std::string today() {
  const auto t = platform::local_now();
  return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

struct Versions {
  std::int64_t schema_cookie = 0;
  std::int64_t user_version = 0;
  std::int64_t data_version = 0;
};

db::Result<Versions> read_versions(db::Db& db) {
  auto st = db.prepare_cached("SELECT * FROM pragma_schema_version, pragma_user_version, pragma_data_version");
  if (!st) return std::unexpected(st.error());
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::invalid_parameter("versions"));
  return Versions{(*st)->int64(0), (*st)->int64(1), (*st)->int64(2)};
}

std::int64_t own_changes(db::Db& db) { return db::rows_changed(db); }

// The O(1) part of every checkout: the same file, the same schema, and nothing written since
// the fixes last ran on this connection; otherwise the fixes again, or a whole open.
db::Result<db::Reuse> check(const std::string& path, db::Db& db, db::PoolStamp& stamp, bool fresh) {
  auto v = read_versions(db);
  if (!v) return std::unexpected(v.error());
  if (fresh) {
    stamp.schema_cookie = v->schema_cookie;
    stamp.user_version = v->user_version;
    stamp.data_version = v->data_version;
    stamp.own_changes = own_changes(db);
    stamp.day = today();
    return db::Reuse::ready;
  }
  auto id = file_id(path);
  if (!id || id->dev != stamp.file_dev || id->ino != stamp.file_ino) return db::Reuse::reopen_all;
  if (v->schema_cookie != stamp.schema_cookie || v->user_version != stamp.user_version) return db::Reuse::reopen;
  std::string day = today();
  if (v->data_version == stamp.data_version && own_changes(db) == stamp.own_changes && day == stamp.day)
    return db::Reuse::ready;
  // The data or the day moved: what a fresh open fixes is fixed here too, before the unit reads.
  auto fixed = rerun_every_open_fixes(db);
  if (!fixed) return std::unexpected(fixed.error());
  if (!*fixed) return db::Reuse::reopen;
  auto after = read_versions(db);
  if (!after) return std::unexpected(after.error());
  if (after->schema_cookie != stamp.schema_cookie) return db::Reuse::reopen;
  // The version read before the fixes: a commit elsewhere while they ran shows at the next checkout.
  stamp.data_version = v->data_version;
  stamp.own_changes = own_changes(db);
  stamp.day = std::move(day);
  return db::Reuse::ready;
}

std::shared_ptr<db::Pool> make_pool(const std::string& path) {
  db::PoolHooks hooks;
  hooks.open = [path](db::PoolStamp& stamp) -> db::Result<db::Db> {
    // Read before the open: a file replaced meanwhile shows as changed at the next checkout.
    if (auto id = file_id(path)) {
      stamp.file_dev = id->dev;
      stamp.file_ino = id->ino;
    }
    return open_db(path);
  };
  hooks.check = [path](db::Db& db, db::PoolStamp& stamp, bool fresh) { return check(path, db, stamp, fresh); };
  return std::make_shared<db::Pool>(std::move(hooks), kPoolIdleConnections);
}

struct Pools {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<db::Pool>> by_file;
};

Pools& pools() {
  static Pools* p = new Pools;  // left to the process end: detached threads may still give back
  return *p;
}

}  // namespace

std::shared_ptr<db::Pool> connection_pool(const std::string& path) {
  const std::string key = key_of(path);
  Pools& all = pools();
  std::lock_guard lock(all.mu);
  auto it = all.by_file.find(key);
  if (it != all.by_file.end()) return it->second;
  // A new file: the pools of files gone since close their connections now, not at their next use.
  for (auto i = all.by_file.begin(); i != all.by_file.end();)
    if (!file_id(i->first)) {
      i->second->clear();
      i = all.by_file.erase(i);
    } else {
      ++i;
    }
  return all.by_file.emplace(key, make_pool(path)).first->second;
}

db::Connect pooled_connector(std::string path) {
  return [pool = connection_pool(path)] { return pool->checkout(); };
}

void give_back(const std::string& path, db::Db db) { connection_pool(path)->give_back(std::move(db)); }

}  // namespace schema
