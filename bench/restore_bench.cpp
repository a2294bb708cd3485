// A full restore of a 1 GiB catalogued point, guard point included, while one connection keeps
// long read transactions open and another commits an access event every 5 ms; beside it one
// catalogued backup of the same database, the yardstick the restore is held to (under 3x), and
// the same restore idle, which tells the cost of the load from the cost of the steps.
//
// And a site of a year's 10,000,000 access events (about 3.5 GB, kept between runs, see
// bench_db::cached; ORVI_RESTORE_BENCH_EVENTS sets another count): one catalogued backup and then
// the full restore of a point, the restore held to twice the backup, while the console is asked for the signed-in account every 20 ms;
// its slowest answer and the answers over 100 ms during each.
//
//   build/release/restore_bench
//   build/release/restore_bench --benchmark_filter=LargeSite
//   ORVI_RESTORE_BENCH_EVENTS=3000000 build/release/restore_bench --benchmark_filter=LargeSite
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>


#include <fmt/format.h>

#include "backup_restore/restore.h"
#include "bench_db.h"
#include "bench_large_site.h"
#include "bench_server.h"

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
  static const bench_db::Folder* folder = [] {
    auto* f = new bench_db::Folder(bench_db::filled("restore", bench_large_site::fill_gigabyte));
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

constexpr long kYearEvents = 10000000;
constexpr int kYearDays = 361;
constexpr int kYearPeople = 65535;
constexpr int kYearDevices = 16;

// The year's events: ORVI_RESTORE_BENCH_EVENTS sets fewer (or more) for a machine short of time
// or disk.
long year_events() {
  const char* v = std::getenv("ORVI_RESTORE_BENCH_EVENTS");
  const long n = v && *v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : kYearEvents;
}

// A year of a large site: 16 card machines (on closed loopback ports, so that a served copy dials
// nothing), 65,535 people and the year's access events, every 20th a refusal.
void fill_year(db::Db& db) {
  using bench_db::must;
  must(db.exec("BEGIN"));
  for (int d = 1; d <= kYearDevices; ++d)
    must(db.run("INSERT INTO configured_devices(device_key,address,node,name,door_name) VALUES(?1,?2,1,?3,?4)",
                fmt::format("127.0.0.1:{}@1", d), fmt::format("127.0.0.1:{}", d), fmt::format("卡機{}", d),
                fmt::format("門{}", d)));
  bench_db::add_people(db, kYearPeople);
  must(db.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}-1), "
      "t(i,at) AS (SELECT i, datetime('2026-01-01','+'||(i/({0}/{1}))||' days','+'||((i%({0}/{1}))*86400/({0}/{1}))||' seconds') FROM n) "
      "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,card_display,"
      "source_device,name_snapshot,device_name_snapshot,port) "
      "SELECT datetime(at,'+2 seconds'),at,1,CASE WHEN i%20=0 THEN 3 ELSE 11 END,"
      "CASE WHEN i%20=0 THEN '拒絕｜卡片無效' ELSE '允許｜刷卡' END,1+i%{2},100000+1+i%{2},'1:'||printf('%05d',1+i%{2}),"
      "'127.0.0.1:'||(1+i%{3})||'@1','人員'||(1+i%{2}),'卡機'||(1+i%{3}),i FROM t",
      year_events(), kYearDays, kYearPeople, kYearDevices)));
  must(db.exec("COMMIT"));
  must(db.exec("ANALYZE"));
}

// Asks the console for the signed-in account every 20 ms on a connection of its own, keeping the
// slowest answer and the count of answers over 100 ms since the last reset.
class ConsoleProbe {
 public:
  ConsoleProbe(std::uint16_t port, std::string request) : request_(std::move(request)), thread_([this, port] {
    while (!stop_) {
      const auto began = Clock::now();
      const auto answer = bench_server::round_trip(port, request_);
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
      if (!answer.raw.starts_with("HTTP/1.1 200")) ++failed_;
      if (took > 100000) ++slow_;
      ++asked_;
      std::int64_t seen = slowest_us_.load();
      while (took > seen && !slowest_us_.compare_exchange_weak(seen, took)) {
      }
      std::this_thread::sleep_until(began + 20ms);
    }
  }) {}
  ~ConsoleProbe() {
    stop_ = true;
    thread_.join();
  }
  void reset() {
    slowest_us_ = 0;
    slow_ = 0;
    asked_ = 0;
    failed_ = 0;
  }
  double slowest_ms() const { return static_cast<double>(slowest_us_.load()) / 1000.0; }
  int slow() const { return slow_.load(); }
  int asked() const { return asked_.load(); }
  int failed() const { return failed_.load(); }

 private:
  std::string request_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> slowest_us_{0};
  std::atomic<int> slow_{0}, asked_{0}, failed_{0};
  std::thread thread_;
};

void BM_LargeSiteRestoreBesideItsBackup(benchmark::State& state) {
  const bench_db::Folder site = bench_db::cached("restore_site", fmt::format("v1-{}", year_events()), fill_year);
  db::Db db = bench_db::open(site.path);
  const std::string cookie = bench_server::cookie_pair(bench_server::sign_in(db, "bench", "system").cookie);
  auto point = backup_restore::create_backup(db, "bench point", "import_before");
  if (!point) {
    state.SkipWithError(point.error().text.c_str());
    return;
  }
  const std::uint16_t port = bench_server::serve(site.path);
  bench_server::check(port != 0, "no listener");
  ConsoleProbe probe(port, bench_server::get(port, "/api/auth/me", cookie));
  const db::OpenAt open_at = [](const std::string& p) { return schema::open_db(p); };
  for (auto _ : state) {
    probe.reset();
    auto began = Clock::now();
    auto one = backup_restore::create_backup(db, "bench yardstick", backup_restore::kKindRestoreGuard);
    const double backup_s = std::chrono::duration<double>(Clock::now() - began).count();
    if (!one) {
      state.SkipWithError(one.error().text.c_str());
      break;
    }
    state.counters["backup_s"] = backup_s;
    state.counters["backup_console_slowest_ms"] = probe.slowest_ms();
    state.counters["backup_console_over_100ms"] = probe.slow();
    remove_catalogued(db, backup_restore::kKindRestoreGuard);

    probe.reset();
    began = Clock::now();
    auto restored = backup_restore::full_restore(db, *point, 1, open_at);
    const double restore_s = std::chrono::duration<double>(Clock::now() - began).count();
    if (!restored) {
      state.SkipWithError(restored.error().text.c_str());
      break;
    }
    state.counters["restore_s"] = restore_s;
    state.counters["ratio"] = restore_s / backup_s;
    state.counters["restore_console_slowest_ms"] = probe.slowest_ms();
    state.counters["restore_console_over_100ms"] = probe.slow();
    state.counters["restore_console_answers"] = probe.asked();
    state.counters["restore_console_failed"] = probe.failed();
    remove_catalogued(db, backup_restore::kKindRestoreGuard);
  }
  std::error_code ec;
  state.counters["file_gb"] = static_cast<double>(std::filesystem::file_size(site.path, ec)) / 1e9;
}

BENCHMARK(BM_LargeSiteRestoreBesideItsBackup)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
