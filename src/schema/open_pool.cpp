#include "schema/open_pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "db/damaged_file.h"
#include "db/file_identity.h"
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
  if (!*row) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, "versions"});
  return Versions{(*st)->int64(0), (*st)->int64(1), (*st)->int64(2)};
}

// What the pool of one file shares: a connection that no unit of work uses, whose data version
// moves whenever any other connection (of this process or another) commits, and the version and
// day at which the every-open fixes last ran to the end on any of the pool's connections. The
// fixes repair the shared file, so one run serves every connection until the next commit.
struct FileWatch {
  // A data version as the sentinel of one generation reads it; numbers of two sentinels (the
  // file was replaced in between) are not compared.
  struct Mark {
    std::uint64_t generation = 0;
    std::int64_t version = 0;
    std::string day;
    // Fixes that began at `later` or after serve a unit that read this version.
    bool served_by(const Mark& later) const {
      return later.generation == generation && later.day == day && later.version >= version;
    }
  };

  std::mutex mu;
  // Signalled when a run of the fixes ends.
  std::condition_variable run_ended;
  std::optional<db::Db> sentinel;
  FileId sentinel_file;
  std::uint64_t generation = 0;
  std::optional<Mark> fixed;
  std::vector<Mark> running;

  // The file's data version now, as the sentinel sees it; none when it cannot be read.
  std::optional<Mark> data_version(const std::string& path, const FileId& now, std::string day) {
    std::lock_guard lock(mu);
    if (!sentinel || sentinel_file.dev != now.dev || sentinel_file.ino != now.ino) {
      sentinel.reset();
      fixed.reset();
      ++generation;
      auto db = open_plain(path, false);
      if (!db) return std::nullopt;
      sentinel = std::move(*db);
      sentinel_file = now;
    }
    auto v = read_versions(*sentinel);
    if (!v) {
      sentinel.reset();
      return std::nullopt;
    }
    return Mark{generation, v->data_version, std::move(day)};
  }
  // True when a run that ended, or one in progress that began at this version or later, serves
  // the unit (units that find the fixes due together wait for one run); false when the unit is
  // to run them itself, counted among the runs in progress until `ran`. A run that began before
  // the unit's version is not waited for: the unit's own run goes alongside it.
  bool served_or_claimed(const Mark& at) {
    std::unique_lock lock(mu);
    for (;;) {
      if (fixed && at.served_by(*fixed)) return true;
      if (std::none_of(running.begin(), running.end(), [&](const Mark& r) { return at.served_by(r); })) {
        running.push_back(at);
        return false;
      }
      run_ended.wait(lock);
    }
  }
  void ran(const Mark& at, bool to_the_end) {
    {
      std::lock_guard lock(mu);
      auto it = std::find_if(running.begin(), running.end(), [&](const Mark& r) {
        return r.generation == at.generation && r.version == at.version && r.day == at.day;
      });
      if (it != running.end()) running.erase(it);
      if (to_the_end && at.generation == generation && !(fixed && at.served_by(*fixed))) fixed = at;
    }
    run_ended.notify_all();
  }
};

// The O(1) part of every checkout: the same file, the same schema, and no commit anywhere since
// the fixes last ran; otherwise the fixes again, or a whole open.
db::Result<db::Reuse> check(const std::string& path, FileWatch& watch, db::Db& db, db::PoolStamp& stamp, bool fresh) {
  // A connection that cannot write is never kept: the next unit opens afresh, and gets a
  // connection that writes as soon as the file can be written again. While it cannot, every
  // idle connection goes the same way.
  if (db.read_only()) return db::Reuse::reopen;
  if (!db::file_writable(path)) return fresh ? db::Reuse::reopen : db::Reuse::reopen_all;
  auto v = read_versions(db);
  if (!v) return std::unexpected(v.error());
  if (fresh) {
    stamp.schema_cookie = v->schema_cookie;
    stamp.user_version = v->user_version;
    return db::Reuse::ready;
  }
  auto id = file_id(path);
  if (!id || id->dev != stamp.file_dev || id->ino != stamp.file_ino) {
    (void)db::stop_of(path);  // a file the program serves that was replaced under it stops here
    return db::Reuse::reopen_all;
  }
  // A file written no more is read as it stands: the fixes would write.
  if (db::stop_of(path)) return db::Reuse::ready;
  if (v->schema_cookie != stamp.schema_cookie || v->user_version != stamp.user_version) return db::Reuse::reopen;
  // Read before the fixes run: a commit elsewhere while they run shows at the next checkout.
  auto version = watch.data_version(path, *id, today());
  if (!version) return db::Reuse::reopen;
  if (watch.served_or_claimed(*version)) return db::Reuse::ready;
  // The data or the day moved: what a fresh open fixes is fixed here too, before the unit reads.
  // Runs on other connections may go at the same time: the fixes are those every fresh open
  // runs, and writers among them take turns for the write lock.
  // The run is counted off however it ends, so that no unit waits for a run that is gone.
  struct Ending {
    FileWatch& watch;
    const FileWatch::Mark& at;
    bool to_the_end = false;
    ~Ending() { watch.ran(at, to_the_end); }
  } ending{watch, *version};
  auto fixed = rerun_every_open_fixes(db);
  if (!fixed) return std::unexpected(fixed.error());
  if (!*fixed) return db::Reuse::reopen;
  auto after = read_versions(db);
  if (!after) return std::unexpected(after.error());
  if (after->schema_cookie != stamp.schema_cookie) return db::Reuse::reopen;
  ending.to_the_end = true;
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
    // An open that began while the file could not be written may have opened its log or its
    // shared memory read-only even though SQLite calls the connection writable (the main file's
    // descriptor can be one that an earlier connection left open for writing). If the file became
    // writable meanwhile, that connection would refuse its first write: it is closed first, so
    // that the next open does not share what it mapped, and the file opened again.
    const auto open_once = [&] {
      const bool writable_before = db::file_writable(path);
      auto db = open_db(path);
      stamp.opened_unwritable = !writable_before || !db::file_writable(path);
      return db;
    };
    auto db = open_once();
    if (db && stamp.opened_unwritable && db::file_writable(path)) {
      *db = db::Db();
      db = open_once();
    }
    return db;
  };
  auto watch = std::make_shared<FileWatch>();
  hooks.check = [path, watch](db::Db& db, db::PoolStamp& stamp, bool fresh) {
    return check(path, *watch, db, stamp, fresh);
  };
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
