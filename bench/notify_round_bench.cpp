// One notification round over a large event store: 64 card machines with their link logs, and
// 1,000 new events since the last round (a few of them alarms). The round must read only what
// came after its cursor, so its time may not grow with the stored events: the figure over
// 10,000,000 stored events stays within 10 % of the one over 1,000,000, and under 50 ms.
// The cloud address refuses connections, so the send step ends at its first attempt.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench_db.h"
#include "cloud/cloud_state.h"
#include "db/settings.h"
#include "notify/notify_settings.h"
#include "notify/notify_worker.h"
#include "platform/clock.h"
#include "schema/open.h"

namespace {

constexpr int kDevices = 64;
constexpr std::int64_t kNewEvents = 1000;
constexpr std::int64_t kAlarmEvery = 100;  // one new event in a hundred is a duress alarm

// A loopback port that nothing listens on.
std::uint16_t refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

void fill(db::Db& db, const bench_db::Folder& folder, std::int64_t stored) {
  cloud::State s;
  s.site_id = "site-1";
  s.secret = "secret-1";
  if (!cloud::save_cloud_state(folder.path, s)) std::abort();
  bench_db::must(db.exec("BEGIN"));
  for (int d = 0; d < kDevices; ++d) {
    const std::string key = fmt::format("127.0.0.1:{}@1", d + 1);
    bench_db::must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,?3)", key,
                          fmt::format("127.0.0.1:{}", d + 1), fmt::format("卡機{}", d)));
    bench_db::must(db.run("INSERT INTO device_link_log(source_device,state,at) VALUES(?1,'online','2026-03-01 08:00:00')",
                          key));
  }
  // Old ordinary events, spread over the card machines; then the new ones of today.
  bench_db::must(db.run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
      "INSERT INTO access_events(node,event_time,func_code,source_device,device_name_snapshot) "
      "SELECT 1, datetime('2025-01-01', '+' || (i/20) || ' minutes'), 11, '127.0.0.1:' || (1+i%64) || '@1', 'x' FROM n",
      stored));
  bench_db::must(db.exec("COMMIT"));
  auto mark = db.query_int("SELECT MAX(id) FROM access_events");
  bench_db::must(mark);
  if (!notify::save_cloud_notify_choices(db, folder.path, true, "", "", "", false)) std::abort();
  bench_db::must(db.exec("BEGIN"));
  bench_db::must(db.run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
      "INSERT INTO access_events(node,event_time,func_code,source_device,device_name_snapshot) "
      "SELECT 1, datetime(?3,'-' || (i%300) || ' seconds'), CASE WHEN i%?2=0 THEN 9 ELSE 11 END, "
      "'127.0.0.1:' || (1+i%64) || '@1', 'x' FROM n",
      kNewEvents, kAlarmEvery, notify::format_local_datetime(platform::local_now())));
  bench_db::must(db.exec("COMMIT"));
  bench_db::must(db.exec("ANALYZE"));
  if (!db::upsert_app_setting(db, notify::kEventCursorKey, std::to_string(**mark))) std::abort();
}

// Filled once per size: the runner calls the benchmark more than once, and a path once opened
// may not be made anew in the same process. The folders go when the program ends.
struct Stores {
  std::map<std::int64_t, bench_db::Folder> folders;
  ~Stores() {
    for (const auto& [size, folder] : folders) std::filesystem::remove_all(folder.dir);
  }
  const bench_db::Folder& of(std::int64_t stored) {
    auto it = folders.find(stored);
    if (it == folders.end())
      it = folders.emplace(stored, bench_db::filled(fmt::format("notify_round_{}", stored),
                                                    [stored](db::Db& db, const bench_db::Folder& f) {
                                                      fill(db, f, stored);
                                                    })).first;
    return it->second;
  }
};
Stores stores;

void BM_NotifyRound(benchmark::State& state) {
  const std::int64_t stored = state.range(0);
  const bench_db::Folder& folder = stores.of(stored);
  db::Db db = bench_db::open(folder.path);
  const db::Connect connect = schema::connector(folder.path);
  const std::string url = fmt::format("http://127.0.0.1:{}", refused_port());
  // Where the last round stopped: before the new events, whatever an earlier run left.
  const std::string cursor = std::to_string(**db.query_int("SELECT MAX(id) FROM access_events") - kNewEvents);
  for (auto _ : state) {
    state.PauseTiming();
    bench_db::must(db.exec("DELETE FROM notify_outbox"));
    if (!db::upsert_app_setting(db, notify::kEventCursorKey, cursor)) std::abort();
    state.ResumeTiming();
    notify::notify_worker_round(folder.path, connect, url, db::unix_now());
  }
  state.counters["alarm_rows"] = static_cast<double>(**db.query_int("SELECT COUNT(*) FROM notify_outbox"));
}

BENCHMARK(BM_NotifyRound)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
