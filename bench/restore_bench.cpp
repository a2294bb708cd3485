// A full restore of a 1 GiB catalogued point, guard point included, while one connection keeps
// long read transactions open and another commits an access event every 5 ms; beside it one
// catalogued backup of the same database, the yardstick the restore is held to (under 3x), and
// the same restore idle, which tells the cost of the load from the cost of the steps.
//
//   build/release/restore_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>


#include "backup_restore/restore.h"
#include "bench_db.h"
#include "bench_large_site.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWriteEvery = 5ms;
constexpr auto kReadHeld = 1s;

// The reader and the writer of a working site, each on its own connection, until destroyed.
class Load {
 public:
  explicit Load(const std::string& path)
      : reader_([this, path] { read(path); }), writer_([this, path] { write(path); }) {}
  ~Load() {
    stop_ = true;
    reader_.join();
    writer_.join();
  }
  bool running() const { return reads_.load() > 0 && writes_.load() > 0; }
  int write_failures() const { return write_failures_.load(); }

 private:
  void read(const std::string& path) {
    db::Db db = bench_db::open(path);
    while (!stop_) {
      (void)db.exec("BEGIN");
      (void)db.query_int("SELECT COUNT(*) FROM access_events WHERE user_no=7");
      ++reads_;
      const auto end = Clock::now() + kReadHeld;
      while (!stop_ && Clock::now() < end) std::this_thread::sleep_for(10ms);
      (void)db.exec("COMMIT");
    }
  }
  void write(const std::string& path) {
    db::Db db = bench_db::open(path);
    auto due = Clock::now();
    for (int i = 0; !stop_; ++i) {
      due += kWriteEvery;
      std::this_thread::sleep_until(due);
      auto r = db.run("INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,"
                      "card_display,source_device,port) VALUES('2026-01-01 00:00:00','2026-01-01 00:00:00',1,11,"
                      "'允許｜刷卡',?1,?2,'1:00001','127.0.0.1:1@1',?3)",
                      1 + i % 500, 100000 + i % 500, i);
      if (r) ++writes_;
      else ++write_failures_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0}, writes_{0}, write_failures_{0};
  std::thread reader_, writer_;
};

void remove_catalogued(db::Db& db, std::string_view kind) {
  auto rows = backup_restore::read_catalogue_rows(db);
  if (!rows) return;
  for (const auto& row : *rows) {
    if (row.kind != kind) continue;
    std::filesystem::remove(row.path);
    (void)db.run("DELETE FROM migration_backups WHERE id=?1", row.id);
  }
}

// The 1 GiB database, filled once and removed at exit.
const bench_db::Folder& shared_folder() {
  // Never destroyed, so that the removal at exit still finds it.
  static const bench_db::Folder* folder = [] {
    auto* f = new bench_db::Folder(bench_db::filled("restore", bench_large_site::fill_gigabyte));
    std::atexit([] { std::filesystem::remove_all(shared_folder().dir); });
    return f;
  }();
  return *folder;
}

void BM_FullRestoreBesideReaderAndWriter(benchmark::State& state) {
  const auto& folder = shared_folder();
  db::Db db = bench_db::open(folder.path);
  const db::OpenAt open_at = [](const std::string& p) { return schema::open_db(p); };
  auto point = backup_restore::create_backup(db, "bench point", "import_before");
  if (!point) {
    state.SkipWithError(point.error().text.c_str());
    return;
  }
  double backup_s = 0, idle_s = 0, restore_s = 0;
  int failures = 0, rounds = 0;
  for (auto _ : state) {
    auto began = Clock::now();
    auto one = backup_restore::create_backup(db, "bench yardstick", backup_restore::kKindRestoreGuard);
    backup_s += std::chrono::duration<double>(Clock::now() - began).count();
    if (!one) {
      state.SkipWithError(one.error().text.c_str());
      break;
    }
    remove_catalogued(db, backup_restore::kKindRestoreGuard);
    began = Clock::now();
    if (auto r = backup_restore::full_restore(db, *point, 1, open_at); !r) {
      state.SkipWithError(r.error().text.c_str());
      break;
    }
    idle_s += std::chrono::duration<double>(Clock::now() - began).count();
    remove_catalogued(db, backup_restore::kKindRestoreGuard);
    {
      Load load(folder.path);
      while (!load.running()) std::this_thread::sleep_for(1ms);
      began = Clock::now();
      auto r = backup_restore::full_restore(db, *point, 1, open_at);
      restore_s += std::chrono::duration<double>(Clock::now() - began).count();
      failures += load.write_failures();
      if (!r) {
        state.SkipWithError(r.error().text.c_str());
        break;
      }
    }
    remove_catalogued(db, backup_restore::kKindRestoreGuard);
    ++rounds;
  }
  if (rounds == 0) return;
  state.counters["backup_s"] = backup_s / rounds;
  state.counters["restore_idle_s"] = idle_s / rounds;
  state.counters["restore_s"] = restore_s / rounds;
  state.counters["ratio"] = backup_s > 0 ? restore_s / backup_s : 0;
  state.counters["writer_failures"] = failures;
}

BENCHMARK(BM_FullRestoreBesideReaderAndWriter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
