// The database scaffolding of the benchmarks: a fresh folder for the file, its opening, and a
// stop at the first failed setup step, since figures over a half-filled database mean nothing.
// The fixtures' card machines sit on 127.0.0.1 at ports below 1024 that nothing listens on
// ("127.0.0.1:3@1"), so a server that serves a copy is refused at once and dials no other host.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "schema/open.h"

namespace bench_db {

// Prints the failure and aborts.
template <class T>
void must(const std::expected<T, db::Error>& r) {
  if (!r) {
    std::fprintf(stderr, "setup failed: %s\n", r.error().display().c_str());
    std::abort();
  }
}

struct Folder {
  std::filesystem::path dir;
  std::string path;  // agent.sqlite in dir
};

// Removes `dir` when the process ends: a copy of a large kept fixture left behind by every run
// would fill the disk.
inline void remove_at_exit(std::filesystem::path dir) {
  static std::mutex m;
  static std::vector<std::filesystem::path> dirs;
  std::lock_guard lock(m);
  if (dirs.empty())
    std::atexit([] {
      for (const auto& d : dirs) {
        std::error_code ignored;
        std::filesystem::remove_all(d, ignored);
      }
    });
  dirs.push_back(std::move(dir));
}

// orvi_bench_<name>_<pid>_<n> in the temporary folder, empty, removed when the process ends. The
// process id keeps runs at the same time apart, and n each call of one run: the program refuses
// to make a database again at a path it opened before (a file removed under it), so a benchmark
// that starts afresh each iteration needs a new path each time. The database file is not made yet.
inline Folder fresh_folder(std::string_view name) {
  static std::atomic<int> made{0};
  Folder f;
  f.dir = std::filesystem::temp_directory_path() / fmt::format("orvi_bench_{}_{}_{}", name, ::getpid(), ++made);
  std::filesystem::remove_all(f.dir);
  std::filesystem::create_directories(f.dir);
  remove_at_exit(f.dir);
  f.path = (f.dir / "agent.sqlite").string();
  return f;
}

// People 1..count with a name, a card and an identity, and no access settings.
inline void add_people(db::Db& db, int count) {
  must(db.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
      "INSERT INTO users(user_no,name,card_tag,card_display,employment_status) "
      "SELECT i,'人員'||i,100000+i,'1:'||printf('%05d',i%65536),'active' FROM n",
      count)));
  must(db.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
      "INSERT INTO person_identity(user_no,created_at) SELECT i,'2020-01-01 00:00:00' FROM n",
      count)));
}

// schema::open_db, or the failure printed and the process aborted.
inline db::Db open(const std::string& path) {
  auto db = schema::open_db(path);
  if (!db) {
    std::fprintf(stderr, "open failed: %s\n", db.error().display().c_str());
    std::abort();
  }
  return std::move(*db);
}

// A fresh folder whose database fill(db), or fill(db, folder), fills on one connection, closed
// when it returns. The transactions stay in fill: how the rows are committed changes how fast the
// benchmark's reads are (an ANALYZE of its own after the commit, for one).
template <class Fill>
Folder filled(std::string_view name, Fill fill) {
  Folder f = fresh_folder(name);
  db::Db db = open(f.path);
  if constexpr (std::is_invocable_v<Fill&, db::Db&, const Folder&>)
    fill(db, f);
  else
    fill(db);
  return f;
}

// As filled(), for fixtures too large to build on every run: the filled file is kept under
// $ORVI_BENCH_CACHE (else orvi_bench_cache in the temporary folder) as <name>-<version>.sqlite
// and each run works on a copy of it, removed when the run ends. Change `version` whenever fill
// changes, or when what the schema keeps beside the filled rows does.
template <class Fill>
Folder cached(std::string_view name, std::string_view version, Fill fill) {
  namespace fs = std::filesystem;
  const char* env = std::getenv("ORVI_BENCH_CACHE");
  const fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "orvi_bench_cache";
  const fs::path kept = dir / fmt::format("{}-{}.sqlite", name, version);
  if (!fs::exists(kept)) {
    Folder built = fresh_folder(fmt::format("{}_fill", name));
    {
      db::Db db = open(built.path);
      fill(db);
      must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    fs::create_directories(dir);
    const fs::path part = kept.string() + fmt::format(".{}", ::getpid());
    fs::copy_file(built.path, part, fs::copy_options::overwrite_existing);
    fs::rename(part, kept);
    fs::remove_all(built.dir);
  }
  Folder f = fresh_folder(name);
  fs::copy_file(kept, f.path);
  return f;
}

}  // namespace bench_db
