// A verified, catalogued backup of a 1 GiB database, made idle and made while another connection
// commits 200 access events a second, in alternating rounds so that a busy moment of the machine
// weighs on both; with the writer's slowest commit during the busy copies.
//
//   build/release/backup_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "backup_restore/backups.h"
#include "bench_db.h"
#include "bench_large_site.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWriteEvery = 5ms;  // 200 events a second

constexpr std::string_view kEventInsert =
    "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,card_display,"
    "source_device,port) VALUES(?1,?1,1,11,'允許｜刷卡',?2,?3,'1:00001','127.0.0.1:1@1',?4)";

// Commits one event every 5 ms on its own connection until stopped, keeping its slowest commit.
class Writer {
 public:
  explicit Writer(const std::string& path) : thread_([this, path] { run(path); }) {}
  ~Writer() {
    stop_ = true;
    thread_.join();
  }
  void start_measuring() {
    slowest_us_ = 0;
    failures_ = 0;
  }
  double slowest_ms() const { return static_cast<double>(slowest_us_.load()) / 1000.0; }
  int failures() const { return failures_.load(); }
  int written() const { return written_.load(); }

 private:
  void run(const std::string& path) {
    db::Db db = bench_db::open(path);
    auto insert = db.prepare(kEventInsert);
    bench_db::must(insert);
    auto due = Clock::now();
    for (int i = 0; !stop_; ++i) {
      due += kWriteEvery;
      std::this_thread::sleep_until(due);
      const auto began = Clock::now();
      (void)insert->reset();
      (void)insert->bind_all(fmt::format("2026-01-01 00:00:{:02}", i % 60), 1 + i % 500, 100000 + i % 500, i);
      if (auto r = insert->step(); r) ++written_;
      else ++failures_;
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
      std::int64_t seen = slowest_us_.load();
      while (took > seen && !slowest_us_.compare_exchange_weak(seen, took)) {
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> slowest_us_{0};
  std::atomic<int> failures_{0};
  std::atomic<int> written_{0};
  std::thread thread_;
};

// One catalogued backup, then its file and row removed again so that rounds do not fill the disk.
double timed_backup(db::Db& db, benchmark::State& state) {
  const auto began = Clock::now();
  auto id = backup_restore::create_backup(db, "bench", backup_restore::kKindRestoreGuard);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (!id) {
    state.SkipWithError(id.error().text.c_str());
    return 0;
  }
  auto path = db.query_text("SELECT path FROM migration_backups WHERE id=?1", *id);
  if (path && *path) std::filesystem::remove(**path);
  (void)db.run("DELETE FROM migration_backups WHERE id=?1", *id);
  return seconds;
}

// The 1 GiB database, filled once for every benchmark of the run and removed at exit.
const bench_db::Folder& shared_folder() {
  static const bench_db::Folder* folder = [] {
    auto* f = new bench_db::Folder(bench_db::filled("backup", bench_large_site::fill_gigabyte));
    return f;
  }();
  return *folder;
}

// The steps of one backup timed one by one, idle and under writes: the copy, the switch to a
// standalone file, the verification and the digest.
void BM_BackupSteps(benchmark::State& state) {
  const auto& folder = shared_folder();
  db::Db db = bench_db::open(folder.path);
  const std::string temp = (folder.dir / "steps.sqlite").string();
  double took[2][4] = {};
  for (auto _ : state) {
    for (int busy = 0; busy < 2; ++busy) {
      std::optional<Writer> writer;
      if (busy) {
        writer.emplace(folder.path);
        while (writer->written() < 5) std::this_thread::sleep_for(1ms);
      }
      std::filesystem::remove(temp);
      auto lap = Clock::now();
      const auto next = [&](int step) {
        const auto now = Clock::now();
        took[busy][step] += std::chrono::duration<double>(now - lap).count();
        lap = now;
      };
      {
        auto target = db::Db::open_raw(temp, db::open_flags_read_write_create(), 5000);
        bench_db::must(target);
        bench_db::must(db.copy_into(*target));
      }
      next(0);
      if (!backup_restore::finalize_snapshot_copy(temp)) state.SkipWithError("finalize failed");
      next(1);
      if (!backup_restore::verify_backup_file(temp)) state.SkipWithError("verify failed");
      next(2);
      if (!backup_restore::backup_file_digest(temp)) state.SkipWithError("digest failed");
      next(3);
    }
  }
  const char* names[4] = {"copy", "standalone", "verify", "digest"};
  const double n = static_cast<double>(state.iterations());
  for (int step = 0; step < 4; ++step) {
    state.counters[fmt::format("{}_idle_s", names[step])] = took[0][step] / n;
    state.counters[fmt::format("{}_busy_s", names[step])] = took[1][step] / n;
  }
  std::filesystem::remove(temp);
}

void BM_BackupIdleAndUnderWrites(benchmark::State& state) {
  const auto& folder = shared_folder();
  db::Db db = bench_db::open(folder.path);
  double idle = 0, busy = 0, slowest = 0;
  int failures = 0, rounds = 0;
  for (auto _ : state) {
    idle += timed_backup(db, state);
    {
      Writer writer(folder.path);
      // The writer is committing before the copy starts.
      while (writer.written() < 5) std::this_thread::sleep_for(1ms);
      writer.start_measuring();
      busy += timed_backup(db, state);
      slowest = std::max(slowest, writer.slowest_ms());
      failures += writer.failures();
    }
    ++rounds;
  }
  state.counters["idle_s"] = idle / rounds;
  state.counters["under_writes_s"] = busy / rounds;
  state.counters["ratio"] = idle > 0 ? busy / idle : 0;
  state.counters["slowest_commit_ms"] = slowest;
  state.counters["writer_failures"] = failures;
}

BENCHMARK(BM_BackupSteps)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BackupIdleAndUnderWrites)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
